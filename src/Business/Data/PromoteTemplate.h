/*
 * Declares the stored objects, their database mapping, the storage calls and the manager that
 * callers use. A template owns a list of items and an item owns a list of pictures; items and
 * pictures also keep the id of their owner, which saving the tree fills in. Kind structs give the
 * generic storage class a table and its row conversion, the storage classes work on one account's
 * database, and the manager checks paths, calls them and notifies observers. Callers create
 * objects through the manager, fill them with setters, add them to the parent's list and save the
 * template.
 */
#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Business/Data/Product.h"
#include "Platform/DateTime.h"

#include <string>

// Promote templates of an account, kept in its Account.db: [account, promote-template folder,
// template], with items [.., item] (one chosen product each) and the pictures chosen per item.

// The one promote-template folder id every account has.
constexpr const char* PromoteTemplateFolderId = "5D1A59AD84A3459B856D447808DC9AB8";
// Shared and made once; borrowed.
TRcResId* PromoteTemplateFolderResId();

// Named ahead because the entities list them as friends; those friends write protected fields,
// such as the serial number, that have no public setter.
struct TPromoteTemplateKind;
struct TPromoteTemplateItemKind;
struct TPromoteTemplateItemImageKind;
class TSqliteDbPromoteTemplate;
class TSqliteDbPromoteTemplateItem;
class TSqliteDbpromoteTemplateItemImage;

// Links an item to one catalogue picture; the picture data itself is not held here, just its id.
// The constructors are protected, so objects come from a Create call or from a row.
class TRcPromoteTemplateItemImage
    : public TRcResIdEntity<TRcPromoteTemplateItemImage, rtPromoteTemplateItemImage>
{
public:
    int32_t serialNumber() const { return FserialNumber; }
    const std::string& PromoteTemplateItemId() const { return FPromoteTemplateItemId; }
    void SetPromoteTemplateItemId(std::string aValue) { FPromoteTemplateItemId = std::move(aValue); }
    const std::string& ProductImageId() const { return FProductImageId; }
    void SetProductImageId(std::string aValue) { FProductImageId = std::move(aValue); }
    TDateTime CreateTime() const { return FCreateTime; }
    void SetCreateTime(TDateTime aValue) { FCreateTime = aValue; }
    TDateTime ModifyTime() const { return FModifyTime; }
    void SetModifyTime(TDateTime aValue) { FModifyTime = aValue; }
    TDateTime DeleteTime() const { return FDeleteTime; }
    std::string ToString() const override { return fmt::format("<id: {}>", Id()); }

protected:
    friend struct TPromoteTemplateItemImageKind;
    friend class TSqliteDbPromoteTemplateItem;
    friend class TSqliteDbpromoteTemplateItemImage;
    TRcPromoteTemplateItemImage() = default;
    explicit TRcPromoteTemplateItemImage(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    ~TRcPromoteTemplateItemImage() override = default;

    // Position in the item's list, counted from 1 when the item is saved; 0 on a new object.
    int32_t FserialNumber = 0;
    // Replaced with the owning item's id when that item is saved, so a value set by hand matters
    // just for saving the picture alone.
    std::string FPromoteTemplateItemId;
    std::string FProductImageId;
    TDateTime FCreateTime = 0;
    TDateTime FModifyTime = 0;
    TDateTime FDeleteTime = 0;
};

// One chosen product with its pictures. It refers to the product by id, and the catalogue object
// is fetched separately through the product manager.
class TRcPromoteTemplateItem : public TRcResIdEntity<TRcPromoteTemplateItem, rtPromoteTemplateItem>
{
public:
    int32_t serialNumber() const { return FserialNumber; }
    const std::string& PromoteTemplateId() const { return FPromoteTemplateId; }
    void SetPromoteTemplateId(std::string aValue) { FPromoteTemplateId = std::move(aValue); }
    const std::string& ProductId() const { return FProductId; }
    void SetProductId(std::string aValue) { FProductId = std::move(aValue); }
    // The chosen pictures in order (a loaded item has its stored choices).
    TRcList<TRcPromoteTemplateItemImage>* ProductImages() const { return FProductImages.Get(); }
    bool DeleteFlag() const { return FDeleteFlag; }
    TDateTime CreateTime() const { return FCreateTime; }
    void SetCreateTime(TDateTime aValue) { FCreateTime = aValue; }
    TDateTime ModifyTime() const { return FModifyTime; }
    void SetModifyTime(TDateTime aValue) { FModifyTime = aValue; }
    TDateTime DeleteTime() const { return FDeleteTime; }
    std::string ToString() const override { return fmt::format("<id: {}>", Id()); }

protected:
    friend struct TPromoteTemplateItemKind;
    friend class TSqliteDbPromoteTemplate;
    friend class TSqliteDbPromoteTemplateItem;
    // Both constructors make the list, so loading and saving use it without a null test.
    TRcPromoteTemplateItem() : FProductImages(MakeRc<TRcList<TRcPromoteTemplateItemImage>>()) {}
    explicit TRcPromoteTemplateItem(std::string aId)
        : TRcResIdEntity(std::move(aId)), FProductImages(MakeRc<TRcList<TRcPromoteTemplateItemImage>>())
    {
    }
    ~TRcPromoteTemplateItem() override = default;

    // Set by the save of the template from the item's place in Items(). Saving the item alone
    // keeps the old number, which is 0 for a new one.
    int32_t FserialNumber = 0;
    std::string FPromoteTemplateId;
    std::string FProductId;
    TRcPtr<TRcList<TRcPromoteTemplateItemImage>> FProductImages;
    bool FDeleteFlag = false;
    TDateTime FCreateTime = 0;
    TDateTime FModifyTime = 0;
    TDateTime FDeleteTime = 0;
};

// The top of the tree. The name is not declared here; it comes from the base class, although the
// row mapping reads and writes it with the rest.
class TRcPromoteTemplate : public TRcResIdEntity<TRcPromoteTemplate, rtPromoteTemplate>
{
public:
    const std::string& PromotionContent() const { return FPromotionContent; }
    void SetPromotionContent(std::string aValue) { FPromotionContent = std::move(aValue); }
    // The items in order; saving the template stores exactly these.
    TRcList<TRcPromoteTemplateItem>* Items() const { return FItems.Get(); }
    bool DeleteFlag() const { return FDeleteFlag; }
    TDateTime CreateTime() const { return FCreateTime; }
    void SetCreateTime(TDateTime aValue) { FCreateTime = aValue; }
    TDateTime ModifyTime() const { return FModifyTime; }
    void SetModifyTime(TDateTime aValue) { FModifyTime = aValue; }
    TDateTime DeleteTime() const { return FDeleteTime; }

protected:
    friend struct TPromoteTemplateKind;
    friend class TSqliteDbPromoteTemplate;
    TRcPromoteTemplate() : FItems(MakeRc<TRcList<TRcPromoteTemplateItem>>()) {}
    explicit TRcPromoteTemplate(std::string aId)
        : TRcResIdEntity(std::move(aId)), FItems(MakeRc<TRcList<TRcPromoteTemplateItem>>())
    {
    }
    ~TRcPromoteTemplate() override = default;

    std::string FPromotionContent;
    // Made in both constructors and owned by the template. Its content decides what a save keeps:
    // stored items missing from it are deleted from the database.
    TRcPtr<TRcList<TRcPromoteTemplateItem>> FItems;
    // Zero stands for a date that was not set; of the three, a new template has just its creation
    // time.
    TDateTime FCreateTime = 0;
    TDateTime FModifyTime = 0;
    TDateTime FDeleteTime = 0;
    // Stored and loaded as a plain value: deleting removes the rows and does not set it, and the
    // item queries do not filter by it.
    bool FDeleteFlag = false;
};

// What the generic storage class needs to know about the template table: names, columns and the
// conversion both ways. The items have a table of their own and are not part of this mapping.
struct TPromoteTemplateKind
{
    using TEntity = TRcPromoteTemplate;
    using TBatched = void;
    static constexpr const char* Table = "promoteTemplate";
    static constexpr const char* IdColumn = "Id";
    // The order is a contract: FromRow reads these as fields 0 to 6 and Bind fills parameters 1 to
    // 7. The column is called [ModifiedTime] although the field is FModifyTime.
    static constexpr const char* Columns =
        "[Id],[Name],[PromotionContent],[DeleteFlag],[CreateTime],[ModifiedTime],[DeleteTime]";
    static TRcPtr<TRcPromoteTemplate> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcPromoteTemplate& aTemplate);
};

struct TPromoteTemplateItemKind
{
    using TEntity = TRcPromoteTemplateItem;
    static constexpr const char* Table = "promoteTemplateitem";
    static constexpr const char* IdColumn = "Id";
    // Fields 0 to 7 and parameters 1 to 8. The number comes second, which puts the owner template
    // at field 2 and the product at field 3.
    static constexpr const char* Columns = "[Id],[serialNumber],[promoteTemplateId],[productid],[DeleteFlag],"
                                           "[CreateTime],[ModifiedTime],[DeleteTime]";
    static TRcPtr<TRcPromoteTemplateItem> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcPromoteTemplateItem& aItem);
};

struct TPromoteTemplateItemImageKind
{
    using TEntity = TRcPromoteTemplateItemImage;
    static constexpr const char* Table = "promoteTemplateitemImage";
    static constexpr const char* IdColumn = "Id";
    // Fields 0 to 6 and parameters 1 to 7, with no [DeleteFlag] between the picture id and the
    // dates.
    static constexpr const char* Columns = "[Id],[serialNumber],[promoteTemplateItemId],[productImageid],["
                                           "CreateTime],[ModifiedTime],[DeleteTime]";
    static TRcPtr<TRcPromoteTemplateItemImage> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcPromoteTemplateItemImage& aImage);
};

// Storage on the database of the account at path element 0; paths of accounts without a database
// give nil, false or nothing.
class TSqliteDbPromoteTemplate
{
public:
    static TRcPtr<TRcPromoteTemplate> CreateEmptyPromoteTemplate();
    static std::string CreateTableSql();
    // In one transaction: the three tables, the missing [ModifiedTime] column and the indexes.
    static void CreateTables(TSQLiteDatabase* aDb);
    // Null when the account or its database cannot be found. The first call for a file also
    // creates missing tables, so get the database here and not straight from the account.
    static TRcPtr<TSQLiteDatabase> DatabaseOf(const TRcResPath* aResPath);

    static TRcResIdList* GetIds(const TRcResPath* aResPath);
    // The template with its items and their chosen pictures (autoreleased), or nil.
    static TRcPromoteTemplate* Load(const TRcResPath* aResPath, const std::string& aId);
    // The template row, its items (numbered 1..n in list order) and their pictures as one unit;
    // stored items that are no longer in the list go with their pictures. True when the template
    // row existed.
    static bool Save(const TRcResPath* aResPath, TRcPromoteTemplate* aPromoteTemplate);
    // Adds or updates the given items and removes none; false for a missing database or list.
    static bool SavePromoteTemplateItems(const TRcResPath* aResPath, TRcList<TRcPromoteTemplateItem>* aItems);
    // 0 deleted (with its items and pictures), 1 no such template.
    static int Delete(const TRcResPath* aResPath);
    static void DeleteAllPromoteTemplate(const TRcResPath* aResPath);
    // Takes the template id from the last path element; the overload takes it as an argument, so
    // its path can be the folder's.
    static TRcResIdList* GetPromoteTemplateItemsIds(const TRcResPath* aResPath);
    static TRcResIdList* GetPromoteTemplateItemsIds(const TRcResPath* aResPath,
                                                    const std::string& aTemplateId);
    static TRcResIdList* GetPromoteTemplateProducts(const TRcResPath* aResPath,
                                                    const std::string& aTemplateId);
    // The last path element is the item for this call and the template for the two below.
    static TRcResIdList* GetPromoteTemplateItemImages(const TRcResPath* aResPath);
    static TRcResIdList* GetPromoteTemplateImages(const TRcResPath* aResPath);
    static TRcResIdList* GetPromoteTemplateProductImages(const TRcResPath* aResPath);
    static bool IsPromoteTemplateExists(const TRcResPath* aResPath,
                                        const TRcPromoteTemplate* aPromoteTemplate);
};

// Two sets of calls: those with a path look up the database themselves, those with a database
// pointer run on an open one, so template saves and deletes can use them inside their transaction.
class TSqliteDbPromoteTemplateItem
{
public:
    static TRcPtr<TRcPromoteTemplateItem> CreateEmptyPromoteTemplateItem();
    static TRcResIdList* GetIds(const TRcResPath* aResPath, const std::string& aTemplateId);
    static TRcPromoteTemplateItem* Load(const TRcResPath* aResPath, const std::string& aId);
    static TRcProduct* LoadProduct(const TRcResPath* aResPath);
    // The item row and its pictures (numbered 1..n) as one unit.
    static bool Save(const TRcResPath* aResPath, TRcPromoteTemplateItem* aItem);
    // The item's pictures and then the item, as one unit: 0 deleted, 1 no such item.
    static int Delete(const TRcResPath* aResPath, const std::string& aId);

    static TRcPromoteTemplateItem* Load(TSQLiteDatabase* aDb, const std::string& aId);
    static void Save(TSQLiteDatabase* aDb, TRcPromoteTemplateItem* aItem);
    static int Delete(TSQLiteDatabase* aDb, const std::string& aId);
};

// Handles picture rows singly or per item. Load takes the id of the picture row, while Delete
// takes the id of the item.
class TSqliteDbpromoteTemplateItemImage
{
public:
    static TRcPtr<TRcPromoteTemplateItemImage> CreateEmptypromoteTemplateItemImage();
    static bool Save(const TRcResPath* aResPath, TRcPromoteTemplateItemImage* aImage);
    // 0 the item had pictures (now gone), 1 it had none.
    static int Delete(const TRcResPath* aResPath, const std::string& aItemId);
    static TRcPromoteTemplateItemImage* Load(const TRcResPath* aResPath, const std::string& aId);
};

// The way in for callers. A path of the wrong shape gives null, an empty result or no action
// instead of an exception. Observers hear about saved and deleted templates, but not about changes
// made to items alone.
class TPromoteTemplateManager : public TSingletonOf<TPromoteTemplateManager>
{
public:
    using TObserver = IBusinessObserver<TPromoteTemplateKind>;
    using TObservable = TRcEntityObservable<TObserver>;

    TPromoteTemplateManager() : FObservable(MakeRc<TObservable>()) {}
    static TPromoteTemplateManager* PromoteTemplateManager() { return Instance(); }

    void RegisterObserver(TObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(TObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }
    void BeginUpdate() { FObservable->BeginUpdate(); }
    void EndUpdate() { FObservable->EndUpdate(); }
    TObservable* Observable() const { return FObservable.Get(); }

    static bool IsPromoteTemplateFolderResPath(const TRcResPath* aResPath);
    // [account, folder] for a path that starts at an account (autoreleased), else nil.
    static TRcResPath* GetPromoteTemplateFolderResPath(TRcResPath* aResPath);

    TRcResIdList* GetPromoteTemplates(const TRcResPath* aFolderPath);
    TRcPromoteTemplate* GetPromoteTemplate(const TRcResPath* aTemplatePath);
    TRcResIdList* GetPromoteTemplateItems(const TRcResPath* aTemplatePath);
    TRcResIdList* GetPromoteTemplateItems(const TRcResPath* aTemplatePath,
                                          const TRcPromoteTemplate* aPromoteTemplate);
    TRcPromoteTemplateItem* GetPromoteTemplateitem(const TRcResPath* aItemPath, const std::string& aId);
    TRcProduct* GetPromoteTemplateItemProduct(const TRcResPath* aItemPath);
    // New lists the caller owns; entries that no longer load are skipped; nil for another path.
    TRcPtr<TRcProductImageList> GetPromoteTemplateItemImages(const TRcResPath* aItemPath);
    TRcPtr<TRcProductImageList> GetPromoteTemplateProductImages(const TRcResPath* aTemplatePath);
    TRcPtr<TRcProductImageList> GetPromoteTemplateImages(const TRcResPath* aTemplatePath);
    TRcPtr<TRcList<TRcProduct>> GetPromoteTemplateProducts(const TRcResPath* aTemplatePath);
    // Gives ids instead of loaded products and wants the folder path, as the template id comes
    // from the object.
    TRcResIdList* GetPromoteTemplateProducts(const TRcResPath* aFolderPath,
                                             const TRcPromoteTemplate* aPromoteTemplate);
    std::vector<std::string> GetPromoteTemplateProductGroups(const TRcResPath* aTemplatePath);
    bool IsPromoteTemplateExists(const TRcResPath* aResPath, const TRcPromoteTemplate* aPromoteTemplate);

    // A fresh object that is not in the database until it is saved; the caller holds the
    // reference.
    TRcPtr<TRcPromoteTemplate> CreatePromoteTemplate()
    {
        return TSqliteDbPromoteTemplate::CreateEmptyPromoteTemplate();
    }
    TRcPtr<TRcPromoteTemplateItem> CreatePromoteTemplateItem()
    {
        return TSqliteDbPromoteTemplateItem::CreateEmptyPromoteTemplateItem();
    }
    TRcPtr<TRcPromoteTemplateItemImage> CreatePromoteTemplateItemImage()
    {
        return TSqliteDbpromoteTemplateItemImage::CreateEmptypromoteTemplateItemImage();
    }
    // Nil (nothing saved) unless a folder path; else the template path (autoreleased).
    TRcResPath* SavePromoteTemplate(TRcResPath* aFolderPath, TRcPromoteTemplate* aPromoteTemplate);
    // Sends no notification, so a caller that shows items has to refresh by itself.
    void SavePromoteTemplateItems(const TRcResPath* aFolderPath, TRcList<TRcPromoteTemplateItem>* aItems);
    // Raises "删除推广模板不成功" for a storage result other than 0 and 1.
    void DeletePromoteTemplate(TRcResPath* aTemplatePath);
    void DeletePromoteTemplateItems(const TRcResPath* aTemplatePath);

private:
    // Made in the constructor and kept for the manager's life, so the calls above use it without a
    // null test.
    TRcPtr<TObservable> FObservable;
};

using IPromoteTemplateObserver = TPromoteTemplateManager::TObserver;

inline TPromoteTemplateManager* PromoteTemplateManager()
{
    return TPromoteTemplateManager::PromoteTemplateManager();
}

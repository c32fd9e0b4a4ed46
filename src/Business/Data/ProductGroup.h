#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Core/Observable.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"
#include "Core/SqliteDb.h"
#include "Platform/DateTime.h"

#include <filesystem>
#include <string>

// The shared catalogue: <data folder>Product/Product.db with the product groups, the products and
// their pictures; the picture files lie in <data folder>Product/Image/, named by picture id.
namespace ProductCatalogue {
std::filesystem::path Folder();      // <data folder>Product
std::filesystem::path DbFileName();  // <data folder>Product/Product.db
std::filesystem::path ImageFolder(); // <data folder>Product/Image
// The stored file of a picture; raises "产品图片ID无效" unless the id is 32 hexadecimal digits.
std::filesystem::path ImageFileName(const std::string& aImageId);
// Opens Product.db when it exists (nil otherwise); aCreate makes folder, file and schema when
// missing. Missing tables of an existing file are completed either way.
TRcPtr<TSQLiteDatabase> OpenDb(bool aCreate);
// In one transaction: the three tables and two indexes that are missing, then user_version 1.
void CompleteSchema(TSQLiteDatabase* aDb);
} // namespace ProductCatalogue

struct TProductGroupKind;
class TSqliteDbProductGroup;

// A user-made group of products.
class TRcProductGroup : public TRcResIdEntity<TRcProductGroup, rtProductGroup>
{
public:
    TDateTime CreateTime() const { return FCreateTime; }
    void SetCreateTime(TDateTime aValue) { FCreateTime = aValue; }
    TDateTime ModifiedTime() const { return FModifiedTime; }
    void SetModifiedTime(TDateTime aValue) { FModifiedTime = aValue; }

protected:
    friend struct TProductGroupKind;
    friend class TSqliteDbProductGroup;
    TRcProductGroup() = default;
    explicit TRcProductGroup(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    ~TRcProductGroup() override = default;

    TDateTime FCreateTime = 0;
    TDateTime FModifiedTime = 0;
};

struct TProductGroupKind
{
    using TEntity = TRcProductGroup;
    static constexpr const char* Table = "ProductGroup";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns = "[Id],[Name],[CreateTime],[ModifiedTime]";
    static constexpr int MissingRowResult = 2;
    static std::string CreateTableSql();
    static TRcPtr<TRcProductGroup> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcProductGroup& aGroup);
    // A group with products refuses deletion.
    static int64_t CountChildren(TSQLiteDatabase* aDb, const std::string& aId);
};

// The group object that is also the way to the catalogue database: it holds the shared connection
// to Product.db (or nil while the file does not exist).
class TSqliteDbProductGroup : public TRcProductGroup
{
public:
    // The group with this id: loaded when Product.db exists and has its row; else the id with an
    // empty name and the current time as creation time.
    explicit TSqliteDbProductGroup(const std::string& aId);
    static TRcPtr<TSqliteDbProductGroup> Create(const std::string& aId)
    {
        return TRcPtr<TSqliteDbProductGroup>::Adopt(new TSqliteDbProductGroup(aId));
    }
    static TSqliteDbProductGroup* CreateAndAutoRelease(const std::string& aId)
    {
        return ::CreateAndAutoRelease<TSqliteDbProductGroup>(aId);
    }

    // "账户数据库已经被打开" when open; opens the file when it exists.
    void OpenDb();
    // "账户数据库已经被打开" when open; creates folder, file and schema and keeps the connection.
    void CreateDb();
    // "账户数据库没有打开" when not open.
    void CloseDb();
    // The connection, creating Product.db first when it is missing.
    TSQLiteDatabase* GetDb();
    bool IsDbOpen() const { return FDb.Get(); }
    // "账户数据库没有打开" when not open; the row with this id, else only the creation time = now.
    void LoadFromDb(const std::string& aId);

    // The row as a new autoreleased plain group, or nil.
    TRcProductGroup* Load(const std::string& aId);
    TRcResIdList* GetIds();
    static TRcPtr<TRcProductGroup> CreateEmptyProductGroup();
    // True when a row with the group's id existed.
    bool Save(TRcProductGroup* aProductGroup);
    // 0 deleted, 1 the group still has products, 2 no such group (also without Product.db).
    int Delete(const TRcResPath* aResPath);
    void DeleteAllProductGroup();

protected:
    ~TSqliteDbProductGroup() override = default;

private:
    TRcPtr<TSQLiteDatabase> FDb;
};

// One group's data changed (by id), or the group list changed.
class IProductGroupObserver
{
public:
    virtual void OnContentChanged(TRcResId* aResId) = 0;
    virtual void OnChanged() = 0;

protected:
    ~IProductGroupObserver() = default;
};

class TRcProductGroupObservable : public TRcObservable<IProductGroupObserver>
{
public:
    void NotifyContentChanged(TRcResId* aResId)
    {
        Notify([aResId](IProductGroupObserver* aObserver) { aObserver->OnContentChanged(aResId); });
    }
    void NotifyChanged()
    {
        Notify([](IProductGroupObserver* aObserver) { aObserver->OnChanged(); });
    }

protected:
    ~TRcProductGroupObservable() override = default;
};

class TProductGroupManager : public TSingletonOf<TProductGroupManager>
{
public:
    TProductGroupManager() : FObservable(MakeRc<TRcProductGroupObservable>()) {}
    static TProductGroupManager* ProductGroupManager() { return Instance(); }

    void RegisterObserver(IProductGroupObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(IProductGroupObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }

    // All group ids in creation order (CreationOrder; autoreleased); empty without
    // Product.db, which this does not create.
    TRcResIdList* GetProductGroups();
    // Nil unless element 0 of the path is a group id.
    TRcProductGroup* GetProductGroup(const TRcResPath* aResPath);
    // An autoreleased group object (with the catalogue connection) for any id.
    TSqliteDbProductGroup* GetProductGroup(const TRcResId* aResId);
    // A new group with a fresh id.
    TRcPtr<TSqliteDbProductGroup> CreateProductGroup();
    // "aProductGroup 是 nil" for nil; EInvalidCast for a plain group object.
    void SaveProductGroup(TRcProductGroup* aProductGroup);
    // Raises "不能删除不为空的产品分组" for a group with products; a missing group does nothing.
    void DeleteProductGroup(const TRcResPath* aResPath);
    // A group has exactly this name; false without Product.db or on a database error.
    bool CheckGroupByGroupName(const std::string& aGroupName);

private:
    TRcPtr<TRcProductGroupObservable> FObservable;
};

inline TProductGroupManager* ProductGroupManager()
{
    return TProductGroupManager::ProductGroupManager();
}

#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Business/Data/ProductGroup.h"
#include "Platform/DateTime.h"

#include <string>

// Products of the shared catalogue and their pictures. A product is addressed as
// [product group, product], a picture as [product group, product, picture]; the group id may be
// a pseudo-group of the catalogue window.

struct TProductKind;
struct TProductImageKind;
class TSqliteDbProduct;

class TRcProductImage : public TRcResIdEntity<TRcProductImage, rtProductImage>
{
public:
    const std::string& ImageName() const { return FName; }
    void SetImageName(std::string aValue) { FName = std::move(aValue); }
    // The stored file for a stored picture; for one the user just chose, that file until saved.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string aValue) { FFileName = std::move(aValue); }
    TDateTime CreateTime() const { return FCreateTime; }
    void SetCreateTime(TDateTime aValue) { FCreateTime = aValue; }
    TDateTime ModifiedTime() const { return FModifiedTime; }
    void SetModifiedTime(TDateTime aValue) { FModifiedTime = aValue; }

    std::string ToString() const override { return fmt::format("<id: {}>", Id()); }

protected:
    friend struct TProductImageKind;
    friend class TSqliteDbProduct;
    TRcProductImage() = default;
    explicit TRcProductImage(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    ~TRcProductImage() override = default;

    std::string FFileName;
    TDateTime FCreateTime = 0;
    TDateTime FModifiedTime = 0;
};

using TRcProductImageList = TRcList<TRcProductImage>;

class TRcProduct : public TRcResIdEntity<TRcProduct, rtProduct>
{
public:
    const std::string& GroupId() const { return FGroupId; }
    void SetGroupId(std::string aValue) { FGroupId = std::move(aValue); }
    const std::string& Model() const { return FModel; }
    void SetModel(std::string aValue) { FModel = std::move(aValue); }
    double Price() const { return FPrice; }
    void SetPrice(double aValue) { FPrice = aValue; }
    double Inventory() const { return FInventory; }
    void SetInventory(double aValue) { FInventory = aValue; }
    const std::string& Remarks() const { return FRemarks; }
    void SetRemarks(std::string aValue) { FRemarks = std::move(aValue); }
    TDateTime CreateTime() const { return FCreateTime; }
    void SetCreateTime(TDateTime aValue) { FCreateTime = aValue; }
    TDateTime ModifiedTime() const { return FModifiedTime; }

    // The pictures in memory: nil for a new product; a loaded product has its first picture
    // (ImagesComplete false) until LazyLoadProductImage reads them all.
    TRcProductImageList* Images() const { return FImages.Get(); }
    // The list the caller edited: it replaces the stored pictures at the next save. The product
    // retains it, so the caller keeps using its own reference.
    void SetImages(TRcProductImageList* aImages)
    {
        FImages = TRcPtr<TRcList<TRcProductImage>>(aImages);
        FImagesComplete = true;
    }
    // Whether Images is the whole picture set (a save then drops stored pictures missing from it).
    bool ImagesComplete() const { return FImagesComplete; }

protected:
    friend struct TProductKind;
    friend class TSqliteDbProduct;
    TRcProduct() = default;
    explicit TRcProduct(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    ~TRcProduct() override = default;

    std::string FGroupId;
    TRcPtr<TRcProductImageList> FImages;
    bool FImagesComplete = false;
    std::string FModel;
    double FPrice = 0;
    double FInventory = 0;
    std::string FRemarks;
    TDateTime FCreateTime = 0;
    TDateTime FModifiedTime = 0;
};

struct TProductKind
{
    using TEntity = TRcProduct;
    static constexpr const char* Table = "Product";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns =
        "[Id],[GroupId],[Name],[Model],[Price],[Inventory],[Remarks],[CreateTime],[ModifiedTime]";
    static TRcPtr<TRcProduct> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcProduct& aProduct);
};

struct TProductImageKind
{
    using TEntity = TRcProductImage;
    static constexpr const char* Table = "ProductImage";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns = "[Id],[ProductId],[ImageName],[CreateTime],[ModifiedTime]";
    static TRcPtr<TRcProductImage> FromRow(const TSQLiteTable& aRow);
};

// The ids of the catalogue window's two pseudo-groups.
class TProductOpertion : public TRcObject
{
public:
    TProductOpertion() = default;
    TProductOpertion(std::string aAllProductId, std::string aNoGroupProductId)
        : FAllProductId(std::move(aAllProductId)), FNoGroupProductId(std::move(aNoGroupProductId))
    {
    }
    std::string FAllProductId;
    std::string FNoGroupProductId;

protected:
    ~TProductOpertion() override = default;
};

// Storage of products and pictures. Path operations work on the catalogue connection that the
// group object of the path's first element gives (creating Product.db when missing).
class TSqliteDbProduct
{
public:
    static TRcPtr<TRcProduct> CreateEmptyProduct();
    static TRcPtr<TRcProductImage> CreateEmptyProductImage();

    static TRcResIdList* GetIds(const TRcResPath* aResPath, const TProductOpertion* aOpertion);
    // The product's pictures by creation time, then id.
    static TRcResIdList* GetImages(const TRcResPath* aResPath);
    static TRcProduct* Load(const TRcResPath* aResPath, const std::string& aId);
    static TRcProduct* Load(TSQLiteDatabase* aDb, const std::string& aId, bool aFirstImage);
    static TRcProductImage* LoadImage(TSQLiteDatabase* aDb, const std::string& aId);
    static TRcProductImage* LoadImage(const TRcResPath* aResPath, const std::string& aId);
    static void LazyLoadProductImage(const TRcResPath* aResPath, TRcProduct* aProduct);
    static std::string GetProductIdByName(const TRcResPath* aResPath, const std::string& aName);
    static bool CheckProductIsUse(const TRcResPath* aResPath);
    // The product row under the group of path element 0 and, when the product carries its whole
    // picture list, exactly those pictures (rows and files), as one unit. Always false.
    static bool Save(const TRcResPath* aResPath, TRcProduct* aProduct);
    // 0 deleted (with its pictures), 1 no such product.
    static int Delete(const TRcResPath* aResPath);
    // 0 there were pictures (now gone), 1 there were none.
    static int DeleteImageForProduct(const TRcResPath* aResPath);
    // Into the group of the last id of aGroupResPath; the pictures stay with the product.
    static void Move(const TRcResPath* aResPath, const TRcResPath* aGroupResPath);
    static void DeleteAllProduct(const TRcResPath* aResPath);
    static void DeleteAllImage(const TRcResPath* aResPath);

    static TRcPtr<TSQLiteDatabase> DatabaseOf(const TRcResPath* aResPath);
};

class TProductManager : public TSingletonOf<TProductManager>
{
public:
    using TObserver = IBusinessObserver<TProductKind>;
    using TObservable = TRcEntityObservable<TObserver>;

    TProductManager() : FObservable(MakeRc<TObservable>()) {}
    static TProductManager* ProductManager() { return Instance(); }

    void RegisterObserver(TObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(TObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }
    void BeginUpdate() { FObservable->BeginUpdate(); }
    void EndUpdate() { FObservable->EndUpdate(); }
    TObservable* Observable() const { return FObservable.Get(); }

    TRcPtr<TRcProduct> CreateProduct() { return TSqliteDbProduct::CreateEmptyProduct(); }
    TRcPtr<TRcProductImage> CreateProductImage() { return TSqliteDbProduct::CreateEmptyProductImage(); }
    TRcProduct* GetProduct(const TRcResPath* aResPath);
    TRcProduct* GetProduct(const std::string& aId);
    TRcProductImage* GetProductImage(const TRcResPath* aResPath);
    TRcProductImage* GetProductImage(const std::string& aId);
    TRcResIdList* GetProductImages(const TRcResPath* aResPath)
    {
        return TSqliteDbProduct::GetImages(aResPath);
    }
    TRcResIdList* GetProducts(const TRcResPath* aResPath, const TProductOpertion* aOpertion)
    {
        return TSqliteDbProduct::GetIds(aResPath, aOpertion);
    }
    std::string GetProductIdByName(const TRcResPath* aResPath, const std::string& aName)
    {
        return TSqliteDbProduct::GetProductIdByName(aResPath, aName);
    }
    void LazyLoadProductImage(const TRcResPath* aResPath, TRcProduct* aProduct)
    {
        TSqliteDbProduct::LazyLoadProductImage(aResPath, aProduct);
    }
    bool CheckProductIsUse(const TRcResPath* aResPath)
    {
        return TSqliteDbProduct::CheckProductIsUse(aResPath);
    }
    // Stores the product under the group path; returns the product path (autoreleased) and tells
    // the group's list change.
    TRcResPath* SaveProduct(TRcResPath* aResPath, TRcProduct* aProduct);
    // Moves the product at aResPath into the group of aGroupResPath with all its pictures; tells
    // both groups' list changes and returns the new product path (autoreleased).
    TRcResPath* MoveProduct(TRcResPath* aResPath, TRcResPath* aGroupResPath);
    // Raises "产品正在被推广模板使用，不能删除" for a product in use (or that cannot be checked).
    void DeleteProduct(TRcResPath* aResPath);
    void DeleteProducts(const TRcResPathList* aResPaths);
    void DeleteProductImage(const TRcResPath* aResPath) { TSqliteDbProduct::DeleteImageForProduct(aResPath); }
    void DeleteAllProduct(const TRcResPath* aResPath) { TSqliteDbProduct::DeleteAllProduct(aResPath); }
    void DeleteAllImage(const TRcResPath* aResPath) { TSqliteDbProduct::DeleteAllImage(aResPath); }
    // The catalogue connection; nil while Product.db does not exist.
    TSQLiteDatabase* GetDb();

private:
    TRcPtr<TObservable> FObservable;
    TRcPtr<TSQLiteDatabase> FDb;
};

using IProductObserver = TProductManager::TObserver;

inline TProductManager* ProductManager()
{
    return TProductManager::ProductManager();
}

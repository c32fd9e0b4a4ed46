/*
 * Keeps products and their pictures in a SQLite catalogue, with the picture files on disk held in
 * step with the rows. The manager methods check the shape of a resource path, hand the work to the
 * storage methods and then tell observers which groups changed. Storage finds its database through
 * the product group at element 0 of the path. File work is ordered around the transaction: new
 * files are copied before it and renamed as its last step, while files of deleted rows are removed
 * only after it has ended. A product may carry just its first picture or its whole list, and a
 * save removes stored pictures only in the second case.
 */
#include "Business/Data/Product.h"

#include "Business/Data/Account.h"
#include "Business/Data/StoredName.h"
#include "Core/Log.h"
#include "Core/SchemaUpgrade.h"

#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TProductStorage = TSqliteDbEntity<TProductKind>;
using TImageStorage = TSqliteDbEntity<TProductImageKind>;

// Only elements 0 and 1 are tested, so a longer path such as group/product/picture passes too.
// Code that needs the product after this check can take it from element 1.
bool IsProductPath(const TRcResPath* aPath)
{
    return aPath && aPath->Count() >= 2 && aPath->At(0) && aPath->At(0)->IsType(rtProductGroup) &&
           aPath->At(1) && aPath->At(1)->IsType(rtProduct);
}

// The group alone is enough here, because element 0 is what DatabaseOf needs to find the database.
bool StartsAtGroup(const TRcResPath* aPath)
{
    return aPath && !aPath->IsEmpty() && aPath->At(0) && aPath->At(0)->IsType(rtProductGroup);
}

// The text is captured by copy, so the returned procedure does not depend on the caller's string
// staying alive. It fills parameter 1 only and so suits statements with a single placeholder.
TSQLiteBindProc BindText(const std::string& aText)
{
    return [aText](TSQLiteQueryEx& q) { q.BindStr(1, aText); };
}

// Reads the ids into a plain list first, so callers can delete the rows and still know which files
// belonged to them.
std::vector<std::string> ImageIdsOfProduct(TSQLiteDatabase* aDb, const std::string& aProductId)
{
    std::vector<std::string> ids;
    TSQLiteTable rows =
        aDb->GetTable("select [id] from [ProductImage] where [ProductId] = ? order by " + CreationOrder(),
                      BindText(aProductId));
    for (; !rows.Eof(); rows.Next())
        ids.push_back(rows.FieldAsString(0));
    return ids;
}

// Removes the stored files of pictures whose rows are gone. A missing file is no error; a file that
// cannot be removed is logged (the rows are committed already).
void RemoveImageFiles(const std::vector<std::string>& aIds)
{
    for (const std::string& id : aIds) {
        // The id becomes part of a file name, so one that does not have the stored form is logged
        // and skipped before a path is built from it.
        if (!IsStoredIdText(id)) {
            TLog::O(lolWorn, "产品图片ID无效，不删除文件: {}", id);
            continue;
        }
        // With an error code the removal reports failure instead of throwing, so one stubborn file
        // does not stop the rest. A file that does not exist leaves the code clear and is not
        // logged.
        std::error_code ec;
        fs::remove(ProductCatalogue::ImageFileName(id), ec);
        if (ec)
            TLog::O(lolError, "删除产品图片文件失败: {}: {}", id, ec.message());
    }
}

// The picture files a save brings in: copied first under a staging name, put in place just before
// the commit, and taken away again when anything fails, so a failed save leaves no file behind.
class TImageFileStaging
{
public:
    // Runs on every exit from a save, including an exception. Unless Done was called, it removes
    // the staged copies and those final files that this save created. A final file that was there
    // beforehand is not deleted, since an existing row may still refer to it.
    ~TImageFileStaging()
    {
        if (FDone)
            return;
        // A destructor that runs while an exception is passing must not throw another, hence the
        // error code form, whose result is ignored.
        std::error_code ec;
        for (const auto& file : FFiles) {
            fs::remove(file.Staged, ec);
            if (file.Placed && !file.Existed)
                fs::remove(file.Final, ec);
        }
    }

    void Stage(const std::string& aSource, const fs::path& aFinal)
    {
        // The target folder may not exist before the first picture is stored.
        fs::create_directories(aFinal.parent_path());
        // The staged copy lies in the same folder as its target, so Place needs only a rename and
        // no second copy. Whether the target exists is noted now, because after the rename it can
        // no longer be told.
        TFile file{aFinal.string() + ".saving", aFinal, fs::exists(aFinal), false};
        // Recorded before the copy starts, so a half-written staged file is also removed when the
        // copy fails.
        FFiles.push_back(file);
        try {
            fs::copy_file(aSource, file.Staged, fs::copy_options::overwrite_existing);
        } catch (const fs::filesystem_error& e) {
            throw EQuendleError(fmt::format("复制产品图片失败: {}: {}", aSource, e.code().message()));
        }
    }

    // Each file is marked as soon as its rename succeeds. If the second of three renames throws,
    // the destructor knows that the first is in place and removes it if it was new, then removes
    // the staged copies of the other two.
    void Place()
    {
        for (auto& file : FFiles) {
            fs::rename(file.Staged, file.Final);
            file.Placed = true;
        }
    }

    void Done() { FDone = true; }

private:
    struct TFile
    {
        fs::path Staged;
        fs::path Final;
        bool Existed;
        bool Placed;
    };
    std::vector<TFile> FFiles;
    bool FDone = false;
};

} // namespace

// --- Kinds

TRcPtr<TRcProduct> TProductKind::FromRow(const TSQLiteTable& aRow)
{
    // Result columns count from 0 and Bind's parameters from 1, so column 4, the price, is
    // parameter 5 there. A change to the column list has to be carried through both methods.
    auto product = TRcPtr<TRcProduct>::Adopt(new TRcProduct(aRow.FieldAsString(0)));
    product->FGroupId = aRow.FieldAsString(1);
    product->FName = aRow.FieldAsString(2);
    product->FModel = aRow.FieldAsString(3);
    product->FPrice = aRow.FieldAsDouble(4);
    product->FInventory = aRow.FieldAsDouble(5);
    product->FRemarks = aRow.FieldAsString(6);
    product->FCreateTime = aRow.FieldAsDouble(7);
    product->FModifiedTime = aRow.FieldAsDouble(8);
    // An empty list rather than none, because Load adds the first picture to it without testing
    // for null.
    product->FImages = MakeRc<TRcProductImageList>();
    return product;
}

// Save calls this first and then binds parameters 2 and 9 again, so the group and modified time
// given here do not reach the table on that route.
void TProductKind::Bind(TSQLiteQueryEx& aQuery, const TRcProduct& aProduct)
{
    aQuery.BindStr(1, aProduct.Id());
    aQuery.BindStr(2, aProduct.GroupId());
    aQuery.BindStr(3, aProduct.Name());
    aQuery.BindStr(4, aProduct.Model());
    aQuery.BindDouble(5, aProduct.Price());
    aQuery.BindDouble(6, aProduct.Inventory());
    aQuery.BindStr(7, aProduct.Remarks());
    aQuery.BindDouble(8, aProduct.CreateTime());
    aQuery.BindDouble(9, aProduct.ModifiedTime());
}

TRcPtr<TRcProductImage> TProductImageKind::FromRow(const TSQLiteTable& aRow)
{
    // Column 1 holds the product's id and is passed over, as the picture object is not given it
    // here.
    auto image = TRcPtr<TRcProductImage>::Adopt(new TRcProductImage(aRow.FieldAsString(0)));
    image->FName = aRow.FieldAsString(2);
    image->FCreateTime = aRow.FieldAsDouble(3);
    image->FModifiedTime = aRow.FieldAsDouble(4);
    // The file name is not a column: it is worked out from the id, and only when the id has the
    // stored form.
    if (IsStoredIdText(image->Id()))
        image->FFileName = ProductCatalogue::ImageFileName(image->Id()).string();
    return image;
}

// --- Storage

TRcPtr<TSQLiteDatabase> TSqliteDbProduct::DatabaseOf(const TRcResPath* aResPath)
{
    // A path that does not start at a group yields null, which callers test for or pass on to a
    // method that does.
    if (!StartsAtGroup(aResPath))
        return nullptr;
    TRcPtr<TSqliteDbProductGroup> group(TSqliteDbProductGroup::CreateAndAutoRelease(aResPath->At(0)->Id()));
    return TRcPtr<TSQLiteDatabase>(group->GetDb());
}

TRcPtr<TRcProduct> TSqliteDbProduct::CreateEmptyProduct()
{
    // Only the creation time is set here; the modified time is written by Save.
    auto product = TRcPtr<TRcProduct>::Adopt(new TRcProduct());
    product->FCreateTime = NowLocal();
    return product;
}

TRcPtr<TRcProductImage> TSqliteDbProduct::CreateEmptyProductImage()
{
    auto image = TRcPtr<TRcProductImage>::Adopt(new TRcProductImage());
    image->FCreateTime = NowLocal();
    return image;
}

// Two special group ids can come in through aOpertion. The all-products id lists the whole table,
// the no-group id lists rows whose [GroupId] is empty, and any other id lists the rows of that
// group. Without aOpertion the id is taken literally.
TRcResIdList* TSqliteDbProduct::GetIds(const TRcResPath* aResPath, const TProductOpertion* aOpertion)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db)
        return nullptr;
    const std::string group = aResPath->At(0)->Id();
    if (aOpertion && group == aOpertion->FAllProductId)
        return TProductStorage::GetIds(db.Get(), "order by " + CreationOrder());
    const std::string wanted = aOpertion && group == aOpertion->FNoGroupProductId ? std::string() : group;
    return TProductStorage::GetIds(db.Get(), "where [GroupId] = ? order by " + CreationOrder(),
                                   BindText(wanted));
}

// Null means that the path names no product or has no database. A product without pictures gives a
// list with no ids instead.
TRcResIdList* TSqliteDbProduct::GetImages(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = IsProductPath(aResPath) ? DatabaseOf(aResPath) : nullptr;
    if (!db)
        return nullptr;
    return TImageStorage::GetIds(db.Get(), "where [ProductId] = ? order by " + CreationOrder(),
                                 BindText(aResPath->At(1)->Id()));
}

// With aFirstImage false the picture list stays empty, which saves a query when only the product's
// own fields are needed.
TRcProduct* TSqliteDbProduct::Load(TSQLiteDatabase* aDb, const std::string& aId, bool aFirstImage)
{
    if (!aDb)
        return nullptr;
    TRcProduct* product = TProductStorage::Load(aDb, aId);
    if (!product || !aFirstImage)
        return product;
    // The first picture in creation order, so every load shows the same one.
    TSQLiteTable row = aDb->GetTable(TImageStorage::SelectSql() + " where [ProductId] = ? order by " +
                                         CreationOrder() + " limit 1",
                                     BindText(aId));
    if (row.Count() > 0)
        product->FImages->Add(TProductImageKind::FromRow(row).Get());
    return product;
}

TRcProduct* TSqliteDbProduct::Load(const TRcResPath* aResPath, const std::string& aId)
{
    // The database may be null here; the overload called next answers that with null.
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    return Load(db.Get(), aId, true);
}

TRcProductImage* TSqliteDbProduct::LoadImage(TSQLiteDatabase* aDb, const std::string& aId)
{
    return aDb ? TImageStorage::Load(aDb, aId) : nullptr;
}

TRcProductImage* TSqliteDbProduct::LoadImage(const TRcResPath* aResPath, const std::string& aId)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    return LoadImage(db.Get(), aId);
}

// Swaps whatever pictures the product holds for its full stored list. The new list is built
// completely before it is assigned, so a failed read leaves the product as it was.
void TSqliteDbProduct::LazyLoadProductImage(const TRcResPath* aResPath, TRcProduct* aProduct)
{
    if (!aProduct)
        throw EInvalidPointer();
    auto images = MakeRc<TRcProductImageList>();
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (db) {
        // A picture whose row is gone by the time it is loaded is left out.
        for (const std::string& id : ImageIdsOfProduct(db.Get(), aProduct->Id()))
            if (TRcProductImage* image = LoadImage(db.Get(), id))
                images->Add(image);
    }
    aProduct->FImages = images;
    // From now on Save may treat a picture absent from this list as removed by the user.
    aProduct->FImagesComplete = true;
}

std::string TSqliteDbProduct::GetProductIdByName(const TRcResPath* aResPath, const std::string& aName)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db)
        return {};
    // The empty text stands for no match. No order is given, so among several products of the same
    // name the choice is left to SQLite.
    TSQLiteTable rows = db->GetTable("select id from [Product] where [Name] = ?", BindText(aName));
    return rows.Count() > 0 ? rows.FieldAsString(0) : std::string();
}

// Looks through the promote templates of each account not marked deleted, one database per
// account, and stops at the first hit. With three accounts and a hit in the second, the third is
// not opened. A path without a last element counts as in use, which keeps the delete methods from
// going on.
bool TSqliteDbProduct::CheckProductIsUse(const TRcResPath* aResPath)
{
    if (!aResPath || !aResPath->Last())
        return true;
    const std::string productId = aResPath->Last()->Id();
    const fs::path accountsDb = TRcAccountForSqlite::AccountsPath() / "Accounts.db";
    // Without an account list there is no promote template that could use the product.
    if (!fs::exists(accountsDb))
        return false;
    // Whatever cannot be read counts as a use, so a product in use is never taken for unused.
    try {
        TRcPtr<TSQLiteDatabase> accounts = TSQLiteDbRegistry::Open(accountsDb, false);
        TSQLiteTable ids =
            accounts->GetTable("select [id] from [Account] where ([Delete] = 0) order by [Order]");
        for (; !ids.Eof(); ids.Next()) {
            auto accountId = MakeRc<TRcResId>(rtAccount, ids.FieldAsString(0));
            const fs::path file = TRcAccountForSqlite::DbFileNameByResId(accountId.Get());
            // The account is listed but its database is absent, so its templates cannot be checked
            // and the product counts as used.
            if (!fs::exists(file))
                return true;
            TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, false);
            // An account without this table has no templates, so the search moves on to the next
            // one.
            if (!SchemaTableExists(db.Get(), "promoteTemplateitem"))
                continue;
            if (db->GetTableValue("select count(0) from [promoteTemplateitem] where [productid] = ?",
                                  BindText(productId)) > 0)
                return true;
        }
    } catch (const std::exception& e) {
        TLog::O(lolError, "检查产品是否被使用失败: {}", e.what());
        return true;
    }
    return false;
}

// Checks ids, stages files, writes the rows and places the files in one transaction, then removes
// the files of dropped pictures. A null product raises; a path that does not start at a group
// stores nothing.
bool TSqliteDbProduct::Save(const TRcResPath* aResPath, TRcProduct* aProduct)
{
    if (!aProduct)
        throw EInvalidPointer();
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db)
        return false;

    // These pointers are borrowed from the product's list, which must stay unchanged until the
    // save ends.
    std::vector<TRcProductImage*> images;
    if (aProduct->FImages)
        for (TRcProductImage* image : *aProduct->FImages)
            if (image)
                images.push_back(image);
    // All ids are tested before the first file is touched, because the ids decide the target file
    // names.
    for (TRcProductImage* image : images)
        if (!IsStoredIdText(image->Id()))
            throw EQuendleError("产品图片ID无效");

    // Files first, under staging names: nothing is stored when a copy fails.
    TImageFileStaging staging;
    for (TRcProductImage* image : images) {
        const fs::path stored = ProductCatalogue::ImageFileName(image->Id());
        // A picture already at its stored place needs no copy. Both paths are normalised first, so
        // "a/./b" and "a/b" count as the same file.
        if (fs::path(image->FFileName).lexically_normal() != stored.lexically_normal())
            staging.Stage(image->FFileName, stored);
    }

    std::vector<std::string> dropped;
    InTransaction(db.Get(), [&] {
        TSQLiteQueryEx product(db.Get(),
                               UpsertSql(TProductKind::Table, TProductKind::IdColumn, TProductKind::Columns));
        TProductKind::Bind(product, *aProduct);
        // The group in the path wins over the product's own: a product carrying group A but saved
        // under B is stored in B. The modified time is likewise the time of this save.
        product.BindStr(2, aResPath->At(0)->Id());
        product.BindDouble(9, NowLocal());
        product.Exec();

        std::set<std::string> kept;
        for (TRcProductImage* image : images) {
            TSQLiteQueryEx row(db.Get(), UpsertSql(TProductImageKind::Table, TProductImageKind::IdColumn,
                                                   TProductImageKind::Columns));
            row.BindStr(1, image->Id());
            // The owner is taken from the product being saved, which ties a newly added picture to
            // it.
            row.BindStr(2, aProduct->Id());
            row.BindStr(3, image->ImageName());
            row.BindDouble(4, image->CreateTime());
            row.BindDouble(5, image->ModifiedTime());
            row.Exec();
            kept.insert(image->Id());
        }
        // Only a whole picture list says which stored pictures the user removed.
        if (aProduct->FImages && aProduct->FImagesComplete) {
            // The new rows are already written when the ids are read. With pictures 1 and 2 stored
            // and 2 and 3 in the list, the query gives 1, 2 and 3, the kept set has 2 and 3, and
            // so 1 is dropped.
            for (const std::string& id : ImageIdsOfProduct(db.Get(), aProduct->Id()))
                if (!kept.count(id))
                    dropped.push_back(id);
            for (const std::string& id : dropped)
                db->ExecSQL("delete from [ProductImage] where ([id] = ?)", BindText(id));
        }
        // Placed last in the transaction, so an SQL error before this point leaves the final files
        // untouched, and a failed rename raises before the commit.
        staging.Place();
    });
    // The rows are committed, so the destructor must no longer take the new files away.
    staging.Done();
    // The pictures now point at their stored files, so saving the same object again does not copy
    // them again.
    for (TRcProductImage* image : images)
        image->FFileName = ProductCatalogue::ImageFileName(image->Id()).string();
    // Done after the commit, since files removed earlier could not be brought back by a rollback.
    RemoveImageFiles(dropped);
    return false;
}

// Returns 0 when the product was deleted and 1 when the path names none or its row is already
// gone.
int TSqliteDbProduct::Delete(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = IsProductPath(aResPath) ? DatabaseOf(aResPath) : nullptr;
    if (!db)
        return 1;
    const std::string id = aResPath->Last()->Id();
    std::vector<std::string> images;
    const int result = InTransaction(db.Get(), [&] {
        if (db->GetTableValue("select count(0) from [Product] where id= ?", BindText(id)) == 0)
            return 1;
        // The ids must be read before the rows go, as they are the only link to the files removed
        // after the transaction.
        images = ImageIdsOfProduct(db.Get(), id);
        db->ExecSQL("delete from [ProductImage] where ([ProductId] = ?)", BindText(id));
        db->ExecSQL("delete from [Product] where ([id] = ?)", BindText(id));
        return 0;
    });
    RemoveImageFiles(images);
    return result;
}

// Leaves the product itself in place. Returns 0 when it had pictures, and 1 when it had none or
// the path does not fit.
int TSqliteDbProduct::DeleteImageForProduct(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = IsProductPath(aResPath) ? DatabaseOf(aResPath) : nullptr;
    if (!db)
        return 1;
    const std::string id = aResPath->At(1)->Id();
    std::vector<std::string> images;
    InTransaction(db.Get(), [&] {
        images = ImageIdsOfProduct(db.Get(), id);
        db->ExecSQL("delete from [ProductImage] where ([ProductId] = ?)", BindText(id));
    });
    RemoveImageFiles(images);
    return images.empty() ? 1 : 0;
}

void TSqliteDbProduct::Move(const TRcResPath* aResPath, const TRcResPath* aGroupResPath)
{
    if (!IsProductPath(aResPath) || !aGroupResPath || !aGroupResPath->Last())
        return;
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    InTransaction(db.Get(), [&] {
        // Only the group changes. The picture rows refer to the product's id, so they follow
        // without an update.
        db->ExecSQL("update [Product] set [GroupId] = ? where ([id] = ?)", [&](TSQLiteQueryEx& q) {
            q.BindStr(1, aGroupResPath->Last()->Id());
            q.BindStr(2, aResPath->At(1)->Id());
        });
    });
}

// The path serves only to find the database: products of all groups are deleted, not just those of
// the group it names.
void TSqliteDbProduct::DeleteAllProduct(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        db->ExecSQL("delete from [Product]");
        db->ExecSQL("delete from [ProductImage]");
    });
}

void TSqliteDbProduct::DeleteAllImage(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (db)
        TImageStorage::DeleteAll(db.Get());
}

// --- Manager

TSQLiteDatabase* TProductManager::GetDb()
{
    // Opened on first use and then held by the manager, so lookups by bare id need no path and
    // share one connection.
    if (!FDb)
        FDb = ProductCatalogue::OpenDb(false);
    return FDb.Get();
}

TRcProduct* TProductManager::GetProduct(const TRcResPath* aResPath)
{
    // The lookup by path brings the first picture along; the one by id below leaves the list
    // empty.
    return IsProductPath(aResPath) ? TSqliteDbProduct::Load(aResPath, aResPath->At(1)->Id()) : nullptr;
}

TRcProduct* TProductManager::GetProduct(const std::string& aId)
{
    return TSqliteDbProduct::Load(GetDb(), aId, false);
}

TRcProductImage* TProductManager::GetProductImage(const TRcResPath* aResPath)
{
    // Only the two ends of the path are tested: a group at the start for the database and a
    // picture at the end for the id.
    if (!StartsAtGroup(aResPath) || !aResPath->Last() || !aResPath->Last()->IsType(rtProductImage))
        return nullptr;
    return TSqliteDbProduct::LoadImage(aResPath, aResPath->Last()->Id());
}

TRcProductImage* TProductManager::GetProductImage(const std::string& aId)
{
    return TSqliteDbProduct::LoadImage(GetDb(), aId);
}

TRcResPath* TProductManager::SaveProduct(TRcResPath* aResPath, TRcProduct* aProduct)
{
    if (!aProduct || !StartsAtGroup(aResPath))
        return nullptr;
    // Cut down to the group, so both a group path and the path of an existing product are
    // accepted. Either way the result is group/product.
    TRcResPath* groupPath = aResPath->LeftPath(1);
    TSqliteDbProduct::Save(groupPath, aProduct);
    // Save stored the group from the path without changing the product, so the object is brought
    // into line before observers hear of it.
    aProduct->SetGroupId(groupPath->At(0)->Id());
    FObservable->NotifyChanged(groupPath);
    return groupPath->Append(aProduct->ResId());
}

// Moving G1/P to G2 updates the row, reports G1 as well as G2 because both contents changed, and
// returns G2/P.
TRcResPath* TProductManager::MoveProduct(TRcResPath* aResPath, TRcResPath* aGroupResPath)
{
    if (!IsProductPath(aResPath) || !StartsAtGroup(aGroupResPath))
        return nullptr;
    TRcResPath* target = aGroupResPath->LeftPath(1);
    TSqliteDbProduct::Move(aResPath, target);
    {
        TUpdateGuard<TObservable> batch(FObservable.Get());
        FObservable->NotifyChanged(aResPath->LeftPath(1));
        FObservable->NotifyChanged(target);
    }
    return target->Append(aResPath->At(1));
}

void TProductManager::DeleteProduct(TRcResPath* aResPath)
{
    if (!IsProductPath(aResPath))
        return;
    // Tested before anything is deleted, so a refused product keeps its row, pictures and files.
    if (TSqliteDbProduct::CheckProductIsUse(aResPath))
        throw EQuendleError("产品正在被推广模板使用，不能删除");
    switch (TSqliteDbProduct::Delete(aResPath)) {
    case 0:
        FObservable->NotifyChanged(aResPath->ParentPath());
        return;
    // Nothing was there to delete, so observers are not told.
    case 1:
        return;
    default:
        throw EQuendleError("删除产品不成功");
    }
}

// Works through the list without stopping at a product in use. If the second of three is in use,
// the first and third are deleted, their groups are reported, and only then is the exception
// raised.
void TProductManager::DeleteProducts(const TRcResPathList* aResPaths)
{
    if (!aResPaths)
        return;
    bool incomplete = false;
    auto parents = MakeRc<TRcResPathList>();
    for (TRcResPath* path : *aResPaths) {
        if (!IsProductPath(path))
            continue;
        if (TSqliteDbProduct::CheckProductIsUse(path)) {
            incomplete = true;
            continue;
        }
        // A product that is gone already needs nothing; the others still go.
        if (TSqliteDbProduct::Delete(path) == 1)
            continue;
        // A group already noted is not added again, so deleting ten products of one group reports
        // it once.
        if (TRcResPath* parent = path->ParentPath(); !parents->Contains(parent))
            parents->Add(parent);
    }
    {
        TUpdateGuard<TObservable> batch(FObservable.Get());
        for (TRcResPath* parent : *parents)
            FObservable->NotifyChanged(parent);
    }
    // Raised after the notifications, so observers learn of the products that did go even though
    // the caller gets an error.
    if (incomplete)
        throw EQuendleError("删除产品不完全成功");
}

/*
 * Opens and completes the shared catalogue database and stores product groups in it. Connections
 * here come from ProductCatalogue::OpenDb: a group object takes one when constructed if the file
 * exists, or at its first GetDb, while the manager's list and name queries open one per call.
 * Saving and deleting go through a group object, and the manager then tells its observers what
 * changed. Reads leave a missing file missing; saving a group or deleting all groups creates it.
 */
#include "Business/Data/ProductGroup.h"

#include "Business/Data/Account.h"
#include "Business/Data/StoredName.h"
#include "Core/Log.h"
#include "Core/SchemaUpgrade.h"

namespace fs = std::filesystem;

namespace {

const char* const ProductGroupTableSql = "create table [ProductGroup] (    [Id] text primary key  , [Name] "
                                         "text  , [CreateTime] real  , [ModifiedTime] real)";
// [GroupId] has no foreign key, so SQLite itself would let a group go while products still point
// to it; CountChildren exists for that check.
const char* const ProductTableSqlText =
    "create table [Product] (    [Id] text primary key  , [GroupId] text  , [Name] text  , [Model] text  , "
    "[Price] real  , "
    "[Inventory] real  , [Remarks] text  , [CreateTime] real  , [ModifiedTime] real)";
const char* const ProductImageTableSqlText = "create table [ProductImage] (    [Id] text primary key  , "
                                             "[ProductId] text  , [ImageName] text  , [CreateTime] real  , "
                                             "[ModifiedTime] real)";

[[noreturn]] void RaiseOpen()
{
    throw EQuendleError("账户数据库已经被打开");
}
[[noreturn]] void RaiseNotOpen()
{
    throw EQuendleError("账户数据库没有打开");
}

// Both sides are lowered because SQLite treats index names as case-insensitive: a name differing
// only in case would still make "create index" fail.
bool IndexExists(TSQLiteDatabase* aDb, const char* aName)
{
    return aDb->GetTableValue(
               "select count(0) from sqlite_master where type = 'index' and lower(name) = lower(?)",
               [&](TSQLiteQueryEx& q) { q.BindStr(1, aName); }) > 0;
}

} // namespace

namespace ProductCatalogue {

fs::path Folder()
{
    return TRcAccountForSqlite::DataPath() / "Product";
}

fs::path DbFileName()
{
    return Folder() / "Product.db";
}

fs::path ImageFolder()
{
    return Folder() / "Image";
}

// The id becomes a file name, so it is checked before the join: an absolute path would replace the
// folder, and ".." would lead out of it.
fs::path ImageFileName(const std::string& aImageId)
{
    if (!IsStoredIdText(aImageId))
        throw EQuendleError("产品图片ID无效");
    return ImageFolder() / aImageId;
}

// Each create statement is guarded, so this can run on an empty or a partly built file. The
// version is set last and inside the transaction; user_version rolls back with the rest, so a
// failed run is not mistaken for a finished one at the next open.
void CompleteSchema(TSQLiteDatabase* aDb)
{
    InTransaction(aDb, [&] {
        if (!SchemaTableExists(aDb, "ProductGroup"))
            aDb->ExecSQL(ProductGroupTableSql);
        if (!SchemaTableExists(aDb, "Product"))
            aDb->ExecSQL(ProductTableSqlText);
        if (!SchemaTableExists(aDb, "ProductImage"))
            aDb->ExecSQL(ProductImageTableSqlText);
        if (!IndexExists(aDb, "Product_Index_GroupId"))
            aDb->ExecSQL("create index [Product_Index_GroupId] ON [Product]([GroupId])");
        if (!IndexExists(aDb, "ProductImage_Index_ProductId"))
            aDb->ExecSQL("create index [ProductImage_Index_ProductId] ON [ProductImage]([ProductId])");
        aDb->ExecSQL("pragma user_version = 1");
    });
}

TRcPtr<TSQLiteDatabase> OpenDb(bool aCreate)
{
    const fs::path file = DbFileName();
    const bool exists = fs::exists(file);
    if (!exists && !aCreate)
        return nullptr;
    // SQLite can create the file but not its folders, so they must exist before the open.
    if (!exists)
        fs::create_directories(Folder());
    // A new file needs no branch of its own: its user_version is 0, not 1, so the test below sends
    // it to CompleteSchema.
    TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, aCreate);
    // A file made half-way (or by an older version) gets what it lacks.
    if (db->GetTableValue("pragma user_version") != 1 || !SchemaTableExists(db.Get(), "ProductImage"))
        CompleteSchema(db.Get());
    return db;
}

} // namespace ProductCatalogue

// --- Kind

std::string TProductGroupKind::CreateTableSql()
{
    return ProductGroupTableSql;
}

// Columns are read by position, 0 to 3 in the order of TProductGroupKind::Columns. Changing that
// order means changing Bind and LoadFromDb as well.
TRcPtr<TRcProductGroup> TProductGroupKind::FromRow(const TSQLiteTable& aRow)
{
    auto group = TRcPtr<TRcProductGroup>::Adopt(new TRcProductGroup(aRow.FieldAsString(0)));
    group->FName = aRow.FieldAsString(1);
    group->FCreateTime = aRow.FieldAsDouble(2);
    group->FModifiedTime = aRow.FieldAsDouble(3);
    return group;
}

// SQLite parameters count from 1, so each number is one higher than the column index in FromRow:
// the name is column 1 there and parameter 2 here.
void TProductGroupKind::Bind(TSQLiteQueryEx& aQuery, const TRcProductGroup& aGroup)
{
    aQuery.BindStr(1, aGroup.Id());
    aQuery.BindStr(2, aGroup.Name());
    aQuery.BindDouble(3, aGroup.CreateTime());
    aQuery.BindDouble(4, aGroup.ModifiedTime());
}

int64_t TProductGroupKind::CountChildren(TSQLiteDatabase* aDb, const std::string& aId)
{
    return aDb->GetTableValue("select count(0) from [Product] where ([GroupId] = ?)",
                              [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
}

using TGroupStorage = TSqliteDbEntity<TProductGroupKind>;

// --- Group object with its connection

TSqliteDbProductGroup::TSqliteDbProductGroup(const std::string& aId) : TRcProductGroup(aId)
{
    // Set first for the case without a file; LoadFromDb replaces it when the row is found.
    FCreateTime = NowLocal();
    if (fs::exists(ProductCatalogue::DbFileName())) {
        OpenDb();
        LoadFromDb(aId);
    }
}

void TSqliteDbProductGroup::OpenDb()
{
    if (FDb)
        RaiseOpen();
    // Without a file this leaves FDb nil and raises nothing, so a later GetDb can still create the
    // database.
    FDb = ProductCatalogue::OpenDb(false);
}

void TSqliteDbProductGroup::CreateDb()
{
    if (FDb)
        RaiseOpen();
    FDb = ProductCatalogue::OpenDb(true);
}

void TSqliteDbProductGroup::CloseDb()
{
    if (!FDb)
        RaiseNotOpen();
    // Gives up only this object's reference; a later GetDb opens the file again.
    FDb.Reset();
}

// The pointer is borrowed: it relies on the reference in FDb, so do not use it after CloseDb or
// beyond the life of this group object.
TSQLiteDatabase* TSqliteDbProductGroup::GetDb()
{
    if (!FDb)
        CreateDb();
    return FDb.Get();
}

void TSqliteDbProductGroup::LoadFromDb(const std::string& aId)
{
    if (!FDb)
        RaiseNotOpen();
    TSQLiteTable row = FDb->GetTable(TGroupStorage::SelectSql() + " where [Id] = ?",
                                     [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    // The normal case for an id not saved yet. Name and modified time keep the values they had.
    if (row.Count() == 0) {
        FCreateTime = NowLocal();
        return;
    }
    FName = row.FieldAsString(1);
    FCreateTime = row.FieldAsDouble(2);
    FModifiedTime = row.FieldAsDouble(3);
}

TRcProductGroup* TSqliteDbProductGroup::Load(const std::string& aId)
{
    return FDb ? TGroupStorage::Load(FDb.Get(), aId) : nullptr;
}

TRcResIdList* TSqliteDbProductGroup::GetIds()
{
    return FDb ? TGroupStorage::GetIds(FDb.Get()) : ::CreateAndAutoRelease<TRcResIdList>();
}

TRcPtr<TRcProductGroup> TSqliteDbProductGroup::CreateEmptyProductGroup()
{
    auto group = TRcPtr<TRcProductGroup>::Adopt(new TRcProductGroup());
    group->FCreateTime = NowLocal();
    return group;
}

// This object supplies the connection and the argument supplies the data; SaveProductGroup passes
// the same object for both.
bool TSqliteDbProductGroup::Save(TRcProductGroup* aProductGroup)
{
    return TGroupStorage::Save(GetDb(), aProductGroup);
}

int TSqliteDbProductGroup::Delete(const TRcResPath* aResPath)
{
    if (!FDb || !aResPath || !aResPath->Last())
        return 2;
    return TGroupStorage::Delete(FDb.Get(), aResPath->Last()->Id());
}

void TSqliteDbProductGroup::DeleteAllProductGroup()
{
    TGroupStorage::DeleteAll(GetDb());
}

// --- Manager

TRcResIdList* TProductGroupManager::GetProductGroups()
{
    // Made before the try block, so after a database error the caller still gets a list, holding
    // whatever ids were read until then, instead of nil.
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    try {
        TRcPtr<TSQLiteDatabase> db = ProductCatalogue::OpenDb(false);
        if (!db)
            return ids;
        TSQLiteTable rows = db->GetTable("select [id] from [ProductGroup] order by " + CreationOrder());
        for (; !rows.Eof(); rows.Next())
            ids->Add(MakeRc<TRcResId>(rtProductGroup, rows.FieldAsString(0)).Get());
    } catch (const ESQLiteException& e) {
        TLog::O(lolError, "读取产品分组失败: {}", e.what());
    }
    return ids;
}

// The object is really a TSqliteDbProductGroup, which the static_cast in DeleteProductGroup relies
// on.
TRcProductGroup* TProductGroupManager::GetProductGroup(const TRcResPath* aResPath)
{
    if (!aResPath || aResPath->IsEmpty() || !aResPath->At(0) || !aResPath->At(0)->IsType(rtProductGroup))
        return nullptr;
    return GetProductGroup(aResPath->At(0));
}

TSqliteDbProductGroup* TProductGroupManager::GetProductGroup(const TRcResId* aResId)
{
    return TSqliteDbProductGroup::CreateAndAutoRelease(aResId ? aResId->Id() : std::string());
}

// Nothing is stored yet: the group gets its row only through SaveProductGroup.
TRcPtr<TSqliteDbProductGroup> TProductGroupManager::CreateProductGroup()
{
    return TSqliteDbProductGroup::Create(NewIdString());
}

void TProductGroupManager::SaveProductGroup(TRcProductGroup* aProductGroup)
{
    if (!aProductGroup)
        throw EQuendleError("aProductGroup 是 nil");
    // Only this subclass carries a connection, so plain groups from Load or
    // CreateEmptyProductGroup end in EInvalidCast.
    auto* group = dynamic_cast<TSqliteDbProductGroup*>(aProductGroup);
    if (!group)
        throw EInvalidCast();
    // True means the row existed, so just that group's content changed; false means a new row, so
    // the list changed. Observers are told after the save and can read the new state.
    if (group->Save(group))
        FObservable->NotifyContentChanged(group->ResId());
    else
        FObservable->NotifyChanged();
}

// Delete acts on the last id of its path, so the path is cut to one element first: [group,
// product] becomes [group], and the product's id is not taken for a group id.
void TProductGroupManager::DeleteProductGroup(const TRcResPath* aResPath)
{
    TRcProductGroup* object = GetProductGroup(aResPath);
    if (!object)
        return;
    auto* group = static_cast<TSqliteDbProductGroup*>(object);
    // The group is the path's first element: a group path has one id.
    switch (group->Delete(aResPath->LeftPath(1))) {
    case 0:
        FObservable->NotifyChanged();
        return;
    case 1:
        throw EQuendleError("不能删除不为空的产品分组");
    // The group was already gone, so the list did not change and no one is notified.
    case 2:
        return;
    default:
        throw EQuendleError("删除产品分组不成功");
    }
}

// The comparison is case-sensitive, SQLite's default for "=", so "Tea" does not match "tea". A
// group being renamed also matches its own stored name. False after an error does not prove that
// the name is free.
bool TProductGroupManager::CheckGroupByGroupName(const std::string& aGroupName)
{
    try {
        TRcPtr<TSQLiteDatabase> db = ProductCatalogue::OpenDb(false);
        if (!db)
            return false;
        return db->GetTableValue("select count(0) from [ProductGroup] where [Name] = ?",
                                 [&](TSQLiteQueryEx& q) { q.BindStr(1, aGroupName); }) > 0;
    } catch (const ESQLiteException& e) {
        TLog::O(lolError, "查找产品分组失败: {}", e.what());
        return false;
    }
}

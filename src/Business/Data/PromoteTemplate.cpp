/*
 * Keeps promote templates, their items and the pictures chosen per item in the account's SQLite
 * database, and answers queries about them. The manager checks the shape of a resource path, then
 * hands over to the storage classes, which get the database from DatabaseOf and run SQL or generic
 * TSqliteDbEntity code; the kind structs turn rows into objects and back. DatabaseOf creates or
 * upgrades the tables before it first hands out a file, so path-based storage calls start there.
 * Saves and deletes change template, items and pictures in one transaction; the manager then tells
 * observers about saved or deleted templates.
 */
#include "Business/Data/PromoteTemplate.h"

#include "Business/Data/AccountManager.h"
#include "Core/DbSchema.h"
#include "Core/SchemaUpgrade.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

using TTemplateStorage = TSqliteDbEntity<TPromoteTemplateKind>;
using TItemStorage = TSqliteDbEntity<TPromoteTemplateItemKind>;
using TItemImageStorage = TSqliteDbEntity<TPromoteTemplateItemImageKind>;

// Binds aText to parameter 1, so it fits statements with a single placeholder. The text is
// captured by copy, which lets the returned procedure outlive the caller's string.
TSQLiteBindProc BindText(const std::string& aText)
{
    return [aText](TSQLiteQueryEx& q) { q.BindStr(1, aText); };
}

bool IsFolderId(const TRcResId* aId)
{
    return aId && aId->IsType(rtPromoteTemplateFolder) && aId->Id() == PromoteTemplateFolderId;
}

// The exact shape [account, folder, template]. The validity check comes first so that Count and At
// are reached just for a path it accepted; Count() == 3 keeps out longer paths, such as one that
// goes on to an item.
bool IsTemplatePath(const TRcResPath* aPath)
{
    return IsValidPromoteTemplatePath(aPath) && aPath->Count() == 3 && IsFolderId(aPath->At(1));
}

bool IsItemPath(const TRcResPath* aPath)
{
    return IsValidPromoteTemplateItemPath(aPath) && aPath->Count() == 4 && IsFolderId(aPath->At(1));
}

// The ids of one column of the selected rows, tagged with a type.
TRcResIdList* IdsOf(TSQLiteDatabase* aDb, TResType aType, std::string_view aSql, const std::string& aParam)
{
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    TSQLiteTable rows = aDb->GetTable(aSql, BindText(aParam));
    // No matching row leaves the list empty, not null; callers use null for a missing database.
    // The wanted column must come first in the select, as field 0 is read.
    for (; !rows.Eof(); rows.Next())
        ids->Add(MakeRc<TRcResId>(aType, rows.FieldAsString(0)).Get());
    return ids;
}

// Items and their pictures: oldest first, then by position.
const std::string ItemOrder = CreationOrder({}, "serialNumber");
// Built at start-up from ItemOrder, which has to stay declared above it: namespace-scope variables
// of one file are initialised in order of definition. SQLite compares table and column names
// without regard to case, so [promoteTemplateid] and [promoteTemplateId] name the same column.
const std::string ItemsOfTemplateSql =
    "select [id] from [promoteTemplateItem] where [promoteTemplateid] = ? order by " + ItemOrder;
const std::string ImagesOfItemSql = "where [promoteTemplateItemId] = ? order by " + ItemOrder;

void LoadItemImages(TSQLiteDatabase* aDb, TRcPromoteTemplateItem* aItem)
{
    TItemImageStorage::LoadList(aDb, aItem->ProductImages(), ImagesOfItemSql, BindText(aItem->Id()));
}

} // namespace

TRcResId* PromoteTemplateFolderResId()
{
    // A function-local static is built once on first use, even with several threads. It keeps its
    // reference until the program ends, so callers may hold the borrowed pointer.
    static TRcPtr<TRcResId> id = MakeRc<TRcResId>(rtPromoteTemplateFolder, PromoteTemplateFolderId);
    return id.Get();
}

// --- Kinds

TRcPtr<TRcPromoteTemplate> TPromoteTemplateKind::FromRow(const TSQLiteTable& aRow)
{
    // Field numbers start at 0 and follow the order of Columns: [PromotionContent] is third there,
    // so it is read at 2 here and bound at 3 in Bind. The constructor is protected, hence the
    // direct new in this friend.
    auto t = TRcPtr<TRcPromoteTemplate>::Adopt(new TRcPromoteTemplate(aRow.FieldAsString(0)));
    t->FName = aRow.FieldAsString(1);
    t->FPromotionContent = aRow.FieldAsString(2);
    t->FDeleteFlag = aRow.FieldAsBoolean(3);
    t->FCreateTime = aRow.FieldAsDouble(4);
    t->FModifyTime = aRow.FieldAsDouble(5);
    t->FDeleteTime = aRow.FieldAsDouble(6);
    return t;
}

// Parameters count from 1, one more than the field numbers in FromRow. A column added to Columns
// needs its line here and in FromRow, at the matching place.
void TPromoteTemplateKind::Bind(TSQLiteQueryEx& aQuery, const TRcPromoteTemplate& aTemplate)
{
    aQuery.BindStr(1, aTemplate.Id());
    aQuery.BindStr(2, aTemplate.Name());
    aQuery.BindStr(3, aTemplate.PromotionContent());
    aQuery.BindBoolean(4, aTemplate.DeleteFlag());
    aQuery.BindDouble(5, aTemplate.CreateTime());
    aQuery.BindDouble(6, aTemplate.ModifyTime());
    aQuery.BindDouble(7, aTemplate.DeleteTime());
}

TRcPtr<TRcPromoteTemplateItem> TPromoteTemplateItemKind::FromRow(const TSQLiteTable& aRow)
{
    auto item = TRcPtr<TRcPromoteTemplateItem>::Adopt(new TRcPromoteTemplateItem(aRow.FieldAsString(0)));
    item->FserialNumber = aRow.FieldAsInteger(1);
    item->FPromoteTemplateId = aRow.FieldAsString(2);
    item->FProductId = aRow.FieldAsString(3);
    item->FDeleteFlag = aRow.FieldAsBoolean(4);
    item->FCreateTime = aRow.FieldAsDouble(5);
    item->FModifyTime = aRow.FieldAsDouble(6);
    item->FDeleteTime = aRow.FieldAsDouble(7);
    return item;
}

void TPromoteTemplateItemKind::Bind(TSQLiteQueryEx& aQuery, const TRcPromoteTemplateItem& aItem)
{
    aQuery.BindStr(1, aItem.Id());
    aQuery.BindInteger(2, aItem.serialNumber());
    aQuery.BindStr(3, aItem.PromoteTemplateId());
    aQuery.BindStr(4, aItem.ProductId());
    aQuery.BindBoolean(5, aItem.DeleteFlag());
    aQuery.BindDouble(6, aItem.CreateTime());
    aQuery.BindDouble(7, aItem.ModifyTime());
    aQuery.BindDouble(8, aItem.DeleteTime());
}

// This table has no delete flag, so the dates sit one place earlier than in an item row: the
// creation time is field 4 here and field 5 there.
TRcPtr<TRcPromoteTemplateItemImage> TPromoteTemplateItemImageKind::FromRow(const TSQLiteTable& aRow)
{
    auto image =
        TRcPtr<TRcPromoteTemplateItemImage>::Adopt(new TRcPromoteTemplateItemImage(aRow.FieldAsString(0)));
    image->FserialNumber = aRow.FieldAsInteger(1);
    image->FPromoteTemplateItemId = aRow.FieldAsString(2);
    image->FProductImageId = aRow.FieldAsString(3);
    image->FCreateTime = aRow.FieldAsDouble(4);
    image->FModifyTime = aRow.FieldAsDouble(5);
    image->FDeleteTime = aRow.FieldAsDouble(6);
    return image;
}

// The owner item is parameter 3 and the catalogue picture is 4. Both are text, so swapping them
// would still bind but would link the wrong rows.
void TPromoteTemplateItemImageKind::Bind(TSQLiteQueryEx& aQuery, const TRcPromoteTemplateItemImage& aImage)
{
    aQuery.BindStr(1, aImage.Id());
    aQuery.BindInteger(2, aImage.serialNumber());
    aQuery.BindStr(3, aImage.PromoteTemplateItemId());
    aQuery.BindStr(4, aImage.ProductImageId());
    aQuery.BindDouble(5, aImage.CreateTime());
    aQuery.BindDouble(6, aImage.ModifyTime());
    aQuery.BindDouble(7, aImage.DeleteTime());
}

// --- Templates

TRcPtr<TRcPromoteTemplate> TSqliteDbPromoteTemplate::CreateEmptyPromoteTemplate()
{
    auto t = TRcPtr<TRcPromoteTemplate>::Adopt(new TRcPromoteTemplate());
    t->FCreateTime = NowLocal();
    return t;
}

std::string TSqliteDbPromoteTemplate::CreateTableSql()
{
    return DbSchema::PromoteTemplateTableSql;
}

// Works for a new file and an older one alike: a table that exists is left in place and just
// receives the columns and indexes it lacks.
void TSqliteDbPromoteTemplate::CreateTables(TSQLiteDatabase* aDb)
{
    InTransaction(aDb, [&] {
        const std::pair<const char*, const char*> tables[] = {
            {"promoteTemplate", DbSchema::PromoteTemplateTableSql},
            {"promoteTemplateitem", DbSchema::PromoteTemplateItemTableSql},
            {"promoteTemplateitemImage", DbSchema::PromoteTemplateItemImageTableSql},
        };
        for (const auto& [name, sql] : tables) {
            if (!SchemaTableExists(aDb, name))
                aDb->ExecSQL(sql);
            // Columns go before indexes, since an index can name a column that was added just now.
            AddColumnsIfMissing(aDb, name, DbSchema::UpgradeColumns(name));
            AddIndexesIfMissing(aDb, name, DbSchema::UpgradeIndexes(name));
        }
    });
}

// Null comes back when the path does not start at an account, the account manager is missing, the
// account is not found or it has no database; callers take that as nothing to do. The returned
// pointer holds its own reference, so the database stays usable after the local account pointer is
// gone.
TRcPtr<TSQLiteDatabase> TSqliteDbPromoteTemplate::DatabaseOf(const TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath) || !AccountManager())
        return nullptr;
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(aResPath);
    TRcPtr<TSQLiteDatabase> db = account ? TRcPtr<TSQLiteDatabase>(account->GetDb()) : nullptr;
    if (!db)
        return nullptr;
    // Once per database file and run: an older file gets the tables it lacks.
    static std::mutex lock;
    static std::set<std::string> checked;
    // Held through CreateTables as well, so a second thread that asks for the same file waits
    // until its tables are ready instead of getting a half-upgraded database.
    std::lock_guard<std::mutex> guard(lock);
    // insert() reports true just the first time a file name is seen. Two connections to one file
    // share that entry, so the second skips the table check.
    if (checked.insert(db->FileName().string()).second)
        CreateTables(db.Get());
    return db;
}

TRcResIdList* TSqliteDbPromoteTemplate::GetIds(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    return db ? TTemplateStorage::GetIds(db.Get(), "order by " + CreationOrder()) : nullptr;
}

// Works from the top down: the template row, then its items into the template's own list, then the
// pictures of each item. Pictures are fetched item by item, so a template with 3 items calls
// LoadItemImages 3 times.
TRcPromoteTemplate* TSqliteDbPromoteTemplate::Load(const TRcResPath* aResPath, const std::string& aId)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db)
        return nullptr;
    TRcPromoteTemplate* t = TTemplateStorage::Load(db.Get(), aId);
    if (!t)
        return nullptr;
    TItemStorage::LoadList(db.Get(), t->FItems.Get(), "where [promoteTemplateId] = ? order by " + ItemOrder,
                           BindText(aId));
    for (TRcPromoteTemplateItem* item : *t->FItems)
        LoadItemImages(db.Get(), item);
    return t;
}

bool TSqliteDbPromoteTemplate::Save(const TRcResPath* aResPath, TRcPromoteTemplate* aPromoteTemplate)
{
    if (!aPromoteTemplate)
        throw EInvalidPointer();
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db)
        return false;
    return InTransaction(db.Get(), [&] {
        const bool existed = TTemplateStorage::Save(db.Get(), aPromoteTemplate);
        std::set<std::string> kept;
        int position = 0;
        for (TRcPromoteTemplateItem* item : *aPromoteTemplate->FItems) {
            // Counted before the null test, so a null entry uses up a number: the list a, null, b
            // stores a as 1 and b as 3. The order still holds.
            ++position;
            if (!item)
                continue;
            item->FserialNumber = position;
            item->FPromoteTemplateId = aPromoteTemplate->Id();
            TSqliteDbPromoteTemplateItem::Save(db.Get(), item);
            kept.insert(item->Id());
        }
        // Compares what the table holds for this template with what was just saved and removes the
        // rest: stored items x, y, z and a list of x, z delete y. An empty list therefore deletes
        // the template's stored items, so load a template in full before changing and saving it.
        TSQLiteTable stored = db->GetTable(ItemsOfTemplateSql, BindText(aPromoteTemplate->Id()));
        for (; !stored.Eof(); stored.Next())
            if (!kept.count(stored.FieldAsString(0)))
                TSqliteDbPromoteTemplateItem::Delete(db.Get(), stored.FieldAsString(0));
        return existed;
    });
}

// Writes the given items as they are: number and owner template are not touched, and stored items
// outside the list stay. Use Save of the template to renumber or to drop items.
bool TSqliteDbPromoteTemplate::SavePromoteTemplateItems(const TRcResPath* aResPath,
                                                        TRcList<TRcPromoteTemplateItem>* aItems)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db || !aItems)
        return false;
    // The outer transaction makes the batch one unit. Each item save calls InTransaction again
    // inside it, so the code counts on InTransaction nesting.
    InTransaction(db.Get(), [&] {
        for (TRcPromoteTemplateItem* item : *aItems)
            if (item)
                TSqliteDbPromoteTemplateItem::Save(db.Get(), item);
    });
    return true;
}

// The template id is the last path element, so the path has to end at the template. Result 1 also
// covers a missing database.
int TSqliteDbPromoteTemplate::Delete(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db || !aResPath->Last())
        return 1;
    const std::string id = aResPath->Last()->Id();
    return InTransaction(db.Get(), [&] {
        // Items go first, each with its pictures, before the template row is looked up, so these
        // deletes also run for an id that has no template row.
        TSQLiteTable items = db->GetTable(ItemsOfTemplateSql, BindText(id));
        for (; !items.Eof(); items.Next())
            TSqliteDbPromoteTemplateItem::Delete(db.Get(), items.FieldAsString(0));
        if (db->GetTableValue("select count(0) from [promoteTemplate] where [id] = ?", BindText(id)) == 0)
            return 1;
        db->ExecSQL("delete from [promoteTemplate] where ([id] = ?)", BindText(id));
        return 0;
    });
}

void TSqliteDbPromoteTemplate::DeleteAllPromoteTemplate(const TRcResPath* aResPath)
{
    if (TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath))
        TTemplateStorage::DeleteAll(db.Get());
}

// Takes the template id from the end of the path. The null tests stand here because Last() is read
// before DatabaseOf has checked the path.
TRcResIdList* TSqliteDbPromoteTemplate::GetPromoteTemplateItemsIds(const TRcResPath* aResPath)
{
    return aResPath && aResPath->Last() ? GetPromoteTemplateItemsIds(aResPath, aResPath->Last()->Id())
                                        : nullptr;
}

TRcResIdList* TSqliteDbPromoteTemplate::GetPromoteTemplateItemsIds(const TRcResPath* aResPath,
                                                                   const std::string& aTemplateId)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    return db ? IdsOf(db.Get(), rtPromoteTemplateItem, ItemsOfTemplateSql, aTemplateId) : nullptr;
}

// One id per item, in item order: a product chosen in two items appears twice.
TRcResIdList* TSqliteDbPromoteTemplate::GetPromoteTemplateProducts(const TRcResPath* aResPath,
                                                                   const std::string& aTemplateId)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    return db ? IdsOf(db.Get(), rtProduct,
                      "select [productid] from [promoteTemplateItem] where [promoteTemplateid] = ? "
                      "order by " +
                          ItemOrder,
                      aTemplateId)
              : nullptr;
}

TRcResIdList* TSqliteDbPromoteTemplate::GetPromoteTemplateItemImages(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db || !aResPath->Last())
        return nullptr;
    return IdsOf(db.Get(), rtProductImage,
                 "select [productImageid] from [promoteTemplateItemImage] where [promoteTemplateItemid] = ? "
                 "order by " +
                     ItemOrder,
                 aResPath->Last()->Id());
}

TRcResIdList* TSqliteDbPromoteTemplate::GetPromoteTemplateImages(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db || !aResPath->Last())
        return nullptr;
    // The join yields a row per picture, sorted by item and then by picture. If item 1 has
    // pictures p and q and item 2 has r, the result is p, q, r; an item without pictures adds
    // nothing.
    return IdsOf(db.Get(), rtProductImage,
                 " Select B.productImageid  from promoteTemplateItem A inner join promoteTemplateItemImage B "
                 " on A.ID = B.promoteTemplateItemId  where A.promoteTemplateid = ? "
                 " order by " +
                     CreationOrder("A", "serialNumber") + ", " + CreationOrder("B", "serialNumber"),
                 aResPath->Last()->Id());
}

// The inner select runs per item and stops after one picture. With pictures p and q for item 1,
// none for item 2 and r for item 3 it gives p, null, r; the test on first drops the null and
// leaves p, r. SQLite permits naming the alias in the where clause, which other SQL dialects may
// refuse.
TRcResIdList* TSqliteDbPromoteTemplate::GetPromoteTemplateProductImages(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db || !aResPath->Last())
        return nullptr;
    // The first chosen picture of each item, items and pictures in their order.
    return IdsOf(
        db.Get(), rtProductImage,
        "select (select B.productImageid from promoteTemplateItemImage B where B.promoteTemplateItemId = "
        "A.Id order by " +
            CreationOrder("B", "serialNumber") +
            " limit 1) as first from promoteTemplateItem A "
            "where A.promoteTemplateid = ? and first is not null order by " +
            CreationOrder("A", "serialNumber"),
        aResPath->Last()->Id());
}

// Asks whether another template has the same name. The template's own id is left out, so one that
// is already stored does not clash with itself; without a database or template the answer is
// false.
bool TSqliteDbPromoteTemplate::IsPromoteTemplateExists(const TRcResPath* aResPath,
                                                       const TRcPromoteTemplate* aPromoteTemplate)
{
    TRcPtr<TSQLiteDatabase> db = DatabaseOf(aResPath);
    if (!db || !aPromoteTemplate)
        return false;
    return db->GetTableValue("select count(1) from [promoteTemplate] where  [id] <> ? and [Name] = ?  ",
                             [&](TSQLiteQueryEx& q) {
                                 q.BindStr(1, aPromoteTemplate->Id());
                                 q.BindStr(2, aPromoteTemplate->Name());
                             }) > 0;
}

// --- Items

TRcPtr<TRcPromoteTemplateItem> TSqliteDbPromoteTemplateItem::CreateEmptyPromoteTemplateItem()
{
    auto item = TRcPtr<TRcPromoteTemplateItem>::Adopt(new TRcPromoteTemplateItem());
    item->FCreateTime = NowLocal();
    return item;
}

TRcResIdList* TSqliteDbPromoteTemplateItem::GetIds(const TRcResPath* aResPath, const std::string& aTemplateId)
{
    return TSqliteDbPromoteTemplate::GetPromoteTemplateItemsIds(aResPath, aTemplateId);
}

TRcPromoteTemplateItem* TSqliteDbPromoteTemplateItem::Load(TSQLiteDatabase* aDb, const std::string& aId)
{
    TRcPromoteTemplateItem* item = TItemStorage::Load(aDb, aId);
    if (item)
        LoadItemImages(aDb, item);
    return item;
}

TRcPromoteTemplateItem* TSqliteDbPromoteTemplateItem::Load(const TRcResPath* aResPath, const std::string& aId)
{
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    return db ? Load(db.Get(), aId) : nullptr;
}

// Reads the product id alone instead of loading the item with its pictures, then asks the product
// manager for the object. The item id is the last path element.
TRcProduct* TSqliteDbPromoteTemplateItem::LoadProduct(const TRcResPath* aResPath)
{
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    if (!db || !aResPath->Last() || !ProductManager())
        return nullptr;
    TSQLiteTable row = db->GetTable("select [productid] from [promoteTemplateItem] where [id] = ?",
                                    BindText(aResPath->Last()->Id()));
    return row.Count() > 0 ? ProductManager()->GetProduct(row.FieldAsString(0)) : nullptr;
}

// Stores the item row and brings its picture rows into line with the list. The item's own number
// and template id are written as they stand; the template's Save sets them beforehand.
void TSqliteDbPromoteTemplateItem::Save(TSQLiteDatabase* aDb, TRcPromoteTemplateItem* aItem)
{
    InTransaction(aDb, [&] {
        TItemStorage::Save(aDb, aItem);
        std::set<std::string> kept;
        int position = 0;
        for (TRcPromoteTemplateItemImage* image : *aItem->FProductImages) {
            ++position;
            if (!image)
                continue;
            image->FserialNumber = position;
            image->FPromoteTemplateItemId = aItem->Id();
            TItemImageStorage::Save(aDb, image);
            kept.insert(image->Id());
        }
        // The rows are just checked against the saved ids, so no order is needed. An item with an
        // empty list loses its stored pictures.
        TSQLiteTable stored =
            aDb->GetTable("select [Id] from [promoteTemplateItemImage] where [promoteTemplateItemId] = ?",
                          BindText(aItem->Id()));
        for (; !stored.Eof(); stored.Next())
            if (!kept.count(stored.FieldAsString(0)))
                TItemImageStorage::Delete(aDb, stored.FieldAsString(0));
    });
}

bool TSqliteDbPromoteTemplateItem::Save(const TRcResPath* aResPath, TRcPromoteTemplateItem* aItem)
{
    if (!aItem)
        throw EInvalidPointer();
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    if (!db)
        return false;
    Save(db.Get(), aItem);
    return true;
}

int TSqliteDbPromoteTemplateItem::Delete(TSQLiteDatabase* aDb, const std::string& aId)
{
    return InTransaction(aDb, [&] {
        // Pictures first, item second. changes() reports the latest delete, so the item's delete
        // has to be the last statement before it: an item with 3 pictures leaves changes() at 1,
        // not 3 or 4, and an unknown id leaves 0, which gives result 1.
        aDb->ExecSQL("delete from [promoteTemplateItemImage] where ([promoteTemplateItemId] = ?)",
                     BindText(aId));
        aDb->ExecSQL("delete from [promoteTemplateitem] where ([id] = ?)", BindText(aId));
        return aDb->GetTableValue("select changes()") > 0 ? 0 : 1;
    });
}

int TSqliteDbPromoteTemplateItem::Delete(const TRcResPath* aResPath, const std::string& aId)
{
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    return db ? Delete(db.Get(), aId) : 1;
}

// --- Item pictures

TRcPtr<TRcPromoteTemplateItemImage> TSqliteDbpromoteTemplateItemImage::CreateEmptypromoteTemplateItemImage()
{
    auto image = TRcPtr<TRcPromoteTemplateItemImage>::Adopt(new TRcPromoteTemplateItemImage());
    image->FCreateTime = NowLocal();
    return image;
}

// Writes one picture row as given. Number and owner item are not set here, so fill in the owner
// first or save through the item.
bool TSqliteDbpromoteTemplateItemImage::Save(const TRcResPath* aResPath, TRcPromoteTemplateItemImage* aImage)
{
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    if (!db)
        return false;
    TItemImageStorage::Save(db.Get(), aImage);
    return true;
}

int TSqliteDbpromoteTemplateItemImage::Delete(const TRcResPath* aResPath, const std::string& aItemId)
{
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    if (!db)
        return 1;
    return InTransaction(db.Get(), [&] {
        db->ExecSQL("delete from [promoteTemplateItemImage] where ([promoteTemplateItemId] = ?)",
                    BindText(aItemId));
        return db->GetTableValue("select changes()") > 0 ? 0 : 1;
    });
}

TRcPromoteTemplateItemImage* TSqliteDbpromoteTemplateItemImage::Load(const TRcResPath* aResPath,
                                                                     const std::string& aId)
{
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aResPath);
    return db ? TItemImageStorage::Load(db.Get(), aId) : nullptr;
}

// --- Manager

bool TPromoteTemplateManager::IsPromoteTemplateFolderResPath(const TRcResPath* aResPath)
{
    return IsValidPromoteTemplateFolderPath(aResPath) && aResPath->Count() == 2 &&
           IsFolderId(aResPath->Last());
}

// Works from whatever depth: the first element is kept and the shared folder id is added, so
// [account, folder, template] gives [account, folder].
TRcResPath* TPromoteTemplateManager::GetPromoteTemplateFolderResPath(TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath))
        return nullptr;
    return TRcResPath::CreateAndAutoRelease({aResPath->At(0), PromoteTemplateFolderResId()});
}

TRcResIdList* TPromoteTemplateManager::GetPromoteTemplates(const TRcResPath* aFolderPath)
{
    return IsPromoteTemplateFolderResPath(aFolderPath) ? TSqliteDbPromoteTemplate::GetIds(aFolderPath)
                                                       : nullptr;
}

TRcPromoteTemplate* TPromoteTemplateManager::GetPromoteTemplate(const TRcResPath* aTemplatePath)
{
    return IsTemplatePath(aTemplatePath)
               ? TSqliteDbPromoteTemplate::Load(aTemplatePath, aTemplatePath->At(2)->Id())
               : nullptr;
}

TRcResIdList* TPromoteTemplateManager::GetPromoteTemplateItems(const TRcResPath* aTemplatePath)
{
    return IsTemplatePath(aTemplatePath) ? TSqliteDbPromoteTemplate::GetPromoteTemplateItemsIds(aTemplatePath)
                                         : nullptr;
}

TRcResIdList* TPromoteTemplateManager::GetPromoteTemplateItems(const TRcResPath* aTemplatePath,
                                                               const TRcPromoteTemplate* aPromoteTemplate)
{
    if (!IsTemplatePath(aTemplatePath) || !aPromoteTemplate)
        return nullptr;
    return TSqliteDbPromoteTemplate::GetPromoteTemplateItemsIds(aTemplatePath, aPromoteTemplate->Id());
}

// aId decides which item is loaded; the item at the end of the path is checked for shape and not
// compared with it.
TRcPromoteTemplateItem* TPromoteTemplateManager::GetPromoteTemplateitem(const TRcResPath* aItemPath,
                                                                        const std::string& aId)
{
    return IsItemPath(aItemPath) ? TSqliteDbPromoteTemplateItem::Load(aItemPath, aId) : nullptr;
}

TRcProduct* TPromoteTemplateManager::GetPromoteTemplateItemProduct(const TRcResPath* aItemPath)
{
    return IsItemPath(aItemPath) ? TSqliteDbPromoteTemplateItem::LoadProduct(aItemPath) : nullptr;
}

namespace {

// Turns picture ids into loaded catalogue pictures in the same order. Null stays null, so callers
// can tell a missing database from an empty result; without a product manager the list is empty.
TRcPtr<TRcProductImageList> LoadCatalogueImages(TRcResIdList* aIds)
{
    if (!aIds)
        return nullptr;
    auto images = MakeRc<TRcProductImageList>();
    if (!ProductManager())
        return images;
    for (TRcResId* id : *aIds)
        if (TRcProductImage* image = ProductManager()->GetProductImage(id->Id()))
            images->Add(image);
    return images;
}

} // namespace

TRcPtr<TRcProductImageList> TPromoteTemplateManager::GetPromoteTemplateItemImages(const TRcResPath* aItemPath)
{
    return IsItemPath(aItemPath)
               ? LoadCatalogueImages(TSqliteDbPromoteTemplate::GetPromoteTemplateItemImages(aItemPath))
               : nullptr;
}

TRcPtr<TRcProductImageList>
TPromoteTemplateManager::GetPromoteTemplateProductImages(const TRcResPath* aTemplatePath)
{
    return IsTemplatePath(aTemplatePath)
               ? LoadCatalogueImages(TSqliteDbPromoteTemplate::GetPromoteTemplateProductImages(aTemplatePath))
               : nullptr;
}

TRcPtr<TRcProductImageList> TPromoteTemplateManager::GetPromoteTemplateImages(const TRcResPath* aTemplatePath)
{
    return IsTemplatePath(aTemplatePath)
               ? LoadCatalogueImages(TSqliteDbPromoteTemplate::GetPromoteTemplateImages(aTemplatePath))
               : nullptr;
}

TRcPtr<TRcList<TRcProduct>>
TPromoteTemplateManager::GetPromoteTemplateProducts(const TRcResPath* aTemplatePath)
{
    if (!IsTemplatePath(aTemplatePath))
        return nullptr;
    TRcResIdList* ids =
        TSqliteDbPromoteTemplate::GetPromoteTemplateProducts(aTemplatePath, aTemplatePath->At(2)->Id());
    if (!ids)
        return nullptr;
    auto products = MakeRc<TRcList<TRcProduct>>();
    if (ProductManager())
        for (TRcResId* id : *ids)
            if (TRcProduct* product = ProductManager()->GetProduct(id->Id()))
                products->Add(product);
    return products;
}

TRcResIdList* TPromoteTemplateManager::GetPromoteTemplateProducts(const TRcResPath* aFolderPath,
                                                                  const TRcPromoteTemplate* aPromoteTemplate)
{
    if (!IsPromoteTemplateFolderResPath(aFolderPath) || !aPromoteTemplate)
        return nullptr;
    return TSqliteDbPromoteTemplate::GetPromoteTemplateProducts(aFolderPath, aPromoteTemplate->Id());
}

// The distinct group ids in order of first appearance: products with groups a, b, a give a, b. A
// path of another shape gives an empty vector.
std::vector<std::string>
TPromoteTemplateManager::GetPromoteTemplateProductGroups(const TRcResPath* aTemplatePath)
{
    std::vector<std::string> groups;
    TRcPtr<TRcList<TRcProduct>> products = GetPromoteTemplateProducts(aTemplatePath);
    if (products)
        for (TRcProduct* product : *products)
            if (std::find(groups.begin(), groups.end(), product->GroupId()) == groups.end())
                groups.push_back(product->GroupId());
    return groups;
}

bool TPromoteTemplateManager::IsPromoteTemplateExists(const TRcResPath* aResPath,
                                                      const TRcPromoteTemplate* aPromoteTemplate)
{
    return TSqliteDbPromoteTemplate::IsPromoteTemplateExists(aResPath, aPromoteTemplate);
}

TRcResPath* TPromoteTemplateManager::SavePromoteTemplate(TRcResPath* aFolderPath,
                                                         TRcPromoteTemplate* aPromoteTemplate)
{
    if (!aPromoteTemplate || !IsPromoteTemplateFolderResPath(aFolderPath))
        return nullptr;
    // Save returns false for a new template and for a missing database alike. Testing the database
    // first leaves one meaning for false below: the template is new.
    if (!TSqliteDbPromoteTemplate::DatabaseOf(aFolderPath))
        return nullptr;
    const bool existed = TSqliteDbPromoteTemplate::Save(aFolderPath, aPromoteTemplate);
    // An existing template reports a change of its own content; a new one changes the folder's
    // list, so the folder path is reported. Both calls come after Save has returned, so observers
    // can read the stored data.
    TRcResPath* path = aFolderPath->Append(aPromoteTemplate->ResId());
    if (existed)
        FObservable->NotifyContentChanged(path);
    else
        FObservable->NotifyChanged(aFolderPath);
    return path;
}

void TPromoteTemplateManager::SavePromoteTemplateItems(const TRcResPath* aFolderPath,
                                                       TRcList<TRcPromoteTemplateItem>* aItems)
{
    if (IsPromoteTemplateFolderResPath(aFolderPath))
        TSqliteDbPromoteTemplate::SavePromoteTemplateItems(aFolderPath, aItems);
}

void TPromoteTemplateManager::DeletePromoteTemplate(TRcResPath* aTemplatePath)
{
    if (!IsTemplatePath(aTemplatePath))
        return;
    // Observers hear of the parent path, the folder, because the template itself is gone. Result 1
    // means no template row was deleted, so it stays silent.
    switch (TSqliteDbPromoteTemplate::Delete(aTemplatePath)) {
    case 0:
        FObservable->NotifyChanged(aTemplatePath->ParentPath());
        return;
    case 1:
        return;
    default:
        throw EQuendleError("删除推广模板不成功");
    }
}

// Empties the template but keeps its row. One transaction covers the items, and observers are not
// told.
void TPromoteTemplateManager::DeletePromoteTemplateItems(const TRcResPath* aTemplatePath)
{
    if (!IsTemplatePath(aTemplatePath))
        return;
    TRcPtr<TSQLiteDatabase> db = TSqliteDbPromoteTemplate::DatabaseOf(aTemplatePath);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        TSQLiteTable items = db->GetTable(ItemsOfTemplateSql, BindText(aTemplatePath->At(2)->Id()));
        for (; !items.Eof(); items.Next())
            TSqliteDbPromoteTemplateItem::Delete(db.Get(), items.FieldAsString(0));
    });
}

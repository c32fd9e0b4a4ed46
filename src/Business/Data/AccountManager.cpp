/*
 * Keeps the list of accounts in Accounts.db and the loaded account objects in a cache keyed by id.
 * Queries open the list only when its file exists, while saving and data updates create it when
 * needed. Saving writes the account's own database first and its list row second; deleting takes
 * two passes, first marking the row, then removing the row and the folder. Observers are told
 * after the list's transaction has ended. DataUpdate and RealDataVersion work only between
 * InitForDataUpdate and UnInitForDataUpdate.
 */
#include "Business/Data/AccountManager.h"

#include "Core/ConfigManager.h"
#include "Core/DbSchema.h"
#include "Core/Log.h"
#include "Core/SchemaUpgrade.h"
#include "Core/ResId.h"

namespace fs = std::filesystem;

namespace {

fs::path AccountsDbFile()
{
    return TRcAccountForSqlite::AccountsPath() / "Accounts.db";
}

// The shared connection of Accounts.db when the file exists; nil when the folder or the file is
// missing.
TRcPtr<TSQLiteDatabase> OpenExistingAccountsDb()
{
    const fs::path file = AccountsDbFile();
    // Tested first so that a mere query on a fresh installation ends here with nil, which the
    // callers treat as a list without accounts.
    if (!fs::exists(file))
        return nullptr;
    return TSQLiteDbRegistry::Open(file, false);
}

} // namespace

TAccountManager::TAccountManager()
    : FAccountCacheMap(TRcPtr<TRcObjectHashMap>::Adopt(new TRcObjectHashMap(16))),
      FObservable(TRcPtr<TAccountObservable>::Adopt(new TAccountObservable()))
{
}

TAccountManager::~TAccountManager()
{
    // Ends a data update that was left open, before the cached accounts are let go.
    UnInitForDataUpdate();
    std::lock_guard<std::mutex> lock(FCacheLock);
    FAccountCacheMap->Clear();
}

TRcPtr<TRcAccountForSqlite> TAccountManager::GetAccount(const TRcResId* aResId)
{
    if (!aResId)
        return nullptr;
    {
        // The result is built while the lock is held, so DeleteAccount cannot extract the object
        // between the lookup and the return.
        std::lock_guard<std::mutex> lock(FCacheLock);
        if (TRcObject* cached = FAccountCacheMap->GetValue(aResId))
            return TRcPtr<TRcAccountForSqlite>(static_cast<TRcAccountForSqlite*>(cached));
    }
    // Made outside the lock: it opens and reads the account's database, whose lock a thread in a
    // transaction holds while it may be waiting for this one.
    auto account = MakeRc<TRcAccountForSqlite>(aResId->Id());
    // Another thread may have loaded the same account meanwhile. The object stored first wins and
    // the one made here is discarded, so the cache never swaps an object already handed out. The
    // lock is declared after account and is therefore released before a surplus account is
    // destroyed and closes its connection.
    std::lock_guard<std::mutex> lock(FCacheLock);
    if (TRcObject* cached = FAccountCacheMap->GetValue(aResId))
        return TRcPtr<TRcAccountForSqlite>(static_cast<TRcAccountForSqlite*>(cached));
    // An id without an Account.db still gives an object, one with no connection, and it is cached
    // like the others.
    FAccountCacheMap->PutValue(account->ResId(), account.Get());
    return account;
}

TRcPtr<TRcAccountForSqlite> TAccountManager::GetAccount(const TRcResPath* aResPath)
{
    if (!aResPath || aResPath->Count() == 0)
        return nullptr;
    const TRcResId* first = aResPath->At(0);
    // The cache and the account's folder are both addressed by the id text, so an id of another
    // type must not get through.
    if (!first || !first->IsType(rtAccount))
        return nullptr;
    return GetAccount(first);
}

TRcPtr<TRcList<TRcResId>> TAccountManager::GetAccounts()
{
    auto list = MakeRc<TRcList<TRcResId>>();
    try {
        TRcPtr<TSQLiteDatabase> db = OpenExistingAccountsDb();
        if (!db)
            return list;
        // Accounts marked by UnlistAccount still have a row; the condition keeps them out of the
        // list.
        TSQLiteTable rows = db->GetTable("select [id] from [Account] where ([Delete] = 0) order by [Order]");
        for (; !rows.Eof(); rows.Next())
            list->Add(TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccount, rows.FieldAsString(0))).Get());
    } catch (const ESQLiteException& e) {
        // A read that fails half-way gives an empty list, not the rows gathered so far, and the
        // caller sees no exception.
        TLog::O(lolError, "账户列表读取失败: {}", e.what());
        list->Clear();
    }
    return list;
}

TRcPtr<TRcAccountForSqlite> TAccountManager::CreateNewAccount()
{
    // The new object enters neither the cache nor the list; SaveAccount gives it a database and a
    // row.
    return MakeRc<TRcAccountForSqlite>(NewIdString());
}

TRcPtr<TSQLiteDatabase> TAccountManager::OpenAccountsDb()
{
    const fs::path file = AccountsDbFile();
    // SQLite creates a missing file but not a missing folder, so the folder has to come first. An
    // existing folder is left as it is.
    fs::create_directories(file.parent_path());
    TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, true);
    // A file that never got its tables (new, or left half-made) gets them now, in one step.
    if (!SchemaTableExists(db.Get(), "Account") || !SchemaTableExists(db.Get(), "Secretary")) {
        // The tables and the version mark are committed together, so a failure leaves neither.
        // Each table is tested again because one of the two may already exist.
        InTransaction(db.Get(), [&] {
            for (const DbSchema::TTableDef& table : std::vector<DbSchema::TTableDef>{
                     {"Account", DbSchema::AccountTableSql}, {"Secretary", DbSchema::SecretaryTableSql}})
                if (!SchemaTableExists(db.Get(), table.Name))
                    db->ExecSQL(table.CreateSql);
            db->ExecSQL("pragma user_version = 1");
        });
    }
    return db;
}

void TAccountManager::SaveAccount(TRcAccount* aAccount)
{
    if (!aAccount)
        throw EQuendleError("aAccount 是 nil");
    auto* account = dynamic_cast<TRcAccountForSqlite*>(aAccount);
    if (!account)
        throw EInvalidCast();
    // Holds the account until the notices are out, even if an observer gives up its own reference
    // meanwhile.
    TRcPtr<TRcAccountForSqlite> keep(account);

    if (!account->GetDb())
        account->CreateDb();
    // Comes before the list row: if writing the settings raises, no new row points at an account
    // that was never stored.
    account->SaveToDb();

    const std::string id = account->ResId()->Id();
    TRcPtr<TSQLiteDatabase> db = OpenAccountsDb();
    const bool inserted = InTransaction(db.Get(), [&] {
        const auto bindId = [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, id); };
        // An account already in the table keeps its row and its position; only its settings have
        // changed.
        if (db->GetTableValue("select count(*) from [Account] where [id] = ?", bindId) > 0)
            return false;
        TSQLiteTable top = db->GetTable("select max([Order]) from [Account]");
        // max over an empty table still returns one row, holding NULL, so the first account gets
        // 1. With orders 1, 2 and 5 the next gets 6, which puts a new account last.
        const int64_t order = top.Count() > 0 && !top.FieldIsNull(0) ? top.FieldAsInt64(0) + 1 : 1;
        db->ExecSQL("insert into [Account]([id], [Order], [Delete]) values(?, ?, ?)", [&](TSQLiteQueryEx& aQuery) {
            aQuery.BindStr(1, id);
            aQuery.BindInt64(2, order);
            aQuery.BindInteger(3, 0);
        });
        return true;
    });
    // A new row changes the list itself; a repeated save changes only this account, so observers
    // receive its id.
    if (inserted)
        FObservable->NotifyChanged();
    else
        FObservable->NotifyContentChanged(account->ResId());
}

TAccountManager::TDeleteResult TAccountManager::UnlistAccount(const std::string& aId)
{
    TRcPtr<TSQLiteDatabase> db = OpenExistingAccountsDb();
    if (!db || !SchemaTableExists(db.Get(), "Account"))
        return drGone;
    // Reading the mark and acting on it share one transaction, so no other writer can slip in
    // between. For a listed id the first call sets [Delete] to 1 and gives drMarked; the second
    // removes the row and gives drGone. An unknown id gives drGone at once.
    return InTransaction(db.Get(), [&] {
        const auto bindId = [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, aId); };
        TSQLiteTable row = db->GetTable("select [Delete] from [Account] where [id] = ?", bindId);
        if (row.Count() == 0)
            return drGone;
        if (row.FieldAsInt64(0) == 0) {
            db->ExecSQL("update [Account] set [Delete] = ? where [id] = ?", [&](TSQLiteQueryEx& aQuery) {
                aQuery.BindInteger(1, 1);
                aQuery.BindStr(2, aId);
            });
            return drMarked;
        }
        db->ExecSQL("delete from [Account] where [id] = ?", bindId);
        return drGone;
    });
}

void TAccountManager::DeleteAccount(const TRcResId* aResId)
{
    if (!aResId)
        return;
    TRcPtr<TRcAccountForSqlite> dropped;
    {
        // Taken out under the lock but closed after it, so closing the database does not hold up
        // other threads using the cache.
        std::lock_guard<std::mutex> lock(FCacheLock);
        TRcPtr<TRcObject> extracted = FAccountCacheMap->Extract(aResId);
        dropped = TRcPtr<TRcAccountForSqlite>(static_cast<TRcAccountForSqlite*>(extracted.Get()));
    }
    // Closed now even when someone else still holds the object: the folder may go next, and the
    // account is no longer listed.
    if (dropped && dropped->GetDb())
        dropped->CloseDb();
    dropped.Reset();

    const TDeleteResult result = UnlistAccount(aResId->Id()); // a database error raises: no notice
    // After drMarked the folder and its files stay; only an id with no row left goes on to the
    // folder's removal.
    if (result == drGone) {
        const fs::path folder = TRcAccountForSqlite::PathByResId(aResId);
        std::error_code ec;
        // Not recursive: only an empty folder goes. A folder that is already gone is fine.
        if (!fs::remove(folder, ec) && ec)
            throw fs::filesystem_error("Cannot remove the account folder", folder, ec);
    }
    FObservable->NotifyChanged();
}

bool TAccountManager::AccountExistsByEmail(const std::string& aEmail)
{
    // The ids are collected first, so the list query is finished before GetAccount starts opening
    // one database after another.
    std::vector<std::string> ids;
    try {
        TRcPtr<TSQLiteDatabase> db = OpenExistingAccountsDb();
        if (!db)
            return false;
        TSQLiteTable rows = db->GetTable("select [id] from [Account] where ([Delete] = 0)");
        for (; !rows.Eof(); rows.Next())
            ids.push_back(rows.FieldAsString(0));
    } catch (const ESQLiteException&) {
        return false;
    }
    for (const std::string& id : ids) {
        TRcPtr<TRcResId> resId = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccount, id));
        try {
            // Each account visited is loaded and stays in the cache. The comparison is exact, so
            // addresses that differ only in case do not match.
            if (GetAccount(resId.Get())->Email() == aEmail)
                return true;
        } catch (const EQuendleError& e) {
            // A broken account matches nothing; the others are still compared.
            TLog::O(lolWorn, "账户没有打开: {}: {}", id, e.what());
        }
    }
    return false;
}

bool TAccountManager::AccountExistsByResPath(const TRcResPath* aResPath)
{
    if (!aResPath || aResPath->Count() == 0 || !aResPath->At(0))
        return false;
    try {
        TRcPtr<TSQLiteDatabase> db = OpenExistingAccountsDb();
        if (!db)
            return false;
        const std::string id = aResPath->At(0)->Id();
        // Asks the list and not the cache: an account not yet saved, or one marked as deleted,
        // does not exist by this test. A database error also counts as not existing.
        return db->GetTableValue("select count(*) from [Account] where ([Delete] = 0) and ([id] = ?)",
                                 [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, id); }) > 0;
    } catch (const ESQLiteException&) {
        return false;
    }
}

fs::path TAccountManager::SignPathByResId(const TRcResId* aResId) const
{
    return TRcAccountForSqlite::PathByResId(aResId);
}

fs::path TAccountManager::FetchAccountFaceFullFileName(const std::string& aFaceName)
{
    // An empty name and the custom-picture entry give an empty path, which callers must tell apart
    // from a file name.
    if (aFaceName.empty() || aFaceName == "自定义头像")
        return {};
    // Only the last part of the name is used, so a/b leads to b.png. What could still leave the
    // picture folder, such as .. or a name with a backslash, gives an empty path.
    const std::string name = fs::path(aFaceName).filename().string();
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos)
        return {};
    TConfigManager* config = TConfigManager::ConfigManager();
    const fs::path folder = config ? config->AppPath() : fs::path();
    return folder / "system_head_picture" / (name + ".png");
}

void TAccountManager::RegisterObserver(IAccountObserver* aObserver)
{
    FObservable->RegisterObserver(aObserver);
}

void TAccountManager::UnregisterObserver(IAccountObserver* aObserver)
{
    FObservable->UnRegisterObserver(aObserver);
}

void TAccountManager::InitForDataUpdate()
{
    // Opening through OpenAccountsDb creates missing tables first, so an update finds both of them
    // in place.
    FFetchDb = MakeRc<TRcSimpleFetchDb>(OpenAccountsDb().Get());
}

void TAccountManager::DataUpdate(const std::function<void(TSQLiteDatabase* aDb)>& aProc)
{
    if (!aProc)
        throw EQuendleError("数据升级失败，升级匿名函数没有提供");
    if (!FFetchDb)
        throw EQuendleError("数据升级失败");
    // No transaction is opened here; a procedure whose steps belong together has to start its own.
    aProc(FFetchDb->GetDb());
}

int64_t TAccountManager::RealDataVersion()
{
    if (!FFetchDb)
        throw EQuendleError("数据升级失败");
    // Reads the version number SQLite keeps in the file itself; OpenAccountsDb sets it to 1 when
    // it creates tables.
    return FFetchDb->GetDb()->GetTableValue("pragma user_version");
}

void TAccountManager::UnInitForDataUpdate()
{
    // The test makes a second call harmless, which the destructor relies on after a properly ended
    // update.
    if (FFetchDb)
        FFetchDb->FreeDb();
    FFetchDb.Reset();
}

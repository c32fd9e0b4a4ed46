/*
 * Stores assistant addresses as rows of one table in Accounts.db and turns rows into entities and
 * back. The manager methods get a connection from TSecretaryKind::Database for each call and hold
 * it in a local, so it is let go of on return; a null connection makes a write do nothing and a
 * query answer false. InitSecretaryTable has to have run before the others, as they expect the
 * table to exist.
 */
#include "Business/Data/Secretary.h"

#include "Business/Data/Account.h"
#include "Core/DbSchema.h"
#include "Platform/DateTime.h"

namespace fs = std::filesystem;

TRcSecretary::TRcSecretary() : FCreateTime(NowLocal()) {}

std::string TRcSecretary::ToString() const
{
    return FSecretaryName.empty() ? fmt::format("<id: {}>", FSecretaryEmail) : FSecretaryName;
}

std::string TSecretaryKind::CreateTableSql()
{
    return DbSchema::SecretaryTableSql;
}

TRcPtr<TRcSecretary> TSecretaryKind::FromRow(const TSQLiteTable& aRow)
{
    // Column numbers follow TSecretaryKind::Columns and start at 0 here, while Bind counts the
    // same four from 1; a new column has to be added to all three in the same place.
    auto s = TRcPtr<TRcSecretary>::Adopt(new TRcSecretary(aRow.FieldAsString(0)));
    s->SetSecretaryName(aRow.FieldAsString(1));
    s->SetSecretaryEmail(aRow.FieldAsString(2));
    s->SetCreateTime(aRow.FieldAsDouble(3));
    return s;
}

void TSecretaryKind::Bind(TSQLiteQueryEx& aQuery, const TRcSecretary& aEntity)
{
    aQuery.BindStr(1, aEntity.ID());
    aQuery.BindStr(2, aEntity.SecretaryName());
    aQuery.BindStr(3, aEntity.SecretaryEmail());
    aQuery.BindDouble(4, aEntity.CreateTime());
}

TRcPtr<TSQLiteDatabase> TSecretaryKind::Database(const TRcResPath*)
{
    const fs::path file = TRcAccountForSqlite::AccountsPath() / "Accounts.db";
    // The error_code form makes a path that cannot be examined count as missing instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return nullptr;
    if (TRcPtr<TSQLiteDatabase> shared = TSQLiteDbRegistry::Find(file))
        return shared; // someone else's connection: left open for them
    try {
        TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, false);
        // Only the returned handle keeps it: it closes when the operation lets go of it.
        TSQLiteDbRegistry::Close(file);
        return db;
    } catch (const ESQLiteException& e) {
        TLog::O(lolError, "账户列表数据库打不开: {}: {}", file.string(), e.what());
        return nullptr;
    }
}

void TSqliteDbSecretary::InitSecretaryTable()
{
    TRcPtr<TSQLiteDatabase> db = TSecretaryKind::Database();
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        if (db->TableExists(TSecretaryKind::Table))
            return;
        db->ExecSQL(TSecretaryKind::CreateTableSql());
        db->ExecSQL(fmt::format("pragma user_version = {}", SecretarySqliteDatabaseUserVision));
    });
}

void TSecretaryManager::SaveSecretary(const TRcSecretary* aSecretary) const
{
    if (!aSecretary)
        return;
    if (TRcPtr<TSQLiteDatabase> db = TSecretaryKind::Database())
        TStorage::Save(db.Get(), aSecretary);
}

void TSecretaryManager::DeleteSecretary(const TRcResPath* aResPath) const
{
    if (!TSecretaryKind::IsItemPath(aResPath))
        return;
    if (TRcPtr<TSQLiteDatabase> db = TSecretaryKind::Database())
        TStorage::Delete(db.Get(), aResPath->Last()->Id());
}

void TSecretaryManager::DeleteAllSecretary() const
{
    if (TRcPtr<TSQLiteDatabase> db = TSecretaryKind::Database())
        TStorage::DeleteAll(db.Get());
}

bool TSecretaryManager::CheckSecretaryByEmail(const std::string& aEmail) const
{
    TRcPtr<TSQLiteDatabase> db = TSecretaryKind::Database();
    return db && db->GetTableValue("select count(0) from [Secretary] where [SecretaryEmail] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aEmail); }) > 0;
}

/*
 * Stores an account's filter keywords in its [MailFilter] table and tests texts against a copy
 * held in memory. TMailFilterKind maps rows to objects, TSqliteDbMailFilter finds the account
 * database from a path and passes the work to the shared entity code, and the manager adds
 * notifications and the cached keywords. Saving or deleting changes the table and not the cache,
 * so CheckMailFilter goes on with the old keywords until Init runs again. FLock guards only the
 * cached keywords and their loaded flag.
 */
#include "Business/Data/MailFilter.h"

#include "Business/Data/AccountData.h"
#include "Core/DbSchema.h"

std::string TMailFilterKind::CreateTableSql()
{
    return DbSchema::MailFilterTableSql;
}

TRcPtr<TRcMailFilter> TMailFilterKind::FromRow(const TSQLiteTable& aRow)
{
    // Field numbers follow TMailFilterKind::Columns, counted from 0 here and from 1 in Bind, so a
    // new column needs the same place in all three.
    auto filter = TRcPtr<TRcMailFilter>::Adopt(new TRcMailFilter(aRow.FieldAsString(0)));
    filter->FFilter = aRow.FieldAsString(1);
    return filter;
}

void TMailFilterKind::Bind(TSQLiteQueryEx& aQuery, const TRcMailFilter& aFilter)
{
    aQuery.BindStr(1, aFilter.ID());
    BindUserText(aQuery, 2, aFilter.Filter());
}

void TSqliteDbMailFilter::InitMailFilterTable(const TRcResPath* aResPath)
{
    if (auto db = AccountDbOfPath(aResPath))
        InitTable(db.Get());
}

TRcResIdList* TSqliteDbMailFilter::GetIds(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || !db->TableExists(TMailFilterKind::Table))
        return nullptr;
    return TSqliteDbEntity::GetIds(db.Get());
}

TRcMailFilter* TSqliteDbMailFilter::Load(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    // A path of [account] alone is refused, since its last id is the account's and not a filter's.
    // Delete has the same test.
    if (!db || aResPath->Count() < 2)
        return nullptr;
    return TSqliteDbEntity::Load(db.Get(), aResPath->Last()->Id());
}

void TSqliteDbMailFilter::LoadList(const TRcResPath* aResPath, TRcMailFilterList* aList)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || !aList || !db->TableExists(TMailFilterKind::Table))
        return;
    TSqliteDbEntity::LoadList(db.Get(), aList);
}

bool TSqliteDbMailFilter::Save(const TRcResPath* aResPath, TRcMailFilter* aFilter)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return false;
    TSqliteDbEntity::Save(db.Get(), aFilter);
    return true;
}

int TSqliteDbMailFilter::Delete(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || aResPath->Count() < 2)
        return 0;
    return TSqliteDbEntity::Delete(db.Get(), aResPath->Last()->Id());
}

void TSqliteDbMailFilter::DeleteAllMailFilter(const TRcResPath* aResPath)
{
    if (auto db = AccountDbOfPath(aResPath))
        DeleteAll(db.Get());
}

TMailFilterManager::TMailFilterManager() : FObservable(MakeRc<TRcMailFilterObservable>()) {}

TMailFilterManager::~TMailFilterManager() = default;

TRcResPath* TMailFilterManager::SaveMailFilter(const TRcResPath* aAccountPath, TRcMailFilter* aFilter)
{
    if (!aFilter || !IsValidAccountPath(aAccountPath))
        return nullptr;
    if (TSqliteDbMailFilter::Save(aAccountPath, aFilter))
        FObservable->NotifyChanged();
    // Nil also after a successful save, so the result cannot tell a caller whether the filter was
    // stored.
    return nullptr;
}

void TMailFilterManager::DeleteMailFilter(const TRcResPath* aFilterPath)
{
    if (!AccountDbOfPath(aFilterPath))
        return;
    // The count of deleted rows is not looked at: observers are told even when no row had the id.
    TSqliteDbMailFilter::Delete(aFilterPath);
    FObservable->NotifyChanged();
}

void TMailFilterManager::DeleteAllMailFilter(const TRcResPath* aResPath)
{
    if (!AccountDbOfPath(aResPath))
        return;
    TSqliteDbMailFilter::DeleteAllMailFilter(aResPath);
    FObservable->NotifyChanged();
}

void TMailFilterManager::Init(const TRcResPath* aResPath)
{
    auto list = MakeRc<TRcMailFilterList>();
    // The table is read before the lock is taken, so running checks do not wait for the database.
    // Without a database or table the list stays empty, and the cache then counts as loaded with
    // no keywords.
    TSqliteDbMailFilter::LoadList(aResPath, list.Get());
    std::vector<std::string> keywords;
    for (const TRcMailFilter* filter : *list)
        keywords.push_back(filter->Filter());
    std::lock_guard<std::mutex> lock(FLock);
    FMailFilters = std::move(keywords);
    FLoaded = true;
}

bool TMailFilterManager::CheckMailFilter(std::string_view aFilterStr) const
{
    std::lock_guard<std::mutex> lock(FLock);
    if (!FLoaded)
        return false;
    for (const std::string& keyword : FMailFilters)
        if (!keyword.empty() && aFilterStr.find(keyword) != std::string_view::npos)
            return true;
    return false;
}

void TMailFilterManager::UnInit()
{
    std::lock_guard<std::mutex> lock(FLock);
    FMailFilters.clear();
    FLoaded = false;
}

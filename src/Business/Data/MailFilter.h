#pragma once

// Subject filters: keywords of an account; a mail whose subject contains one is treated by the
// receive engine as a filtered mail. On the entity pattern with these differences: a plain text id,
// a one-operation observer without argument, keywords of one account kept in memory for the check,
// saves only under [account].

#include "Business/Data/BusinessEntity.h"

#include <mutex>
#include <vector>

struct TMailFilterKind;

class TRcMailFilter : public TRcTextIdEntity<TRcMailFilter, rtFilter>
{
public:
    const std::string& ID() const { return FId; }
    const std::string& Filter() const { return FFilter; }
    void SetFilter(std::string aValue) { FFilter = std::move(aValue); }
    std::string ToString() const override { return FFilter; }

protected:
    friend class TSqliteDbEntity<TMailFilterKind>;
    friend struct TMailFilterKind;
    TRcMailFilter() = default;
    explicit TRcMailFilter(std::string aId) : TRcTextIdEntity(std::move(aId)) {}
    ~TRcMailFilter() override = default;

private:
    std::string FFilter;
};

using TRcMailFilterList = TRcList<TRcMailFilter>;

struct TMailFilterKind
{
    using TEntity = TRcMailFilter;
    static constexpr const char* Table = "MailFilter";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns = "[Id],[Filter]";
    static std::string CreateTableSql();
    static TRcPtr<TRcMailFilter> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcMailFilter& aFilter);
};

class TSqliteDbMailFilter : public TSqliteDbEntity<TMailFilterKind>
{
public:
    static std::string CreateTableSql() { return TMailFilterKind::CreateTableSql(); }
    static int64_t MailFilterSqliteDatabaseUserVision() { return 1; }
    static void InitMailFilterTable(const TRcResPath* aResPath);
    static TRcMailFilter* CreateEmptyMailFilter() { return CreateEmpty(); }
    // Nil when the account has no [MailFilter] table.
    static TRcResIdList* GetIds(const TRcResPath* aResPath);
    // The filter of the path's last id, or nil.
    static TRcMailFilter* Load(const TRcResPath* aResPath);
    static void LoadList(const TRcResPath* aResPath, TRcMailFilterList* aList);
    static bool Save(const TRcResPath* aResPath, TRcMailFilter* aFilter);
    static int Delete(const TRcResPath* aResPath);
    static void DeleteAllMailFilter(const TRcResPath* aResPath);
};

class IMailFilterObserver
{
public:
    virtual void OnChanged() = 0;

protected:
    ~IMailFilterObserver() = default;
};

class TRcMailFilterObservable : public TRcObservable<IMailFilterObserver>
{
public:
    void NotifyChanged()
    {
        Notify([](IMailFilterObserver* aObserver) { aObserver->OnChanged(); });
    }

protected:
    ~TRcMailFilterObservable() override = default;
};

class TMailFilterManager : public TSingletonOf<TMailFilterManager>
{
public:
    TMailFilterManager();
    ~TMailFilterManager() override;
    static TMailFilterManager* MailFilterManager() { return Instance(); }

    TRcMailFilter* CreateMailFilter() const { return TSqliteDbMailFilter::CreateEmptyMailFilter(); }
    TRcMailFilter* GetMailFilter(const TRcResPath* aResPath) const
    {
        return TSqliteDbMailFilter::Load(aResPath);
    }
    TRcResIdList* GetIDs(const TRcResPath* aResPath) const { return TSqliteDbMailFilter::GetIds(aResPath); }
    void GetMailFilters(const TRcResPath* aResPath, TRcMailFilterList* aList) const
    {
        TSqliteDbMailFilter::LoadList(aResPath, aList);
    }
    // Only under exactly [account]; always nil.
    TRcResPath* SaveMailFilter(const TRcResPath* aAccountPath, TRcMailFilter* aFilter);
    void DeleteMailFilter(const TRcResPath* aFilterPath);
    void DeleteAllMailFilter(const TRcResPath* aResPath);

    // Reloads the keywords of the path's account for CheckMailFilter.
    void Init(const TRcResPath* aResPath);
    // Whether any loaded keyword occurs in the text (case-sensitive; an empty keyword never
    // matches; nothing loaded matches nothing).
    bool CheckMailFilter(std::string_view aFilterStr) const;
    void InitDb(const TRcResPath* aResPath) { TSqliteDbMailFilter::InitMailFilterTable(aResPath); }
    void UnInit();

    // Tells the observers; for a caller that changed the rows itself (a replacement from the
    // platform).
    void NotifyChanged() { FObservable->NotifyChanged(); }

    void RegisterObserver(IMailFilterObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(IMailFilterObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }

private:
    TRcPtr<TRcMailFilterObservable> FObservable;
    mutable std::mutex FLock; // the loaded keywords: the scheduler reloads, any thread may check
    bool FLoaded = false;
    std::vector<std::string> FMailFilters;
};

inline TMailFilterManager* MailFilterManager()
{
    return TMailFilterManager::MailFilterManager();
}

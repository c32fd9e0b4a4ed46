#pragma once

#include "Business/Data/BusinessEntity.h"

#include <string>

// An assistant address that handles mail on the user's behalf. The list is shared by all accounts
// and lives in [Secretary] of Accounts.db, which each operation opens for itself and lets go of
// again. Without Accounts.db the list is empty and writes do nothing. No notices are sent.
class TRcSecretary : public TRcTextIdEntity<TRcSecretary, rtSecretary>
{
public:
    TRcSecretary();
    explicit TRcSecretary(std::string aId) : TRcTextIdEntity(std::move(aId)) {}

    const std::string& ID() const { return FId; }
    const std::string& SecretaryName() const { return FSecretaryName; }
    void SetSecretaryName(std::string aValue) { FSecretaryName = std::move(aValue); }
    const std::string& SecretaryEmail() const { return FSecretaryEmail; }
    void SetSecretaryEmail(std::string aValue) { FSecretaryEmail = std::move(aValue); }
    double CreateTime() const { return FCreateTime; }
    void SetCreateTime(double aValue) { FCreateTime = aValue; }

    // The name, else "<id: ...>" with the address.
    std::string ToString() const override;

protected:
    ~TRcSecretary() override = default;

private:
    std::string FSecretaryName;
    std::string FSecretaryEmail;
    double FCreateTime = 0;
};

struct TSecretaryKind
{
    using TEntity = TRcSecretary;
    static constexpr const char* Table = "Secretary";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns = "[Id],[SecretaryName],[SecretaryEmail],[CreateTime]";

    static std::string CreateTableSql();
    static TRcPtr<TRcSecretary> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcSecretary& aEntity);
    // Accounts.db for one operation (nil when the file is missing or cannot be opened): a
    // connection this opens closes when the caller lets go of it.
    static TRcPtr<TSQLiteDatabase> Database(const TRcResPath* aPath = nullptr);
    // The list is not under any path; an entry is any path that ends in a secretary id.
    static bool IsParentPath(const TRcResPath*) { return true; }
    static bool IsItemPath(const TRcResPath* aPath)
    {
        return aPath && aPath->Last() && aPath->Last()->IsType(rtSecretary);
    }
    static std::pair<std::string, TSQLiteBindProc> ParentFilter(const TRcResPath*)
    {
        return {"order by " + CreationOrder(), TSQLiteBindProc()};
    }
};

inline constexpr int64_t SecretarySqliteDatabaseUserVision = 1;
using ISecretaryObserver = IBusinessObserver<TSecretaryKind>;

class TSqliteDbSecretary : public TSqliteDbEntity<TSecretaryKind>
{
public:
    // Creates [Secretary] (and marks the file version 1) when Accounts.db exists without it.
    static void InitSecretaryTable();
};

class TSecretaryManager : public TBusinessManager<TSecretaryManager, TSecretaryKind>
{
public:
    static TSecretaryManager* SecretaryManager() { return Instance(); }

    void Init() const { TSqliteDbSecretary::InitSecretaryTable(); }
    void InitDb() const { Init(); }
    void UnInit() {}

    TRcSecretary* CreateSecretary() const { return Create(); }
    TRcSecretary* GetSecretary(const TRcResPath* aResPath) const { return Get(aResPath); }
    // Ids (rtSecretary), oldest first; nil without Accounts.db.
    TRcResIdList* GetIDs() const { return GetIds(nullptr); }
    TRcResIdList* GetSecretarys() const { return GetIDs(); }
    // Entries oldest first, as a new autoreleased list; nil without Accounts.db.
    TRcList<TRcSecretary>* GetSecretaryList() const { return GetList(nullptr); }
    // Nothing for nil or without Accounts.db; sends nothing.
    void SaveSecretary(const TRcSecretary* aSecretary) const;
    void DeleteSecretary(const TRcResPath* aResPath) const;
    void DeleteAllSecretary() const;
    // A row with exactly this address.
    bool CheckSecretaryByEmail(const std::string& aEmail) const;
};

inline TSecretaryManager* SecretaryManager()
{
    return TSecretaryManager::Instance();
}

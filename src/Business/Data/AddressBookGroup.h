/*
 * Describes a contact group, its table and its manager by filling in the generic entity templates.
 * A save goes from the manager's folder check to an upsert in the account's database and then to a
 * notice: a list change for a new group, a content change for a known one. A delete is refused
 * while cards still point to the group. Reads return autoreleased objects, or nil when the path
 * has the wrong shape.
 */
#pragma once

// Contact groups of an account's address book: rows of [AddresBookGroup]. The entity pattern in
// full (two-operation observer, Delete results 0, 1 and 2); the address book is the fixed folder
// [account, address-book folder] under every account.

#include "Business/Data/BusinessEntity.h"

// The address-book folder id shared by all accounts.
inline constexpr const char* AddressBookFolderIdText = "5D1A59AD84A3459B856D447808DC9AB8";
TRcResId* AddressBookFolderResId();

struct TAddressBookGroupKind;

// The constructors are protected, so outside code gets groups from the manager or the storage
// class.
class TRcAddressBookGroup : public TRcResIdEntity<TRcAddressBookGroup, rtAccountAddressBookGroup>
{
public:
    double Createtime() const { return FCreatetime; }
    void SetCreatetime(double aValue) { FCreatetime = aValue; }

protected:
    friend class TSqliteDbEntity<TAddressBookGroupKind>;
    friend struct TAddressBookGroupKind;
    // The base gives the new group a fresh GUID, so its first save inserts a row.
    TRcAddressBookGroup() = default;
    // Keeps the id of a stored row, so a later save updates that row.
    explicit TRcAddressBookGroup(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    ~TRcAddressBookGroup() override = default;

private:
    // Nothing here fills in the current time: a group saved without SetCreatetime keeps 0 and is
    // listed before groups with positive times.
    double FCreatetime = 0;
};

// There is no TBatched type, so the manager offers no BeginUpdate or EndUpdate and callers can't
// group notices.
struct TAddressBookGroupKind
{
    using TEntity = TRcAddressBookGroup;
    static constexpr const char* Table = "AddresBookGroup";
    static constexpr const char* IdColumn = "Id";
    // FromRow and Bind rely on this order by position; a new column has to be added in all three
    // and in the table's SQL.
    static constexpr const char* Columns = "[Id],[Name],[Createtime]";
    // Differs from 1, the code for a refusal, so OnDeleteResult can let a missing group pass in
    // silence.
    static constexpr int MissingRowResult = 2;
    static std::string CreateTableSql();
    static TRcPtr<TRcAddressBookGroup> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcAddressBookGroup& aGroup);
    static TRcPtr<TSQLiteDatabase> Database(const TRcResPath* aPath);
    static bool IsParentPath(const TRcResPath* aPath);
    static bool IsItemPath(const TRcResPath* aPath) { return IsValidAddressBookGroupPath(aPath); }
    static int64_t CountChildren(TSQLiteDatabase* aDb, const std::string& aId);
    // 1: "不能删除不为空的地址簿分组"; 2 (no such group): nothing; others: "删除地址簿分组不成功".
    static void OnDeleteResult(int aResult);
};

using IAccountAddressBookGroupObserver = IBusinessObserver<TAddressBookGroupKind>;

class TSqliteDbAddressBookGroup : public TSqliteDbEntity<TAddressBookGroupKind>
{
public:
    static std::string CreateTableSql() { return TAddressBookGroupKind::CreateTableSql(); }
    static TRcAddressBookGroup* CreateEmptyAddressBookGroup() { return CreateEmpty(); }
    // Oldest first.
    static TRcResIdList* GetIds(const TRcResPath* aResPath);
    // Empties the group table without counting cards first and without telling observers.
    static void DeleteAllAddressBookGroup(const TRcResPath* aResPath);
    // Whether a group has exactly this name (case-sensitive).
    static bool CheckGroupByGroupName(const TRcResPath* aResPath, const std::string& aGroupName);
};

class TAccountAddressBookGroupManager
    : public TBusinessManager<TAccountAddressBookGroupManager, TAddressBookGroupKind>
{
public:
    static TAccountAddressBookGroupManager* AccountAddressBookGroupManager() { return Instance(); }

    // [account, address-book folder] (autoreleased), or nil unless the path starts at an account.
    static TRcResPath* GetAddressBookFolderResPath(const TRcResPath* aResPath);
    // True only for the one fixed folder id, not for a group inside it.
    static bool IsAddressBookFolderResPath(const TRcResPath* aResPath)
    {
        return TAddressBookGroupKind::IsParentPath(aResPath);
    }

    TRcAddressBookGroup* CreateAddressBookGroup() const { return Create(); }
    TRcResIdList* GetAddressBookGroups(const TRcResPath* aFolderPath) const;
    TRcAddressBookGroup* GetAddressBookGroup(const TRcResPath* aGroupPath) const { return Get(aGroupPath); }
    // For callers that hold the folder path and a bare id; the other overload takes the group's
    // full path.
    TRcAddressBookGroup* GetAddressBookGroup(const TRcResPath* aFolderPath, const std::string& aId) const;
    // Returns the group's path, or nil if the group is null or the path isn't the folder. Names
    // aren't compared here; a caller that wants them unique asks CheckGroupByGroupName first.
    TRcResPath* SaveAddressBookGroup(TRcResPath* aFolderPath, TRcAddressBookGroup* aGroup)
    {
        return Save(aFolderPath, aGroup);
    }
    // Raises if the group still has cards. The result code is dropped, so a missing group looks
    // the same as a deleted one, though only a real delete sends a notice.
    void DeleteAddressBookGroup(TRcResPath* aGroupPath) { Delete(aGroupPath); }
    bool CheckGroupByGroupName(const TRcResPath* aResPath, const std::string& aGroupName) const
    {
        return TSqliteDbAddressBookGroup::CheckGroupByGroupName(aResPath, aGroupName);
    }
};

inline TAccountAddressBookGroupManager* AccountAddressBookGroupManager()
{
    return TAccountAddressBookGroupManager::AccountAddressBookGroupManager();
}

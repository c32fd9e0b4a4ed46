/*
 * Turns contact groups into rows of a table and back, and answers the path and list questions
 * about them. The traits functions are called by the generic storage and manager templates, which
 * fix the order: path check, database lookup, SQL, then notices. The storage and manager methods
 * below find the account's database through the path they are given and return nil or false when
 * there is none.
 */
#include "Business/Data/AddressBookGroup.h"

#include "Business/Data/AccountData.h"
#include "Core/DbSchema.h"

TRcResId* AddressBookFolderResId()
{
    // Built on the first call and kept for the whole run, so callers share this one object and
    // don't own it.
    static TRcResId* const id = new TRcResId(rtAccountAddressBookFolder, AddressBookFolderIdText);
    return id;
}

std::string TAddressBookGroupKind::CreateTableSql()
{
    return DbSchema::AddresBookGroupTableSql;
}

TRcPtr<TRcAddressBookGroup> TAddressBookGroupKind::FromRow(const TSQLiteTable& aRow)
{
    // Adopt takes over the reference that new created. Field numbers follow the order of Columns,
    // starting at 0.
    auto group = TRcPtr<TRcAddressBookGroup>::Adopt(new TRcAddressBookGroup(aRow.FieldAsString(0)));
    group->FName = aRow.FieldAsString(1);
    group->FCreatetime = aRow.FieldAsDouble(2);
    return group;
}

void TAddressBookGroupKind::Bind(TSQLiteQueryEx& aQuery, const TRcAddressBookGroup& aGroup)
{
    // Parameters count from 1, fields in FromRow from 0: the name is parameter 2 here and field 1
    // there.
    aQuery.BindStr(1, aGroup.Id());
    aQuery.BindStr(2, aGroup.Name());
    aQuery.BindDouble(3, aGroup.Createtime());
}

TRcPtr<TSQLiteDatabase> TAddressBookGroupKind::Database(const TRcResPath* aPath)
{
    return AccountDbOfPath(aPath);
}

bool TAddressBookGroupKind::IsParentPath(const TRcResPath* aPath)
{
    // The shape test comes first, so Last() is reached only on a path that passed it.
    return IsValidAddressBookFolderPath(aPath) && aPath->Last()->Id() == AddressBookFolderIdText;
}

int64_t TAddressBookGroupKind::CountChildren(TSQLiteDatabase* aDb, const std::string& aId)
{
    // Delete asks this before it looks for the group's own row, so an id still used by cards gives
    // 1 even if the group is gone.
    return aDb->GetTableValue("select count(0) from [AddresBook] where ([GroupId] = ?)",
                              [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
}

void TAddressBookGroupKind::OnDeleteResult(int aResult)
{
    // The manager calls this only for nonzero results, after storage has finished and without
    // sending a notice.
    if (aResult == 1)
        throw EQuendleError("不能删除不为空的地址簿分组");
    if (aResult != 2)
        throw EQuendleError("删除地址簿分组不成功");
}

TRcResIdList* TSqliteDbAddressBookGroup::GetIds(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    // SQLite ignores case in column names, so the [CreateTime] of CreationOrder finds
    // [Createtime]. Equal times fall back to rowid.
    return db ? TSqliteDbEntity::GetIds(db.Get(), "order by " + CreationOrder()) : nullptr;
}

void TSqliteDbAddressBookGroup::DeleteAllAddressBookGroup(const TRcResPath* aResPath)
{
    if (auto db = AccountDbOfPath(aResPath))
        DeleteAll(db.Get());
}

bool TSqliteDbAddressBookGroup::CheckGroupByGroupName(const TRcResPath* aResPath,
                                                      const std::string& aGroupName)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return false;
    // False also comes back without a database, so it doesn't prove that the name is free.
    return db->GetTableValue("select count(0) from [AddresBookGroup] where [Name] = ?",
                             [&](TSQLiteQueryEx& q) { q.BindStr(1, aGroupName); }) > 0;
}

TRcResPath* TAccountAddressBookGroupManager::GetAddressBookFolderResPath(const TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath))
        return nullptr;
    // Only the first element is used, so a path deep inside an account leads to the same folder.
    return TRcResPath::CreateAndAutoRelease({aResPath->First(), AddressBookFolderResId()});
}

TRcResIdList* TAccountAddressBookGroupManager::GetAddressBookGroups(const TRcResPath* aFolderPath) const
{
    if (!IsAddressBookFolderResPath(aFolderPath))
        return nullptr;
    return TSqliteDbAddressBookGroup::GetIds(aFolderPath);
}

TRcAddressBookGroup* TAccountAddressBookGroupManager::GetAddressBookGroup(const TRcResPath* aFolderPath,
                                                                          const std::string& aId) const
{
    if (!IsAddressBookFolderResPath(aFolderPath))
        return nullptr;
    auto db = AccountDbOfPath(aFolderPath);
    return db ? TSqliteDbAddressBookGroup::Load(db.Get(), aId) : nullptr;
}

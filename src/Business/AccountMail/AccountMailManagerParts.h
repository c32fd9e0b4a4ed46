#pragma once

// What the account mail manager's source files share; not for other callers.

#include "Business/AccountMail/AccountMailManager.h"
#include "Core/SqliteDb.h"

#include <string>
#include <vector>

struct TAccountMailManager::TPlace
{
    TRcPtr<TSQLiteDatabase> Db;
    TAccountFolderType Folder;
    int32_t Code; // [Type] of the folder
};

namespace accountmail {

inline TRcResPath* MailPathOf(const TRcResPath* aFolderPath, const std::string& aMailId)
{
    auto id = MakeRc<TRcResId>(rtAccountMail, aMailId);
    return aFolderPath->Append(id.Get());
}

inline bool SameAccount(const TRcResPath* a, const TRcResPath* b)
{
    return a && b && a->First() && b->First() && RcObjectEquals(a->First(), b->First());
}

// Fills a list in one step: its storage is sized once for all the items.
template <class T> void FillList(TRcList<T>* aList, const std::vector<TRcPtr<T>>& aItems)
{
    const int start = aList->Count();
    aList->SetCount(start + static_cast<int>(aItems.size()));
    for (std::size_t i = 0; i < aItems.size(); ++i)
        aList->SetItem(start + static_cast<int>(i), aItems[i].Get());
}

inline std::string MailIdOf(const TRcMail* aMail)
{
    return aMail->ResId()->Id();
}

} // namespace accountmail

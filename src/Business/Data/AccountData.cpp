/*
 * Finds the open database of the account a path starts at, and prepares user text for searching,
 * comparing and storing.
 */
#include "Business/Data/AccountData.h"

#include "Business/Data/AccountManager.h"
#include "Platform/TextUtil.h"

#include <cctype>

TRcPtr<TSQLiteDatabase> AccountDbOfPath(const TRcResPath* aPath)
{
    if (!IsValidAccountRootedPath(aPath) || !AccountManager())
        return {};
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(aPath);
    if (!account)
        return {};
    return TRcPtr<TSQLiteDatabase>(account->GetDb());
}

std::string LikeContainsPattern(std::string_view aText)
{
    std::string pattern = "%";
    for (char c : aText) {
        // The escape character itself needs escaping as well, or it would swallow the character
        // after it: 5%_a\b becomes %5\%\_a\\b%.
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::string AddressKey(std::string_view aAddress)
{
    return textutil::Upper(textutil::Trim(aAddress));
}

void BindUserText(TSQLiteQueryEx& aQuery, int aIndex, std::string_view aText)
{
    aQuery.BindBlob(aIndex, aText);
}

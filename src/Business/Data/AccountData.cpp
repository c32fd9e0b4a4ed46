#include "Business/Data/AccountData.h"

#include "Business/Data/AccountManager.h"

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
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::string TrimText(std::string_view aText)
{
    std::size_t begin = 0, end = aText.size();
    while (begin < end && static_cast<unsigned char>(aText[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(aText[end - 1]) <= ' ')
        --end;
    return std::string(aText.substr(begin, end - begin));
}

std::string AddressKey(std::string_view aAddress)
{
    std::string key = TrimText(aAddress);
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

void BindUserText(TSQLiteQueryEx& aQuery, int aIndex, std::string_view aText)
{
    aQuery.BindBlob(aIndex, aText);
}

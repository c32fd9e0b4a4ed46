/*
 * Turns mail address headers into pairs of name and address, and back into header text.
 * SetEMailAddresses cuts a header value into entries, hands each to an item's SetText for parsing,
 * and drops the entries that leave nothing behind. Text goes the other way, and EMailAddresses
 * joins its results. The parser strips quotes, escapes and angle brackets, and Text adds them
 * again on output. The list owns its items through pointers, so lists are copied item by item.
 */
#include "ThirdPatch/EMailAddress.h"

#include "ThirdPatch/MailText.h"

#include <algorithm>

using namespace mailtext;
using namespace textutil;

namespace {

// The dot is not in this set, so Text accepts it separately when it checks a local part, and a
// name such as J. Doe fails IsNameSafe and gets quoted.
bool IsAText(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?_`{}|~").find(c) != std::string_view::npos;
}

bool IsNameSafe(char c)
{
    return IsAText(c) || c == ' ';
}

std::string Quoted(std::string_view aText)
{
    std::string result = "\"";
    for (char c : aText) {
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// Reads a quoted string starting at aText[i] == '"'; i ends after the closing quote.
std::string ReadQuoted(std::string_view aText, std::size_t& i)
{
    std::string result;
    ++i;
    while (i < aText.size() && aText[i] != '"') {
        // An escaped character is taken as it is, so \" does not end the string. Without a closing
        // quote the rest of the text is read.
        if (aText[i] == '\\' && i + 1 < aText.size())
            ++i;
        result += aText[i++];
    }
    if (i < aText.size())
        ++i;
    return result;
}

// Skips a comment starting at aText[i] == '('; nested comments are counted. Returns its text.
std::string SkipComment(std::string_view aText, std::size_t& i)
{
    int depth = 0;
    std::size_t start = i + 1;
    while (i < aText.size()) {
        char c = aText[i++];
        // The character after a backslash is stepped over, so \( and \) do not change the depth. A
        // backslash at the very end moves i one past the size, so callers must test i < size and
        // not i == size.
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth <= 0)
                return std::string(aText.substr(start, i - 1 - start));
        }
    }
    return std::string(aText.substr(std::min(start, aText.size())));
}

// Whether text other than blanks and comments follows aFrom before the next separator.
bool StartsAnotherMailbox(std::string_view aText, std::size_t aFrom)
{
    std::size_t i = aFrom;
    while (i < aText.size()) {
        char c = aText[i];
        if (IsBlank(c)) {
            ++i;
        } else if (c == '(') {
            SkipComment(aText, i);
        } else {
            return c != ',' && c != ';';
        }
    }
    return false;
}

} // namespace

void TIdEMailAddressItem::Assign(const TIdEMailAddressItem& aSource)
{
    FAddress = aSource.FAddress;
    FName = aSource.FName;
}

std::string TIdEMailAddressItem::Text() const
{
    std::string address;
    if (FAddress.empty()) {
        address = FName.empty() ? "" : "<>";
    } else {
        std::size_t at = FAddress.rfind('@');
        std::string local = at == std::string::npos ? FAddress : FAddress.substr(0, at);
        std::string domain = at == std::string::npos ? "" : FAddress.substr(at);
        auto bad = std::find_if(local.begin(), local.end(), [](char c) { return !IsAText(c); });
        bool plain = bad == local.end() || *bad == '.';
        bool bracketed = !plain || !FName.empty();
        if (bracketed)
            address += '<';
        address += plain ? local : Quoted(local);
        address += domain;
        if (bracketed)
            address += '>';
    }
    if (FName.empty() || SameText(FName, FAddress))
        return address;
    if (std::all_of(FName.begin(), FName.end(), IsNameSafe))
        return FName + " " + address;
    return Quoted(FName) + " " + address;
}

void TIdEMailAddressItem::SetText(std::string_view aText)
{
    FAddress.clear();
    FName.clear();
    std::string value = Trim(aText);
    bool hasBracket = value.find('<') != std::string::npos;
    // Without a bracket, a value that has no @, blank, quote or parenthesis is a bare word such as
    // postmaster and becomes the whole address. With a bracket the set contains < itself, so the
    // full scan below runs.
    if (value.find_first_of(hasBracket ? "(\"< \t" : "(\"@ \t") == std::string::npos) {
        FAddress = value;
        return;
    }
    std::string name, word, address, leftover, comment;
    bool afterAt = false, addressDone = false, bracketed = false;
    std::size_t i = 0, n = value.size();
    while (i < n) {
        char c = value[i];
        if (c == '"') {
            std::string quoted = ReadQuoted(value, i);
            if (afterAt)
                address += quoted;
            else if (addressDone)
                leftover += quoted;
            else
                word += quoted;
            continue;
        }
        if (c == '(') {
            std::string text = SkipComment(value, i);
            if (comment.empty())
                comment = TrimAny(text, " \t");
            if (afterAt) {
                afterAt = false;
                addressDone = true;
            }
            continue;
        }
        // What was read so far belongs to the name, and the bracket holds the address. Blanks and
        // comments inside it are dropped, quoted parts lose their quotes, and without a closing >
        // the address runs to the end.
        if (c == '<' && !bracketed) {
            name += word;
            word.clear();
            ++i;
            address.clear();
            afterAt = addressDone = false;
            while (i < n && value[i] != '>') {
                char d = value[i];
                if (d == '"') {
                    address += ReadQuoted(value, i);
                    continue;
                }
                if (d == '(') {
                    SkipComment(value, i);
                    continue;
                }
                if (!IsBlank(d))
                    address += d;
                ++i;
            }
            if (i < n)
                ++i;
            bracketed = true;
            address = Trim(address);
            continue;
        }
        // When the value has a bracket, an @ outside it is ordinary name text: a@x <b@y> gives the
        // name a@x and the address b@y.
        if (c == '@' && !hasBracket && !afterAt && !addressDone) {
            address = word + "@";
            word.clear();
            afterAt = true;
            ++i;
            continue;
        }
        if (IsBlank(c)) {
            if (afterAt) {
                afterAt = false;
                addressDone = true;
            } else if (addressDone) {
                leftover += c;
            } else {
                name += word;
                name += c;
                word.clear();
            }
            ++i;
            continue;
        }
        if (afterAt)
            address += c;
        else if (addressDone)
            leftover += c;
        else
            word += c;
        ++i;
    }
    name += word;
    if (!bracketed && !Trim(leftover).empty())
        address += Trim(leftover);
    FName = TrimAny(name, " \t");
    FAddress = Trim(address);
    // The old form "user@host (Full Name)" names the mailbox in the comment.
    if (FName.empty() && !bracketed && !FAddress.empty())
        FName = comment;
}

std::string TIdEMailAddressItem::User() const
{
    std::size_t at = FAddress.rfind('@');
    return at == std::string::npos ? "" : FAddress.substr(0, at);
}

std::string TIdEMailAddressItem::Domain() const
{
    std::size_t at = FAddress.rfind('@');
    return at == std::string::npos ? "" : FAddress.substr(at + 1);
}

void TIdEMailAddressItem::SetUser(std::string_view aUser)
{
    std::size_t at = FAddress.find('@');
    FAddress = std::string(aUser) + (at == std::string::npos ? "" : FAddress.substr(at));
}

void TIdEMailAddressItem::SetDomain(std::string_view aDomain)
{
    std::size_t at = FAddress.find('@');
    FAddress = (at == std::string::npos ? FAddress : FAddress.substr(0, at)) + "@" + std::string(aDomain);
}

TIdEMailAddressList& TIdEMailAddressList::operator=(const TIdEMailAddressList& aOther)
{
    // Clear runs before the copy, so without this test assigning a list to itself would empty it.
    if (this != &aOther) {
        Clear();
        AddItems(&aOther);
    }
    return *this;
}

TIdEMailAddressItem& TIdEMailAddressList::Add()
{
    // Items live behind pointers, so the returned reference stays valid while the list grows or is
    // sorted, until the item itself is deleted.
    FItems.push_back(std::make_unique<TIdEMailAddressItem>());
    return *FItems.back();
}

TIdEMailAddressItem& TIdEMailAddressList::Add(std::string_view aText)
{
    TIdEMailAddressItem& item = Add();
    item.SetText(aText);
    return item;
}

void TIdEMailAddressList::Delete(std::size_t aIndex)
{
    if (aIndex < FItems.size())
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

void TIdEMailAddressList::AddItems(const TIdEMailAddressList* aList)
{
    // Appending a list to itself would grow FItems while the loop walks it and invalidate its
    // iterators.
    if (!aList || aList == this)
        return;
    for (const auto& item : aList->FItems)
        Add().Assign(*item);
}

void TIdEMailAddressList::FillTStrings(std::vector<std::string>& aStrings) const
{
    for (const auto& item : FItems)
        aStrings.push_back(item->Text());
}

std::string TIdEMailAddressList::EMailAddresses() const
{
    std::string result;
    for (const auto& item : FItems) {
        if (!result.empty())
            result += ", ";
        result += item->Text();
    }
    return result;
}

void TIdEMailAddressList::SetEMailAddresses(std::string_view aValue)
{
    // The old items go first, so aValue must not refer to text held by one of them.
    Clear();
    if (Trim(aValue).empty())
        return;
    if (aValue.find_first_of(":;(\",\t ") == std::string_view::npos) {
        Add(TrimLeft(aValue));
        return;
    }
    auto addEntry = [this](const std::string& aEntry) {
        if (Trim(aEntry).empty())
            return;
        // An entry such as () parses to neither name nor address, so its item is taken out again
        // below.
        TIdEMailAddressItem& item = Add(aEntry);
        std::string text = item.Text();
        if (text.empty() || text == "<>")
            FItems.pop_back();
    };
    std::string entry;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < aValue.size(); ++i) {
        char c = aValue[i];
        if (depth > 0) {
            entry += c;
            if (c == '\\' && i + 1 < aValue.size())
                entry += aValue[++i];
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        if (quoted) {
            entry += c;
            if (c == '\\' && i + 1 < aValue.size())
                entry += aValue[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        switch (c) {
        case '(':
            ++depth;
            entry += c;
            break;
        case '"':
            quoted = true;
            entry += c;
            break;
        case ',':
            addEntry(entry);
            entry.clear();
            break;
        // For Team: a@x, b@y; the colon throws away Team, the comma adds a@x and the semicolon
        // adds b@y. The blank remainder is ignored by addEntry.
        case ':':
            entry.clear(); // a group name
            break;
        case '>':
            entry += c;
            // "A <a> B <b>" without the comma: a second mailbox starts after the bracket.
            if (StartsAnotherMailbox(aValue, i + 1)) {
                addEntry(entry);
                entry.clear();
            }
            break;
        case ';':
            addEntry(entry);
            entry.clear();
            break;
        case '\\':
            entry += c;
            if (i + 1 < aValue.size())
                entry += aValue[++i];
            break;
        default:
            entry += c;
        }
    }
    addEntry(entry);
}

// Domains are compared as stored, so capitals sort before small letters, and addresses without an
// @ come first.
void TIdEMailAddressList::SortByDomain()
{
    // A stable sort gives what repeated neighbour exchanges give, without their n * n cost.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const auto& a, const auto& b) { return a->Domain() < b->Domain(); });
}

void TIdEMailAddressList::GetDomains(std::vector<std::string>& aStrings) const
{
    // Unlike FillTStrings, this replaces the old content. Domains are lowered before the search,
    // so X.org and x.org give one entry, placed where the first was met; an address without an @
    // adds an empty one.
    aStrings.clear();
    for (const auto& item : FItems) {
        std::string domain = Lower(item->Domain());
        if (std::find(aStrings.begin(), aStrings.end(), domain) == aStrings.end())
            aStrings.push_back(domain);
    }
}

void TIdEMailAddressList::AddressesByDomain(TIdEMailAddressList& aList, std::string_view aDomain) const
{
    // aList must be another list, since it is emptied before this one is read. Matches are parsed
    // again from their Text and not copied with Assign.
    aList.Clear();
    for (const auto& item : FItems)
        if (SameText(item->Domain(), aDomain))
            aList.Add(item->Text());
}

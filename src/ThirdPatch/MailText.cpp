#include "ThirdPatch/MailText.h"

#include <algorithm>
#include <cctype>

namespace mailtext {

char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string Lower(std::string_view aText)
{
    std::string result(aText);
    for (char& c : result)
        c = ToLower(c);
    return result;
}

std::string Upper(std::string_view aText)
{
    std::string result(aText);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return result;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLower(a[i]) != ToLower(b[i]))
            return false;
    return true;
}

bool StartsText(std::string_view aPrefix, std::string_view aText)
{
    return aText.size() >= aPrefix.size() && SameText(aText.substr(0, aPrefix.size()), aPrefix);
}

bool ContainsText(std::string_view aText, std::string_view aPart)
{
    return Lower(aText).find(Lower(aPart)) != std::string::npos;
}

namespace {
bool IsTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

std::string Trim(std::string_view aText)
{
    std::size_t first = 0, last = aText.size();
    while (first < last && IsTrimmed(aText[first]))
        ++first;
    while (last > first && IsTrimmed(aText[last - 1]))
        --last;
    return std::string(aText.substr(first, last - first));
}

std::string ContentIdCore(std::string_view aContentId)
{
    std::string id = Trim(aContentId);
    if (!id.empty() && id.front() == '<')
        id.erase(0, 1);
    if (!id.empty() && id.back() == '>')
        id.pop_back();
    return id;
}

std::string TrimLeft(std::string_view aText)
{
    std::size_t first = 0;
    while (first < aText.size() && IsTrimmed(aText[first]))
        ++first;
    return std::string(aText.substr(first));
}

std::string TrimRight(std::string_view aText)
{
    std::size_t last = aText.size();
    while (last > 0 && IsTrimmed(aText[last - 1]))
        --last;
    return std::string(aText.substr(0, last));
}

std::vector<std::string> SplitLines(std::string_view aText)
{
    bool cut = false;
    return SplitLines(aText, 0, cut);
}

std::vector<std::string> SplitLines(std::string_view aText, std::size_t aMaxLineLength, bool& aCut)
{
    std::vector<std::string> lines;
    aCut = false;
    auto add = [&](std::string_view aLine) {
        while (aMaxLineLength > 0 && aLine.size() > aMaxLineLength) {
            aCut = true;
            lines.emplace_back(aLine.substr(0, aMaxLineLength));
            aLine.remove_prefix(aMaxLineLength);
        }
        lines.emplace_back(aLine);
    };
    std::size_t start = 0, i = 0, n = aText.size();
    while (i < n) {
        char c = aText[i];
        if (c == '\r' || c == '\n') {
            add(aText.substr(start, i - start));
            if (c == '\r' && i + 1 < n && aText[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        add(aText.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& aLines, std::string_view aSeparator)
{
    std::string result;
    std::size_t size = 0;
    for (const auto& line : aLines)
        size += line.size() + aSeparator.size();
    result.reserve(size);
    for (std::size_t i = 0; i < aLines.size(); ++i) {
        if (i)
            result.append(aSeparator);
        result.append(aLines[i]);
    }
    return result;
}

std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo)
{
    if (aFrom.empty())
        return aText;
    std::size_t pos = 0;
    while ((pos = aText.find(aFrom, pos)) != std::string::npos) {
        aText.replace(pos, aFrom.size(), aTo);
        pos += aTo.size();
    }
    return aText;
}

std::string MaskSecrets(std::string aText, std::vector<std::string> aSecrets)
{
    // A secret inside a longer one (the password inside its PLAIN form) must not split the longer.
    std::sort(aSecrets.begin(), aSecrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const std::string mask = "******";
    for (const std::string& secret : aSecrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = aText.find(secret); at != std::string::npos;) {
            // Only where it stands as a word of its own: a short password must not eat into the
            // words of a text that merely contains it.
            const bool joinedBefore = at > 0 && isWordChar(secret.front()) && isWordChar(aText[at - 1]);
            const std::size_t end = at + secret.size();
            const bool joinedAfter = end < aText.size() && isWordChar(secret.back()) && isWordChar(aText[end]);
            if (joinedBefore || joinedAfter) {
                at = aText.find(secret, at + 1);
                continue;
            }
            aText.replace(at, secret.size(), mask);
            at = aText.find(secret, at + mask.size());
        }
    }
    return aText;
}

} // namespace mailtext

std::string TIdStringList::Text() const
{
    std::string result;
    for (const auto& line : FLines) {
        result += line;
        result += "\r\n";
    }
    return result;
}

void TIdStringList::SetText(std::string_view aText)
{
    FLines = mailtext::SplitLines(aText);
}

std::string TIdStringList::CommaText() const
{
    return mailtext::JoinLines(FLines, ",");
}

void TIdStringList::SetCommaText(std::string_view aText)
{
    FLines.clear();
    std::size_t start = 0;
    while (start <= aText.size()) {
        std::size_t comma = aText.find(',', start);
        std::string item = mailtext::Trim(
            aText.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty())
            FLines.push_back(item);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

/*
 * Helpers for changing case, comparing, trimming, splitting, joining and replacing text, and for
 * showing byte counts. They work byte by byte and only ASCII letters change case, so multi-byte
 * characters come through case changes intact. The comparisons build on ToLower, and the trimming
 * functions differ in which characters they remove. Nothing is shared between calls: inputs are
 * views or copies, and text results are new strings.
 */
#include "Platform/TextUtil.h"

#include <fmt/format.h>

namespace textutil {

// 'A' is 65 and 'a' is 97, hence the 32. The result does not depend on the locale.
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

char ToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string Upper(std::string_view aText)
{
    std::string result(aText);
    for (char& c : result)
        c = ToUpper(c);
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

// The length test comes first, so a text shorter than the prefix fails. An empty prefix matches
// any text.
bool StartsText(std::string_view aPrefix, std::string_view aText)
{
    return aText.size() >= aPrefix.size() && SameText(aText.substr(0, aPrefix.size()), aPrefix);
}

// Makes lower-case copies of both arguments for each call. An empty aPart is always found.
bool ContainsText(std::string_view aText, std::string_view aPart)
{
    return Lower(aText).find(Lower(aPart)) != std::string::npos;
}

namespace {
bool IsTrimmed(char c)
{
    // Covers the space and all control characters below it. Without the cast, bytes from 0x80 up
    // would be negative where char is signed, and parts of UTF-8 characters would be trimmed.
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
    // A limit of 0 turns cutting off, so the flag stays false and can be ignored.
    return SplitLines(aText, 0, cut);
}

// CRLF, a lone CR and a lone LF each end a line. "a\n\nb\n" gives "a", "" and "b": inner empty
// lines are kept, but a final line end adds none.
std::vector<std::string> SplitLines(std::string_view aText, std::size_t aMaxLineLength, bool& aCut)
{
    std::vector<std::string> lines;
    aCut = false;
    auto add = [&](std::string_view aLine) {
        // With a limit of 4, "abcdefghij" becomes "abcd", "efgh" and "ij" and sets aCut. A line of
        // exactly 4 bytes is left whole.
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
    // Counts one separator more than is used, which only makes the reservation slightly larger.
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
    // An empty aFrom would be found at every position and the loop would not end.
    if (aFrom.empty())
        return aText;
    std::size_t pos = 0;
    while ((pos = aText.find(aFrom, pos)) != std::string::npos) {
        aText.replace(pos, aFrom.size(), aTo);
        // Continues behind the inserted text, so replacing "a" by "aa" ends and turns "aba" into
        // "aabaa". Matches formed by a replacement are not looked for: removing "ab" from "aabb"
        // leaves "ab".
        pos += aTo.size();
    }
    return aText;
}

std::string TrimSpace(std::string_view aText)
{
    while (!aText.empty() && IsSpace(aText.front()))
        aText.remove_prefix(1);
    while (!aText.empty() && IsSpace(aText.back()))
        aText.remove_suffix(1);
    return std::string(aText);
}

std::string TrimAny(std::string_view aText, std::string_view aChars)
{
    const auto first = aText.find_first_not_of(aChars);
    // Only characters from aChars, or no text at all. Past this point the search from the end is
    // sure to find something.
    if (first == std::string_view::npos)
        return {};
    return std::string(aText.substr(first, aText.find_last_not_of(aChars) - first + 1));
}

std::string ShortByteSizeText(std::int64_t aBytes)
{
    if (aBytes < 1024)
        return fmt::format("{} bytes", aBytes < 0 ? 0 : aBytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(aBytes) / 1024.0;
    int unit = 0;
    // Moves up at 1000, not 1024, so that no more than three digits come before the unit: 1023 KB
    // is shown as "0.99 MB". The bound on unit keeps the index inside the table.
    while (value >= 1000.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits, cut rather than rounded.
    std::string text;
    // Scaling, dropping the fraction and scaling back does the cutting: 2047 bytes are 1.999 KB
    // and give "1.99 KB", where formatting alone would round to 2.00.
    if (value < 10.0)
        text = fmt::format("{:.2f}", static_cast<double>(static_cast<std::int64_t>(value * 100.0)) / 100.0);
    else if (value < 100.0)
        text = fmt::format("{:.1f}", static_cast<double>(static_cast<std::int64_t>(value * 10.0)) / 10.0);
    else
        text = fmt::format("{}", static_cast<std::int64_t>(value));
    return textutil::TrimSpace(text + " " + units[unit]);
}

} // namespace textutil

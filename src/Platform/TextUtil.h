#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text helpers of the whole program. Case rules are ASCII only (as mail headers, INI keys and
// SQL names use them); bytes above 127 are left alone, so UTF-8 passes through unchanged.
namespace textutil {

char ToLower(char c);
char ToUpper(char c);
std::string Lower(std::string_view aText);
std::string Upper(std::string_view aText);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view aPrefix, std::string_view aText);
bool ContainsText(std::string_view aText, std::string_view aPart);
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
// Blank, tab, CR, LF, form feed or vertical tab.
inline bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
std::string Trim(std::string_view aText); // blanks, tabs, CR, LF and other control characters
std::string TrimLeft(std::string_view aText);
std::string TrimRight(std::string_view aText);
std::string TrimSpace(std::string_view aText);                        // white space only (IsSpace)
std::string TrimAny(std::string_view aText, std::string_view aChars); // the given characters
// Splits at CR LF, lone LF or lone CR; a final line end gives no empty last line.
std::vector<std::string> SplitLines(std::string_view aText);
// The same, a line longer than aMaxLineLength cut into lines of that length (aCut tells whether
// one was).
std::vector<std::string> SplitLines(std::string_view aText, std::size_t aMaxLineLength, bool& aCut);
std::string JoinLines(const std::vector<std::string>& aLines, std::string_view aSeparator = "\r\n");
std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo);
// The short byte size: three significant digits, cut, and a unit ("20.0 MB", "1.50 KB", "532 bytes").
std::string ShortByteSizeText(std::int64_t aBytes);

} // namespace textutil

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header lines of a message or part: "Name: value" lines, folded continuation lines (beginning
// with a blank or tab) kept as separate lines as they were read. Names compare ignoring case; a
// lookup returns the first entry with its continuation lines joined by single blanks.
class TIdHeaderList
{
public:
    std::size_t Count() const { return FLines.size(); }
    const std::vector<std::string>& Lines() const { return FLines; }
    void Clear() { FLines.clear(); }
    bool Empty() const { return FLines.empty(); }
    // One raw line, as it stands.
    void Add(std::string aLine) { FLines.push_back(std::move(aLine)); }

    // The value of the first entry named aName, unfolded; empty when absent.
    std::string Values(std::string_view aName) const;
    // The values of every entry named aName, unfolded, joined by aSeparator.
    std::string AllValues(std::string_view aName, std::string_view aSeparator) const;
    bool Has(std::string_view aName) const { return IndexOfName(aName) >= 0; }
    // Replaces the first entry of that name (or appends one); an empty value removes the entry.
    // A value holding CR LF + blank is written as continuation lines.
    void SetValue(std::string_view aName, std::string_view aValue);
    // Appends an entry even when the name is there already.
    void AddValue(std::string_view aName, std::string_view aValue);
    int IndexOfName(std::string_view aName) const;

    // Every entry as (name, unfolded value), in order.
    std::vector<std::pair<std::string, std::string>> Entries() const;

    bool operator==(const TIdHeaderList&) const = default;

private:
    static bool NameOfLine(const std::string& aLine, std::string_view aName);
    std::string ValueAt(std::size_t aIndex) const;
    std::size_t EntryEnd(std::size_t aIndex) const;
    static void AppendValueLines(std::vector<std::string>& aLines, std::string_view aName,
                                 std::string_view aValue);

    std::vector<std::string> FLines;
};

// Header value parameters (RFC 2045 quoting, RFC 2231 continuations and charsets when reading).
namespace mailheader {

// Whether aMedia is "type/subtype" made of token characters.
bool IsMediaType(std::string_view aMedia);
// The media type of a Content-Type value: the "type/subtype" before its parameters (or before the
// first blank, where a sender left out the ";"); empty when the value names none.
std::string MediaTypeOf(std::string_view aContentType);
// The value before its first ";", trimmed (for example the media type of a Content-Type).
std::string ExtractHeaderItem(std::string_view aValue);
// The parameter aName, unquoted; RFC 2231 forms (name*, name*0*, ...) are joined and decoded
// to UTF-8. Empty when absent.
std::string ExtractHeaderSubItem(std::string_view aValue, std::string_view aName);
// The value without the parameter aName (all its RFC 2231 pieces); aRemoved gets the parameter.
std::string RemoveHeaderEntry(std::string_view aValue, std::string_view aName,
                              std::string* aRemoved = nullptr);
// The value with the parameter aName set to aParam (removed first; quoted when needed);
// an empty aParam only removes it.
std::string ReplaceHeaderSubItem(std::string_view aValue, std::string_view aName, std::string_view aParam);
// A parameter value in double quotes when it holds a special character or a blank.
std::string QuoteParameter(std::string_view aParam);

} // namespace mailheader

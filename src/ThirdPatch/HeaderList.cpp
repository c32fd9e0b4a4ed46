/*
 * Stores a mail header as raw lines, where a line starting with a blank continues the entry above
 * it, and takes structured values such as "text/plain; charset=x" apart. The list methods find an
 * entry by its name line, let EntryEnd measure how many lines belong to it, and then unfold,
 * replace or erase that range. The mailheader functions work on one unfolded value: ParseParams
 * cuts it into parameters with their offsets, SplitParamName sorts out numbered and
 * percent-encoded names, and the extract, remove and replace functions build on both.
 */
#include "ThirdPatch/HeaderList.h"

#include "Platform/Charset.h"
#include "Platform/HexDigit.h"
#include "ThirdPatch/MailText.h"

#include <algorithm>

using namespace mailtext;
using namespace textutil;

// The prefix match alone is not enough: after the name only blanks and then a colon may follow, so
// "To" matches "To: x" and "To : x" but not "Topic: x". Continuation lines never match, even if
// their text looks like a header.
bool TIdHeaderList::NameOfLine(const std::string& aLine, std::string_view aName)
{
    if (aLine.empty() || IsBlank(aLine[0]) || aLine.size() < aName.size())
        return false;
    if (!SameText(std::string_view(aLine).substr(0, aName.size()), aName))
        return false;
    std::size_t i = aName.size();
    while (i < aLine.size() && IsBlank(aLine[i]))
        ++i;
    return i < aLine.size() && aLine[i] == ':';
}

// Returns the index one past the entry's last line, so the result can serve directly as an
// exclusive end for loops and erase. An empty line ends the entry, as does the end of the list.
std::size_t TIdHeaderList::EntryEnd(std::size_t aIndex) const
{
    std::size_t end = aIndex + 1;
    while (end < FLines.size() && !FLines[end].empty() && IsBlank(FLines[end][0]))
        ++end;
    return end;
}

int TIdHeaderList::IndexOfName(std::string_view aName) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (NameOfLine(FLines[i], aName))
            return static_cast<int>(i);
    return -1;
}

// A missing header and a header with an empty value both give an empty string; callers that must
// tell them apart need IndexOfName.
std::string TIdHeaderList::Values(std::string_view aName) const
{
    int index = IndexOfName(aName);
    return index < 0 ? std::string() : ValueAt(static_cast<std::size_t>(index));
}

std::string TIdHeaderList::AllValues(std::string_view aName, std::string_view aSeparator) const
{
    std::string values;
    bool first = true;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (!NameOfLine(FLines[i], aName))
            continue;
        // A flag is used instead of testing values for emptiness, so an empty first value still
        // gets its separator: "" and "b" joined with ", " give ", b".
        if (!first)
            values += aSeparator;
        first = false;
        values += ValueAt(i);
    }
    return values;
}

// Unfolds one entry: each piece is trimmed and the non-empty ones are joined by a single space, so
// "Subject: one" followed by a tab and "two" gives "one two". The index must be that of a name
// line, since the text up to the first colon is cut off as the name.
std::string TIdHeaderList::ValueAt(std::size_t aIndex) const
{
    int index = static_cast<int>(aIndex);
    const std::string& first = FLines[static_cast<std::size_t>(index)];
    std::string value = Trim(std::string_view(first).substr(first.find(':') + 1));
    std::size_t end = EntryEnd(static_cast<std::size_t>(index));
    for (std::size_t i = static_cast<std::size_t>(index) + 1; i < end; ++i) {
        std::string part = Trim(FLines[i]);
        if (part.empty())
            continue;
        if (!value.empty())
            value += ' ';
        value += part;
    }
    return value;
}

void TIdHeaderList::AppendValueLines(std::vector<std::string>& aLines, std::string_view aName,
                                     std::string_view aValue)
{
    std::vector<std::string> parts = SplitLines(aValue);
    // The name line is built from parts[0], so there must be at least one part; an empty value
    // becomes "Name: ".
    if (parts.empty())
        parts.emplace_back();
    aLines.push_back(std::string(aName) + ": " + parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Empty parts are dropped because an empty line inside the entry would end it for EntryEnd
        // and orphan the lines after it.
        if (parts[i].empty())
            continue;
        // A continuation line must begin with white space, or it would start a header of its own.
        aLines.push_back(IsBlank(parts[i][0]) ? parts[i] : " " + parts[i]);
    }
}

// Changes the first entry of that name only; later duplicates stay. A blank value deletes the
// entry, or does nothing if there is none. A new value takes the old entry's position, or goes to
// the end when the name is absent.
void TIdHeaderList::SetValue(std::string_view aName, std::string_view aValue)
{
    int index = IndexOfName(aName);
    if (Trim(aValue).empty()) {
        if (index >= 0)
            FLines.erase(FLines.begin() + index, FLines.begin() + static_cast<std::ptrdiff_t>(EntryEnd(
                                                                      static_cast<std::size_t>(index))));
        return;
    }
    std::vector<std::string> lines;
    AppendValueLines(lines, aName, aValue);
    if (index < 0) {
        FLines.insert(FLines.end(), lines.begin(), lines.end());
        return;
    }
    auto first = FLines.begin() + index;
    FLines.erase(first,
                 FLines.begin() + static_cast<std::ptrdiff_t>(EntryEnd(static_cast<std::size_t>(index))));
    // The position is computed again from the index because the erase invalidated the iterator
    // used before.
    FLines.insert(FLines.begin() + index, lines.begin(), lines.end());
}

// Appends without looking for an existing entry, so a name can occur several times; AllValues
// collects such repeats.
void TIdHeaderList::AddValue(std::string_view aName, std::string_view aValue)
{
    AppendValueLines(FLines, aName, aValue);
}

// Gives name and unfolded value pairs in list order, duplicates included. Lines without a colon
// are left out.
std::vector<std::pair<std::string, std::string>> TIdHeaderList::Entries() const
{
    std::vector<std::pair<std::string, std::string>> result;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string& line = FLines[i];
        if (line.empty() || IsBlank(line[0]))
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = Trim(std::string_view(line).substr(colon + 1));
        // The continuation lines read here are passed over by the outer loop later, because they
        // start with a blank.
        for (std::size_t k = i + 1; k < EntryEnd(i); ++k) {
            std::string part = Trim(FLines[k]);
            if (!part.empty())
                value += (value.empty() ? "" : " ") + part;
        }
        result.emplace_back(TrimRight(std::string_view(line).substr(0, colon)), std::move(value));
    }
    return result;
}

namespace mailheader {

std::string MediaTypeOf(std::string_view aContentType)
{
    std::string media = ExtractHeaderItem(aContentType);
    if (IsMediaType(media))
        return media;
    // Accepts a type followed by stray text without a semicolon: "text/plain charset=x" gives
    // "text/plain". If neither form is valid the result is empty.
    std::size_t blank = media.find_first_of(" \t");
    if (blank != std::string::npos && IsMediaType(std::string_view(media).substr(0, blank)))
        return media.substr(0, blank);
    return {};
}

// "type/subtype" made of token characters.
bool IsMediaType(std::string_view aMedia)
{
    std::size_t slash = aMedia.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == aMedia.size())
        return false;
    // The first slash is skipped as the separator, while a second one is in the forbidden set, so
    // "a/b/c" is refused.
    for (std::size_t i = 0; i < aMedia.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(aMedia[i]);
        if (i == slash)
            continue;
        if (c <= 32 || c >= 127 ||
            std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

namespace {

// The offsets refer to the text that was parsed, and one parameter's End is the next one's Begin,
// so a parameter can be cut out together with its leading semicolon without touching its
// neighbours.
struct TParam
{
    std::size_t Begin; // from the ";" before it
    std::size_t End;   // up to (not including) the next ";" or the end
    std::string Name;  // as written, trimmed
    std::string Value; // unquoted
};

// Accepts malformed input: a parameter without "=" gets an empty value, and an unclosed quote runs
// to the end of the text.
std::vector<TParam> ParseParams(std::string_view aValue)
{
    std::vector<TParam> params;
    std::size_t i = 0, n = aValue.size();
    // Skip the leading item; a ";" inside quotes does not count.
    bool quoted = false;
    while (i < n && (quoted || aValue[i] != ';')) {
        if (aValue[i] == '"')
            quoted = !quoted;
        else if (aValue[i] == '\\' && quoted)
            ++i;
        ++i;
    }
    while (i < n) {
        TParam param;
        param.Begin = i;
        ++i; // the ";"
        std::size_t nameStart = i;
        while (i < n && aValue[i] != '=' && aValue[i] != ';')
            ++i;
        param.Name = Trim(aValue.substr(nameStart, i - nameStart));
        if (i < n && aValue[i] == '=') {
            ++i;
            while (i < n && IsBlank(aValue[i]))
                ++i;
            if (i < n && aValue[i] == '"') {
                ++i;
                while (i < n && aValue[i] != '"') {
                    // The backslash is dropped and the character after it is taken literally, so
                    // an escaped quote does not end the value.
                    if (aValue[i] == '\\' && i + 1 < n)
                        ++i;
                    param.Value += aValue[i++];
                }
                if (i < n)
                    ++i;
                // Text between the closing quote and the next semicolon is ignored, but still lies
                // inside the parameter's range.
                while (i < n && aValue[i] != ';')
                    ++i;
            } else {
                std::size_t valueStart = i;
                while (i < n && aValue[i] != ';')
                    ++i;
                param.Value = Trim(aValue.substr(valueStart, i - valueStart));
            }
        }
        param.End = i;
        params.push_back(std::move(param));
    }
    return params;
}

// "name", "name*", "name*0", "name*0*": the base name, the section number and whether the
// piece is percent-encoded.
bool SplitParamName(std::string_view aName, std::string& aBase, int& aSection, bool& aEncoded)
{
    // The trailing star must come off before the section star is searched for: "name*0*" becomes
    // "name*0" and then base "name", section 0, encoded. "name*" has no number and keeps section
    // -1.
    aEncoded = !aName.empty() && aName.back() == '*';
    std::string_view name = aEncoded ? aName.substr(0, aName.size() - 1) : aName;
    aSection = -1;
    std::size_t star = name.find('*');
    if (star != std::string_view::npos) {
        std::string_view digits = name.substr(star + 1);
        // Limiting the section to four digits keeps std::stoi within range; a name such as
        // "name*x" is rejected.
        if (digits.empty() || digits.size() > 4 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        aSection = std::stoi(std::string(digits));
        name = name.substr(0, star);
    }
    aBase = Lower(name);
    return true;
}

// A "%" without two hex digits after it is kept as written. The result is raw bytes, still in the
// sender's charset.
std::string PercentDecode(std::string_view aText)
{
    std::string result;
    for (std::size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] == '%' && i + 2 < aText.size()) {
            int hi = HexDigitValue(aText[i + 1]);
            int lo = HexDigitValue(aText[i + 2]);
            if (hi >= 0 && lo >= 0) {
                result += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        result += aText[i];
    }
    return result;
}

} // namespace

std::string ExtractHeaderItem(std::string_view aValue)
{
    std::size_t semi = aValue.find(';');
    return Trim(aValue.substr(0, semi));
}

// Looks up one parameter and returns it as UTF-8. Extended or numbered pieces win over a plain
// parameter of the same name, and among plain ones the first wins. For example,
// "filename*0*=utf-8''a%20; filename*1=b.txt" gives "a b.txt".
std::string ExtractHeaderSubItem(std::string_view aValue, std::string_view aName)
{
    std::string wanted = Lower(aName);
    std::vector<TParam> params = ParseParams(aValue);
    std::string plain;
    bool havePlain = false;
    std::vector<std::pair<int, std::pair<bool, std::string>>> pieces;
    for (const auto& param : params) {
        std::string base;
        int section;
        bool encoded;
        if (!SplitParamName(param.Name, base, section, encoded) || base != wanted)
            continue;
        if (section < 0 && !encoded) {
            if (!havePlain) {
                plain = param.Value;
                havePlain = true;
            }
        } else {
            pieces.push_back({section < 0 ? 0 : section, {encoded, param.Value}});
        }
    }
    if (pieces.empty())
        return plain;
    // Sections may arrive in any order; the stable sort keeps equal numbers in header order.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string charsetName, bytes;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::string value = pieces[k].second.second;
        if (pieces[k].second.first) {
            // The charset prefix is looked for only in the first piece after sorting, so
            // apostrophes in later pieces are plain data.
            if (k == 0) {
                // charset'language'data
                std::size_t q1 = value.find('\'');
                std::size_t q2 = q1 == std::string::npos ? std::string::npos : value.find('\'', q1 + 1);
                if (q2 != std::string::npos) {
                    charsetName = value.substr(0, q1);
                    value = value.substr(q2 + 1);
                }
            }
            bytes += PercentDecode(value);
        } else {
            bytes += value;
        }
    }
    // Conversion waits until all the bytes are joined, since a multi-byte character may be split
    // between two pieces. With no charset named, valid UTF-8 is kept and anything else is read as
    // Latin-1.
    if (charsetName.empty())
        return charset::IsValidUtf8(bytes) ? bytes : charset::Latin1ToUtf8(bytes);
    return charset::ToUtf8Lenient(charsetName, bytes);
}

// Copies the text around every matching parameter, numbered pieces included, so the rest keeps its
// exact spelling: removing charset from "text/plain; charset=utf-8; format=flowed" leaves
// "text/plain; format=flowed".
std::string RemoveHeaderEntry(std::string_view aValue, std::string_view aName, std::string* aRemoved)
{
    if (aRemoved)
        *aRemoved = ExtractHeaderSubItem(aValue, aName);
    std::string wanted = Lower(aName);
    std::vector<TParam> params = ParseParams(aValue);
    std::string result;
    std::size_t copied = 0;
    for (const auto& param : params) {
        std::string base;
        int section;
        bool encoded;
        if (SplitParamName(param.Name, base, section, encoded) && base == wanted) {
            result.append(aValue.substr(copied, param.Begin - copied));
            copied = param.End;
        }
    }
    result.append(aValue.substr(copied));
    return TrimRight(result);
}

std::string QuoteParameter(std::string_view aParam)
{
    bool needs = aParam.empty();
    // The cast matters where char is signed: without it bytes from 128 up would be negative and
    // count as control characters.
    for (char c : aParam)
        if (std::string_view("()<>@,;:\\\"/[]?= \t").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 32)
            needs = true;
    if (!needs)
        return std::string(aParam);
    std::string result = "\"";
    for (char c : aParam) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// The parameter moves to the end of the value, whatever its old place; an empty aParam just
// removes it.
std::string ReplaceHeaderSubItem(std::string_view aValue, std::string_view aName, std::string_view aParam)
{
    std::string result = RemoveHeaderEntry(aValue, aName);
    if (aParam.empty())
        return result;
    return result + "; " + std::string(aName) + "=" + QuoteParameter(aParam);
}

} // namespace mailheader

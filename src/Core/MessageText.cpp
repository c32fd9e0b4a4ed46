/*
 * Keeps message texts as an ordered list of pairs searched from the front, and separately fills
 * placeholders in a text with arguments that are already strings. SafeFormat shares no state with
 * the table: it scans the text once, left to right, and never rescans what an argument inserted.
 */
#include "Core/MessageText.h"

#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <cctype>

bool TMessageTable::LoadSection(const TIniFile& aIni, std::string_view aSection)
{
    if (!aIni.SectionExists(aSection))
        return false;
    // A section that yields no pairs leaves the table empty and still returns true.
    FItems.clear();
    for (auto& [key, text] : aIni.ReadSectionPairs(aSection))
        Add(key, text);
    return true;
}

void TMessageTable::Add(std::string aKey, std::string aText)
{
    // A repeated key is appended too, so Count and Lines include it although Get stops at the
    // earlier entry.
    FItems.emplace_back(std::move(aKey), std::move(aText));
}

std::string TMessageTable::Get(std::string_view aKey) const
{
    for (const auto& [key, text] : FItems)
        if (textutil::SameText(key, aKey))
            return text;
    // An entry with an empty text gives the same result; Contains tells the two apart.
    return {};
}

bool TMessageTable::Contains(std::string_view aKey) const
{
    for (const auto& item : FItems)
        if (textutil::SameText(item.first, aKey))
            return true;
    return false;
}

std::vector<std::string> TMessageTable::Lines() const
{
    std::vector<std::string> lines;
    for (const auto& [key, text] : FItems)
        lines.push_back(key + "=" + text);
    return lines;
}

std::string SafeFormat(std::string_view aText, const std::vector<std::string>& aArgs)
{
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < aText.size()) {
        const char c = aText[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // "%%s" gives "%s" and uses up no argument.
        if (i + 1 < aText.size() && aText[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[index:][-][width][.precision]type
        std::size_t j = i + 1;
        std::size_t index = next;
        std::size_t k = j;
        while (k < aText.size() && std::isdigit(static_cast<unsigned char>(aText[k])))
            ++k;
        // Digits are an index, counted from 0, only when a colon follows; otherwise j stays put
        // and they are read as the width. Six digits at most keep the index from overflowing.
        if (k > j && k - j <= 6 && k < aText.size() && aText[k] == ':') {
            index = 0;
            for (std::size_t d = j; d < k; ++d)
                index = index * 10 + static_cast<std::size_t>(aText[d] - '0');
            j = k + 1;
        }
        if (j < aText.size() && aText[j] == '-')
            ++j;
        while (j < aText.size() && std::isdigit(static_cast<unsigned char>(aText[j])))
            ++j;
        if (j < aText.size() && aText[j] == '.') {
            ++j;
            while (j < aText.size() && std::isdigit(static_cast<unsigned char>(aText[j])))
                ++j;
        }
        // Width and precision are skipped, not applied: "%-8.3f" with "2.5" gives "2.5".
        const char type = j < aText.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(aText[j]))) : '\0';
        const bool known = type == 's' || type == 'd' || type == 'u' || type == 'x' || type == 'f' || type == 'g' ||
                           type == 'n' || type == 'm' || type == 'e';
        // Only the "%" is copied here; the rest follows as ordinary text, and next is unchanged.
        if (!known || index >= aArgs.size()) {
            out += c;
            ++i;
            continue;
        }
        out += aArgs[index];
        // Counting goes on from an explicit index: "%1:s %s" with a, b, c gives "b c".
        next = index + 1;
        i = j + 1;
    }
    return out;
}

/*
 * Parses INI text into one record per line and answers lookups by scanning those records in file
 * order. Loading from disk passes through LoadFromString, which replaces the records and sets the
 * flags for BOM, line end and final line end. Reads use the parsed Section, Key and Value, while
 * saving uses only Raw and the flags, so an edit must keep Raw and the parsed fields in step.
 * Changes stay in memory until SaveToFile or UpdateFile is called.
 */
#include "Platform/IniFile.h"

#include "Platform/Exceptions.h"
#include "Platform/FileOutStream.h"
#include "Platform/TextUtil.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace inifile {

// Succeeds only when the whole trimmed text is one number that fits an int: "12x" stops at the "x"
// and 3000000000 is out of range, so both fail. On failure aValue keeps what it held.
bool TryStrToInt(std::string_view aText, int& aValue)
{
    const std::string text = textutil::TrimSpace(aText);
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over by hand; a lone
    // "+" then leaves no digits and fails.
    if (*first == '+')
        ++first;
    int value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
        return false;
    aValue = value;
    return true;
}

} // namespace inifile

using namespace inifile;

TIniFile::TIniFile(const std::filesystem::path& aFileName)
{
    LoadFromFile(aFileName);
}

bool TIniFile::LoadFromFile(const std::filesystem::path& aFileName)
{
    // Set before the read, so that after loading a missing file UpdateFile still knows where to
    // create it.
    FFileName = aFileName;
    std::optional<std::string> text = ReadWholeFile(aFileName);
    LoadFromString(text ? *text : std::string());
    return text.has_value();
}

// Classifies one line by its first character after trimming; aSection is the section in force
// above it. Raw keeps the untrimmed text, so an unchanged line is written back with its own
// spacing.
TIniFile::TLine TIniFile::ParseLine(std::string_view aRaw, const std::string& aSection)
{
    TLine line{TLineKind::Blank, std::string(aRaw), aSection, {}, {}};
    const std::string trimmed = textutil::TrimSpace(aRaw);
    if (trimmed.empty())
        return line;
    // Only a marker at the start makes a comment: in "a=1 ; x" the value is "1 ; x".
    if (trimmed[0] == ';' || trimmed[0] == '#') {
        line.Kind = TLineKind::Comment;
        return line;
    }
    if (trimmed[0] == '[') {
        const auto close = trimmed.find(']');
        if (close == std::string::npos) {
            line.Kind = TLineKind::Malformed;
            return line;
        }
        line.Kind = TLineKind::Section;
        // Text after the bracket is left out of the name but stays in Raw: "[ Mail ] x" names the
        // section "Mail".
        line.Section = textutil::TrimSpace(std::string_view(trimmed).substr(1, close - 1));
        return line;
    }
    // The first "=" splits the line, so "a=b=c" gives the key "a" and the value "b=c".
    const auto eq = trimmed.find('=');
    // A key=value line before any section, or one without a key or "=", cannot be read.
    if (eq == std::string::npos || eq == 0 || aSection.empty()) {
        line.Kind = TLineKind::Malformed;
        return line;
    }
    line.Kind = TLineKind::Value;
    line.Key = textutil::TrimSpace(std::string_view(trimmed).substr(0, eq));
    line.Value = textutil::TrimSpace(std::string_view(trimmed).substr(eq + 1));
    if (line.Key.empty())
        line.Kind = TLineKind::Malformed;
    return line;
}

void TIniFile::LoadFromString(std::string_view aText)
{
    FLines.clear();
    // The BOM has to go before the lines are split; left in place, it would hide the "[" of a
    // section header on the first line.
    FBom = aText.size() >= 3 && aText.substr(0, 3) == "\xEF\xBB\xBF";
    if (FBom)
        aText.remove_prefix(3);
    // One CR LF is enough to have all lines saved with CR LF.
    FCrLf = aText.find("\r\n") != std::string_view::npos;
    // Empty text counts as ended, so a file built up from nothing gets a final line end.
    FFinalNewLine = aText.empty() || aText.back() == '\n';
    std::string section;
    std::size_t pos = 0;
    // A final LF adds no blank line: "[a]\nk=1\n" gives two records, because pos then equals the
    // size. Without the final LF, pos ends one past the size, which stops the loop as well.
    while (pos < aText.size()) {
        auto end = aText.find('\n', pos);
        if (end == std::string_view::npos)
            end = aText.size();
        std::string_view raw = aText.substr(pos, end - pos);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        TLine line = ParseLine(raw, section);
        // A header without "]" is malformed and does not change the section, so the keys below it
        // still belong to the section before.
        if (line.Kind == TLineKind::Section)
            section = line.Section;
        FLines.push_back(std::move(line));
        pos = end + 1;
    }
}

std::string TIniFile::SaveToString() const
{
    std::string out;
    if (FBom)
        out += "\xEF\xBB\xBF";
    const char* eol = FCrLf ? "\r\n" : "\n";
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        out += FLines[i].Raw;
        // Line ends go between lines, and after the last one only if the text had one there.
        if (i + 1 < FLines.size() || FFinalNewLine)
            out += eol;
    }
    return out;
}

void TIniFile::SaveToFile(const std::filesystem::path& aFileName) const
{
    std::error_code ec;
    // An error here is not tested at once: if the folder is missing, opening the temporary file
    // fails and the check after the flush raises.
    if (aFileName.has_parent_path())
        std::filesystem::create_directories(aFileName.parent_path(), ec);
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems; the process id keeps two processes from sharing one name.
    std::filesystem::path temp = aFileName;
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const std::string text = SaveToString();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered bytes can fail as late as the flush, so the stream is tested after it and
        // before the rename touches the target.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temp, ec);
            throw EQuendleError("无法写入文件 " + aFileName.string());
        }
    }
    std::filesystem::rename(temp, aFileName, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw EQuendleError("无法写入文件 " + aFileName.string());
    }
}

void TIniFile::UpdateFile() const
{
    SaveToFile(FFileName);
}

bool TIniFile::SectionExists(std::string_view aSection) const
{
    for (const TLine& line : FLines)
        if (line.Kind == TLineKind::Section && textutil::SameText(line.Section, aSection))
            return true;
    return false;
}

// Returns the index of the first matching line, or -1, so the first of several duplicates wins.
// The key is trimmed here but the section is compared as given. The index holds only until FLines
// is changed.
int TIniFile::FindValue(std::string_view aSection, std::string_view aKey) const
{
    const std::string key = textutil::TrimSpace(aKey);
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const TLine& line = FLines[i];
        if (line.Kind == TLineKind::Value && textutil::SameText(line.Section, aSection) &&
            textutil::SameText(line.Key, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool TIniFile::ValueExists(std::string_view aSection, std::string_view aKey) const
{
    return FindValue(aSection, aKey) >= 0;
}

std::string TIniFile::ReadString(std::string_view aSection, std::string_view aKey, std::string_view aDefault) const
{
    const int index = FindValue(aSection, aKey);
    return index < 0 ? std::string(aDefault) : FLines[static_cast<std::size_t>(index)].Value;
}

int TIniFile::ReadInteger(std::string_view aSection, std::string_view aKey, int aDefault) const
{
    // The parsed number lands in a local, and the default is returned when the key is missing or
    // its text is no int.
    int value = aDefault;
    const int index = FindValue(aSection, aKey);
    if (index >= 0 && TryStrToInt(FLines[static_cast<std::size_t>(index)].Value, value))
        return value;
    return aDefault;
}

bool TIniFile::ReadBool(std::string_view aSection, std::string_view aKey, bool aDefault) const
{
    return ReadInteger(aSection, aKey, aDefault ? 1 : 0) != 0;
}

// Matching goes by the section name stored in each line, so two blocks with the same header read
// as one section.
std::vector<std::string> TIniFile::ReadSection(std::string_view aSection) const
{
    std::vector<std::string> keys;
    for (const TLine& line : FLines)
        if (line.Kind == TLineKind::Value && textutil::SameText(line.Section, aSection))
            keys.push_back(line.Key);
    return keys;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view aSection) const
{
    std::vector<std::string> values;
    // Built from the trimmed parts, not from Raw: the line "a = b" comes back as "a=b".
    for (const TLine& line : FLines)
        if (line.Kind == TLineKind::Value && textutil::SameText(line.Section, aSection))
            values.push_back(line.Key + "=" + line.Value);
    return values;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionPairs(std::string_view aSection) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const TLine& line : FLines)
        if (line.Kind == TLineKind::Value && textutil::SameText(line.Section, aSection))
            pairs.emplace_back(line.Key, line.Value);
    return pairs;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> sections;
    for (const TLine& line : FLines) {
        if (line.Kind != TLineKind::Section)
            continue;
        bool seen = false;
        // Sections that differ only in ASCII case are listed once, in the spelling met first.
        for (const std::string& s : sections)
            seen = seen || textutil::SameText(s, line.Section);
        if (!seen)
            sections.push_back(line.Section);
    }
    return sections;
}

void TIniFile::WriteString(std::string_view aSection, std::string_view aKey, std::string_view aValue)
{
    const std::string section = textutil::TrimSpace(aSection);
    const std::string key = textutil::TrimSpace(aKey);
    // A value cannot span lines: a line end would turn the rest into lines of their own.
    std::string value = textutil::TrimSpace(aValue);
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
    const int index = FindValue(section, key);
    if (index >= 0) {
        // The key keeps the spelling it has in the file, but the spacing around "=" is lost:
        // writing 110 over "Port = 25" gives "Port=110". Raw and Value change together, or reads
        // and saves would disagree.
        TLine& line = FLines[static_cast<std::size_t>(index)];
        line.Raw = line.Key + "=" + value;
        line.Value = value;
        return;
    }
    TLine line{TLineKind::Value, key + "=" + value, section, key, value};
    // After the last key or section line of the section (so trailing comments stay where they are).
    int insertAt = -1;
    // The scan runs to the end, so the last match counts. With "[a]", "k=1", "; note" the new key
    // goes to index 2, above the note; if the section occurs twice, its last block gets the key.
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const TLine& l = FLines[i];
        if (textutil::SameText(l.Section, section) &&
            (l.Kind == TLineKind::Value || l.Kind == TLineKind::Section))
            insertAt = static_cast<int>(i) + 1;
    }
    if (insertAt >= 0) {
        FLines.insert(FLines.begin() + insertAt, std::move(line));
        return;
    }
    // A blank line sets the new section apart. It is recorded under the section before it, and an
    // empty file gets none.
    if (!FLines.empty() && FLines.back().Kind != TLineKind::Blank)
        FLines.push_back(TLine{TLineKind::Blank, {}, FLines.back().Section, {}, {}});
    FLines.push_back(TLine{TLineKind::Section, "[" + section + "]", section, {}, {}});
    FLines.push_back(std::move(line));
    FFinalNewLine = true;
}

void TIniFile::WriteInteger(std::string_view aSection, std::string_view aKey, int aValue)
{
    WriteString(aSection, aKey, std::to_string(aValue));
}

void TIniFile::WriteBool(std::string_view aSection, std::string_view aKey, bool aValue)
{
    WriteString(aSection, aKey, aValue ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view aSection, std::string_view aKey)
{
    // Repeated until nothing is found, since a duplicate left behind would become the value that
    // reads return. Each erase shifts the later lines, hence the new search.
    for (int index = FindValue(aSection, aKey); index >= 0; index = FindValue(aSection, aKey))
        FLines.erase(FLines.begin() + index);
}

void TIniFile::EraseSection(std::string_view aSection)
{
    // Comments and malformed lines of the section go too, including a comment just above the next
    // header, which still counts as part of this section. Blank lines stay.
    std::erase_if(FLines, [&](const TLine& line) {
        return textutil::SameText(line.Section, aSection) && line.Kind != TLineKind::Blank;
    });
}

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An INI file held as its lines, so that writing a value back keeps comments, blank lines, order,
// unknown keys and even lines it cannot read. Section and key names compare without regard to
// ASCII case; keys and values are trimmed. UTF-8; a leading BOM and CR LF line ends are accepted
// and kept when the file is written again. Lines that are neither a section, a key=value pair, a
// comment (";" or "#") nor blank are kept as they are and skipped when reading.
class TIniFile
{
public:
    TIniFile() = default;
    // Loads the file when it exists; a missing or unreadable file gives an empty one.
    explicit TIniFile(const std::filesystem::path& aFileName);

    // False (and an empty file) when the file does not exist or cannot be read.
    bool LoadFromFile(const std::filesystem::path& aFileName);
    void LoadFromString(std::string_view aText);
    std::string SaveToString() const;
    // Writes through a temporary file beside the target and renames it, so a failed write leaves
    // the old file whole. Creates missing parent folders. Raises EQuendleError on failure.
    void SaveToFile(const std::filesystem::path& aFileName) const;
    // Saves to the file it was loaded from (or constructed with).
    void UpdateFile() const;

    const std::filesystem::path& FileName() const { return FFileName; }

    bool SectionExists(std::string_view aSection) const;
    bool ValueExists(std::string_view aSection, std::string_view aKey) const;

    std::string ReadString(std::string_view aSection, std::string_view aKey, std::string_view aDefault) const;
    // A value that is not a whole number gives the default.
    int ReadInteger(std::string_view aSection, std::string_view aKey, int aDefault) const;
    // Integers: any non-zero value is true; a value that is not a number gives the default.
    bool ReadBool(std::string_view aSection, std::string_view aKey, bool aDefault) const;

    // The keys of a section in file order (duplicates included).
    std::vector<std::string> ReadSection(std::string_view aSection) const;
    // The key=value lines of a section as "key=value" texts in file order (duplicates included).
    std::vector<std::string> ReadSectionValues(std::string_view aSection) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionPairs(std::string_view aSection) const;
    std::vector<std::string> ReadSections() const;

    // Replaces the first line of the key in place, else adds the key after the section's last
    // key, else adds the section at the end.
    void WriteString(std::string_view aSection, std::string_view aKey, std::string_view aValue);
    void WriteInteger(std::string_view aSection, std::string_view aKey, int aValue);
    // Written as 1 or 0.
    void WriteBool(std::string_view aSection, std::string_view aKey, bool aValue);
    void DeleteKey(std::string_view aSection, std::string_view aKey);
    void EraseSection(std::string_view aSection);

private:
    enum class TLineKind { Blank, Comment, Section, Value, Malformed };
    struct TLine
    {
        TLineKind Kind;
        std::string Raw;     // the line as read (or written), without its line end
        std::string Section; // the section it lies in (its own name for a section line)
        std::string Key;
        std::string Value;
    };

    static TLine ParseLine(std::string_view aRaw, const std::string& aSection);
    int FindValue(std::string_view aSection, std::string_view aKey) const;

    std::filesystem::path FFileName;
    std::vector<TLine> FLines;
    bool FBom = false;
    bool FCrLf = false;
    bool FFinalNewLine = true;
};

namespace inifile {
bool TryStrToInt(std::string_view aText, int& aValue);
} // namespace inifile

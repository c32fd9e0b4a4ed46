#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TIniFile;

// The message-text table: key=text entries looked up by key without regard to case; the first
// entry of a key wins and an absent key gives the empty text.
class TMessageTable
{
public:
    // Replaces the table with the key=text lines of the section; false when the section is absent
    // (the table is then left as it was).
    bool LoadSection(const TIniFile& aIni, std::string_view aSection = "Language");
    void Add(std::string aKey, std::string aText);
    void Clear() { FItems.clear(); }

    std::string Get(std::string_view aKey) const;
    bool Contains(std::string_view aKey) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    // The entries as "key=text", in file order.
    std::vector<std::string> Lines() const;

private:
    std::vector<std::pair<std::string, std::string>> FItems;
};

// Fills the placeholders of a text from the table. The text is data: "%s", "%d", "%u", "%x",
// "%f" (with optional "n:" index, "-", width and ".precision") take the next (or the n-th)
// argument as it stands, "%%" gives "%", and a placeholder without an argument or of any other
// shape is left as written. Nothing is read past the arguments given.
std::string SafeFormat(std::string_view aText, const std::vector<std::string>& aArgs);

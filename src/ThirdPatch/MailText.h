#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers of the mail format code (ASCII case rules, as mail headers use them).
namespace mailtext {

char ToLower(char c);
std::string Lower(std::string_view aText);
std::string Upper(std::string_view aText);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view aPrefix, std::string_view aText);
bool ContainsText(std::string_view aText, std::string_view aPart);
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
std::string Trim(std::string_view aText); // blanks, tabs, CR, LF and other control characters
std::string TrimLeft(std::string_view aText);
std::string TrimRight(std::string_view aText);
// Splits at CR LF, lone LF or lone CR; a final line end gives no empty last line.
std::vector<std::string> SplitLines(std::string_view aText);
// The same, a line longer than aMaxLineLength cut into lines of that length (aCut tells whether
// one was).
std::vector<std::string> SplitLines(std::string_view aText, std::size_t aMaxLineLength, bool& aCut);
std::string JoinLines(const std::vector<std::string>& aLines, std::string_view aSeparator = "\r\n");
std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo);
// A Content-ID or Message-ID without its angle brackets, trimmed.
std::string ContentIdCore(std::string_view aContentId);
// aText with each secret replaced by "******" wherever it stands as a word of its own, not inside a
// longer word (longer secrets first; empty ones are skipped): for texts that quote what a server
// answered to a credential.
std::string MaskSecrets(std::string aText, std::vector<std::string> aSecrets);

} // namespace mailtext

// An ordered list of text lines (the body of a message or part, a list of newsgroups).
class TIdStringList
{
public:
    TIdStringList() = default;
    explicit TIdStringList(std::vector<std::string> aLines) : FLines(std::move(aLines)) {}

    std::size_t Count() const { return FLines.size(); }
    bool Empty() const { return FLines.empty(); }
    const std::string& operator[](std::size_t i) const { return FLines[i]; }
    std::string& operator[](std::size_t i) { return FLines[i]; }
    void Add(std::string aLine) { FLines.push_back(std::move(aLine)); }
    void Clear() { FLines.clear(); }
    void Delete(std::size_t i) { FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i)); }
    std::vector<std::string>& Lines() { return FLines; }
    const std::vector<std::string>& Lines() const { return FLines; }
    auto begin() const { return FLines.begin(); }
    auto end() const { return FLines.end(); }

    // The lines joined by CR LF, each line ended (as a TStrings text is).
    std::string Text() const;
    void SetText(std::string_view aText);
    // Joined by commas (no quoting), and split back.
    std::string CommaText() const;
    void SetCommaText(std::string_view aText);

    bool operator==(const TIdStringList&) const = default;

private:
    std::vector<std::string> FLines;
};

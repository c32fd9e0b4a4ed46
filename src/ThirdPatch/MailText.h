#pragma once

#include "Platform/TextUtil.h"

#include <string>
#include <string_view>
#include <vector>

// Mail-only text helpers; the general ones are in Platform/TextUtil.h.
namespace mailtext {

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

/*
 * Small text helpers for mail: bare message identifiers, masking of credentials in quoted server
 * answers, and the conversions of a line list to and from a single text.
 */
#include "ThirdPatch/MailText.h"

#include <algorithm>
#include <cctype>

namespace mailtext {

// Each bracket is looked for on its own, so "<a@b" also gives "a@b". One bracket per side is
// removed.
std::string ContentIdCore(std::string_view aContentId)
{
    std::string id = textutil::Trim(aContentId);
    if (!id.empty() && id.front() == '<')
        id.erase(0, 1);
    if (!id.empty() && id.back() == '>')
        id.pop_back();
    return id;
}

std::string MaskSecrets(std::string aText, std::vector<std::string> aSecrets)
{
    // A secret inside a longer one (the password inside its PLAIN form) must not split the longer.
    std::sort(aSecrets.begin(), aSecrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const std::string mask = "******";
    // With the secret "cat", "(cat)" becomes "(******)" while "concatenate" stays. A secret that
    // begins or ends with a symbol counts as bounded on that side.
    for (const std::string& secret : aSecrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = aText.find(secret); at != std::string::npos;) {
            // Only where it stands as a word of its own: a short password must not eat into the
            // words of a text that merely contains it.
            const bool joinedBefore = at > 0 && isWordChar(secret.front()) && isWordChar(aText[at - 1]);
            const std::size_t end = at + secret.size();
            const bool joinedAfter = end < aText.size() && isWordChar(secret.back()) && isWordChar(aText[end]);
            if (joinedBefore || joinedAfter) {
                at = aText.find(secret, at + 1);
                continue;
            }
            aText.replace(at, secret.size(), mask);
            // Goes on behind the mask: a secret made of asterisks would otherwise be found in its
            // own replacement without end.
            at = aText.find(secret, at + mask.size());
        }
    }
    return aText;
}

} // namespace mailtext

std::string TIdStringList::Text() const
{
    std::string result;
    for (const auto& line : FLines) {
        result += line;
        result += "\r\n";
    }
    return result;
}

void TIdStringList::SetText(std::string_view aText)
{
    FLines = textutil::SplitLines(aText);
}

std::string TIdStringList::CommaText() const
{
    return textutil::JoinLines(FLines, ",");
}

// Replaces the list. Items are trimmed and empty ones dropped: "a, b,,c" gives a, b and c. Without
// quoting, an item that holds a comma does not survive CommaText and back.
void TIdStringList::SetCommaText(std::string_view aText)
{
    FLines.clear();
    std::size_t start = 0;
    while (start <= aText.size()) {
        std::size_t comma = aText.find(',', start);
        std::string item = textutil::Trim(
            aText.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty())
            FLines.push_back(item);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

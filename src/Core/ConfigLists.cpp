/*
 * Fills the configuration's lists from INI sections and answers lookups in them. The readers share
 * one scheme: a file without the section leaves the list alone, otherwise the list is emptied and
 * each usable line is added once, the first of several duplicates winning. Reading several files
 * in turn therefore replaces a list as a whole and never merges two. TPattern splits the lines for
 * the language and name readers; the template and account readers take keys from the INI class
 * directly.
 */
#include "Core/ConfigLists.h"

#include "Core/Log.h"
#include "Core/MessageText.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>

namespace {

// A compiled PCRE2 pattern; Match finds it anywhere in the text, not only at its start, and returns
// the captured groups.
class TPattern
{
public:
    explicit TPattern(const char* aPattern)
    {
        // A pattern that does not compile leaves FCode null, and Match then finds nothing; error
        // and offset are not reported.
        int error = 0;
        PCRE2_SIZE offset = 0;
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(aPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset,
                              nullptr);
    }
    ~TPattern() { pcre2_code_free(FCode); }
    TPattern(const TPattern&) = delete;
    TPattern& operator=(const TPattern&) = delete;

    bool Match(std::string_view aText, std::vector<std::string>& aGroups) const
    {
        aGroups.clear();
        if (!FCode)
            return false;
        std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
            pcre2_match_data_create_from_pattern(FCode, nullptr), pcre2_match_data_free);
        // Invalid UTF-8 is not matched rather than read past.
        const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(aText.data()), aText.size(), 0, 0, data.get(), nullptr);
        // A negative result covers both no match and an error. Zero would mean too few offset
        // pairs, which match data created from the pattern itself rules out.
        if (rc <= 0)
            return false;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        // A group inside the count that took no part is added as empty text, so indexes in aGroups
        // stay equal to the group numbers. Groups after the last one that took part are missing
        // altogether, so callers check the size before they index.
        for (int i = 0; i < rc; ++i) {
            if (ovector[2 * i] == PCRE2_UNSET)
                aGroups.emplace_back();
            else
                aGroups.emplace_back(aText.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
        }
        return true;
    }

private:
    pcre2_code* FCode = nullptr;
};

} // namespace

int TRcTranslateLanguageList::IndexOfId(int aMorvekId) const
{
    // The list may hold null entries, so each is tested before use; of several entries with the
    // same number the first is found.
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i) && GetItem(i)->MorvekId() == aMorvekId)
            return i;
    return -1;
}

int TRcTranslateLanguageList::IndexOfName(std::string_view aName) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i) && GetItem(i)->Name() == aName)
            return i;
    return -1;
}

std::string TRcTranslateLanguageList::NameFromMorvekId(int aMorvekId) const
{
    // Without a message table the fixed texts come out empty; names from the list are still found.
    auto msg = [this](std::string_view aKey) { return FMessages ? FMessages->Get(aKey) : std::string(); };
    // These numbers are settled before the list is searched, so a listed language numbered 1 still
    // shows the message text and not its own name.
    switch (aMorvekId) {
    case -1:
        return msg("NoTranslation");
    case 1:
        return msg("ChineseSimp");
    case 9997:
        return msg("UnknownLanguages");
    default:
        break;
    }
    const int index = IndexOfId(aMorvekId);
    return index >= 0 ? GetItem(index)->Name() : msg("Nonsupport");
}

int TRcAccountInfoTemplateList::IndexOfDomain(std::string_view aDomain) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i) && textutil::SameText(GetItem(i)->Domain, aDomain))
            return i;
    return -1;
}

TRcAccountInfoTemplate* TRcAccountInfoTemplateList::FindDomain(std::string_view aDomain) const
{
    // The pointer belongs to the list's entry; null means that no preset has this domain.
    const int index = IndexOfDomain(aDomain);
    return index >= 0 ? GetItem(index) : nullptr;
}

namespace configlists {

bool ReadTranslateLanguages(const TIniFile& aIni, TRcTranslateLanguageList& aList)
{
    if (!aIni.SectionExists("TranslateLanguage"))
        return false;
    // Nothing anchors the end of the pattern, so "French=12 x" gives the name "French" and the
    // number 12. In "French=" the second group is empty but present, and the line is left to the
    // number conversion below.
    static const TPattern pattern("([^=]+)=([0-9]*)");
    aList.Clear();
    std::vector<std::string> groups;
    for (const std::string& line : aIni.ReadSectionValues("TranslateLanguage")) {
        if (!pattern.Match(line, groups) || groups.size() < 3)
            continue;
        int number = 0;
        if (!inifile::TryStrToInt(groups[2], number))
            continue;
        const std::string name = textutil::TrimSpace(groups[1]);
        // The duplicate test uses the trimmed name, the same form that is stored, so " French" and
        // "French" count as one.
        if (name.empty() || aList.IndexOfName(name) >= 0)
            continue;
        aList.Add(MakeRc<TRcTranslateLanguage>(name, number).Get());
    }
    return true;
}

bool ReadNames(const TIniFile& aIni, std::string_view aSection, std::vector<std::string>& aList)
{
    if (!aIni.SectionExists(aSection))
        return false;
    static const TPattern pattern("([^=]+)=.*");
    // Emptied even if no line turns out usable: a section that is present but blank gives an empty
    // list, not the former one.
    aList.clear();
    std::vector<std::string> groups;
    for (const std::string& line : aIni.ReadSectionValues(aSection)) {
        if (!pattern.Match(line, groups) || groups.size() < 2)
            continue;
        const std::string name = textutil::TrimSpace(groups[1]);
        // The search is linear and exact, which keeps the order of the file and treats names that
        // differ in case as two.
        if (!name.empty() && std::find(aList.begin(), aList.end(), name) == aList.end())
            aList.push_back(name);
    }
    return true;
}

bool ReadTemplates(const TIniFile& aIni, std::vector<std::string>& aList)
{
    if (!aIni.SectionExists("Template"))
        return false;
    aList.clear();
    std::vector<std::string> seen;
    for (const auto& [key, value] : aIni.ReadSectionPairs("Template")) {
        const std::string line = textutil::TrimSpace(key + "=" + value);
        // Repeats are judged by the id alone: after "1=A", a line "1=B" is logged and dropped,
        // while "2=A" is kept.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            TLog::O(lolError, std::string_view("模版ID值  " + line + "  重复"));
            continue;
        }
        seen.push_back(key);
        aList.push_back(line);
    }
    return true;
}

bool ReadAccountInfoTemplates(const TIniFile& aIni, TRcAccountInfoTemplateList& aList)
{
    if (!aIni.SectionExists("AccountInfoTemplate"))
        return false;
    aList.Clear();
    for (const std::string& rawKey : aIni.ReadSection("AccountInfoTemplate")) {
        // The lower-case domain is used for the stored preset, for the name of its section and in
        // the default host names, so a key "Example.COM" leads to
        // "AccountInfoTemplate.example.com".
        const std::string domain = textutil::Lower(textutil::TrimSpace(rawKey));
        if (domain.empty() || aList.IndexOfDomain(domain) >= 0)
            continue;
        const std::string section = "AccountInfoTemplate." + domain;
        // A domain that is listed but has no section of its own gets no preset, not even one made
        // of defaults.
        if (!aIni.SectionExists(section))
            continue;
        auto preset = MakeRc<TRcAccountInfoTemplate>();
        preset->Domain = domain;
        preset->Pop3 = aIni.ReadString(section, "Pop3", "pop3." + domain);
        preset->Pop3UseSsl = aIni.ReadBool(section, "Pop3UseSsl", false);
        // The default port depends on the SSL flag, which must therefore be read first: 995 with
        // SSL and 110 without, and for SMTP below 465 and 25. A port given in the file wins either
        // way.
        preset->Pop3Port = aIni.ReadInteger(section, "Pop3Port", preset->Pop3UseSsl ? 995 : 110);
        preset->Smtp = aIni.ReadString(section, "Smtp", "smtp." + domain);
        preset->SmtpUseSsl = aIni.ReadBool(section, "SmtpUseSsl", false);
        preset->SmtpPort = aIni.ReadInteger(section, "SmtpPort", preset->SmtpUseSsl ? 465 : 25);
        // Only "NameDomain", in whatever case, selects the full form; any other text falls back to
        // unmName.
        preset->UserNameMode =
            textutil::SameText(aIni.ReadString(section, "UserNameMode", "name"), "NameDomain")
                ? TRcAccountInfoTemplate::unmNameDomain
                : TRcAccountInfoTemplate::unmName;
        aList.Add(preset.Get());
    }
    return true;
}

} // namespace configlists

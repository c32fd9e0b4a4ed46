#pragma once

#include "Core/RcList.h"
#include "Core/RcObject.h"

#include <string>
#include <string_view>
#include <vector>

class TIniFile;
class TMessageTable;

// A language the translation service offers, with the service's number for it.
class TRcTranslateLanguage : public TRcObject
{
public:
    TRcTranslateLanguage(std::string aName, int aMorvekId) : FName(std::move(aName)), FMorvekId(aMorvekId) {}
    const std::string& Name() const { return FName; }
    int MorvekId() const { return FMorvekId; }
    std::string ToString() const override { return FName; }

protected:
    ~TRcTranslateLanguage() override = default;

private:
    std::string FName;
    int FMorvekId;
};

class TRcTranslateLanguageList : public TRcList<TRcTranslateLanguage>
{
public:
    // The message texts NameFromMorvekId falls back on; borrowed, may be nil.
    explicit TRcTranslateLanguageList(const TMessageTable* aMessages = nullptr) : FMessages(aMessages) {}
    void SetMessages(const TMessageTable* aMessages) { FMessages = aMessages; }

    int IndexOfId(int aMorvekId) const;
    // Exact comparison.
    int IndexOfName(std::string_view aName) const;
    // -1 "NoTranslation", 1 "ChineseSimp", 9997 "UnknownLanguages" (message texts), a listed
    // number its name, anything else the message text "Nonsupport".
    std::string NameFromMorvekId(int aMorvekId) const;

protected:
    ~TRcTranslateLanguageList() override = default;

private:
    const TMessageTable* FMessages;
};

// Mail-server preset of one mail domain.
class TRcAccountInfoTemplate : public TRcObject
{
public:
    enum TUserNameMode { unmName = 0, unmNameDomain = 1 };

    TRcAccountInfoTemplate() = default;
    std::string Domain;
    std::string Pop3;
    int Pop3Port = 110;
    bool Pop3UseSsl = false;
    std::string Smtp;
    int SmtpPort = 25;
    bool SmtpUseSsl = false;
    TUserNameMode UserNameMode = unmName;

protected:
    ~TRcAccountInfoTemplate() override = default;
};

class TRcAccountInfoTemplateList : public TRcList<TRcAccountInfoTemplate>
{
public:
    // The first preset whose domain equals aDomain without regard to case; -1 when none.
    int IndexOfDomain(std::string_view aDomain) const;
    TRcAccountInfoTemplate* FindDomain(std::string_view aDomain) const;

protected:
    ~TRcAccountInfoTemplateList() override = default;
};

// Readers of the list sections. Each returns false and leaves its list alone when the file has no
// such section; otherwise the list is cleared first and filled from the section's lines. Lines that
// do not fit the section's grammar are skipped.
namespace configlists {

// "name=number" lines, matched with ([^=]+)=([0-9]*); the number must convert; names once.
bool ReadTranslateLanguages(const TIniFile& aIni, TRcTranslateLanguageList& aList);
// "name=anything" lines, matched with ([^=]+)=.*; trimmed names, each once.
bool ReadNames(const TIniFile& aIni, std::string_view aSection, std::vector<std::string>& aList);
// "id=name" lines kept whole; a repeated id is dropped and logged at error level.
bool ReadTemplates(const TIniFile& aIni, std::vector<std::string>& aList);
// Keys of [AccountInfoTemplate] are domains; each preset is read from [AccountInfoTemplate.<domain>].
bool ReadAccountInfoTemplates(const TIniFile& aIni, TRcAccountInfoTemplateList& aList);

} // namespace configlists

#pragma once

#include "Business/Data/NameList.h"
#include "Business/Server/Morvek/MorvekService.h"
#include "Platform/DateTime.h"

#include <functional>
#include <string>

// An account's server settings as the platform stores them.
struct TMorvekMailServerInfo
{
    std::string EmailAddress;
    std::string SmtpHost;
    std::string SmtpUserName; // the account's name
    std::string SmtpPassword; // plain; sent only in the "2" + DES-hex form
    int SmtpPort = 25;
    bool SmtpUseSsl = false;
    std::string Pop3Host;
    int Pop3Port = 110;
    bool Pop3UseSsl = false;
};

// The client's requests to the maker's web platform. The server driver forwards its platform calls
// here; the configuration manager forwards its registration-time query. Each call is one synchronous
// post on the calling thread with its own HTTP transfer, bounded by the settings' time-outs.
class TMorvekPlatform
{
public:
    explicit TMorvekPlatform(TMorvekSettings aSettings) : FClient(std::move(aSettings)) {}

    TMorvekServiceClient& Client() { return FClient; }

    // setClientLoginInfo: reports the client id and the account addresses. Every error and the
    // reply are ignored.
    void SaveAppMessageToKORV(const std::string& aEmailList) noexcept;

    // saveUserMailInfo: true when the platform stored the settings; else false with aErrorText set.
    bool SaveMailInfoToKORV(const TMorvekMailServerInfo& aAccount, std::string& aErrorText);

    // setMailReceiveState: true, or raises EMorvekError with the text to show.
    bool SaveReceiveMailTypeToKORV(const std::string& aEmail, const std::string& aType);

    // setUserExtraInfo: true, or raises EMorvekError with the text to show.
    bool SaveNameListMailFilterToKORV(const std::string& aEmail, const std::string& aBlackList,
                                      const std::string& aKeywords, const std::string& aWhiteList);

    // getUserExtraInfo: the lists as the platform keeps them; empty on any failure.
    std::string GetNameListMailFilterToKORV(const std::string& aEmail);

    // reTranslation: whether the platform took the request; aInfoText is the message text of the
    // reply's "info" key, or "info" itself. Raises EMorvekError on a transport failure or a reply that
    // is no JSON object.
    bool ReTranslation(const std::string& aAccountEmail, const std::string& aMailUid, std::string& aInfoText,
                       const std::string& aReason);

    // getUserRegistrTime: the registration time of an address. On failure aErrorText is set and the
    // time of the call is returned. A time text that does not convert raises EQuendleError.
    TDateTime GetUserRegistrTime(const std::string& aEmail, const std::string& aPassword,
                                 std::string& aErrorText);

    // Reads the time forms the platform sends: "yyyy-MM-dd", optionally followed by " hh:mm:ss" and
    // ".zzz". Raises EQuendleError for anything else.
    static TDateTime ParseRegistrTime(const std::string& aText);

    static constexpr const char* ActionSetClientLoginInfo = "mailOprAction!setClientLoginInfo.action?";
    static constexpr const char* ActionSaveUserMailInfo = "mailOprAction!saveUserMailInfo.action?";
    static constexpr const char* ActionSetMailReceiveState = "mailOprAction!setMailReceiveState.action?";
    static constexpr const char* ActionSetUserExtraInfo = "mailOprAction!setUserExtraInfo.action";
    static constexpr const char* ActionGetUserExtraInfo = "mailOprAction!getUserExtraInfo.action";
    static constexpr const char* ActionReTranslation = "mailOprAction!reTranslation.action ";
    static constexpr const char* ActionGetUserRegistrTime = "mailOprAction!getUserRegistrTime.action";

private:
    TMorvekServiceClient FClient;
};

// The name lists' platform calls through a platform made from aSettings at each call, and their
// address-list reader.
TNameListPlatformHooks MorvekNameListPlatformHooks(std::function<TMorvekSettings()> aSettings);
// The same with the configuration manager's settings, installed into the name-list manager; a call
// without the manager raises. Called once at start-up.
void InstallMorvekNameListPlatform();

/*
 * Sends requests to the web platform as named form fields and turns the answers into a flag, a
 * text or a time. A method posts through FClient, then reads the success flag and the info text of
 * the parsed TMorvekReply; SaveAppMessageToKORV stops after the post. The methods differ in how a
 * failure reaches the caller: swallowed, returned with an error text, or raised. Passwords are
 * enciphered before the post. The hook functions at the end let the name-list manager reach these
 * calls without knowing the client.
 */
#include "Business/Server/Morvek/MorvekPlatform.h"

#include "Business/Server/Morvek/MorvekConfig.h"
#include "Core/ConfigManager.h"
#include "Core/Des.h"
#include "Core/Log.h"
#include "ThirdPatch/EMailAddress.h"

#include <fmt/format.h>

#include <regex>

namespace {

// Raised in place of a transport error's own text, which goes to the log: the first for the
// receive state, the second for the filter lists, the third for a retranslation.
constexpr const char* NetworkDownText = "服务器网络不通，请稍后再试";
constexpr const char* SaveFailedText = "Brisvale服务器连接失败，请稍后重新保存";
constexpr const char* RetryLaterText = "Brisvale服务器连接失败，请稍后重试";

std::string Flag(bool aValue)
{
    return aValue ? "1" : "0";
}

} // namespace

void TMorvekPlatform::SaveAppMessageToKORV(const std::string& aEmailList) noexcept
{
    // The function is noexcept, so an exception that got out would end the program; the second
    // handler takes whatever does not derive from std::exception.
    try {
        (void)FClient.PostRaw(ActionSetClientLoginInfo, {
                                                            {"clientID", FClient.Settings().ClientId},
                                                            {"emailList", aEmailList},
                                                            {"type", "1"},
                                                        });
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "setClientLoginInfo: {}", e.what());
    } catch (...) {
        TLog::O(lolWorn, "setClientLoginInfo failed");
    }
}

// Post and parse have separate try blocks, so a transport error shows its own reason while an
// unreadable body shows the general server text. A refusal by the platform shows the text of its
// reply.
bool TMorvekPlatform::SaveMailInfoToKORV(const TMorvekMailServerInfo& aAccount, std::string& aErrorText)
{
    aErrorText.clear();
    // Raises before anything is sent when the password cannot be enciphered.
    const std::string password = DesEncryptPassword(aAccount.SmtpPassword, FClient.Settings().DesKey);
    std::string body;
    try {
        body = FClient.PostRaw(ActionSaveUserMailInfo, {
                                                           {"smtp_host", aAccount.SmtpHost},
                                                           {"smtp_username", aAccount.SmtpUserName},
                                                           {"smtp_password", password},
                                                           {"smtp_auth", "1"},
                                                           {"smtp_useremail", aAccount.EmailAddress},
                                                           {"smtp_port", std::to_string(aAccount.SmtpPort)},
                                                           {"smtp_use_ssl", Flag(aAccount.SmtpUseSsl)},
                                                           {"pop3_host", aAccount.Pop3Host},
                                                           {"pop3_port", std::to_string(aAccount.Pop3Port)},
                                                           {"pop3_use_ssl", Flag(aAccount.Pop3UseSsl)},
                                                           {"server_verify", "1"},
                                                       });
    } catch (const std::exception& e) {
        aErrorText = FClient.MessageText("KORVServerError") + "," + FClient.MessageText("MsgTitleError") +
                     "：" + e.what();
        return false;
    }
    try {
        const TMorvekReply reply = TMorvekReply::Parse(body);
        if (reply.Succeeded())
            return true;
        // The plain and the enciphered password both go to the mask, since either could appear in
        // a text the server sends back.
        aErrorText =
            FClient.MessageOrKey(MorvekMaskPassword(reply.InfoText(), aAccount.SmtpPassword, password));
        return false;
    } catch (const EMorvekReplyFormatError&) {
        aErrorText = FClient.MessageText("KORVServerError");
        if (aErrorText.empty())
            aErrorText = EMorvekReplyFormatError::MorvekReplyFormatText;
        return false;
    }
}

bool TMorvekPlatform::SaveReceiveMailTypeToKORV(const std::string& aEmail, const std::string& aType)
{
    std::string body;
    try {
        body = FClient.PostRaw(ActionSetMailReceiveState, {{"email_user", aEmail}, {"isReceive", aType}});
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "setMailReceiveState: {}", e.what());
        throw EMorvekError(NetworkDownText);
    }
    // Parsing stands outside the try: a body that is no valid reply leaves as the parser's own
    // exception and is not reported as a network fault.
    const TMorvekReply reply = TMorvekReply::Parse(body);
    if (reply.Succeeded())
        return true;
    throw EMorvekError(FClient.MessageOrKey(reply.InfoText()));
}

bool TMorvekPlatform::SaveNameListMailFilterToKORV(const std::string& aEmail, const std::string& aBlackList,
                                                   const std::string& aKeywords,
                                                   const std::string& aWhiteList)
{
    std::string body;
    try {
        body = FClient.PostRaw(ActionSetUserExtraInfo, {
                                                           {"email_user", aEmail, true},
                                                           {"whitelist", aWhiteList, true},
                                                           {"blacklist", aBlackList, true},
                                                           {"keywords", aKeywords, true},
                                                       });
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "setUserExtraInfo: {}", e.what());
        throw EMorvekError(SaveFailedText);
    }
    const TMorvekReply reply = TMorvekReply::Parse(body);
    if (reply.Succeeded())
        return true;
    throw EMorvekError(reply.InfoText());
}

// Network errors, unreadable replies and refusals all give the same empty string as a filter that
// holds nothing, so an empty result does not prove that the platform has no lists.
std::string TMorvekPlatform::GetNameListMailFilterToKORV(const std::string& aEmail)
{
    try {
        const TMorvekReply reply = FClient.Post(ActionGetUserExtraInfo, {{"email_user", aEmail, true}});
        return reply.Succeeded() ? reply.InfoText() : std::string();
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "getUserExtraInfo: {}", e.what());
        return {};
    }
}

bool TMorvekPlatform::ReTranslation(const std::string& aAccountEmail, const std::string& aMailUid,
                                    std::string& aInfoText, const std::string& aReason)
{
    aInfoText.clear();
    std::string body;
    try {
        body = FClient.PostRaw(ActionReTranslation, {
                                                        {"mail_uid", aMailUid, true},
                                                        {"user_email", aAccountEmail, true},
                                                        {"retranslate_reason", aReason, true},
                                                    });
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "reTranslation: {}", e.what());
        throw EMorvekError(RetryLaterText);
    }
    const TMorvekReply reply = TMorvekReply::Parse(body);
    // Set for a refusal as well as for success, so the caller has the reply's text either way;
    // when the post or the parse raises, it stays empty from the clear above.
    aInfoText = FClient.MessageOrKey(reply.InfoText());
    return reply.Succeeded();
}

TDateTime TMorvekPlatform::GetUserRegistrTime(const std::string& aEmail, const std::string& aPassword,
                                              std::string& aErrorText)
{
    // Taken before the post, so the fallback is the moment of the call and not the moment a
    // time-out ran out.
    const TDateTime now = NowLocal();
    aErrorText.clear();
    const std::string password = DesEncryptPassword(aPassword, FClient.Settings().DesKey);
    std::string body;
    try {
        body =
            FClient.PostRaw(ActionGetUserRegistrTime, {{"user_email", aEmail}, {"user_password", password}});
    } catch (const std::exception& e) {
        aErrorText = e.what();
        return now;
    }
    // Held outside the try because a refusal is handled after it, where the info text is still
    // needed.
    std::optional<TMorvekReply> reply;
    try {
        reply.emplace(TMorvekReply::Parse(body));
        if (reply->Succeeded())
            return ParseRegistrTime(reply->InfoText());
    } catch (const EMorvekReplyFormatError&) {
        aErrorText = FClient.MessageText("KORVServerError");
        if (aErrorText.empty())
            aErrorText = EMorvekReplyFormatError::MorvekReplyFormatText;
        return now;
    }
    aErrorText = FClient.MessageOrKey(MorvekMaskPassword(reply->InfoText(), aPassword, password));
    return now;
}

TDateTime TMorvekPlatform::ParseRegistrTime(const std::string& aText)
{
    // Built once, at the first call. The pattern checks the number of digits and not their range:
    // a month of 13 matches and goes on to EncodeDateTime. Seconds need hours and minutes before
    // them, and a fraction needs seconds.
    static const std::regex pattern(
        R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?\s*$)");
    std::smatch match;
    if (!std::regex_match(aText, match, pattern))
        throw EQuendleError(fmt::format("\"{}\" is not a valid date and time", aText));
    auto number = [&](std::size_t aGroup) {
        // A group left out counts as 0, so "2024-05-01" becomes midnight of that day. No group is
        // longer than four digits, so stoi cannot overflow.
        return match[aGroup].matched ? std::stoi(match[aGroup].str()) : 0;
    };
    TDateTimeParts parts;
    parts.Year = number(1);
    parts.Month = number(2);
    parts.Day = number(3);
    parts.Hour = number(4);
    parts.Minute = number(5);
    parts.Second = number(6);
    if (match[7].matched) {
        std::string millis = match[7].str();
        // The fraction is padded on the right, like digits after a decimal point: "5" becomes
        // "500" and so 500 milliseconds, "25" becomes 250.
        millis.resize(3, '0');
        parts.Millisecond = std::stoi(millis);
    }
    return EncodeDateTime(parts);
}

TNameListPlatformHooks MorvekNameListPlatformHooks(std::function<TMorvekSettings()> aSettings)
{
    TNameListPlatformHooks hooks;
    // Settings and platform are made anew on every call, so changed settings count from the next
    // call on. What aSettings raises reaches the caller even from GetLists, because it runs before
    // the platform method and its handler.
    hooks.SaveLists = [aSettings](const std::string& aEmail, const TNameListPlatformTexts& aTexts) {
        TMorvekPlatform(aSettings())
            .SaveNameListMailFilterToKORV(aEmail, aTexts.Black, aTexts.Keywords, aTexts.White);
    };
    hooks.GetLists = [aSettings](const std::string& aEmail) {
        return TMorvekPlatform(aSettings()).GetNameListMailFilterToKORV(aEmail);
    };
    hooks.ReadAddressList = [](const std::string& aText) {
        TIdEMailAddressList list;
        list.SetEMailAddresses(aText);
        std::vector<TNameListAddress> addresses;
        for (std::size_t i = 0; i < list.Count(); ++i)
            addresses.push_back({list[i].Name(), list[i].Address()});
        return addresses;
    };
    return hooks;
}

void InstallMorvekNameListPlatform()
{
    // The lambda asks for the manager when a hook runs, not at installation, so the hooks can be
    // installed before the manager exists.
    TNameListManager::SetPlatformHooks(MorvekNameListPlatformHooks([] {
        TConfigManager* config = TConfigManager::ConfigManager();
        if (!config)
            throw EQuendleError("配置管理器还没有创建");
        return MorvekSettingsFromConfig(*config);
    }));
}

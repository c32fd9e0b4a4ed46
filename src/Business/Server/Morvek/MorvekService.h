#pragma once

#include "Core/Des.h"
#include "Platform/Exceptions.h"
#include "Platform/HttpClient.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every request to the maker's translation service and platform needs. The configuration
// manager fills it; tests fill it by hand.
struct TMorvekSettings
{
    // Base address of the actions, "http(s)://host:port/KORV/"; a missing final "/" is added.
    std::string ServiceUrl;
    // The file server of the uploads; an address without a scheme is taken as http.
    std::string FileServerUrl;
    // Key of the "2" + DES-hex password form; must equal the platform's.
    std::string DesKey = std::string(DefaultDesPlatformKey);
    // This installation's client id.
    std::string ClientId;
    long ConnectTimeoutMs = 15'000;
    // Once connected, a request is abandoned when no byte moves for this long.
    long StallTimeoutMs = 120'000;
    // The largest JSON reply accepted.
    std::int64_t MaxReplyBytes = 16 * 1024 * 1024;
    // The largest mail file accepted by a download.
    std::int64_t MaxMailBytes = 256 * 1024 * 1024;
    // The message-text table: the text of a key, empty when the key is unknown.
    std::function<std::string(std::string_view)> MessageText;
};

// A refusal or failure the service stated, with the text to show.
class EMorvekError : public EQuendleError
{
public:
    using EQuendleError::EQuendleError;
};

// The reply was no JSON object, or lacked what the action needs.
class EMorvekReplyFormatError : public EMorvekError
{
public:
    EMorvekReplyFormatError() : EMorvekError(MorvekReplyFormatText) {}
    explicit EMorvekReplyFormatError(const std::string& aDetail)
        : EMorvekError(std::string(MorvekReplyFormatText)), FDetail(aDetail)
    {
    }
    // What exactly was wrong, for the log.
    const std::string& Detail() const { return FDetail; }

    static constexpr const char* MorvekReplyFormatText = "服务器返回内容格式错误";

private:
    std::string FDetail;
};

// One form field of an action. Encoded values are percent-encoded as URL query values and sent
// with the transfer encoding "7bit"; plain ones go as they are.
struct TMorvekField
{
    std::string Name;
    std::string Value;
    bool Encoded = false;
};

// Percent-encoding of a URL query value: every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string MorvekPercentEncode(std::string_view aValue);

// A JSON object reply. "result" comes as a string, a number or a Boolean depending on the service
// version; the readers below take all three.
class TMorvekReply
{
public:
    // The body made valid UTF-8 and parsed; raises EMorvekReplyFormatError unless it is a JSON object.
    static TMorvekReply Parse(std::string_view aBody);

    const nlohmann::json& Json() const { return FJson; }

    // The result read as success or refusal: false, 0, "0", "false" and "" refuse, every other value
    // succeeds. A missing or null result, or an array or object, raises EMorvekReplyFormatError.
    bool Succeeded() const;
    bool Refused() const { return !Succeeded(); }
    // The result as an integer: true 1, false 0, numbers (whole), numeric texts. Nothing otherwise.
    // A missing result raises EMorvekReplyFormatError.
    std::optional<long long> ResultInteger() const;

    // "info" as text: a string as it is, a number or Boolean in its JSON form, null or absent empty;
    // an array or object as its JSON text.
    std::string InfoText() const;
    // "info" as an array; raises EMorvekReplyFormatError for anything else.
    const nlohmann::json& InfoArray() const;

private:
    explicit TMorvekReply(nlohmann::json aJson) : FJson(std::move(aJson)) {}
    const nlohmann::json& Result() const;

    nlohmann::json FJson;
};

// Text of a JSON member read leniently: strings as they are, numbers and Booleans in their JSON form,
// null and absent as empty.
std::string MorvekJsonText(const nlohmann::json& aObject, const char* aKey);
// Integer of a JSON member: numbers (whole), numeric texts, Booleans; absent, null or "" gives
// aDefault; anything else raises EMorvekReplyFormatError.
long long MorvekJsonInteger(const nlohmann::json& aObject, const char* aKey, long long aDefault = 0);

// aText with the password masked as it stands and in the enciphered form the service gets it in
// (aEnciphered, with and without its leading "2"): for texts that quote the service's answer.
std::string MorvekMaskPassword(std::string aText, const std::string& aPassword,
                               const std::string& aEnciphered);

// Bytes done and the total (-1 when unknown) while a request or download runs.
using TMorvekProgress = std::function<void(std::int64_t aDone, std::int64_t aTotal)>;

// Posts the actions of the translation service and platform and fetches mail files. Every request
// uses its own HTTP transfer, so one client may serve several threads; Cancel() from any thread
// ends the request in progress and every later one with THttpErrorKind::Cancelled.
//
// Transport failures (connection, time-out, cancel, a status other than 2xx, an oversized or cut
// reply) raise EHttpError. Request bodies and passwords are never logged.
class TMorvekServiceClient
{
public:
    explicit TMorvekServiceClient(TMorvekSettings aSettings);

    const TMorvekSettings& Settings() const { return FSettings; }
    // ServiceUrl + aActionPath; aActionPath is taken as it stands, a trailing space
    // included (sent percent-encoded).
    std::string ActionUrl(std::string_view aActionPath) const;

    // Posts the fields as multipart form data to a whole address and answers the raw body of a 2xx
    // answer.
    std::string PostUrl(const std::string& aUrl, const std::vector<TMorvekField>& aFields) const;
    // PostUrl to ActionUrl(aActionPath).
    std::string PostRaw(std::string_view aActionPath, const std::vector<TMorvekField>& aFields) const;
    // PostRaw, then TMorvekReply::Parse.
    TMorvekReply Post(std::string_view aActionPath, const std::vector<TMorvekField>& aFields) const;

    // GETs a mail file (http or https only, redirects too) into aTarget, replacing it only when
    // complete. Raises EHttpError for every failure, an empty file (THttpErrorKind::Transfer) and a
    // file over MaxMailBytes (TooLarge) included; aTarget then stays as it was.
    void Download(const std::string& aUrl, const std::filesystem::path& aTarget,
                  const TMorvekProgress& aProgress = {}) const;

    // The message text of a key, or the key itself when the table has no text for it.
    std::string MessageOrKey(std::string_view aKey) const;
    // The message text of a key, empty when unknown.
    std::string MessageText(std::string_view aKey) const;

    void SetProgress(TMorvekProgress aProgress) { FProgress = std::move(aProgress); }
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }

private:
    TMorvekSettings FSettings;
    TMorvekProgress FProgress;
    std::atomic<bool> FCancelled{false};
};

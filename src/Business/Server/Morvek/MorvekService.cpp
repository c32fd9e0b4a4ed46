/*
 * Talks to the translation service over HTTP and reads its JSON answers leniently. A post goes
 * from Post through PostRaw and PostUrl, and the body it brings back is parsed into a reply object
 * whose readers accept the result as a Boolean, a number or a text. Download takes a separate path
 * that writes to a file beside the target and renames it at the end. Both paths share the
 * settings, the progress callback and a cancel flag that is set but never cleared here, so a
 * cancelled client stays cancelled and new work needs a new one. Transport trouble surfaces as
 * EHttpError, an unusable answer as EMorvekReplyFormatError.
 */
#include "Business/Server/Morvek/MorvekService.h"

#include "Core/Log.h"
#include "Platform/TextUtil.h"
#include "Platform/Utf.h"
#include "ThirdPatch/MailText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace {

// Accepts a text only if the whole of it, apart from outer spaces, is one integer: " +42 " gives
// 42, while "12a", "3.0", an empty text and a number too large for long long give nothing.
std::optional<long long> ParseInteger(std::string_view aText)
{
    const std::string text = textutil::TrimSpace(aText);
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over by hand.
    if (!text.empty() && *first == '+')
        ++first;
    auto [end, error] = std::from_chars(first, last, value);
    // Digits followed by something else parse without an error; comparing end with last is what
    // turns "12a" down.
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return value;
}

std::optional<long long> JsonInteger(const nlohmann::json& aValue)
{
    if (aValue.is_boolean())
        return aValue.get<bool>() ? 1 : 0;
    if (aValue.is_number_integer())
        return aValue.get<long long>();
    if (aValue.is_number_unsigned()) {
        const auto value = aValue.get<unsigned long long>();
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(value);
    }
    // A fraction is refused, not rounded: 3.0 gives 3, 3.5 gives nothing.
    if (aValue.is_number_float()) {
        const double value = aValue.get<double>();
        if (value != static_cast<double>(static_cast<long long>(value)))
            return std::nullopt;
        return static_cast<long long>(value);
    }
    if (aValue.is_string())
        return ParseInteger(aValue.get<std::string>());
    return std::nullopt;
}

} // namespace

std::string MorvekPercentEncode(std::string_view aValue)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(aValue.size());
    for (char c : aValue) {
        // char may be signed, and std::isalnum is undefined for negative values, so bytes from
        // 0x80 up need the unsigned form. The shift below relies on it too.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            result.push_back(c);
        } else {
            result.push_back('%');
            // High half first, then low: a space, 0x20, becomes %20, and a two-byte UTF-8
            // character such as C3 A9 becomes %C3%A9.
            result.push_back(hex[byte >> 4]);
            result.push_back(hex[byte & 0x0F]);
        }
    }
    return result;
}

// ---- TMorvekReply ----

TMorvekReply TMorvekReply::Parse(std::string_view aBody)
{
    const std::string text = textutil::TrimSpace(MakeValidUtf8(aBody));
    // The false turns parser exceptions off; bad text comes back as a discarded value, which the
    // next check turns into this class's own error.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        throw EMorvekReplyFormatError("the answer is no JSON");
    if (!json.is_object())
        throw EMorvekReplyFormatError("the answer is no JSON object");
    return TMorvekReply(std::move(json));
}

// Gives a reference into FJson, valid only as long as the reply. It lets through just Booleans,
// numbers and texts, and Succeeded depends on that.
const nlohmann::json& TMorvekReply::Result() const
{
    const auto found = FJson.find("result");
    if (found == FJson.end() || found->is_null())
        throw EMorvekReplyFormatError("the answer has no result");
    if (found->is_array() || found->is_object())
        throw EMorvekReplyFormatError("the result is no value");
    return *found;
}

bool TMorvekReply::Succeeded() const
{
    const nlohmann::json& result = Result();
    if (result.is_boolean())
        return result.get<bool>();
    if (result.is_number())
        return result.get<double>() != 0.0;
    // Result() has ruled out null, arrays and objects, and the two branches above took Booleans
    // and numbers, so this is a string and get cannot fail on the type.
    const std::string text = textutil::Lower(textutil::TrimSpace(result.get<std::string>()));
    // Case and outer spaces do not matter, so " FALSE " refuses. Other texts count as success,
    // "no" and "0.0" among them.
    return !(text.empty() || text == "0" || text == "false");
}

std::optional<long long> TMorvekReply::ResultInteger() const
{
    // A text that is no integer gives nothing here, although Succeeded reads the same result as
    // success.
    return JsonInteger(Result());
}

std::string TMorvekReply::InfoText() const
{
    return MorvekJsonText(FJson, "info");
}

// The array stays inside the reply, so keep the reply in a variable while reading it; a temporary
// would leave the reference dangling.
const nlohmann::json& TMorvekReply::InfoArray() const
{
    const auto found = FJson.find("info");
    if (found == FJson.end() || !found->is_array())
        throw EMorvekReplyFormatError("the info is no list");
    return *found;
}

std::string MorvekJsonText(const nlohmann::json& aObject, const char* aKey)
{
    if (!aObject.is_object())
        return {};
    const auto found = aObject.find(aKey);
    if (found == aObject.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    // The parsed text was made valid UTF-8 first, so dumping cannot throw.
    return found->dump();
}

long long MorvekJsonInteger(const nlohmann::json& aObject, const char* aKey, long long aDefault)
{
    if (!aObject.is_object())
        return aDefault;
    const auto found = aObject.find(aKey);
    // Texts of nothing but spaces count as absent too. With a default of 7, a null or " " gives 7,
    // "12" gives 12, and "x" or 2.5 raises.
    if (found == aObject.end() || found->is_null() ||
        (found->is_string() && textutil::TrimSpace(found->get<std::string>()).empty()))
        return aDefault;
    const std::optional<long long> value = JsonInteger(*found);
    if (!value)
        throw EMorvekReplyFormatError(fmt::format("\"{}\" is no integer", aKey));
    return *value;
}

std::string MorvekMaskPassword(std::string aText, const std::string& aPassword,
                               const std::string& aEnciphered)
{
    // Without a password nothing is masked, even if aEnciphered is given.
    if (aPassword.empty())
        return aText;
    return mailtext::MaskSecrets(std::move(aText),
                                 {aPassword, aEnciphered, aEnciphered.empty() ? "" : aEnciphered.substr(1)});
}

// ---- TMorvekServiceClient ----

TMorvekServiceClient::TMorvekServiceClient(TMorvekSettings aSettings) : FSettings(std::move(aSettings))
{
    // ActionUrl joins base and action by plain concatenation and needs this slash. An empty
    // address is left empty.
    if (!FSettings.ServiceUrl.empty() && FSettings.ServiceUrl.back() != '/')
        FSettings.ServiceUrl.push_back('/');
}

std::string TMorvekServiceClient::ActionUrl(std::string_view aActionPath) const
{
    // libcurl refuses spaces in a path; the one action whose name ends with a space gets it
    // percent-encoded, so the service still sees the name it knows.
    std::string path;
    // Only spaces are replaced. Slashes, question marks and percent signs pass through, so a path
    // that is already encoded is not encoded twice.
    for (char c : aActionPath) {
        if (c == ' ')
            path += "%20";
        else
            path.push_back(c);
    }
    return FSettings.ServiceUrl + path;
}

std::string TMorvekServiceClient::MessageText(std::string_view aKey) const
{
    // Calling an empty std::function would throw std::bad_function_call, so a missing table is
    // treated like an unknown key.
    if (!FSettings.MessageText || aKey.empty())
        return {};
    return FSettings.MessageText(aKey);
}

std::string TMorvekServiceClient::MessageOrKey(std::string_view aKey) const
{
    std::string text = MessageText(aKey);
    return text.empty() ? std::string(aKey) : text;
}

std::string TMorvekServiceClient::PostRaw(std::string_view aActionPath,
                                          const std::vector<TMorvekField>& aFields) const
{
    return PostUrl(ActionUrl(aActionPath), aFields);
}

std::string TMorvekServiceClient::PostUrl(const std::string& aUrl,
                                          const std::vector<TMorvekField>& aFields) const
{
    // The action name, for the log: never the query or the fields.
    const std::string action = aUrl.substr(std::min(aUrl.size(), aUrl.rfind('/') + 1));
    const std::string actionName = action.substr(0, action.find('?'));
    // Only http and https; raises BadUrl for anything else before a byte is sent.
    (void)ParseHttpUrl(aUrl);
    // A cancel that came before the request is caught here, so nothing is sent; one that comes
    // later is noticed by the progress callback below.
    if (FCancelled.load())
        throw EHttpError(THttpErrorKind::Cancelled, "The transfer was cancelled");

    THttpOptions options;
    options.ConnectTimeoutMs = FSettings.ConnectTimeoutMs;
    options.StallTimeoutMs = FSettings.StallTimeoutMs;
    // A server that accepts the connection and then says nothing must not hold the caller.
    options.StallFromStart = true;
    options.MaxRedirects = 0;
    options.MaxBodyBytes = FSettings.MaxReplyBytes;
    // No "Expect: 100-continue" round: some servers never answer it.
    options.Headers = {"Expect:"};
    // Returning false ends the transfer. This is how Cancel(), called from another thread, reaches
    // a request in progress.
    options.Progress = [this](const THttpProgressInfo& aInfo) {
        if (FCancelled.load())
            return false;
        if (FProgress) {
            try {
                // An exception from the callback ends the transfer but is itself lost; the caller
                // sees only the error of the stopped request.
                FProgress(aInfo.Sent, aInfo.ExpectedSend);
            } catch (...) {
                return false;
            }
        }
        return true;
    };
    std::vector<THttpFormField> fields;
    fields.reserve(aFields.size());
    for (const TMorvekField& field : aFields) {
        THttpFormField& part = fields.emplace_back();
        part.Name = field.Name;
        if (field.Encoded) {
            part.Value = MorvekPercentEncode(field.Value);
            part.Encoder = "7bit";
        } else {
            part.Value = field.Value;
        }
    }

    TLog::O(lolDebug, "Morvek POST {}", actionName);
    THttpResponse response = THttpClient(std::move(options)).PostForm(aUrl, fields);
    // A negative length means none was announced, and nothing is compared. With 1000 bytes
    // announced and 400 received the reply is reported as truncated. This runs before the status
    // check, so a cut error page is Truncated as well, with its status attached.
    if (response.ContentLength >= 0 &&
        response.ContentLength != static_cast<std::int64_t>(response.Body.size()))
        throw EHttpError(
            THttpErrorKind::Truncated,
            fmt::format("Received {} of {} announced bytes", response.Body.size(), response.ContentLength),
            response.Status);
    if (!response.IsSuccess())
        throw EHttpError(THttpErrorKind::Status,
                         fmt::format("The server answered with status {}", response.Status), response.Status);
    TLog::O(lolDebug, "Morvek POST {} answered {} bytes", actionName, response.Body.size());
    // A member of a local object is not moved on return by itself; without std::move the body
    // would be copied.
    return std::move(response.Body);
}

TMorvekReply TMorvekServiceClient::Post(std::string_view aActionPath,
                                        const std::vector<TMorvekField>& aFields) const
{
    // Stands outside the try because transport errors are not format errors: they pass to the
    // caller without the warning below.
    const std::string body = PostRaw(aActionPath, aFields);
    try {
        return TMorvekReply::Parse(body);
    } catch (const EMorvekReplyFormatError& e) {
        TLog::O(lolWorn, "Morvek {}: {}", std::string(aActionPath), e.Detail());
        throw;
    }
}

void TMorvekServiceClient::Download(const std::string& aUrl, const std::filesystem::path& aTarget,
                                    const TMorvekProgress& aProgress) const
{
    THttpOptions options;
    options.ConnectTimeoutMs = FSettings.ConnectTimeoutMs;
    options.StallTimeoutMs = FSettings.StallTimeoutMs;
    options.MaxBodyBytes = FSettings.MaxMailBytes;
    options.Progress = [this, &aProgress](const THttpProgressInfo& aInfo) {
        if (FCancelled.load())
            return false;
        // A callback given for this download takes precedence; the client-wide one is used only
        // when none was given.
        const TMorvekProgress& progress = aProgress ? aProgress : FProgress;
        if (progress)
            progress(aInfo.Received, aInfo.ExpectedReceive);
        return true;
    };
    if (FCancelled.load())
        throw EHttpError(THttpErrorKind::Cancelled, "The transfer was cancelled");
    THttpClient client(std::move(options));
    TLog::O(lolDebug, "Morvek GET {}", aUrl);
    // The file is checked before it replaces the target: download beside it first.
    std::filesystem::path staging = aTarget;
    // += extends the file name itself, so "a.eml" becomes "a.eml.download" in the same folder and
    // the later rename needs no copying between volumes. Two downloads to one target would share
    // this name and must not run at the same time.
    staging += ".download";
    try {
        const THttpResponse response = client.GetToFile(aUrl, staging);
        // Checked before the rename, so an empty answer cannot replace a file already at the
        // target.
        if (response.Received <= 0)
            throw EHttpError(THttpErrorKind::Transfer, fmt::format("The mail file at {} is empty", aUrl),
                             response.Status);
        std::error_code error;
        // The error_code form does not throw on failure, which lets it be reported as EHttpError
        // like the other failures.
        std::filesystem::rename(staging, aTarget, error);
        if (error)
            throw EHttpError(THttpErrorKind::File, fmt::format("Cannot move the mail file to {}: {}",
                                                               aTarget.string(), error.message()));
    } catch (...) {
        std::error_code ignored;
        // Failure to remove the partial file, or its absence, is ignored so that it cannot hide
        // the original error, which is thrown on unchanged.
        std::filesystem::remove(staging, ignored);
        throw;
    }
}

#include "Business/Server/Morvek/MorvekService.h"

#include "Core/Log.h"
#include "Platform/Utf.h"
#include "ThirdPatch/MailText.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct TCurlDeleter
{
    void operator()(CURL* aHandle) const { curl_easy_cleanup(aHandle); }
};
struct TMimeDeleter
{
    void operator()(curl_mime* aMime) const { curl_mime_free(aMime); }
};

std::string Trimmed(std::string_view aText)
{
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!aText.empty() && space(static_cast<unsigned char>(aText.front())))
        aText.remove_prefix(1);
    while (!aText.empty() && space(static_cast<unsigned char>(aText.back())))
        aText.remove_suffix(1);
    return std::string(aText);
}

std::string Lower(std::string aText)
{
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return aText;
}

std::optional<long long> ParseInteger(std::string_view aText)
{
    const std::string text = Trimmed(aText);
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!text.empty() && *first == '+')
        ++first;
    auto [end, error] = std::from_chars(first, last, value);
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

// State of one form post shared with libcurl's callbacks, which never throw into it.
struct TPost
{
    CURL* Curl = nullptr;
    const TMorvekSettings& Settings;
    const TMorvekProgress& Progress;
    const std::atomic<bool>& Cancelled;
    std::string Body;
    std::optional<EHttpError> Pending;
    std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();
    std::int64_t LastMoved = -1;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    long Status() const
    {
        long status = 0;
        curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    static size_t OnWrite(char* aData, size_t aSize, size_t aCount, void* aUser)
    {
        auto* self = static_cast<TPost*>(aUser);
        const std::size_t length = aSize * aCount;
        if (self->Settings.MaxReplyBytes >= 0 &&
            static_cast<std::int64_t>(self->Body.size() + length) > self->Settings.MaxReplyBytes) {
            self->Pending.emplace(
                THttpErrorKind::TooLarge,
                fmt::format("The answer is larger than {} bytes", self->Settings.MaxReplyBytes),
                self->Status());
            return 0;
        }
        try {
            self->Body.append(aData, length);
        } catch (...) {
            self->Pending.emplace(THttpErrorKind::Transfer, "Out of memory for the answer", self->Status());
            return 0;
        }
        return length;
    }

    static int OnProgress(void* aUser, curl_off_t, curl_off_t, curl_off_t aUpTotal, curl_off_t aUpNow)
    {
        auto* self = static_cast<TPost*>(aUser);
        if (self->Cancelled.load()) {
            self->Pending.emplace(THttpErrorKind::Cancelled, "The transfer was cancelled", self->Status());
            return 1;
        }
        // A server that accepts the connection and then says nothing must not hold the caller:
        // the stall clock runs from the start, the connect time-out only bounds the handshake.
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t moved = static_cast<std::int64_t>(self->Body.size()) + aUpNow;
        if (moved != self->LastMoved) {
            self->LastMoved = moved;
            self->LastActivity = now;
        } else if (self->Settings.StallTimeoutMs > 0 &&
                   now - self->LastActivity >= std::chrono::milliseconds(self->Settings.StallTimeoutMs)) {
            self->Pending.emplace(THttpErrorKind::Timeout,
                                  fmt::format("No data for {} ms", self->Settings.StallTimeoutMs),
                                  self->Status());
            return 1;
        }
        if (self->Progress) {
            try {
                self->Progress(aUpNow, aUpTotal > 0 ? aUpTotal : -1);
            } catch (...) {
                self->Pending.emplace(THttpErrorKind::Cancelled, "The transfer was cancelled",
                                      self->Status());
                return 1;
            }
        }
        return 0;
    }
};

THttpErrorKind KindOf(CURLcode aCode)
{
    switch (aCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return THttpErrorKind::BadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return THttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return THttpErrorKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return THttpErrorKind::Cancelled;
    case CURLE_PARTIAL_FILE:
        return THttpErrorKind::Truncated;
    default:
        return THttpErrorKind::Transfer;
    }
}

} // namespace

std::string MorvekPercentEncode(std::string_view aValue)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(aValue.size());
    for (char c : aValue) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            result.push_back(c);
        } else {
            result.push_back('%');
            result.push_back(hex[byte >> 4]);
            result.push_back(hex[byte & 0x0F]);
        }
    }
    return result;
}

// ---- TMorvekReply ----

TMorvekReply TMorvekReply::Parse(std::string_view aBody)
{
    const std::string text = Trimmed(MakeValidUtf8(aBody));
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        throw EMorvekReplyFormatError("the answer is no JSON");
    if (!json.is_object())
        throw EMorvekReplyFormatError("the answer is no JSON object");
    return TMorvekReply(std::move(json));
}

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
    const std::string text = Lower(Trimmed(result.get<std::string>()));
    return !(text.empty() || text == "0" || text == "false");
}

std::optional<long long> TMorvekReply::ResultInteger() const
{
    return JsonInteger(Result());
}

std::string TMorvekReply::InfoText() const
{
    return MorvekJsonText(FJson, "info");
}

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
    if (found == aObject.end() || found->is_null() ||
        (found->is_string() && Trimmed(found->get<std::string>()).empty()))
        return aDefault;
    const std::optional<long long> value = JsonInteger(*found);
    if (!value)
        throw EMorvekReplyFormatError(fmt::format("\"{}\" is no integer", aKey));
    return *value;
}

std::string MorvekMaskPassword(std::string aText, const std::string& aPassword,
                               const std::string& aEnciphered)
{
    if (aPassword.empty())
        return aText;
    return mailtext::MaskSecrets(std::move(aText),
                                 {aPassword, aEnciphered, aEnciphered.empty() ? "" : aEnciphered.substr(1)});
}

// ---- TMorvekServiceClient ----

TMorvekServiceClient::TMorvekServiceClient(TMorvekSettings aSettings) : FSettings(std::move(aSettings))
{
    if (!FSettings.ServiceUrl.empty() && FSettings.ServiceUrl.back() != '/')
        FSettings.ServiceUrl.push_back('/');
}

std::string TMorvekServiceClient::ActionUrl(std::string_view aActionPath) const
{
    // libcurl refuses spaces in a path; the one action whose name ends with a space gets it
    // percent-encoded, so the service still sees the name it knows.
    std::string path;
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
    static std::once_flag initialized;
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string& url = aUrl;
    // The action name, for the log: never the query or the fields.
    const std::string action = aUrl.substr(std::min(aUrl.size(), aUrl.rfind('/') + 1));
    const std::string actionName = action.substr(0, action.find('?'));
    // Only http and https; raises BadUrl for anything else before a byte is sent.
    (void)ParseHttpUrl(url);
    if (FCancelled.load())
        throw EHttpError(THttpErrorKind::Cancelled, "The transfer was cancelled");

    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EHttpError(THttpErrorKind::Transfer, "Cannot start an HTTP transfer");
    CURL* h = curl.get();
    std::unique_ptr<curl_mime, TMimeDeleter> form(curl_mime_init(h));
    if (!form)
        throw EHttpError(THttpErrorKind::Transfer, "Cannot build the form");
    for (const TMorvekField& field : aFields) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        if (!part)
            throw EHttpError(THttpErrorKind::Transfer, "Cannot build the form");
        curl_mime_name(part, field.Name.c_str());
        if (field.Encoded) {
            const std::string value = MorvekPercentEncode(field.Value);
            curl_mime_data(part, value.data(), value.size());
            curl_mime_encoder(part, "7bit");
        } else {
            curl_mime_data(part, field.Value.data(), field.Value.size());
        }
    }

    TPost post{h, FSettings, FProgress, FCancelled, {}, {}};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, post.ErrorBuffer);
    if (FSettings.ConnectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, FSettings.ConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    // No "Expect: 100-continue" round: some servers never answer it.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TPost::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &post);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TPost::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &post);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    TLog::O(lolDebug, "Morvek POST {}", std::string(actionName));
    const CURLcode code = curl_easy_perform(h);
    const long status = post.Status();
    if (post.Pending)
        throw EHttpError(post.Pending->Kind(), post.Pending->what(), status);
    if (code != CURLE_OK)
        throw EHttpError(KindOf(code), post.ErrorBuffer[0] ? post.ErrorBuffer : curl_easy_strerror(code),
                         status);
    curl_off_t announced = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0 &&
        announced != static_cast<curl_off_t>(post.Body.size()))
        throw EHttpError(THttpErrorKind::Truncated,
                         fmt::format("Received {} of {} announced bytes", post.Body.size(), announced),
                         status);
    if (status < 200 || status >= 300)
        throw EHttpError(THttpErrorKind::Status, fmt::format("The server answered with status {}", status),
                         status);
    TLog::O(lolDebug, "Morvek POST {} answered {} bytes", std::string(actionName), post.Body.size());
    return std::move(post.Body);
}

TMorvekReply TMorvekServiceClient::Post(std::string_view aActionPath,
                                        const std::vector<TMorvekField>& aFields) const
{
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
    staging += ".download";
    try {
        const THttpResponse response = client.GetToFile(aUrl, staging);
        if (response.Received <= 0)
            throw EHttpError(THttpErrorKind::Transfer, fmt::format("The mail file at {} is empty", aUrl),
                             response.Status);
        std::error_code error;
        std::filesystem::rename(staging, aTarget, error);
        if (error)
            throw EHttpError(THttpErrorKind::File, fmt::format("Cannot move the mail file to {}: {}",
                                                               aTarget.string(), error.message()));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(staging, ignored);
        throw;
    }
}

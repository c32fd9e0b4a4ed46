/*
 * Runs HTTP requests over libcurl and turns their failures into EHttpError. Each THttpClient call
 * sets up a TTransfer with a sink for the body and passes it to Perform, which checks the address,
 * configures a fresh handle, runs it and builds the response. While libcurl runs, it calls back
 * into the TTransfer, which counts bytes, feeds the sink, enforces the size cap and the stall
 * time-out, and keeps the first reason for stopping. Perform reports that reason in preference to
 * libcurl's own code. Downloads to a file go through a part file that takes the target's name only
 * after the transfer has succeeded.
 */
#include "Platform/HttpClient.h"

#include "Platform/HexDigit.h"
#include "Platform/TextUtil.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t KErrorBodyLimit = 64 * 1024;
constexpr int KRedirectLimit = 5;

// libcurl's global set-up must run once before other use; call_once makes threads that arrive
// together wait for it. The functions here that open a libcurl handle call this first.
void EnsureCurlInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes ownership of a string libcurl allocated: copies it and releases it with curl_free, which
// accepts null. Not for the pointers curl_easy_getinfo gives, which belong to the handle.
std::string TakeCurlString(char* aText)
{
    std::string result = aText ? aText : "";
    curl_free(aText);
    return result;
}

// This and the next three deleters let unique_ptr release libcurl's objects on every way out,
// exceptions included.
struct TCurlUrlDeleter
{
    void operator()(CURLU* aHandle) const { curl_url_cleanup(aHandle); }
};
struct TCurlDeleter
{
    void operator()(CURL* aHandle) const { curl_easy_cleanup(aHandle); }
};
struct TSlistDeleter
{
    void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};
struct TMimeDeleter
{
    void operator()(curl_mime* aMime) const { curl_mime_free(aMime); }
};

// Lenient, unlike UrlDecode: an escape that is cut short or has a bad digit stays as written, and
// "+" is not turned into a blank. "a%20b%4" becomes "a b%4".
std::string PercentDecode(const std::string& aText)
{
    std::string result;
    result.reserve(aText.size());
    for (std::size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] == '%' && i + 2 < aText.size()) {
            int high = HexDigitValue(aText[i + 1]);
            int low = HexDigitValue(aText[i + 2]);
            if (high >= 0 && low >= 0) {
                result.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        result.push_back(aText[i]);
    }
    return result;
}

// State shared with libcurl's callbacks for one request. Callbacks never throw into libcurl: they
// park the error here and stop the transfer.
struct TTransfer
{
    // A reference, read throughout the transfer: the options must outlive it and stay unchanged
    // while it runs.
    const THttpOptions& Options;
    CURL* Curl = nullptr;
    // Receives the body; with OnlySuccessToSink, only the body of a 2xx answer.
    std::function<void(const char*, std::size_t)> Sink;
    bool OnlySuccessToSink = false;
    std::string ErrorBody;
    std::int64_t Received = 0;
    // The reason a callback stopped the transfer. Perform looks at it before libcurl's code, which
    // would only say that a callback failed.
    std::optional<EHttpError> Pending;
    // Zeroed, so a first character other than NUL tells Perform that libcurl wrote a message. It
    // must stay valid as long as the handle, which holds since the handle ends with Perform and
    // the caller owns this object.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    // Stall watch: the moment bytes last moved, once the connection stands.
    std::chrono::steady_clock::time_point LastActivity{};
    // No real count is negative, so the first check sees a change and starts the clock.
    std::int64_t LastMoved = -1;

    explicit TTransfer(const THttpOptions& aOptions) : Options(aOptions) {}

    long Status() const
    {
        long status = 0;
        curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // libcurl may call this many times for one body. Returning the full length means the data was
    // taken; returning 0 for a non-empty block makes libcurl stop with a write error.
    static size_t OnWrite(char* aData, size_t aSize, size_t aCount, void* aUser)
    {
        auto* self = static_cast<TTransfer*>(aUser);
        const std::size_t length = aSize * aCount;
        try {
            const long status = self->Status();
            const bool success = status >= 200 && status < 300;
            if (self->OnlySuccessToSink && !success) {
                // Keeps the start of the error text and drops the rest without stopping the
                // transfer. With 65,000 bytes held, a block of 1,000 adds only the 536 that reach
                // 65,536. Taking the smaller value first keeps the unsigned subtraction from
                // wrapping.
                std::size_t room = KErrorBodyLimit - std::min(KErrorBodyLimit, self->ErrorBody.size());
                self->ErrorBody.append(aData, std::min(room, length));
                self->Received += static_cast<std::int64_t>(length);
                return length;
            }
            const std::int64_t cap = self->Options.MaxBodyBytes;
            // Checked before the sink sees the block, so the sink never gets more than the cap.
            // With a cap of 100 and 90 received, a block of 20 is refused whole. This also covers
            // a body whose size was not announced.
            if (cap >= 0 && self->Received + static_cast<std::int64_t>(length) > cap) {
                self->Pending.emplace(THttpErrorKind::TooLarge,
                                      fmt::format("The answer is larger than {} bytes", cap), status);
                return 0;
            }
            self->Received += static_cast<std::int64_t>(length);
            self->Sink(aData, length);
            return length;
        } catch (const EHttpError& e) {
            // Passes on the sink's own error with its kind, such as a failed write in TPartFile;
            // other exceptions from the sink count as File errors.
            self->Pending.emplace(e);
        } catch (const std::exception& e) {
            self->Pending.emplace(THttpErrorKind::File, e.what(), self->Status());
        } catch (...) {
            self->Pending.emplace(THttpErrorKind::File, "Unknown error while storing the answer", self->Status());
        }
        return 0;
    }

    // libcurl's own low-speed check averages over several seconds, so a trickle hides a stall;
    // this watches the last moment bytes moved instead.
    bool Stalled(curl_off_t aUpNow)
    {
        if (Options.StallTimeoutMs <= 0)
            return false;
        curl_off_t connected = 0;
        // The pre-transfer time stays 0 until the connection is ready for the request. Returning
        // here leaves LastActivity alone, so the time spent connecting is not counted.
        if (!Options.StallFromStart &&
            (curl_easy_getinfo(Curl, CURLINFO_PRETRANSFER_TIME_T, &connected) != CURLE_OK || connected <= 0))
            return false; // the connect time-out governs until then
        const auto now = std::chrono::steady_clock::now();
        // Either direction counts as life: a long upload keeps the transfer going although nothing
        // is received yet. With a limit of 30,000 ms, a total that stays at 5,000 bytes for that
        // long is a stall.
        const std::int64_t moved = Received + aUpNow;
        if (moved != LastMoved) {
            LastMoved = moved;
            LastActivity = now;
            return false;
        }
        return now - LastActivity >= std::chrono::milliseconds(Options.StallTimeoutMs);
    }

    // libcurl calls this regularly, also while no data flows, which is what lets a stall be
    // noticed. A result other than 0 aborts the transfer, so each path that returns 1 has set
    // Pending first.
    static int OnProgress(void* aUser, curl_off_t aDownTotal, curl_off_t, curl_off_t aUpTotal, curl_off_t aUpNow)
    {
        auto* self = static_cast<TTransfer*>(aUser);
        try {
            // The stall check comes before the test for a progress callback, so it works without
            // one too.
            if (self->Stalled(aUpNow)) {
                self->Pending.emplace(THttpErrorKind::Timeout,
                                      fmt::format("No data for {} ms", self->Options.StallTimeoutMs), self->Status());
                return 1;
            }
            if (!self->Options.Progress)
                return 0;
            THttpProgressInfo info;
            // Our own count, not libcurl's, so the caller sees the same number the size cap is
            // checked against.
            info.Received = self->Received;
            curl_off_t announced = -1;
            if (curl_easy_getinfo(self->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced >= 0)
                info.ExpectedReceive = announced;
            else if (aDownTotal > 0)
                info.ExpectedReceive = aDownTotal;
            info.Sent = aUpNow;
            info.ExpectedSend = aUpTotal > 0 ? aUpTotal : -1;
            if (self->Options.Progress(info))
                return 0;
            self->Pending.emplace(THttpErrorKind::Cancelled, "The transfer was cancelled", self->Status());
        } catch (const std::exception& e) {
            // An exception from the caller's callback must not pass through libcurl; it ends the
            // transfer as a cancellation that carries its text.
            self->Pending.emplace(THttpErrorKind::Cancelled, e.what(), self->Status());
        } catch (...) {
            self->Pending.emplace(THttpErrorKind::Cancelled, "The transfer was cancelled", self->Status());
        }
        return 1;
    }
};

// Applies only when no callback has left a reason in Pending. A connect time-out arrives as
// CURLE_OPERATION_TIMEDOUT and so becomes Timeout, not Connect. Codes not listed, such as too many
// redirects, become Transfer.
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
    case CURLE_FILESIZE_EXCEEDED:
        return THttpErrorKind::TooLarge;
    case CURLE_PARTIAL_FILE:
        return THttpErrorKind::Truncated;
    case CURLE_WRITE_ERROR:
        return THttpErrorKind::File;
    default:
        return THttpErrorKind::Transfer;
    }
}

// Sets what every request shares and runs it; the body goes to aTransfer's sink.
// aMakeForm, when given, builds the multipart body on the request's own handle.
using TFormMaker = std::function<curl_mime*(CURL*)>;
THttpResponse Perform(const THttpOptions& aOptions, const std::string& aUrl, TTransfer& aTransfer,
                      const TFormMaker& aMakeForm = {})
{
    EnsureCurlInitialized();
    const THttpUrl url = ParseHttpUrl(aUrl);

    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EHttpError(THttpErrorKind::Transfer, "Cannot start an HTTP transfer");
    CURL* h = curl.get();
    aTransfer.Curl = h;

    // libcurl does not copy this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, TSlistDeleter> headers;
    for (const std::string& header : aOptions.Headers) {
        // On failure the old list is untouched and still owned by headers. On success the result
        // is the head of the same list, so ownership must be released before the reset, which
        // would otherwise free the list just extended.
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (!grown)
            throw EHttpError(THttpErrorKind::Transfer, "Out of memory for the request headers");
        (void)headers.release();
        headers.reset(grown);
    }

    // The normalized address is sent, not the caller's text. libcurl copies string options such as
    // this one.
    curl_easy_setopt(h, CURLOPT_URL, url.Url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, aOptions.MaxRedirects > 0 ? 1L : 0L);
    // Clamped to the range 0 to KRedirectLimit: 20 becomes 5 and -3 becomes 0.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::clamp(aOptions.MaxRedirects, 0, KRedirectLimit)));
    // Keeps libcurl from using signals for time-outs, which would not work with requests on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, aTransfer.ErrorBuffer);
    if (aOptions.ConnectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, aOptions.ConnectTimeoutMs);
    // Lets libcurl refuse an announced size over the cap before any of the body arrives; OnWrite
    // checks the bytes that really come.
    if (aOptions.MaxBodyBytes >= 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(aOptions.MaxBodyBytes));
    if (!aOptions.UserAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, aOptions.UserAgent.c_str());
    // Setting this option switches on libcurl's cookie engine. The cookies live in the handle and
    // go with it when this request ends.
    if (aOptions.Cookies)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Declared after the handle so that it is destroyed before it, as the form is built on that
    // handle.
    std::unique_ptr<curl_mime, TMimeDeleter> form;
    if (aMakeForm) {
        form.reset(aMakeForm(h));
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TTransfer::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &aTransfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &aTransfer);
    // libcurl leaves the progress callback off by default. The stall watch lives in that callback,
    // so a stall limit needs it even when the caller wants no progress.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, aOptions.Progress || aOptions.StallTimeoutMs > 0 ? 0L : 1L);

    const CURLcode code = curl_easy_perform(h);

    // Filled in before the errors are looked at, so that an exception can carry the status. The
    // texts belong to the handle and are copied here before it is destroyed.
    THttpResponse response;
    response.Status = aTransfer.Status();
    // No compressed encoding is requested from libcurl, so it does not unpack the body and this
    // count can be compared with Content-Length below.
    response.Received = aTransfer.Received;
    char* text = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text)
        response.ContentType = text;
    text = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text)
        response.EffectiveUrl = text;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
        response.ContentLength = announced;
    // Filled only when OnlySuccessToSink is set; Get and PostForm put their own body in its place.
    response.Body = std::move(aTransfer.ErrorBody);

    // Comes first: after a callback has stopped the transfer, code is not CURLE_OK either, but
    // names only a write error or an abort. The final status replaces the one noted in the
    // callback.
    if (aTransfer.Pending)
        throw EHttpError(aTransfer.Pending->Kind(), aTransfer.Pending->what(), response.Status);
    if (code != CURLE_OK) {
        std::string message = aTransfer.ErrorBuffer[0] ? aTransfer.ErrorBuffer : curl_easy_strerror(code);
        throw EHttpError(KindOf(code), message, response.Status);
    }
    // libcurl already refuses a short body; this guards a peer that sends more than it announced.
    if (response.IsSuccess() && response.ContentLength >= 0 && response.Received != response.ContentLength)
        throw EHttpError(THttpErrorKind::Truncated,
                         fmt::format("Received {} of {} announced bytes", response.Received, response.ContentLength),
                         response.Status);
    return response;
}

std::string ErrnoText(int aError)
{
    return std::error_code(aError, std::generic_category()).message();
}

} // namespace

// Leaves the parsing to libcurl, so the parts agree with what a request will use. A blank in the
// path becomes "%20", and an address without a scheme is refused because no default is asked for.
THttpUrl ParseHttpUrl(const std::string& aUrl)
{
    EnsureCurlInitialized();
    std::unique_ptr<CURLU, TCurlUrlDeleter> handle(curl_url());
    if (!handle)
        throw EHttpError(THttpErrorKind::BadUrl, "Out of memory for the address");
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, aUrl.c_str(), CURLU_URLENCODE);
    if (code != CURLUE_OK)
        throw EHttpError(THttpErrorKind::BadUrl, fmt::format("Invalid address: {}", curl_url_strerror(code)));

    // A part the address does not have, such as a query, yields an empty string instead of an
    // error.
    auto part = [&](CURLUPart aPart, unsigned aFlags = 0) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), aPart, &text, aFlags) != CURLUE_OK)
            return std::string();
        return TakeCurlString(text);
    };

    THttpUrl result;
    result.Scheme = textutil::Lower(part(CURLUPART_SCHEME));
    // libcurl knows further schemes, such as ftp, and parses them without complaint, so they are
    // refused here.
    if (result.Scheme != "http" && result.Scheme != "https")
        throw EHttpError(THttpErrorKind::BadUrl,
                         fmt::format("Only http and https addresses are allowed, not \"{}\"", result.Scheme));
    result.Host = part(CURLUPART_HOST);
    if (result.Host.empty())
        throw EHttpError(THttpErrorKind::BadUrl, "The address names no host");
    // With this flag libcurl fills in the scheme's own port when none is given: 443 for https, 80
    // for http.
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    result.Port = port.empty() ? 0 : std::atoi(port.c_str());
    result.Path = part(CURLUPART_PATH);
    if (result.Path.empty())
        result.Path.push_back('/'); // not = "/": g++ 12 warns falsely (-Wrestrict) at -O3
    result.Query = part(CURLUPART_QUERY);
    result.Url = part(CURLUPART_URL);
    return result;
}

std::string HttpUrlFileName(const THttpUrl& aUrl)
{
    const std::size_t slash = aUrl.Path.rfind('/');
    const std::string raw = slash == std::string::npos ? aUrl.Path : aUrl.Path.substr(slash + 1);
    // Decoded after the split, so an escaped slash does not move the start of the name. It then
    // shows up in the check below: "x%2Fy" decodes to "x/y" and is refused, as "%2E%2E" is for
    // being "..".
    const std::string name = PercentDecode(raw);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    return name;
}

// Replaces only the path in a parsed copy, so the suffix lands before the query: "/f.zip?v=1" with
// ".sig" becomes "/f.zip.sig?v=1". Nothing is encoded here: aUrl already is, and aSuffix must come
// in the form the address needs.
std::string HttpUrlWithPathSuffix(const THttpUrl& aUrl, const std::string& aSuffix)
{
    EnsureCurlInitialized();
    std::unique_ptr<CURLU, TCurlUrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, aUrl.Url.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_PATH, (aUrl.Path + aSuffix).c_str(), 0) != CURLUE_OK)
        throw EHttpError(THttpErrorKind::BadUrl, "Invalid address");
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        throw EHttpError(THttpErrorKind::BadUrl, "Invalid address");
    return TakeCurlString(text);
}

THttpClient::THttpClient(THttpOptions aOptions) : FOptions(std::move(aOptions)) {}

THttpResponse THttpClient::Get(const std::string& aUrl) const
{
    TTransfer transfer(FOptions);
    std::string body;
    // Gets the body whatever the status, as OnlySuccessToSink stays false. It refers to the local
    // string, which outlives the transfer.
    transfer.Sink = [&](const char* aData, std::size_t aSize) { body.append(aData, aSize); };
    THttpResponse response = Perform(FOptions, aUrl, transfer);
    response.Body = std::move(body);
    return response;
}

THttpResponse THttpClient::GetToWriter(const std::string& aUrl, IByteWriter& aWriter) const
{
    TTransfer transfer(FOptions);
    transfer.OnlySuccessToSink = true;
    transfer.Sink = [&](const char* aData, std::size_t aSize) { aWriter.Write(std::string_view(aData, aSize)); };
    return Perform(FOptions, aUrl, transfer);
}

namespace {

// The part file of one download: created afresh, removed unless committed.
class TPartFile : public IByteWriter
{
public:
    explicit TPartFile(std::filesystem::path aTarget) : FTarget(std::move(aTarget)), FPart(FTarget)
    {
        // Added to the full name, so the part file sits in the target's directory. The rename in
        // Commit then stays within one file system.
        FPart += ".part";
        // A part file left by an earlier run is ours to replace; O_EXCL then makes sure the
        // file written is the one created here, not something put in its place.
        ::unlink(FPart.c_str());
        FFd = ::open(FPart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (FFd < 0)
            throw EHttpError(THttpErrorKind::File,
                             fmt::format("Cannot create {}: {}", FPart.string(), ErrnoText(errno)));
    }
    ~TPartFile() override
    {
        if (FFd >= 0)
            ::close(FFd);
        // Covers each way out without a finished Commit, an exception during the transfer
        // included.
        if (!FCommitted)
            ::unlink(FPart.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    void Write(std::string_view aBytes) override
    {
        while (!aBytes.empty()) {
            // A write may take only some of the bytes: if 4 of 10 are accepted, the loop goes on
            // with the other 6. One interrupted by a signal is repeated.
            const ssize_t written = ::write(FFd, aBytes.data(), aBytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw EHttpError(THttpErrorKind::File,
                                 fmt::format("Cannot write {}: {}", FPart.string(), ErrnoText(errno)));
            }
            aBytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Call once, after the whole body has been written. The data is flushed to disk before the
    // rename, so the target's name does not come to stand for content still waiting to be written.
    // The rename replaces an existing target in one step.
    void Commit()
    {
        if (::fsync(FFd) != 0 || ::close(FFd) != 0) {
            FFd = -1;
            throw EHttpError(THttpErrorKind::File, fmt::format("Cannot write {}: {}", FPart.string(), ErrnoText(errno)));
        }
        FFd = -1;
        if (::rename(FPart.c_str(), FTarget.c_str()) != 0)
            throw EHttpError(THttpErrorKind::File,
                             fmt::format("Cannot rename {} to {}: {}", FPart.string(), FTarget.string(), ErrnoText(errno)));
        // Set last, so that after a failed rename the destructor still removes the part file.
        FCommitted = true;
    }

private:
    std::filesystem::path FTarget;
    std::filesystem::path FPart;
    int FFd = -1;
    bool FCommitted = false;
};

} // namespace

THttpResponse THttpClient::GetToFile(const std::string& aUrl, const std::filesystem::path& aTarget) const
{
    // Created before the request, so an unwritable directory fails without any network traffic.
    TPartFile part(aTarget);
    THttpResponse response = GetToWriter(aUrl, part);
    // For such a status the sink got nothing, so the part file is empty; throwing here removes it
    // and leaves the target alone.
    if (!response.IsSuccess())
        throw EHttpError(THttpErrorKind::Status, fmt::format("The server answered with status {}", response.Status),
                         response.Status);
    part.Commit();
    return response;
}

THttpResponse THttpClient::PostForm(const std::string& aUrl, const std::vector<THttpFormField>& aFields) const
{
    // Perform runs this before the transfer starts, outside libcurl's callbacks, so it may throw.
    // Until the release at the end, the local unique_ptr frees a half-built form.
    auto makeForm = [&](CURL* aCurl) {
        std::unique_ptr<curl_mime, TMimeDeleter> form(curl_mime_init(aCurl));
        if (!form)
            throw EHttpError(THttpErrorKind::Transfer, "Cannot build the form");
        for (const THttpFormField& field : aFields) {
            curl_mimepart* part = curl_mime_addpart(form.get());
            if (!part)
                throw EHttpError(THttpErrorKind::Transfer, "Cannot build the form");
            curl_mime_name(part, field.Name.c_str());
            if (!field.FilePath.empty()) {
                // Also names the part after the file; FileName below overrides that.
                if (curl_mime_filedata(part, field.FilePath.c_str()) != CURLE_OK)
                    throw EHttpError(THttpErrorKind::File, fmt::format("Cannot read {}", field.FilePath.string()));
            } else {
                // Copies the value; the explicit size lets it contain NUL bytes. A file given by
                // path is instead read during the transfer and must stay in place until then.
                curl_mime_data(part, field.Value.data(), field.Value.size());
            }
            if (!field.FileName.empty())
                curl_mime_filename(part, field.FileName.c_str());
            if (!field.ContentType.empty())
                curl_mime_type(part, field.ContentType.c_str());
            if (!field.Encoder.empty() && curl_mime_encoder(part, field.Encoder.c_str()) != CURLE_OK)
                throw EHttpError(THttpErrorKind::Transfer,
                                 fmt::format("Unknown transfer encoding \"{}\"", field.Encoder));
        }
        // Ownership passes to Perform, which keeps the form until the transfer is over.
        return form.release();
    };

    TTransfer transfer(FOptions);
    std::string body;
    transfer.Sink = [&](const char* aData, std::size_t aSize) { body.append(aData, aSize); };
    THttpResponse response = Perform(FOptions, aUrl, transfer, makeForm);
    response.Body = std::move(body);
    return response;
}

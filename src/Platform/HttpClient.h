#pragma once

#include "Platform/Exceptions.h"
#include "Platform/LineIO.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Why a transfer failed; callers choose their message by kind.
enum class THttpErrorKind
{
    BadUrl,    // not http or https, no host, or a malformed address
    Connect,   // name lookup, connection or TLS set-up failed
    Timeout,   // the connect time-out or the stall time-out ran out
    Cancelled, // the progress callback asked to stop
    TooLarge,  // the body went over the size cap
    Truncated, // the peer closed before the announced end of the body
    Status,    // a file download answered with a status other than 2xx
    File,      // the local file could not be created, written or renamed
    Transfer,  // any other failure of the transfer (protocol errors, too many redirects, ...)
};

class EHttpError : public EQuendleError
{
public:
    EHttpError(THttpErrorKind aKind, const std::string& aMessage, long aStatus = 0)
        : EQuendleError(aMessage), FKind(aKind), FStatus(aStatus)
    {
    }
    THttpErrorKind Kind() const { return FKind; }
    // The HTTP status of the last response, 0 when none arrived.
    long Status() const { return FStatus; }

private:
    THttpErrorKind FKind;
    long FStatus;
};

// Sizes seen so far; an expected size is -1 while it is unknown (no Content-Length).
struct THttpProgressInfo
{
    std::int64_t Received = 0;
    std::int64_t ExpectedReceive = -1;
    std::int64_t Sent = 0;
    std::int64_t ExpectedSend = -1;
};

// Called on the transferring thread, also while nothing flows (about once a second at least).
// Answer false to cancel the transfer: it then ends with THttpErrorKind::Cancelled.
using THttpProgress = std::function<bool(const THttpProgressInfo&)>;

struct THttpOptions
{
    long ConnectTimeoutMs = 10'000;
    // Once connected, the transfer is abandoned when no byte moves for this long (checked about
    // once a second). 0 waits without limit.
    long StallTimeoutMs = 30'000;
    // The stall clock runs from the start of the request instead, so a peer that takes the
    // connection and then says nothing is dropped by it too; the connect time-out still bounds
    // the handshake.
    bool StallFromStart = false;
    // Redirects are followed to http and https only, at most five whatever is asked here. With 0
    // none is followed: the redirect answer is the response.
    int MaxRedirects = 5;
    // The largest body accepted, announced or received; -1 accepts any size.
    std::int64_t MaxBodyBytes = 64 * 1024 * 1024;
    std::vector<std::string> Headers; // "Name: value"
    std::string UserAgent;
    bool Cookies = false; // keep cookies across the redirects of one request
    THttpProgress Progress;
};

struct THttpResponse
{
    long Status = 0;
    // The body for Get and PostForm. For the downloads to a writer or file: the text of an answer
    // that was not 2xx (at most 64 KiB), to explain the failure.
    std::string Body;
    std::string ContentType;
    std::string EffectiveUrl;        // after redirects
    std::int64_t ContentLength = -1; // as announced, -1 when not announced
    std::int64_t Received = 0;       // body bytes received
    bool IsSuccess() const { return Status >= 200 && Status < 300; }
};

// One part of a multipart/form-data body: a text value, or a file when FileName is set (its
// content from FilePath when that is set, else from Value).
struct THttpFormField
{
    std::string Name;
    std::string Value;
    std::string FileName;
    std::filesystem::path FilePath;
    std::string ContentType;
    // The part's Content-Transfer-Encoding ("7bit", "8bit", "binary", "base64",
    // "quoted-printable"); empty sends the bytes without one. "7bit" refuses 8-bit bytes.
    std::string Encoder;
};

// A parsed http or https address.
struct THttpUrl
{
    std::string Url;    // normalized: spaces and non-ASCII characters percent-encoded
    std::string Scheme; // "http" or "https"
    std::string Host;
    int Port = 0;     // the explicit or default port
    std::string Path; // as in the address (percent-encoded), begins with "/"
    std::string Query;
};

// Parses and normalizes an address; raises EHttpError(BadUrl) unless it is http or https with a
// host.
THttpUrl ParseHttpUrl(const std::string& aUrl);

// The last segment of the path, percent-decoded, without the query. Empty when it cannot name a
// file: an empty segment, ".", "..", or one that decodes to a "/" or a NUL.
std::string HttpUrlFileName(const THttpUrl& aUrl);

// The address with aSuffix appended to its path, the query kept: "<Url>.sig" for a file's
// detached signature.
std::string HttpUrlWithPathSuffix(const THttpUrl& aUrl, const std::string& aSuffix);

// HTTP over libcurl, http and https only. Every call makes its own connection, so one client may be
// used from several threads as long as its options are not changed meanwhile. Transport failures
// raise EHttpError; an answer with any status is a response (except for GetToFile).
class THttpClient
{
public:
    explicit THttpClient(THttpOptions aOptions = {});

    THttpOptions& Options() { return FOptions; }
    const THttpOptions& Options() const { return FOptions; }

    THttpResponse Get(const std::string& aUrl) const;
    // The body of a 2xx answer goes to aWriter as it arrives; other answers fill Body instead.
    THttpResponse GetToWriter(const std::string& aUrl, IByteWriter& aWriter) const;
    // Streams into "<target>.part" (created afresh, mode 0600) beside aTarget and renames it over
    // aTarget only when a 2xx answer arrived complete. Any failure, a status other than 2xx among
    // them (THttpErrorKind::Status), removes the part file and leaves aTarget as it was.
    THttpResponse GetToFile(const std::string& aUrl, const std::filesystem::path& aTarget) const;
    THttpResponse PostForm(const std::string& aUrl, const std::vector<THttpFormField>& aFields) const;

private:
    THttpOptions FOptions;
};

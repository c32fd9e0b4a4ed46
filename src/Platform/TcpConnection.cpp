/*
 * Opens a TCP connection, optionally puts TLS on it, and moves bytes both ways with a bound on
 * each wait. Connect publishes the socket in FFd and StartTls lays an OpenSSL session over it.
 * ReadLine, Read and ReadDotBlock consume the unread range [FPos, FEnd) of FBuffer, and Fill
 * refills it through ReceiveSome and ReceiveBlocking. Write hands its bytes to SendAll, which
 * bypasses that buffer. BoundWait runs before blocking transfers and turns the read time-out and
 * the deadline into socket time-outs. Cancel may come from another thread, so it touches just
 * FCancelled and, under FFdMutex, the socket.
 */
#include "Platform/TcpConnection.h"

#include "Platform/Exceptions.h"
#include "Platform/TlsContext.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

// Starting size of the receive buffer; Fill doubles it when one unread stretch occupies it
// completely.
constexpr std::size_t BlockSize = 64 * 1024;
// Connect waits in slices so that a cancel is seen quickly even before the socket is connected.
constexpr int ConnectSliceMs = 100;

// The setting applies to the whole process. Plain sends also pass MSG_NOSIGNAL, but OpenSSL writes
// to the socket itself without that flag, so the TLS path depends on this.
void IgnoreSigPipeOnce()
{
    // A write to a socket the peer closed must fail with EPIPE, not end the process.
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

std::string ErrnoText(int aErrno)
{
    // The text is copied into a string at once, because a later strerror call may overwrite the
    // buffer it returns.
    return std::strerror(aErrno);
}

// Decides how StartTls checks the certificate. The literal must be bare: "::1" passes, "[::1]"
// does not. One in6_addr has room for either address family.
bool IsIpLiteral(const std::string& aHost)
{
    in6_addr buffer;
    return inet_pton(AF_INET, aHost.c_str(), &buffer) == 1 ||
           inet_pton(AF_INET6, aHost.c_str(), &buffer) == 1;
}

// Whole seconds are shown as such, the rest in milliseconds: 30000 gives "30 s", 1500 gives "1500
// ms".
std::string SecondsText(int64_t aMs)
{
    if (aMs % 1000 == 0)
        return std::to_string(aMs / 1000) + " s";
    return std::to_string(aMs) + " ms";
}

} // namespace

TTcpConnection::TTcpConnection() : FBuffer(BlockSize)
{
    IgnoreSigPipeOnce();
}

TTcpConnection::~TTcpConnection()
{
    Close();
}

// Names the peer in error messages. An IPv6 literal goes in brackets so that its colons stay apart
// from the port: "::1" with port 995 gives "[::1]:995".
std::string TTcpConnection::Where() const
{
    if (FHost.find(':') != std::string::npos)
        return "[" + FHost + "]:" + std::to_string(FPort);
    return FHost + ":" + std::to_string(FPort);
}

// Without a socket the value is only stored, and Connect applies it later. On an open socket it
// takes effect at once, and the next BoundWait shortens it again if a deadline is nearer.
void TTcpConnection::SetReadTimeoutMs(int aMs)
{
    FReadTimeoutMs = aMs;
    if (FFd >= 0)
        ApplySocketTimeouts(aMs);
}

void TTcpConnection::ApplySocketTimeouts(int aMs)
{
    // The kernel bounds every blocking receive and send, in plain text and under TLS alike (OpenSSL
    // reads the socket itself, so a poll before SSL_read would not bound a half-received record).
    timeval tv{};
    // The time is split into seconds and microseconds: 1500 ms becomes tv_sec 1 and tv_usec
    // 500000.
    tv.tv_sec = aMs / 1000;
    tv.tv_usec = (aMs % 1000) * 1000;
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Remembered so that BoundWaitQuietly can skip the system calls while the value stays the
    // same. It must change together with the socket options.
    FAppliedTimeoutMs = aMs;
}

void TTcpConnection::SetDeadline(int64_t aMs)
{
    // Far enough for any transfer, near enough for the clock's arithmetic.
    constexpr int64_t MaxDeadlineMs = 30LL * 24 * 3600 * 1000;
    // A negative time becomes 0, which counts as passed from the start. The clamped length is kept
    // beside the time point because TimeoutText reports it.
    FDeadlineMs = std::clamp<int64_t>(aMs, 0, MaxDeadlineMs);
    FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FDeadlineMs);
    FHasDeadline = true;
}

bool TTcpConnection::DeadlinePassed() const
{
    return FHasDeadline && std::chrono::steady_clock::now() >= FDeadline;
}

// Names the limit that ended the wait: the whole deadline if it has passed, otherwise the time-out
// of a single wait.
std::string TTcpConnection::TimeoutText() const
{
    if (DeadlinePassed())
        return "No complete answer from " + Where() + " within " + SecondsText(FDeadlineMs) + ".";
    return "No answer from " + Where() + " within " + SecondsText(FReadTimeoutMs) + ".";
}

// Chooses the time-out for the next blocking call and returns false once the deadline has passed.
// It reports rather than throws so that TlsIoCallback can use it from inside OpenSSL.
bool TTcpConnection::BoundWaitQuietly()
{
    int wait = FReadTimeoutMs;
    if (FHasDeadline) {
        // Rounded up, so that a remainder of 0.3 ms counts as 1 ms. Rounding down would give 0 and
        // end the wait before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(FDeadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        // The read time-out stands while it ends at most a little after the deadline (the next
        // wait then fails): a deadline about as long as the time-out costs no system call.
        const int slack = std::min(1000, FReadTimeoutMs / 10);
        if (wait <= 0 || left + slack < wait)
            wait = static_cast<int>(left);
    }
    // Only a deadline clearly nearer than the read time-out costs a system call.
    if (wait != FAppliedTimeoutMs)
        ApplySocketTimeouts(wait);
    return true;
}

void TTcpConnection::BoundWait()
{
    if (!BoundWaitQuietly())
        throw ENetworkTimeout(TimeoutText());
}

// OpenSSL also calls this after each operation, but then with BIO_CB_RETURN added to aOper, so the
// comparison picks only the call before it. Returning -1 stops the operation, and EAGAIN leads the
// callers' error handling to ENetworkTimeout. An exception must not be thrown from here, since it
// would have to pass through OpenSSL's C frames.
long TTcpConnection::TlsIoCallback(bio_st* aBio, int aOper, const char*, std::size_t, int, long, int aRet,
                                   std::size_t*)
{
    // Before each read or write of the socket: past the deadline the operation fails as if timed out.
    if (aOper == BIO_CB_READ || aOper == BIO_CB_WRITE) {
        auto* self = reinterpret_cast<TTcpConnection*>(BIO_get_callback_arg(aBio));
        if (self && !self->BoundWaitQuietly()) {
            errno = EAGAIN;
            return -1;
        }
    }
    return aRet;
}

void TTcpConnection::ThrowCancelled() const
{
    throw ENetworkCancelled("Connection to " + Where() + " cancelled.");
}

// Tries the resolved addresses in turn and returns with the first that connects, its socket back
// in blocking mode. FCancelled is not reset, so a cancelled object refuses every later Connect.
void TTcpConnection::Connect(const std::string& aHost, uint16_t aPort)
{
    if (FFd >= 0)
        throw ENetworkError("Already connected to " + Where() + ".");
    FHost = aHost;
    FPort = aPort;
    FPos = FEnd = 0;
    FEof = false;
    // A deadline set before Connect is dropped here, so one meant for the transfer has to be set
    // afterwards.
    FHasDeadline = false;
    if (FCancelled)
        ThrowCancelled();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string service = std::to_string(aPort);
    int rc = getaddrinfo(aHost.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        throw ENetworkError("Cannot resolve host \"" + aHost + "\": " + gai_strerror(rc));
    // Frees the address list on every way out, including the throws inside the loop.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    std::string lastError;
    bool timedOut = false;
    for (addrinfo* address = found; address; address = address->ai_next) {
        int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        address->ai_protocol);
        if (fd < 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        {
            std::lock_guard lock(FFdMutex);
            // Published before connect starts, so that Cancel can reach the socket while the
            // attempt is running.
            FFd = fd;
        }
        int result = connect(fd, address->ai_addr, address->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            // Started anew for each address: with the default 30 s, two addresses that never
            // answer take about 60 s.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FConnectTimeoutMs);
            // Assumed until poll reports otherwise, so running out of time leaves the loop with
            // the right error.
            error = ETIMEDOUT;
            while (!FCancelled) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0)
                    break;
                pollfd waitFor{fd, POLLOUT, 0};
                int ready = poll(&waitFor, 1, static_cast<int>(std::min<long long>(left, ConnectSliceMs)));
                if (ready < 0 && errno != EINTR) {
                    error = errno;
                    break;
                }
                if (ready > 0) {
                    // A writable socket only means that the attempt has ended. SO_ERROR tells how,
                    // and 0 means connected.
                    socklen_t length = sizeof error;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    break;
                }
            }
        }
        // Checked before the result, because a shutdown by Cancel can look like an ordinary
        // connect error or even come just after a success.
        if (FCancelled) {
            Close();
            ThrowCancelled();
        }
        if (error == 0) {
            // From here on the socket must block: the SO_RCVTIMEO and SO_SNDTIMEO limits have no
            // effect on a non-blocking one.
            int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            int one = 1;
            // Turns off Nagle's algorithm, so a short command goes out without waiting for earlier
            // data to be acknowledged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Done for every new socket, which also makes FAppliedTimeoutMs true again after a
            // reconnect.
            ApplySocketTimeouts(FReadTimeoutMs);
            return;
        }
        // The last connect attempt decides the kind of exception: a time-out followed by a refusal
        // raises ENetworkError, not ENetworkTimeout.
        timedOut = error == ETIMEDOUT;
        lastError =
            error == ETIMEDOUT ? "timed out after " + SecondsText(FConnectTimeoutMs) : ErrnoText(error);
        // Closing and clearing FFd form one step under the lock, so Cancel can't shut down a
        // descriptor number that has since been reused.
        std::lock_guard lock(FFdMutex);
        close(fd);
        FFd = -1;
    }
    if (timedOut)
        throw ENetworkTimeout("Connection to " + Where() + " " + lastError + ".");
    throw ENetworkError("Cannot connect to " + Where() + ": " + lastError + ".");
}

// Needs an open connection without TLS. When the handshake fails the session is freed and FSsl is
// null again, but the socket stays open until Close.
void TTcpConnection::StartTls(const std::shared_ptr<TTlsContext>& aContext, const std::string& aServerName)
{
    CheckOpen();
    if (FSsl)
        throw ETlsError("TLS is already active on the connection to " + Where() + ".");
    // Nothing received before the handshake may be read as if it came under TLS.
    FPos = FEnd = 0;
    FEof = false;
    ERR_clear_error();

    // Held as a member so that the context lives as long as the connection uses it.
    FTlsContext = aContext;
    FSsl = SSL_new(aContext->Handle());
    if (!FSsl)
        throw ETlsError("Cannot start TLS: " + OpenSslErrorText());
    // The BIO made here does not own the descriptor, so SSL_free leaves the socket open and
    // closing it remains the job of Close. It serves both directions, which is why one callback
    // bounds reads and writes.
    SSL_set_fd(FSsl, FFd);
    BIO* socketBio = SSL_get_rbio(FSsl);
    BIO_set_callback_arg(socketBio, reinterpret_cast<char*>(this));
    BIO_set_callback_ex(socketBio, &TTcpConnection::TlsIoCallback);
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    if (IsIpLiteral(aServerName))
        X509_VERIFY_PARAM_set1_ip_asc(param, aServerName.c_str());
    else {
        // A name is sent to the server as SNI, so that it can pick its certificate, and is also
        // set as the name to verify. SNI does not allow IP literals, so the branch above only sets
        // the address to verify.
        SSL_set_tlsext_host_name(FSsl, aServerName.c_str());
        SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(FSsl, aServerName.c_str());
    }

    errno = 0;
    int rc = SSL_connect(FSsl);
    if (rc == 1)
        return;
    // The error code, errno and the verify result are all collected before SSL_free, since the
    // session is gone after it and later calls may change errno.
    int sslError = SSL_get_error(FSsl, rc);
    int savedErrno = errno;
    long verify = SSL_get_verify_result(FSsl);
    std::string reason = OpenSslErrorText();
    SSL_free(FSsl);
    FSsl = nullptr;
    // Comes before the other causes, because the shutdown done by Cancel makes the handshake fail
    // in ways that would be reported as a network or TLS error.
    if (FCancelled)
        ThrowCancelled();
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        throw ETlsVerifyError("Host name mismatch: the certificate of " + Where() + " is not valid for \"" +
                              aServerName + "\" (" + X509_verify_cert_error_string(verify) + ").");
    if (verify != X509_V_OK)
        throw ETlsVerifyError("Certificate not trusted: the certificate of " + Where() +
                              " failed verification (" + X509_verify_cert_error_string(verify) + ").");
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE ||
        (sslError == SSL_ERROR_SYSCALL && (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK)))
        throw ENetworkTimeout(DeadlinePassed() ? TimeoutText()
                                               : "TLS handshake with " + Where() + " timed out after " +
                                                     SecondsText(FReadTimeoutMs) + ".");
    if (reason.empty())
        reason = savedErrno ? ErrnoText(savedErrno) : "connection closed by peer";
    throw ETlsError("TLS handshake with " + Where() + " failed: " + reason + ".");
}

// May be called repeatedly; with nothing open it does no harm. TLS ends first because close-notify
// still needs the socket, and it is skipped after a cancel, when the socket is already shut down.
// Unread bytes are dropped.
void TTcpConnection::Close()
{
    if (FSsl) {
        if (!FCancelled && FFd >= 0)
            SSL_shutdown(FSsl); // sends close-notify; the answer is not awaited
        SSL_free(FSsl);
        FSsl = nullptr;
        ERR_clear_error();
    }
    std::lock_guard lock(FFdMutex);
    if (FFd >= 0) {
        close(FFd);
        FFd = -1;
    }
    FPos = FEnd = 0;
}

// The flag is set before the shutdown, so a thread woken by it finds FCancelled true and reports a
// cancel. The socket is shut down but not closed: the descriptor and the TLS session remain with
// the thread that uses them.
void TTcpConnection::Cancel()
{
    FCancelled = true;
    std::lock_guard lock(FFdMutex);
    if (FFd >= 0)
        shutdown(FFd, SHUT_RDWR);
}

std::string TTcpConnection::TlsVersion() const
{
    return FSsl ? SSL_get_version(FSsl) : "";
}

// The cancel is tested first: a cancelled Connect has already closed the socket, and the caller
// should still hear of the cancel rather than "Not connected."
void TTcpConnection::CheckOpen() const
{
    if (FCancelled)
        ThrowCancelled();
    if (FFd < 0)
        throw ENetworkClosed("Not connected.");
}

std::size_t TTcpConnection::ReceiveSome(char* aBuffer, std::size_t aSize)
{
    CheckOpen();
    return ReceiveBlocking(aBuffer, aSize);
}

// Returns as soon as some bytes arrive, and 0 only when the peer has ended the stream. An
// interrupted call goes round again through BoundWait, so the retry gets what is left of the
// deadline, not a fresh allowance.
std::size_t TTcpConnection::ReceiveBlocking(char* aBuffer, std::size_t aSize)
{
    for (;;) {
        BoundWait();
        if (FSsl) {
            // Cleared so that a 0 found afterwards really means no system error; the test for a
            // close without close-notify relies on it.
            errno = 0;
            // SSL_read takes an int, so the size is capped at 1 << 30 to keep the conversion from
            // overflowing.
            int got = SSL_read(FSsl, aBuffer, static_cast<int>(std::min<std::size_t>(aSize, 1 << 30)));
            if (got > 0)
                return static_cast<std::size_t>(got);
            int error = SSL_get_error(FSsl, got);
            int savedErrno = errno;
            std::string reason = OpenSslErrorText();
            if (FCancelled)
                ThrowCancelled();
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
                (error == SSL_ERROR_SYSCALL && (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK)))
                throw ENetworkTimeout(TimeoutText());
            if (error == SSL_ERROR_SYSCALL && savedErrno == EINTR)
                continue;
            if (error == SSL_ERROR_SYSCALL && savedErrno == 0 && reason.empty())
                return 0; // closed without close-notify
            if (error == SSL_ERROR_SYSCALL && savedErrno == ECONNRESET)
                throw ENetworkClosed("Connection reset by " + Where() + ".");
            throw ETlsError("TLS read from " + Where() +
                            " failed: " + (reason.empty() ? ErrnoText(savedErrno) : reason) + ".");
        }
        ssize_t got = recv(FFd, aBuffer, aSize, 0);
        if (got > 0)
            return static_cast<std::size_t>(got);
        int error = errno;
        // Must come before the test for 0: after the shutdown by Cancel, recv returns 0 and the
        // cancel would pass for a normal end of data.
        if (FCancelled)
            ThrowCancelled();
        if (got == 0)
            return 0;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            throw ENetworkTimeout(TimeoutText());
        if (error == ECONNRESET)
            throw ENetworkClosed("Connection reset by " + Where() + ".");
        throw ENetworkError("Read from " + Where() + " failed: " + ErrnoText(error) + ".");
    }
}

// Appends received bytes after FEnd and returns 0 only at the end of the stream, which FEof then
// remembers so that the socket is not read again. Data may be moved or the buffer reallocated, so
// pointers and indexes into FBuffer taken earlier are invalid after the call.
std::size_t TTcpConnection::Fill()
{
    if (FEof)
        return 0;
    // An empty buffer starts again at the front for free. Unread bytes are moved only when they
    // touch the end of the buffer, and it grows only when they already fill it from the front.
    if (FPos == FEnd)
        FPos = FEnd = 0;
    else if (FPos > 0 && FEnd == FBuffer.size()) {
        std::memmove(FBuffer.data(), FBuffer.data() + FPos, FEnd - FPos);
        FEnd -= FPos;
        FPos = 0;
    }
    if (FEnd == FBuffer.size())
        FBuffer.resize(FBuffer.size() * 2);
    std::size_t got = ReceiveSome(FBuffer.data() + FEnd, FBuffer.size() - FEnd);
    if (got == 0)
        FEof = true;
    FEnd += got;
    return got;
}

// The limit excludes the line end. With aMaxLength 10, 11 bytes without LF may still be 10 and a
// CR, so only 12 raise the error. That test subtracts instead of adding 1 to aMaxLength, which
// could wrap for a huge limit.
bool TTcpConnection::ReadLine(std::string& aLine, std::size_t aMaxLength)
{
    const auto tooLong = [&] {
        return ENetworkLimit("A line from " + Where() + " exceeds " + std::to_string(aMaxLength) + " bytes.");
    };
    // Marks how far the search for LF has got, so a long line arriving in many pieces is not
    // scanned from its start each time.
    std::size_t scanned = FPos;
    for (;;) {
        const char* start = FBuffer.data() + scanned;
        const void* newline = std::memchr(start, '\n', FEnd - scanned);
        if (newline) {
            std::size_t end = static_cast<const char*>(newline) - FBuffer.data();
            // For "OK\r\n" the LF is at offset 3 and the CR before it is dropped, leaving 2
            // characters. The test against FPos keeps an empty line from looking at a byte already
            // consumed.
            std::size_t lineEnd = end > FPos && FBuffer[end - 1] == '\r' ? end - 1 : end;
            if (lineEnd - FPos > aMaxLength)
                throw tooLong();
            aLine.assign(FBuffer.data() + FPos, lineEnd - FPos);
            FPos = end + 1;
            return true;
        }
        // One more byte may be the CR of the line end.
        if (FEnd - FPos > aMaxLength && FEnd - FPos - aMaxLength > 1)
            throw tooLong();
        std::size_t keep = FEnd - FPos;
        // If the peer sends "abc" and closes, this call still returns "abc" and the next one
        // returns false. A final CR without LF is kept as data.
        if (Fill() == 0) {
            if (FEnd == FPos)
                return false;
            if (FEnd - FPos > aMaxLength)
                throw tooLong();
            aLine.assign(FBuffer.data() + FPos, FEnd - FPos); // a last line without line end
            FPos = FEnd;
            return true;
        }
        scanned = FPos + keep; // Fill may have moved the data to the front
    }
}

// An empty line is a valid answer and comes back as an empty string; only the end of the stream
// raises the error.
std::string TTcpConnection::ExpectLine(std::size_t aMaxLength)
{
    std::string line;
    if (!ReadLine(line, aMaxLength))
        throw ENetworkClosed("Connection closed by " + Where() + ".");
    return line;
}

// Hands out buffered bytes first and fills at most once, so it may return fewer than aSize. For a
// nonzero aSize, 0 means the end of the stream.
std::size_t TTcpConnection::Read(char* aBuffer, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    if (FPos == FEnd && Fill() == 0)
        return 0;
    std::size_t count = std::min(aSize, FEnd - FPos);
    std::memcpy(aBuffer, FBuffer.data() + FPos, count);
    FPos += count;
    return count;
}

// Passes unchanged runs to aDest and breaks a run only at a dot that must be examined or removed.
// For "..a\r\n" the first dot is skipped and ".a\r\n" written; ".x" passes as it is.
void TTcpConnection::ReadDotBlock(IByteWriter& aDest)
{
    // The state survives refills: a block may end anywhere, even between the dots of "..".
    bool atLineStart = true;
    for (;;) {
        if (FPos == FEnd && Fill() == 0)
            throw ENetworkClosed("Connection closed by " + Where() + " before the end of the data.");
        std::size_t runStart = FPos; // bytes [runStart, FPos) go out unchanged
        while (FPos < FEnd) {
            if (atLineStart && FBuffer[FPos] == '.') {
                // One or two more bytes decide: ".\r\n" or ".\n" ends, ".." loses one dot. Wait for
                // exactly as many as needed, never more (the server sends nothing after the end).
                auto undecided = [this] {
                    std::size_t have = FEnd - FPos;
                    return have < 2 || (have < 3 && FBuffer[FPos + 1] == '\r');
                };
                if (undecided() && !FEof) {
                    // The pending run is written before Fill, which may move the buffer contents
                    // and leave runStart pointing at the wrong bytes. Afterwards runStart is taken
                    // afresh from FPos, which Fill keeps up to date.
                    if (FPos > runStart)
                        aDest.Write(std::string_view(FBuffer.data() + runStart, FPos - runStart));
                    while (undecided() && Fill() > 0) {
                    }
                    runStart = FPos;
                }
                // If the stream ends right after the dot, the zero stands for no byte. The dot
                // then counts as data, and the next Fill raises ENetworkClosed.
                char next = FPos + 1 < FEnd ? FBuffer[FPos + 1] : '\0';
                if (next == '\n' || (next == '\r' && FPos + 2 < FEnd && FBuffer[FPos + 2] == '\n')) {
                    if (FPos > runStart)
                        aDest.Write(std::string_view(FBuffer.data() + runStart, FPos - runStart));
                    // Skips ".\n" or ".\r\n" and nothing more, so whatever follows stays buffered
                    // for the next read.
                    FPos += next == '\n' ? 2 : 3;
                    return;
                }
                if (next == '.') {
                    if (FPos > runStart)
                        aDest.Write(std::string_view(FBuffer.data() + runStart, FPos - runStart));
                    ++FPos; // the stuffed dot
                    runStart = FPos;
                }
                atLineStart = false;
                continue;
            }
            const void* newline = std::memchr(FBuffer.data() + FPos, '\n', FEnd - FPos);
            if (!newline) {
                // The rest of the buffer belongs to an unfinished line. Clearing atLineStart keeps
                // a dot at the start of the next refill from being taken for one at the start of a
                // line.
                FPos = FEnd;
                atLineStart = false;
                break;
            }
            FPos = static_cast<const char*>(newline) - FBuffer.data() + 1;
            atLineStart = true;
        }
        if (FPos > runStart)
            aDest.Write(std::string_view(FBuffer.data() + runStart, FPos - runStart));
    }
}

// Repeats until all bytes are handed over, with the wait bounded anew for each piece. An exception
// may come after part of the data has gone out, and the caller is not told how much.
void TTcpConnection::SendAll(const char* aData, std::size_t aSize)
{
    while (aSize > 0) {
        CheckOpen();
        BoundWait();
        if (FSsl) {
            errno = 0;
            int sent = SSL_write(FSsl, aData, static_cast<int>(std::min<std::size_t>(aSize, 1 << 30)));
            if (sent <= 0) {
                int error = SSL_get_error(FSsl, sent);
                int savedErrno = errno;
                std::string reason = OpenSslErrorText();
                // A cancel shows up here as a broken connection, so the flag is tested before the
                // error is interpreted.
                if (FCancelled)
                    ThrowCancelled();
                if (error == SSL_ERROR_WANT_WRITE || savedErrno == EAGAIN)
                    throw ENetworkTimeout(DeadlinePassed() ? TimeoutText()
                                                           : "Sending to " + Where() + " timed out after " +
                                                                 SecondsText(FReadTimeoutMs) + ".");
                if (savedErrno == EPIPE || savedErrno == ECONNRESET)
                    throw ENetworkClosed("Connection closed by " + Where() + ".");
                throw ETlsError("TLS write to " + Where() +
                                " failed: " + (reason.empty() ? ErrnoText(savedErrno) : reason) + ".");
            }
            aData += sent;
            aSize -= static_cast<std::size_t>(sent);
            continue;
        }
        ssize_t sent = send(FFd, aData, aSize, MSG_NOSIGNAL);
        if (sent < 0) {
            int error = errno;
            if (FCancelled)
                ThrowCancelled();
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                throw ENetworkTimeout(DeadlinePassed() ? TimeoutText()
                                                       : "Sending to " + Where() + " timed out after " +
                                                             SecondsText(FReadTimeoutMs) + ".");
            if (error == EPIPE || error == ECONNRESET)
                throw ENetworkClosed("Connection closed by " + Where() + ".");
            throw ENetworkError("Sending to " + Where() + " failed: " + ErrnoText(error) + ".");
        }
        aData += sent;
        aSize -= static_cast<std::size_t>(sent);
    }
}

void TTcpConnection::Write(std::string_view aBytes)
{
    SendAll(aBytes.data(), aBytes.size());
}

/*
 * Runs a scripted server on a thread of its own for one client. The ScriptedPeer constructor
 * listens, then starts Run, which accepts a connection, hands the session to the script, keeps the
 * text of a std::exception the script throws, and closes the session. Client bytes come in through
 * ReceiveSome, which logs them in FReceived under a lock, because the test thread may ask for them
 * while the script runs; ReadLine also keeps its read-ahead in FBuffer. After StartTls the same
 * calls go through OpenSSL. Finish waits for the script and returns its error text.
 */
#include "Support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {
// Limits each wait in ReadLine and, as a socket time-out, the blocking reads OpenSSL makes.
constexpr int WaitMs = 5000;
}

void ScriptedSession::Send(std::string_view aBytes)
{
    if (FSsl) {
        if (SSL_write(FSsl, aBytes.data(), static_cast<int>(aBytes.size())) <= 0)
            throw std::runtime_error("peer: TLS send failed");
        return;
    }
    std::size_t done = 0;
    // send may take only part of the bytes, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a hung-up client into an error here instead of a SIGPIPE that would end
    // the test program.
    while (done < aBytes.size()) {
        ssize_t sent = send(FFd, aBytes.data() + done, aBytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            throw std::runtime_error("peer: send failed");
        done += static_cast<std::size_t>(sent);
    }
}

void ScriptedSession::SendTrickled(std::string_view aBytes, int aGapMs)
{
    std::string wire(aBytes);
    if (FSsl) {
        // The record is made in memory, then goes out byte by byte on the socket.
        BIO* memory = BIO_new(BIO_s_mem());
        // This releases the write side's reference to the socket BIO; the read side still holds
        // its own, which is how the socket BIO is found again below.
        SSL_set0_wbio(FSsl, memory);
        const bool written = SSL_write(FSsl, aBytes.data(), static_cast<int>(aBytes.size())) > 0;
        char* data = nullptr;
        const long length = BIO_get_mem_data(memory, &data);
        // Copied out now, because putting the socket BIO back frees the memory BIO and its data.
        wire.assign(data, static_cast<std::size_t>(length));
        BIO* socket = SSL_get_rbio(FSsl);
        // SSL_set0_wbio takes over one reference, so the write side needs one besides the read
        // side's.
        BIO_up_ref(socket);
        SSL_set0_wbio(FSsl, socket);
        // Checked only after the socket BIO is back, so the session is never left writing to
        // memory.
        if (!written)
            throw std::runtime_error("peer: TLS send failed");
    }
    for (char c : wire) {
        if (send(FFd, &c, 1, MSG_NOSIGNAL) != 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(aGapMs));
    }
}

std::size_t ScriptedSession::ReceiveSome(char* aBuffer, std::size_t aSize, int aTimeoutMs)
{
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll could time out
    // although data is at hand.
    if (!FSsl || SSL_pending(FSsl) == 0) {
        pollfd waitFor{FFd, POLLIN, 0};
        if (poll(&waitFor, 1, aTimeoutMs) <= 0)
            throw std::runtime_error("peer: the client sent nothing within the time-out");
    }
    ssize_t got = FSsl ? SSL_read(FSsl, aBuffer, static_cast<int>(aSize)) : recv(FFd, aBuffer, aSize, 0);
    // An orderly close and a failed read both give 0, and callers take either as the end; silence
    // throws above instead.
    if (got <= 0)
        return 0;
    std::lock_guard lock(FMutex);
    FReceived.append(aBuffer, static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
}

std::string ScriptedSession::ReadLine()
{
    // One read may hold several lines or part of one. With "EHLO a\r\nQU" in the buffer, this call
    // returns "EHLO a" and leaves "QU" for the next.
    for (;;) {
        std::size_t end = FBuffer.find('\n');
        if (end != std::string::npos) {
            std::string line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        char chunk[4096];
        std::size_t got = ReceiveSome(chunk, sizeof chunk, WaitMs);
        if (got == 0)
            throw std::runtime_error("peer: the client closed the connection");
        FBuffer.append(chunk, got);
    }
}

// Reads and drops what still arrives; it goes to FReceived but not to FBuffer, so ReadLine won't
// see it. Silence makes ReceiveSome throw, which becomes false here.
bool ScriptedSession::WaitClosed(int aTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    char chunk[4096];
    try {
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            // At least 1 ms: the deadline may pass after the loop's check, and a negative time-out
            // would make poll wait for ever.
            if (ReceiveSome(chunk, sizeof chunk, static_cast<int>(std::max<long long>(left, 1))) == 0)
                return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

void ScriptedSession::ExpectClosed(int aTimeoutMs)
{
    std::size_t before;
    {
        std::lock_guard lock(FMutex);
        // Marks the end of what the script has read as lines. With 30 bytes received and 6 still
        // in FBuffer this is 24, so those 6 count as too much along with anything that comes
        // later.
        before = FReceived.size() - FBuffer.size();
    }
    const bool closed = WaitClosed(aTimeoutMs);
    std::string more;
    {
        std::lock_guard lock(FMutex);
        more = FReceived.substr(before);
    }
    if (!more.empty())
        throw std::runtime_error("peer: the client wrote \"" + more + "\" where it had to stop");
    if (!closed)
        throw std::runtime_error("peer: the client did not close the connection");
}

void ScriptedSession::StartTls()
{
    if (!FServerContext)
        throw std::runtime_error("peer: no certificate for TLS");
    // Plain text read ahead before the handshake must not turn up later as a line sent under TLS.
    // It stays in FReceived.
    FBuffer.clear();
    FSsl = SSL_new(FServerContext);
    SSL_set_fd(FSsl, FFd);
    // SSL_accept reads without a poll before it, and SSL_read may block on a half-arrived record;
    // this ends such a read after 5 seconds.
    timeval tv{WaitMs / 1000, 0};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (SSL_accept(FSsl) != 1) {
        ERR_clear_error();
        throw std::runtime_error("peer: TLS handshake failed");
    }
}

// May be called twice, as when the script closes and Run closes again, since both fields are
// reset. SSL_free sends no close_notify, so a TLS client sees just the TCP connection end. It
// doesn't close the descriptor either, hence the separate step.
void ScriptedSession::Close()
{
    if (FSsl) {
        SSL_free(FSsl);
        FSsl = nullptr;
    }
    if (FFd >= 0) {
        shutdown(FFd, SHUT_RDWR);
        close(FFd);
        FFd = -1;
    }
}

std::string ScriptedSession::Received() const
{
    std::lock_guard lock(FMutex);
    return FReceived;
}

ScriptedPeer::ScriptedPeer(Script aScript, const std::filesystem::path& aCertDir)
    : FScript(std::move(aScript))
{
    if (!aCertDir.empty()) {
        FServerContext = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(FServerContext, (aCertDir / "server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(FServerContext, (aCertDir / "server.key").c_str(),
                                        SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("peer: cannot load the test certificate");
        // The session only borrows the context; the peer's destructor frees it.
        FSession.FServerContext = FServerContext;
    }
    FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, and getsockname below tells which.
    inet_pton(AF_INET, Host, &address.sin_addr);
    if (bind(FListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListenFd, 4) != 0)
        throw std::runtime_error("peer: cannot listen");
    socklen_t length = sizeof address;
    getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    // Started last, when the port, the context and all members are ready. The socket already
    // listens, so a client can connect as soon as the constructor returns.
    FThread = std::thread([this] { Run(); });
}

void ScriptedPeer::Run()
{
    try {
        pollfd waitFor{FListenFd, POLLIN, 0};
        if (poll(&waitFor, 1, 10000) <= 0)
            throw std::runtime_error("peer: no client connected");
        FSession.FFd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (FSession.FFd < 0)
            throw std::runtime_error("peer: accept failed");
        FScript(FSession);
    } catch (const std::exception& error) {
        std::lock_guard lock(FErrorMutex);
        FError = error.what();
    }
    FSession.Close();
    // Set after the error text is stored and the connection closed, so both hold once Finish sees
    // it.
    FDone = true;
}

std::string ScriptedPeer::Finish(int aTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (!FDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The thread is left running here; the destructor joins it.
    if (!FDone)
        return "peer: the script did not end in time";
    if (FThread.joinable())
        FThread.join();
    std::lock_guard lock(FErrorMutex);
    return FError;
}

ScriptedPeer::~ScriptedPeer()
{
    // Every wait in the script is bounded, so the thread ends within a few seconds.
    if (FThread.joinable())
        FThread.join();
    // Only after the join, because Run uses this descriptor and the script may use the context.
    if (FListenFd >= 0)
        close(FListenFd);
    if (FServerContext)
        SSL_CTX_free(FServerContext);
}

} // namespace testsupport

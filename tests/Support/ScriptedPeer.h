#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

struct ssl_st;
struct ssl_ctx_st;

// A tiny in-test TCP server on 127.0.0.1 that plays a script against one client: it feeds the
// server's bytes and records exactly what the client wrote. Every wait is bounded.
namespace testsupport {

class ScriptedSession
{
public:
    // Sends bytes as they stand (one send call, so bytes given together arrive together).
    void Send(std::string_view aBytes);
    // aBytes one byte on the wire at a time, aGapMs apart (under TLS: the bytes of their record);
    // stops quietly when the client hangs up.
    void SendTrickled(std::string_view aBytes, int aGapMs);
    // The next line from the client without its CR LF; throws when the client closes or is silent.
    std::string ReadLine();
    // Waits until the client closes its side; true when it did within the time-out.
    bool WaitClosed(int aTimeoutMs = 5000);
    // Where the protocol says the client must stop: waits until it closes its side and fails the
    // script when it wrote anything more (read or not) or did not close within the time-out.
    void ExpectClosed(int aTimeoutMs = 5000);
    // Server side of a TLS handshake with the test certificate.
    void StartTls();
    // Drops the connection at once.
    void Close();
    // Everything the client wrote so far (decrypted under TLS).
    std::string Received() const;

private:
    friend class ScriptedPeer;
    std::size_t ReceiveSome(char* aBuffer, std::size_t aSize, int aTimeoutMs);

    int FFd = -1;
    ssl_st* FSsl = nullptr;
    ssl_ctx_st* FServerContext = nullptr;
    std::string FBuffer;
    std::string FReceived;
    mutable std::mutex FMutex;
};

class ScriptedPeer
{
public:
    using Script = std::function<void(ScriptedSession&)>;

    // aCertDir (optional): a folder with server.pem and server.key for StartTls.
    explicit ScriptedPeer(Script aScript, const std::filesystem::path& aCertDir = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    static constexpr const char* Host = "127.0.0.1";
    uint16_t Port() const { return FPort; }
    // The server's TLS settings, to change before the client connects.
    ssl_ctx_st* ServerContext() const { return FServerContext; }
    // Waits for the script to end (bounded); the script's failure text, empty when it ran through.
    std::string Finish(int aTimeoutMs = 10000);
    // Everything the client wrote.
    std::string Received() const { return FSession.Received(); }

private:
    void Run();

    Script FScript;
    int FListenFd = -1;
    uint16_t FPort = 0;
    ssl_ctx_st* FServerContext = nullptr;
    ScriptedSession FSession;
    std::thread FThread;
    std::atomic<bool> FDone{false};
    std::string FError;
    std::mutex FErrorMutex;
};

} // namespace testsupport

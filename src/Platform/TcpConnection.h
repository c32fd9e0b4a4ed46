#pragma once

#include "Platform/LineIO.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TTlsContext;
struct ssl_st;
struct bio_st;

// One TCP connection (IPv4 or IPv6) with optional TLS, read in large blocks with lines split here.
// Every read waits at most the read time-out; Cancel, from any thread, shuts the socket down so a
// blocked read or connect returns at once. Failures raise ENetworkError and its kinds.
class TTcpConnection : public ILineReader, public IByteWriter
{
public:
    static constexpr int DefaultConnectTimeoutMs = 30000;
    static constexpr int DefaultReadTimeoutMs = 60000;
    // A reply line longer than this is refused (ENetworkLimit) rather than buffered without end.
    static constexpr std::size_t MaxLineLength = 64 * 1024 * 1024;

    TTcpConnection();
    ~TTcpConnection() override;
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    void SetConnectTimeoutMs(int aMs) { FConnectTimeoutMs = aMs; }
    void SetReadTimeoutMs(int aMs);
    int ConnectTimeoutMs() const { return FConnectTimeoutMs; }
    int ReadTimeoutMs() const { return FReadTimeoutMs; }
    // An overall limit on top of the read time-out: from now on every read and write fails with
    // ENetworkTimeout once aMs have passed, however steadily the peer trickles bytes.
    void SetDeadline(int64_t aMs);
    void ClearDeadline() { FHasDeadline = false; }

    // Resolves aHost (name, IPv4 or IPv6 literal) and connects to the first address that answers.
    void Connect(const std::string& aHost, uint16_t aPort);
    // TLS handshake on the open connection (implicit TLS right after Connect, or after STLS/STARTTLS).
    // Whatever was buffered in plain text is thrown away first. The chain and aServerName are verified.
    void StartTls(const std::shared_ptr<TTlsContext>& aContext, const std::string& aServerName);
    // Closes quietly (TLS close-notify when possible); never throws.
    void Close();
    // Thread-safe: stops a running connect, handshake, read or write; the connection is unusable after.
    void Cancel();

    bool Connected() const { return FFd >= 0; }
    bool IsTls() const { return FSsl != nullptr; }
    bool Cancelled() const { return FCancelled.load(); }
    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }
    // The TLS protocol in use ("TLSv1.3"), empty in plain text.
    std::string TlsVersion() const;

    // ILineReader: false when the peer closed and nothing is left.
    bool ReadLine(std::string& aLine) override { return ReadLine(aLine, MaxLineLength); }
    // A line longer than aMaxLength raises ENetworkLimit.
    bool ReadLine(std::string& aLine, std::size_t aMaxLength);
    std::size_t Read(char* aBuffer, std::size_t aSize) override;
    // A line that must come: the peer closing first raises ENetworkClosed.
    std::string ExpectLine(std::size_t aMaxLength = MaxLineLength);
    // Streams a dot-terminated block (POP3 RETR/TOP data) into aDest exactly as sent, with the dot
    // stuffing undone; ends after the "." line. Written in large blocks, memory stays flat.
    void ReadDotBlock(IByteWriter& aDest);

    // IByteWriter: the whole of aBytes is sent.
    void Write(std::string_view aBytes) override;

    // Bytes received but not read yet (tests and diagnostics).
    std::size_t Buffered() const { return FEnd - FPos; }

private:
    std::size_t Fill();
    std::size_t ReceiveSome(char* aBuffer, std::size_t aSize);
    std::size_t ReceiveBlocking(char* aBuffer, std::size_t aSize);
    void SendAll(const char* aData, std::size_t aSize);
    void CheckOpen() const;
    [[noreturn]] void ThrowCancelled() const;
    std::string Where() const;
    void ApplySocketTimeouts(int aMs);
    // Bounds the next blocking receive or send by the read time-out and what is left of the deadline;
    // raises once the deadline has passed (the quiet form answers false instead).
    void BoundWait();
    bool BoundWaitQuietly();
    // OpenSSL reads and writes the socket itself, a record possibly in many pieces: each piece is
    // bounded the same way.
    static long TlsIoCallback(bio_st* aBio, int aOper, const char* aArg, std::size_t aLength, int aArgI,
                              long aArgL, int aRet, std::size_t* aProcessed);
    bool DeadlinePassed() const;
    std::string TimeoutText() const;

    std::string FHost;
    uint16_t FPort = 0;
    int FConnectTimeoutMs = DefaultConnectTimeoutMs;
    int FReadTimeoutMs = DefaultReadTimeoutMs;
    int FAppliedTimeoutMs = -1; // what the socket has now
    bool FHasDeadline = false;
    int64_t FDeadlineMs = 0;
    std::chrono::steady_clock::time_point FDeadline;
    std::atomic<int> FFd{-1};
    std::mutex FFdMutex; // guards closing FFd against Cancel from another thread
    std::atomic<bool> FCancelled{false};
    ssl_st* FSsl = nullptr;
    std::shared_ptr<TTlsContext> FTlsContext;
    std::vector<char> FBuffer;
    std::size_t FPos = 0;
    std::size_t FEnd = 0;
    bool FEof = false;
};

// A deadline on a connection for one reply or transfer, cleared however the scope ends.
class TTcpDeadline
{
public:
    TTcpDeadline(TTcpConnection& aConnection, int64_t aMs) : FConnection(aConnection)
    {
        FConnection.SetDeadline(aMs);
    }
    ~TTcpDeadline() { FConnection.ClearDeadline(); }
    TTcpDeadline(const TTcpDeadline&) = delete;
    TTcpDeadline& operator=(const TTcpDeadline&) = delete;

private:
    TTcpConnection& FConnection;
};

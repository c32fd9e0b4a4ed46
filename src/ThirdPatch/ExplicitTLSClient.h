#pragma once

#include "ThirdPatch/IdException.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TTcpConnection;
class TTlsContext;

// How a protocol client uses TLS.
enum TIdUseTLS
{
    utNoTLSSupport = 0,
    utUseImplicitTLS = 1, // TLS from the first byte, on the protocol's implicit-TLS port
    utUseRequireTLS = 2,  // in-protocol upgrade (STLS/STARTTLS), the session ends without it
    utUseExplicitTLS = 3, // in-protocol upgrade when offered, plain text otherwise
};

class EIdTLSClientException : public EIdException
{
public:
    explicit EIdTLSClientException(const std::string& aMessage) : EIdException(aMessage) {}
};

class EIdTLSClientSSLIOHandlerRequred : public EIdTLSClientException
{
public:
    EIdTLSClientSSLIOHandlerRequred() : EIdTLSClientException("SSL IOHandler is required for this setting") {}
};

class EIdTLSClientCanNotSetWhileConnected : public EIdTLSClientException
{
public:
    EIdTLSClientCanNotSetWhileConnected()
        : EIdTLSClientException("This value can not be set while the client is connected.")
    {
    }
};

class EIdTLSClientTLSNotAvailable : public EIdTLSClientException
{
public:
    explicit EIdTLSClientTLSNotAvailable(const std::string& aMessage) : EIdTLSClientException(aMessage) {}
};

// The texts of the upgrade failures: the server offers no upgrade (or the handshake failed), or it
// refused the upgrade command.
inline constexpr const char* TLSNotAvailableText = "SSL is not available on this server.";
inline constexpr const char* TLSNegCmdFailedText = "Start SSL negotiation command failed.";

class EIdTLSClientTLSHandShakeFailed : public EIdTLSClientException
{
public:
    explicit EIdTLSClientTLSHandShakeFailed(const std::string& aMessage) : EIdTLSClientException(aMessage) {}
};

// Base of the protocol clients: the TCP connection with the choice of TLS mode, the port switch that
// goes with it, the handshake and the upgrade failure rules. The TLS "IO handler" is a TTlsContext:
// without one the client speaks plain text only.
class TIdExplicitTLSClient
{
public:
    // Asked when an upgrade cannot happen; the handler may change the continue flag.
    using TIdTLSEvent = std::function<void(TIdExplicitTLSClient& aSender, bool& aContinue)>;

    TIdExplicitTLSClient(uint16_t aRegularProtPort, uint16_t aImplicitTLSProtPort);
    virtual ~TIdExplicitTLSClient();
    TIdExplicitTLSClient(const TIdExplicitTLSClient&) = delete;
    TIdExplicitTLSClient& operator=(const TIdExplicitTLSClient&) = delete;

    // The mode an account's TLS setting and port ask for: implicit on the implicit-TLS port,
    // required upgrade on any other port.
    static TIdUseTLS TLSModeFor(bool aAccountUsesTls, uint16_t aPort, uint16_t aImplicitTLSProtPort);

    std::string Host;
    uint16_t Port = 0;
    int ConnectTimeoutMs = 30000;
    // The idle time-out: a read that gets nothing for this long fails.
    int ReadTimeoutMs = 60000;
    // The whole of one reply must have come within this, however steadily it trickles in.
    int CommandTimeoutMs = 60000;

    TIdTLSEvent OnTLSNotAvailable;
    TIdTLSEvent OnTLSNegCmdFailed;
    TIdTLSEvent OnTLSHandShakeFailed;

    // The TLS handler; setting none resets UseTLS to utNoTLSSupport.
    void SetTLSContext(std::shared_ptr<TTlsContext> aContext);
    const std::shared_ptr<TTlsContext>& TLSContext() const { return FTLSContext; }

    // What the engine does for an account: no TLS flag -> plain text; TLS flag -> a default TLS
    // context (system CAs plus the configured extra CA) with implicit TLS on the implicit-TLS port
    // and a required upgrade on any other. The port itself is kept.
    void ConfigureTLS(bool aAccountUsesTls);

    TIdUseTLS UseTLS() const { return FUseTLS; }
    virtual void SetUseTLS(TIdUseTLS aValue);
    // While settings are being loaded UseTLS is stored as given; Loaded applies the rules.
    void BeginLoading() { FLoading = true; }
    void Loaded();

    // The server's announced capabilities (filled by the protocol client).
    std::vector<std::string>& Capabilities() { return FCapabilities; }
    const std::vector<std::string>& Capabilities() const { return FCapabilities; }
    virtual bool SupportsTLS() const { return false; }

    // Opens the TCP connection; implicit TLS negotiates at once, the other modes start in plain text.
    virtual void Connect();
    // Closes the connection; protocol clients say goodbye first.
    virtual void Disconnect();
    // Closes the connection without a word to the server.
    void CloseConnection();
    bool Connected() const;
    bool IsTLS() const;
    // Thread-safe: stops a running connect or transfer at once; the session is over after it.
    void Cancel();
    bool Cancelled() const { return FCancelled.load(); }
    void ResetCancel() { FCancelled = false; }

protected:
    TTcpConnection& Connection();
    void CheckIfCanUseTLS() const;
    // The TLS upgrade on the open connection; a failure goes to the handshake-failure rule.
    virtual void TLSHandshake();
    void ProcessTLSNotAvail();
    void ProcessTLSNegCmdFailed();
    [[noreturn]] void ProcessTLSHandShakeFailed(const std::string& aReason);

    uint16_t FRegularProtPort;
    uint16_t FImplicitTLSProtPort;

private:
    [[noreturn]] void EndSessionTLSNotAvailable(const std::string& aText);

    TIdUseTLS FUseTLS = utNoTLSSupport;
    bool FLoading = false;
    std::shared_ptr<TTlsContext> FTLSContext;
    std::vector<std::string> FCapabilities;
    std::shared_ptr<TTcpConnection> FConnection;
    mutable std::mutex FConnectionMutex; // Cancel comes from other threads
    std::atomic<bool> FCancelled{false};
};

/*
 * Keeps one TCP connection for a protocol client and decides when it runs over TLS. Context and
 * mode are set while disconnected; Connect then opens the line and negotiates at once in implicit
 * mode, while TLSHandshake upgrades a line that is already open. Failures that end the session
 * close the connection before they throw. The connection pointer is shared with the threads that
 * call Cancel, so it is read and replaced under FConnectionMutex.
 */
#include "ThirdPatch/ExplicitTLSClient.h"

#include "Platform/TcpConnection.h"
#include "Platform/TlsContext.h"

TIdExplicitTLSClient::TIdExplicitTLSClient(uint16_t aRegularProtPort, uint16_t aImplicitTLSProtPort)
    : Port(aRegularProtPort), FRegularProtPort(aRegularProtPort), FImplicitTLSProtPort(aImplicitTLSProtPort)
{
}

TIdExplicitTLSClient::~TIdExplicitTLSClient() = default;

TIdUseTLS TIdExplicitTLSClient::TLSModeFor(bool aAccountUsesTls, uint16_t aPort,
                                           uint16_t aImplicitTLSProtPort)
{
    if (!aAccountUsesTls)
        return utNoTLSSupport;
    // With 995 as the implicit port, port 995 gives implicit TLS and 110 a required upgrade;
    // utUseExplicitTLS is never chosen here.
    return aPort == aImplicitTLSProtPort ? utUseImplicitTLS : utUseRequireTLS;
}

void TIdExplicitTLSClient::ConfigureTLS(bool aAccountUsesTls)
{
    if (Connected())
        throw EIdTLSClientCanNotSetWhileConnected();
    // SetUseTLS may switch between the two default ports, so the configured port is saved here and
    // put back at the end.
    uint16_t port = Port;
    if (!aAccountUsesTls) {
        SetUseTLS(utNoTLSSupport);
        SetTLSContext(nullptr);
    } else {
        // The context must be in place first, because SetUseTLS refuses a TLS mode without one.
        if (!FTLSContext)
            SetTLSContext(TTlsContext::CreateDefault());
        SetUseTLS(TLSModeFor(true, port, FImplicitTLSProtPort));
    }
    Port = port;
}

void TIdExplicitTLSClient::SetTLSContext(std::shared_ptr<TTlsContext> aContext)
{
    if (Connected())
        throw EIdTLSClientCanNotSetWhileConnected();
    FTLSContext = std::move(aContext);
    if (!FTLSContext && !FLoading)
        FUseTLS = utNoTLSSupport;
}

void TIdExplicitTLSClient::CheckIfCanUseTLS() const
{
    if (!FTLSContext)
        throw EIdTLSClientSSLIOHandlerRequred();
}

void TIdExplicitTLSClient::SetUseTLS(TIdUseTLS aValue)
{
    if (Connected())
        throw EIdTLSClientCanNotSetWhileConnected();
    if (FLoading) {
        FUseTLS = aValue;
        return;
    }
    if (aValue != utNoTLSSupport)
        CheckIfCanUseTLS();
    if (aValue == FUseTLS)
        return;
    // Only a default port is switched. With 110 and 995, choosing implicit TLS turns 110 into 995
    // and leaving it turns 995 into 110, while 2995 stays. FUseTLS must still hold the old mode at
    // this point.
    if (aValue == utUseImplicitTLS && Port == FRegularProtPort)
        Port = FImplicitTLSProtPort;
    else if (FUseTLS == utUseImplicitTLS && Port == FImplicitTLSProtPort)
        Port = FRegularProtPort;
    FUseTLS = aValue;
}

void TIdExplicitTLSClient::Loaded()
{
    FLoading = false;
    if (!FTLSContext)
        FUseTLS = utNoTLSSupport;
}

bool TIdExplicitTLSClient::Connected() const
{
    std::lock_guard lock(FConnectionMutex);
    return FConnection && FConnection->Connected();
}

bool TIdExplicitTLSClient::IsTLS() const
{
    std::lock_guard lock(FConnectionMutex);
    return FConnection && FConnection->IsTls();
}

TTcpConnection& TIdExplicitTLSClient::Connection()
{
    std::lock_guard lock(FConnectionMutex);
    if (!FConnection || !FConnection->Connected()) {
        if (FCancelled)
            throw ENetworkCancelled("Connection to " + Host + ":" + std::to_string(Port) + " cancelled.");
        throw ENetworkClosed("Not connected.");
    }
    return *FConnection;
}

void TIdExplicitTLSClient::Connect()
{
    if (Connected())
        throw ENetworkError("Already connected.");
    if (FUseTLS != utNoTLSSupport)
        CheckIfCanUseTLS();
    auto connection = std::make_shared<TTcpConnection>();
    connection->SetConnectTimeoutMs(ConnectTimeoutMs);
    connection->SetReadTimeoutMs(ReadTimeoutMs);
    {
        // The connection is published before it is opened so that Cancel can reach it. Cancel sets
        // the flag before it takes this lock, so either it finds the connection or the flag is
        // seen here. The flag stays set until ResetCancel.
        std::lock_guard lock(FConnectionMutex);
        FConnection = connection;
        if (FCancelled)
            connection->Cancel();
    }
    try {
        connection->Connect(Host, Port);
        if (FUseTLS == utUseImplicitTLS) {
            TTcpDeadline deadline(*connection, CommandTimeoutMs);
            connection->StartTls(FTLSContext, Host);
        }
    } catch (...) {
        CloseConnection();
        throw;
    }
}

void TIdExplicitTLSClient::Disconnect()
{
    CloseConnection();
}

void TIdExplicitTLSClient::CloseConnection()
{
    std::shared_ptr<TTcpConnection> connection;
    {
        std::lock_guard lock(FConnectionMutex);
        // Taken out under the lock but closed outside it, so that the close does not hold up other
        // threads; a second call finds nothing to do.
        connection = std::move(FConnection);
    }
    if (connection)
        connection->Close();
}

void TIdExplicitTLSClient::Cancel()
{
    FCancelled = true;
    std::lock_guard lock(FConnectionMutex);
    if (FConnection)
        FConnection->Cancel();
}

void TIdExplicitTLSClient::TLSHandshake()
{
    try {
        TTcpConnection& connection = Connection();
        TTcpDeadline deadline(connection, CommandTimeoutMs);
        connection.StartTls(FTLSContext, Host);
    } catch (const ENetworkCancelled&) {
        // A cancel keeps its own exception type and is not reported as a failed handshake.
        CloseConnection();
        throw;
    } catch (const std::exception& error) {
        ProcessTLSHandShakeFailed(error.what());
    }
}

void TIdExplicitTLSClient::EndSessionTLSNotAvailable(const std::string& aText)
{
    CloseConnection();
    throw EIdTLSClientTLSNotAvailable(aText);
}

void TIdExplicitTLSClient::ProcessTLSNotAvail()
{
    // The server does not announce the upgrade.
    if (FUseTLS == utUseRequireTLS)
        EndSessionTLSNotAvailable(TLSNotAvailableText);
    // Without a handler the session goes on in plain text, unless the mode is utUseRequireTLS. A
    // normal return tells the caller that it may continue.
    bool goOn = true;
    if (OnTLSNotAvailable)
        OnTLSNotAvailable(*this, goOn);
    if (!goOn)
        EndSessionTLSNotAvailable(TLSNotAvailableText);
}

void TIdExplicitTLSClient::ProcessTLSNegCmdFailed()
{
    // The server refused the upgrade command.
    if (FUseTLS == utUseRequireTLS)
        EndSessionTLSNotAvailable(TLSNegCmdFailedText);
    // The default is the reverse of the one in ProcessTLSNotAvail: a refused command ends the
    // session unless a handler sets goOn.
    bool goOn = false;
    if (OnTLSNegCmdFailed)
        OnTLSNegCmdFailed(*this, goOn);
    if (!goOn)
        EndSessionTLSNotAvailable(TLSNegCmdFailedText);
}

void TIdExplicitTLSClient::ProcessTLSHandShakeFailed(const std::string& aReason)
{
    // The reason (certificate not trusted, host name mismatch, ...) follows the system's text.
    // A failed handshake always ends the session: the server has already switched to TLS, so the
    // line can carry no more plain text, and a silent fall-back would hand the login to whoever
    // answered. The handler is told, but cannot keep the session.
    std::string text = std::string(TLSNotAvailableText) + " " + aReason;
    // The handler runs before the connection is dropped; in required mode it is not called.
    if (FUseTLS != utUseRequireTLS && OnTLSHandShakeFailed) {
        bool goOn = false;
        OnTLSHandShakeFailed(*this, goOn);
    }
    CloseConnection();
    throw EIdTLSClientTLSHandShakeFailed(text);
}

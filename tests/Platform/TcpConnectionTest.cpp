/*
 * Exercises TTcpConnection over real loopback sockets: line and dot block reading, timeouts,
 * cancelling, TLS verification and the exact wording of errors. In the scripted tests a lambda
 * plays the server while the test body plays the client, and an empty string from peer.Finish()
 * means that the script met no problem. A script that waits in ExpectClosed needs the client to
 * close before Finish is called. The TLS tests use the shared Dovecot, and the connect and IPv6
 * tests build their own listeners.
 */
#include "Platform/TcpConnection.h"
#include "Platform/Exceptions.h"
#include "Platform/StreamIO.h"
#include "Platform/TlsContext.h"

#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"
#include "Support/TestTls.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using testsupport::DovecotPeer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedSession;
using testsupport::ErrorOf;

namespace {

// Trusts the CA of the shared Dovecot.
std::shared_ptr<TTlsContext> TrustingTestCa()
{
    // The qualifier is needed: inside this function the bare name would find the function itself,
    // which takes no argument.
    return testsupport::TrustingTestCa(DovecotPeer::Shared().CaFile());
}

} // namespace

TEST(TcpConnection, SplitsLinesWhateverTheSegments)
{
    // Lines arrive torn across sends, with CR LF, a lone LF and an unterminated last line.
    ScriptedPeer peer([](ScriptedSession& s) {
        // The CR ends one send and the LF starts the next, with a pause so that they tend to
        // arrive in separate reads. The reader may not report the line end until it knows what
        // follows the CR.
        s.Send("+OK first\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.Send("\nsec");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.Send("ond\nthird\r\n\r\nlast");
        // Holds the connection open until the client has answered. Once the script returns, the
        // connection closes, and only that completes the unterminated "last".
        s.ReadLine();
    });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    std::string line;
    std::vector<std::string> lines;
    for (int i = 0; i < 5 && connection.ReadLine(line); ++i) {
        lines.push_back(line);
        // The empty line is the fourth of five. Writing now releases the script's ReadLine;
        // without it the client would wait for the end of "last" while the script waited for the
        // client.
        if (line == "")
            connection.Write("bye\r\n");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"+OK first", "second", "third", "", "last"}));
    // With the five lines taken, the closed connection reads as end of data, not as an error.
    EXPECT_FALSE(connection.ReadLine(line));
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "bye\r\n");
}

TEST(TcpConnection, DotBlockIsUnstuffedByteForByte)
{
    struct Case
    {
        // Wire is what the peer sends, Data what ReadDotBlock must write, and After the line that
        // must still be readable, which proves that the block stops right behind its terminator.
        std::string Wire, Data, After;
    };
    // Line ends come through as sent, LF or CR LF. "..." loses one dot and becomes "..", a "." as
    // the first line gives an empty block, and the dot closing "no end." is no terminator because
    // it does not stand alone on its line. Bytes above 0x7F pass unchanged.
    const Case cases[] = {
        {"a\r\n.\r\nNEXT\r\n", "a\r\n", "NEXT"},
        // A lone leading dot that is not stuffed stays, as only ".." is undone.
        {"..dot\r\n...\r\n.x\r\n.\r\nNEXT\r\n", ".dot\r\n..\r\n.x\r\n", "NEXT"},
        {".\r\nNEXT\r\n", "", "NEXT"},
        {"lf only\n..\n.\nNEXT\n", "lf only\n.\n", "NEXT"},
        {"\x80\xff bytes\r\nno end.\r\n.\r\nNEXT\r\n", "\x80\xff bytes\r\nno end.\r\n", "NEXT"},
    };
    for (const Case& c : cases) {
        for (bool byteByByte : {false, true}) {
            ScriptedPeer peer([&](ScriptedSession& s) {
                if (!byteByByte)
                    s.Send(c.Wire);
                else
                    for (char ch : c.Wire) {
                        // Single bytes with a pause can tear the terminator apart, so the block
                        // reader has to carry its state from one read to the next.
                        s.Send(std::string(1, ch));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                s.ExpectClosed();
            });
            TTcpConnection connection;
            connection.Connect(ScriptedPeer::Host, peer.Port());
            TStringByteWriter out;
            connection.ReadDotBlock(out);
            EXPECT_EQ(out.Data(), c.Data) << c.Wire << (byteByByte ? " (byte by byte)" : "");
            EXPECT_EQ(connection.ExpectLine(), c.After);
            // The script is waiting in ExpectClosed, so this must come before Finish.
            connection.Close();
            EXPECT_EQ(peer.Finish(), "");
        }
    }
}

TEST(TcpConnection, DotBlockCutShortIsAnError)
{
    // The script returns right after sending, which closes the connection in the middle of a line
    // and before a "." line.
    ScriptedPeer peer([](ScriptedSession& s) { s.Send("half a mail\r\n.."); });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    TStringByteWriter out;
    // A block cut short has to throw, since a caller could otherwise take half a mail for a whole
    // one. The message ends differently from the one for a close between lines.
    EXPECT_EQ(ErrorOf<ENetworkClosed>([&] { connection.ReadDotBlock(out); }),
              "Connection closed by 127.0.0.1:" + std::to_string(peer.Port()) +
                  " before the end of the data.");
    EXPECT_EQ(peer.Finish(), "");
}

TEST(TcpConnection, SilentPeerHitsTheReadTimeout)
{
    // The peer stays connected but sends nothing, so the read can end only through the client's
    // own timeout.
    ScriptedPeer peer([](ScriptedSession& s) { s.ExpectClosed(); });
    TTcpConnection connection;
    connection.SetReadTimeoutMs(300);
    connection.Connect(ScriptedPeer::Host, peer.Port());
    EXPECT_EQ(ErrorOf<ENetworkTimeout>([&] { connection.ExpectLine(); }),
              "No answer from 127.0.0.1:" + std::to_string(peer.Port()) + " within 300 ms.");
    connection.Close();
    EXPECT_EQ(peer.Finish(), "");
}

TEST(TcpConnection, CancelFromAnotherThreadStopsABlockedRead)
{
    ScriptedPeer peer([](ScriptedSession& s) { s.ExpectClosed(); });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    std::thread canceller([&] {
        // Gives the main thread time to block in ExpectLine, so that Cancel has a waiting read to
        // interrupt.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.Cancel();
    });
    EXPECT_EQ(ErrorOf<ENetworkCancelled>([&] { connection.ExpectLine(); }),
              "Connection to 127.0.0.1:" + std::to_string(peer.Port()) + " cancelled.");
    // The thread uses the connection by reference, so it must be finished before the connection
    // goes away. Destroying a std::thread that is still joinable would also end the program.
    canceller.join();
    connection.Close();
    EXPECT_EQ(peer.Finish(), "");
}

TEST(TcpConnection, RefusedAndUnresolvable)
{
    // The refusal relies on nothing listening on this port when the connect is made.
    uint16_t port = testsupport::FreeLoopbackPort();
    TTcpConnection connection;
    EXPECT_EQ(ErrorOf<ENetworkError>([&] { connection.Connect("127.0.0.1", port); }),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused.");
    TTcpConnection other;
    // The top-level name "invalid" is reserved and does not resolve in the public DNS.
    std::string text = ErrorOf<ENetworkError>([&] { other.Connect("no-such-host.invalid", 110); });
    // rfind with position 0 asks whether the text starts with this. The resolver's own reason
    // follows the colon and differs between systems, so it is not compared.
    EXPECT_EQ(text.rfind("Cannot resolve host \"no-such-host.invalid\": ", 0), 0u) << text;
}

TEST(TcpConnection, PeerClosingIsEndOfData)
{
    ScriptedPeer peer([](ScriptedSession& s) { s.Send("+OK bye\r\n"); });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    EXPECT_EQ(connection.ExpectLine(), "+OK bye");
    // The script does not wait for the client, so Finish can come first here; the next read then
    // meets a connection that the peer has already closed.
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(ErrorOf<ENetworkClosed>([&] { connection.ExpectLine(); }),
              "Connection closed by 127.0.0.1:" + std::to_string(peer.Port()) + ".");
}

TEST(TcpConnectionTls, ImplicitTlsWithTheTestCa)
{
    DovecotPeer& dovecot = DovecotPeer::Shared();
    // StartTls checks the certificate against the host it is given, so the test certificate has to
    // cover both the address and the name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TTcpConnection connection;
        connection.Connect(host, dovecot.Pop3sPort());
        // This port expects TLS from the first byte, so the greeting can be read only after the
        // handshake.
        connection.StartTls(TrustingTestCa(), host);
        EXPECT_TRUE(connection.IsTls());
        EXPECT_TRUE(connection.TlsVersion() == "TLSv1.3" || connection.TlsVersion() == "TLSv1.2")
            << connection.TlsVersion();
        EXPECT_EQ(connection.ExpectLine().rfind("+OK", 0), 0u);
        connection.Write("QUIT\r\n");
        EXPECT_EQ(connection.ExpectLine().rfind("+OK", 0), 0u);
    }
}

TEST(TcpConnectionTls, UntrustedCaAndWrongHostAreRefused)
{
    DovecotPeer& dovecot = DovecotPeer::Shared();
    {
        // A fresh context trusts only the system's store, which does not know the test CA.
        TTcpConnection connection;
        connection.Connect(DovecotPeer::Host, dovecot.Pop3sPort());
        std::string text = ErrorOf<ETlsVerifyError>(
            [&] { connection.StartTls(std::make_shared<TTlsContext>(), DovecotPeer::Host); });
        EXPECT_NE(text.find("Certificate not trusted"), std::string::npos) << text;
        // This is OpenSSL's own wording for the reason, so the check depends on that library's
        // text.
        EXPECT_NE(text.find("unable to get local issuer certificate"), std::string::npos) << text;
    }
    {
        // 127.0.0.2 is not in the certificate.
        TTcpConnection connection;
        connection.Connect(DovecotPeer::SecondHost, dovecot.SecondPop3sPort());
        std::string text =
            ErrorOf<ETlsVerifyError>([&] { connection.StartTls(TrustingTestCa(), DovecotPeer::SecondHost); });
        EXPECT_NE(text.find("Host name mismatch"), std::string::npos) << text;
        EXPECT_NE(text.find("\"127.0.0.2\""), std::string::npos) << text;
    }
    {
        TTcpConnection connection;
        connection.Connect(DovecotPeer::Host, dovecot.Pop3sPort());
        // The address connected to is the right one, yet the handshake is refused: the name that
        // counts is the one passed to StartTls, not the one passed to Connect.
        std::string text =
            ErrorOf<ETlsVerifyError>([&] { connection.StartTls(TrustingTestCa(), "mail.example.com"); });
        EXPECT_NE(text.find("Host name mismatch"), std::string::npos) << text;
    }
}

namespace {

// A listener on aAddress whose accept queue is full, so a further connect waits for ever.
class StuckListener
{
public:
    // Binds with port 0, so the system picks a free port and getsockname reports it. Then the
    // queue is filled by connects that nobody accepts.
    StuckListener()
    {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A backlog of 0 asks for the shortest queue the system offers, so a few connects fill it.
        listen(FListen, 0);
        socklen_t length = sizeof address;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        // The sockets are non-blocking because the connects that find the queue full would
        // otherwise hang the constructor. Their results do not matter, but the descriptors are
        // kept open to hold their places until the destructor runs.
        for (int i = 0; i < 8; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            FFillers.push_back(fd);
        }
        // Lets the handshakes that fit into the queue finish, so it is full before a test
        // connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~StuckListener()
    {
        for (int fd : FFillers)
            close(fd);
        close(FListen);
    }
    uint16_t Port() const { return FPort; }

private:
    int FListen = -1;
    uint16_t FPort = 0;
    std::vector<int> FFillers;
};

} // namespace

TEST(TcpConnection, ConnectTimesOutAndCanBeCancelled)
{
    StuckListener stuck;
    {
        TTcpConnection connection;
        connection.SetConnectTimeoutMs(300);
        EXPECT_EQ(ErrorOf<ENetworkTimeout>([&] { connection.Connect("127.0.0.1", stuck.Port()); }),
                  "Connection to 127.0.0.1:" + std::to_string(stuck.Port()) + " timed out after 300 ms.");
        // A failed connect must leave the object unconnected; the same is checked after a cancel
        // below.
        EXPECT_FALSE(connection.Connected());
    }
    {
        TTcpConnection connection;
        // Far longer than the 100 ms before Cancel, so a timeout cannot be what ends this connect.
        connection.SetConnectTimeoutMs(60000);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            connection.Cancel();
        });
        EXPECT_EQ(ErrorOf<ENetworkCancelled>([&] { connection.Connect("127.0.0.1", stuck.Port()); }),
                  "Connection to 127.0.0.1:" + std::to_string(stuck.Port()) + " cancelled.");
        canceller.join();
        EXPECT_FALSE(connection.Connected());
    }
}

TEST(TcpConnection, Ipv6Loopback)
{
    int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // A machine without IPv6 skips the test instead of failing it. The socket is closed first
    // because GTEST_SKIP returns from the function.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        close(listener);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t port = ntohs(address.sin6_port);
    std::thread server([&] {
        pollfd waitFor{listener, POLLIN, 0};
        // The wait is bounded, so the join below returns even if the client never connects.
        if (poll(&waitFor, 1, 5000) <= 0)
            return;
        int fd = accept(listener, nullptr, nullptr);
        const char greeting[] = "+OK over IPv6\r\n";
        // The length leaves out the zero that ends the literal, and MSG_NOSIGNAL turns a write to
        // a closed connection into an error instead of a signal that would end the test program.
        send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
        char buffer[64];
        pollfd readable{fd, POLLIN, 0};
        // Takes in the client's QUIT before closing. Closing with unread data can send a reset,
        // which the client would see as a failure and not as an orderly end.
        if (poll(&readable, 1, 5000) > 0)
            recv(fd, buffer, sizeof buffer, 0);
        close(fd);
    });
    TTcpConnection connection;
    connection.Connect("::1", port);
    EXPECT_EQ(connection.ExpectLine(), "+OK over IPv6");
    connection.Write("QUIT\r\n");
    // Once the thread has ended its socket is closed, so the ExpectLine below meets the end of the
    // data. The message puts the address in brackets to set its colons apart from the port's.
    server.join();
    close(listener);
    EXPECT_EQ(ErrorOf<ENetworkClosed>([&] { connection.ExpectLine(); }),
              "Connection closed by [::1]:" + std::to_string(port) + ".");
}

TEST(TcpConnection, LinesLongerThanTheBlock)
{
    // Too long to arrive in one piece, so the reader has to join many parts and still keep "next"
    // for the following call.
    const std::string longLine(300000, 'x');
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(longLine + "\r\nnext\r\n");
        s.ExpectClosed();
    });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    EXPECT_EQ(connection.ExpectLine(), longLine);
    EXPECT_EQ(connection.ExpectLine(), "next");
    connection.Close();
    EXPECT_EQ(peer.Finish(), "");
}

TEST(TlsContext, MissingCaFileIsAClearError)
{
    TTlsContext context;
    // The file is loaded at once, so a wrong path shows up here and not at a later handshake.
    std::string text = ErrorOf<ETlsError>([&] { context.AddCaFile("/nonexistent/ca.pem"); });
    EXPECT_EQ(text.rfind("Cannot load the CA file \"/nonexistent/ca.pem\": ", 0), 0u) << text;
}

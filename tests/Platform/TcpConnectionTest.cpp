#include "Platform/Exceptions.h"
#include "Platform/TcpConnection.h"
#include "Platform/TlsContext.h"

#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using testsupport::DovecotPeer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedSession;

namespace {

class StringWriter : public IByteWriter
{
public:
    void Write(std::string_view aBytes) override
    {
        Text.append(aBytes);
        ++Calls;
    }
    std::string Text;
    int Calls = 0;
};

std::shared_ptr<TTlsContext> TrustingTestCa()
{
    auto context = std::make_shared<TTlsContext>();
    context->AddCaFile(DovecotPeer::Shared().CaFile().string());
    return context;
}

template <class E, class F>
std::string ErrorOf(F aCall)
{
    try
    {
        aCall();
    }
    catch (const E& error)
    {
        return error.what();
    }
    catch (const std::exception& error)
    {
        return std::string("wrong exception: ") + error.what();
    }
    return "no exception";
}

} // namespace

TEST(TcpConnection, SplitsLinesWhateverTheSegments)
{
    // Lines arrive torn across sends, with CR LF, a lone LF and an unterminated last line.
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send("+OK first\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.Send("\nsec");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.Send("ond\nthird\r\n\r\nlast");
        s.ReadLine();
    });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    std::string line;
    std::vector<std::string> lines;
    for (int i = 0; i < 5 && connection.ReadLine(line); ++i)
    {
        lines.push_back(line);
        if (line == "")
            connection.Write("bye\r\n");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"+OK first", "second", "third", "", "last"}));
    EXPECT_FALSE(connection.ReadLine(line));
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "bye\r\n");
}

TEST(TcpConnection, DotBlockIsUnstuffedByteForByte)
{
    struct Case
    {
        std::string Wire, Data, After;
    };
    const Case cases[] = {
        {"a\r\n.\r\nNEXT\r\n", "a\r\n", "NEXT"},
        // A lone leading dot that is not stuffed stays, as only ".." is undone.
        {"..dot\r\n...\r\n.x\r\n.\r\nNEXT\r\n", ".dot\r\n..\r\n.x\r\n", "NEXT"},
        {".\r\nNEXT\r\n", "", "NEXT"},
        {"lf only\n..\n.\nNEXT\n", "lf only\n.\n", "NEXT"},
        {"\x80\xff bytes\r\nno end.\r\n.\r\nNEXT\r\n", "\x80\xff bytes\r\nno end.\r\n", "NEXT"},
    };
    for (const Case& c : cases)
    {
        for (bool byteByByte : {false, true})
        {
            ScriptedPeer peer([&](ScriptedSession& s) {
                if (!byteByByte)
                    s.Send(c.Wire);
                else
                    for (char ch : c.Wire)
                    {
                        s.Send(std::string(1, ch));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                s.WaitClosed();
            });
            TTcpConnection connection;
            connection.Connect(ScriptedPeer::Host, peer.Port());
            StringWriter out;
            connection.ReadDotBlock(out);
            EXPECT_EQ(out.Text, c.Data) << c.Wire << (byteByByte ? " (byte by byte)" : "");
            EXPECT_EQ(connection.ExpectLine(), c.After);
            connection.Close();
            EXPECT_EQ(peer.Finish(), "");
        }
    }
}

TEST(TcpConnection, DotBlockCutShortIsAnError)
{
    ScriptedPeer peer([](ScriptedSession& s) { s.Send("half a mail\r\n.."); });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    StringWriter out;
    EXPECT_EQ(ErrorOf<ENetworkClosed>([&] { connection.ReadDotBlock(out); }),
              "Connection closed by 127.0.0.1:" + std::to_string(peer.Port()) + " before the end of the data.");
    EXPECT_EQ(peer.Finish(), "");
}

TEST(TcpConnection, SilentPeerHitsTheReadTimeout)
{
    ScriptedPeer peer([](ScriptedSession& s) { s.WaitClosed(); });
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
    ScriptedPeer peer([](ScriptedSession& s) { s.WaitClosed(); });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.Cancel();
    });
    EXPECT_EQ(ErrorOf<ENetworkCancelled>([&] { connection.ExpectLine(); }),
              "Connection to 127.0.0.1:" + std::to_string(peer.Port()) + " cancelled.");
    canceller.join();
    connection.Close();
    EXPECT_EQ(peer.Finish(), "");
}

TEST(TcpConnection, RefusedAndUnresolvable)
{
    uint16_t port = testsupport::FreeLoopbackPort();
    TTcpConnection connection;
    EXPECT_EQ(ErrorOf<ENetworkError>([&] { connection.Connect("127.0.0.1", port); }),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused.");
    TTcpConnection other;
    std::string text = ErrorOf<ENetworkError>([&] { other.Connect("no-such-host.invalid", 110); });
    EXPECT_EQ(text.rfind("Cannot resolve host \"no-such-host.invalid\": ", 0), 0u) << text;
}

TEST(TcpConnection, PeerClosingIsEndOfData)
{
    ScriptedPeer peer([](ScriptedSession& s) { s.Send("+OK bye\r\n"); });
    TTcpConnection connection;
    connection.Connect(ScriptedPeer::Host, peer.Port());
    EXPECT_EQ(connection.ExpectLine(), "+OK bye");
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(ErrorOf<ENetworkClosed>([&] { connection.ExpectLine(); }), "Connection closed by 127.0.0.1:" + std::to_string(peer.Port()) + ".");
}

TEST(TcpConnectionTls, ImplicitTlsWithTheTestCa)
{
    DovecotPeer& dovecot = DovecotPeer::Shared();
    for (const char* host : {"127.0.0.1", "localhost"})
    {
        TTcpConnection connection;
        connection.Connect(host, dovecot.Pop3sPort());
        connection.StartTls(TrustingTestCa(), host);
        EXPECT_TRUE(connection.IsTls());
        EXPECT_TRUE(connection.TlsVersion() == "TLSv1.3" || connection.TlsVersion() == "TLSv1.2") << connection.TlsVersion();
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
        std::string text = ErrorOf<ETlsVerifyError>([&] { connection.StartTls(std::make_shared<TTlsContext>(), DovecotPeer::Host); });
        EXPECT_NE(text.find("Certificate not trusted"), std::string::npos) << text;
        EXPECT_NE(text.find("unable to get local issuer certificate"), std::string::npos) << text;
    }
    {
        // 127.0.0.2 is not in the certificate.
        TTcpConnection connection;
        connection.Connect(DovecotPeer::SecondHost, dovecot.SecondPop3sPort());
        std::string text = ErrorOf<ETlsVerifyError>([&] { connection.StartTls(TrustingTestCa(), DovecotPeer::SecondHost); });
        EXPECT_NE(text.find("Host name mismatch"), std::string::npos) << text;
        EXPECT_NE(text.find("\"127.0.0.2\""), std::string::npos) << text;
    }
    {
        TTcpConnection connection;
        connection.Connect(DovecotPeer::Host, dovecot.Pop3sPort());
        std::string text = ErrorOf<ETlsVerifyError>([&] { connection.StartTls(TrustingTestCa(), "mail.example.com"); });
        EXPECT_NE(text.find("Host name mismatch"), std::string::npos) << text;
    }
}

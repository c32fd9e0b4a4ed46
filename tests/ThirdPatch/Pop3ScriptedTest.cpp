// POP3 against a scripted peer: the server's bytes are fed, what the client wrote is checked exactly.
#include "Platform/Exceptions.h"
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdPOP3.h"
#include "ThirdPatch/SaslMechanisms.h"

#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"
#include "Support/TestTls.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using testsupport::ScriptedPeer;
using testsupport::ScriptedSession;
using testsupport::ProgramCertDir;
using testsupport::TrustingTestCa;
using testsupport::ErrorOf;
using testsupport::ReadFile;

namespace {

// The part in angle brackets is the stamp that APOP needs. Tests about a server without APOP send
// a greeting of their own.
const char* const Greeting = "+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\r\n";
// There is no STLS here, so a client that requires TLS has to stop after reading this list.
const char* const PlainCapa = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
const char* const TlsCapa = "+OK\r\nUSER\r\nSTLS\r\nSASL PLAIN LOGIN\r\n.\r\n";

// Prepares a client for the peer without connecting. By default it uses plain text and no TLS
// context; tests change single fields afterwards, before they call Connect.
void Configure(TIdPOP3& aPop3, const ScriptedPeer& aPeer, TIdUseTLS aMode = utNoTLSSupport,
               std::shared_ptr<TTlsContext> aContext = nullptr)
{
    aPop3.Host = ScriptedPeer::Host;
    aPop3.Port = aPeer.Port();
    aPop3.Username = "tester";
    aPop3.Password = "p@ss word";
    // Bounds the wait when a script and the client disagree, so that such a test fails instead of
    // hanging.
    aPop3.ReadTimeoutMs = 3000;
    if (aContext)
        aPop3.SetTLSContext(aContext);
    // The context has to be set before the mode, because SetUseTLS throws when TLS is asked for
    // and no handler is there.
    if (aMode != utNoTLSSupport)
        aPop3.SetUseTLS(aMode);
}

// Reads a line and answers it when it is what the client should have sent.
void Expect(ScriptedSession& s, const std::string& aLine, const std::string& aAnswer)
{
    std::string line = s.ReadLine();
    // The throw ends the script at the first wrong line, so no later answer can hide the mistake.
    // The message quotes both lines, since one wrong command shifts everything after it.
    if (line != aLine)
        throw std::runtime_error("peer: expected \"" + aLine + "\", got \"" + line + "\"");
    s.Send(aAnswer);
}

// Offers STLS and agrees to it; the handshake fails when the client refuses the certificate.
void StlsWithAFailingHandshake(ScriptedSession& s)
{
    s.Send(Greeting);
    Expect(s, "CAPA", TlsCapa);
    Expect(s, "STLS", "+OK Begin TLS\r\n");
    // A failed handshake is the result these tests want, so it must not count as a script error.
    // The wait below still demands that the client hangs up and does not carry on in plain text.
    try {
        s.StartTls();
    } catch (const std::exception&) {
    }
    s.ExpectClosed();
}

void Login(ScriptedSession& s)
{
    // Plays the server's side of a plain login and stops right after PASS. The next line the
    // script reads is then the command under test.
    s.Send(Greeting);
    Expect(s, "CAPA", PlainCapa);
    Expect(s, "USER tester", "+OK\r\n");
    Expect(s, "PASS p@ss word", "+OK\r\n");
}

// A reply that never ends: aChunk again and again until the client hangs up (at most aMaxBytes).
void FloodUntilClosed(ScriptedSession& s, const std::string& aChunk, std::size_t aMaxBytes = 256u << 20)
{
    // A failing Send is the normal way out. The cap of 256 << 20 = 268435456 bytes only stops a
    // run in which the client does not hang up. The chunk must not be empty, or the count would
    // stand still and the loop would not end.
    try {
        for (std::size_t sent = 0; sent < aMaxBytes; sent += aChunk.size())
            s.Send(aChunk);
    } catch (const std::exception&) {
        // The client closed the connection, as it should.
    }
}

std::string Repeat(const std::string& aText, std::size_t aCount)
{
    // Builds large chunks up front, so that a flood needs few Send calls: 65536 times "x" makes
    // one chunk of 64 KiB. A count of zero gives an empty text.
    std::string text;
    text.reserve(aText.size() * aCount);
    for (std::size_t i = 0; i < aCount; ++i)
        text += aText;
    return text;
}

} // namespace

// Walks through one whole session. The script answers in a fixed order, so the client calls below
// must stay in the same order as the Expect lines, and a call that sent one command more or less
// would break the rest.
TEST(Pop3Scripted, SessionCommandsAndTheirReplies)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "+OK Logged in.\r\n");
        Expect(s, "STAT", "+OK 2 1525\r\n");
        Expect(s, "LIST 1", "+OK 1 1205\r\n");
        // A positive reply without a size. The client reports it as -1, which keeps an unknown
        // size apart from a mail of zero bytes.
        Expect(s, "LIST 2", "+OK\r\n");
        Expect(s, "LIST", "+OK 2 messages\r\n1 1205\r\n2 320\r\n.\r\n");
        // The second id holds bytes above 0x7F. They must come through unchanged, since an id that
        // was converted on the way would no longer match the one the server gives next time.
        Expect(s, "UIDL",
               "+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 \x8e\xff"
               "odd\r\n.\r\n");
        Expect(s, "UIDL 2", "+OK 2 QhdPYR:00WBw1Ph7x7\r\n");
        Expect(s, "UIDL 9", "-ERR no such message\r\n");
        // A line that starts with a dot is sent with one more dot in front. The client takes one
        // off, so "..hidden: no" is read as ".hidden: no".
        Expect(s, "TOP 1 0", "+OK\r\nSubject: hi\r\n..hidden: no\r\n\r\n.\r\n");
        Expect(s, "TOP 1 2", "+OK\r\nSubject: hi\r\n\r\nline 1\r\n..line 2\r\n.\r\n");
        // The line ".." is a body line holding a single dot and not the end of the mail; only a
        // lone "." ends it. A client that removed the extra dot before testing for the end would
        // lose "body".
        Expect(s, "RETR 2", "+OK 320 octets\r\nSubject: x\r\n\r\n..\r\nbody\r\n.\r\n");
        Expect(s, "RETR 3", "-ERR no such message\r\n");
        Expect(s, "DELE 1", "+OK\r\n");
        Expect(s, "RSET", "+OK\r\n");
        Expect(s, "NOOP", "+OK\r\n");
        Expect(s, "QUIT", "+OK bye\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    pop3.Connect();
    EXPECT_TRUE(pop3.HasAPOP());
    // The token keeps its angle brackets, as they are part of what APOP hashes.
    EXPECT_EQ(pop3.APOPToken(), "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_TRUE(pop3.HasCAPA());
    EXPECT_EQ(pop3.Capabilities(), (std::vector<std::string>{"USER", "UIDL", "TOP"}));
    EXPECT_FALSE(pop3.SupportsTLS());
    EXPECT_EQ(pop3.CheckMessages(), 2);
    EXPECT_EQ(pop3.RetrieveMsgSize(1), 1205);
    EXPECT_EQ(pop3.RetrieveMsgSize(2), -1);
    // The total comes from the LIST listing and not from STAT: 1205 + 320 = 1525.
    EXPECT_EQ(pop3.RetrieveMailBoxSize(), 1525);
    std::vector<std::string> lines;
    EXPECT_TRUE(pop3.UIDL(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"1 whqtswO00WBw418f9t5JxYwZ", "2 \x8e\xff"
                                                                             "odd"}));
    EXPECT_TRUE(pop3.UIDL(lines, 2));
    EXPECT_EQ(lines, std::vector<std::string>{"2 QhdPYR:00WBw1Ph7x7"});
    // A "-ERR" to a command about one message is reported as false and not thrown, and the session
    // stays usable for the commands that follow.
    EXPECT_FALSE(pop3.UIDL(lines, 9));
    // Gathers the header as raw bytes. This way of reading keeps the CRLF line ends and the
    // closing empty line, while the overloads that fill a vector hand out lines without their
    // ends.
    struct Collect : IByteWriter
    {
        void Write(std::string_view aBytes) override { Text.append(aBytes); }
        std::string Text;
    } header;
    EXPECT_TRUE(pop3.RetrieveHeader(1, header));
    EXPECT_EQ(header.Text, "Subject: hi\r\n.hidden: no\r\n\r\n");
    EXPECT_TRUE(pop3.Top(1, lines, 2));
    EXPECT_EQ(lines, (std::vector<std::string>{"Subject: hi", "", "line 1", ".line 2"}));
    EXPECT_TRUE(pop3.RetrieveRaw(2, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Subject: x", "", ".", "body"}));
    testsupport::TempDir dir;
    // The refusal arrives before any data, so no file may be left behind, not even an empty one.
    EXPECT_FALSE(pop3.RetrieveRaw(3, dir / "3.eml"));
    EXPECT_FALSE(std::filesystem::exists(dir / "3.eml"));
    EXPECT_TRUE(pop3.Delete(1));
    EXPECT_TRUE(pop3.Reset());
    pop3.KeepAlive();
    // Sends QUIT and then closes. It has to come before Finish, because the script's last step
    // waits for the client to close.
    pop3.Disconnect();
    EXPECT_FALSE(pop3.Connected());
    EXPECT_EQ(peer.Finish(), "");
}

// CAPA is optional for a server. A refusal leaves the capability list empty and the login goes on
// with USER and PASS.
TEST(Pop3Scripted, GreetingWithoutStampAndCapaRefused)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send("+OK ready\r\n");
        Expect(s, "CAPA", "-ERR unknown command\r\n");
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "+OK\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    pop3.Connect();
    EXPECT_FALSE(pop3.HasAPOP());
    EXPECT_EQ(pop3.APOPToken(), "");
    EXPECT_FALSE(pop3.HasCAPA());
    EXPECT_TRUE(pop3.Capabilities().empty());
    pop3.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

TEST(Pop3Scripted, ApopSendsTheDigestOfStampAndPassword)
{
    // RFC 1939's example exchange.
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        // The digest is the MD5 of the stamp, brackets included, followed directly by the
        // password. Name and digest travel in one command, and the password itself is not sent.
        Expect(s, "APOP mrose c4c9334bac560ecc979e58001b3e22fb", "+OK maildrop has 1 message\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    pop3.Username = "mrose";
    pop3.Password = "tanstaaf";
    pop3.AuthType = patAPOP;
    pop3.Connect();
    // With false the client closes without sending QUIT, which is why this script goes straight
    // from the login to the close.
    pop3.Disconnect(false);
    EXPECT_EQ(peer.Finish(), "");

    ScriptedPeer noStamp([](ScriptedSession& s) {
        s.Send("+OK ready\r\n");
        Expect(s, "CAPA", PlainCapa);
        s.ExpectClosed();
    });
    TIdPOP3 other;
    Configure(other, noStamp);
    // Without a stamp there is nothing to hash. The client must give up and not fall back to USER
    // and PASS, which would send the password in the clear; the received bytes below show CAPA
    // alone.
    other.AuthType = patAPOP;
    EXPECT_EQ(ErrorOf<EIdDoesNotSupportAPOP>([&] { other.Connect(); }),
              "Server do not support APOP (no timestamp)");
    EXPECT_FALSE(other.Connected());
    EXPECT_EQ(noStamp.Finish(), "");
    EXPECT_EQ(noStamp.Received(), "CAPA\r\n");
}

TEST(Pop3Scripted, WrongPasswordCarriesTheServerTextButNeverThePassword)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "-ERR [AUTH] Authentication failed.\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    try {
        pop3.Connect();
        FAIL() << "logged in with a refused password";
    } catch (const EIdReplyPOP3Error& error) {
        // The error text leaves out "-ERR" and "[AUTH]", which have fields of their own. Callers
        // can test the code without searching the text.
        EXPECT_STREQ(error.what(), "Authentication failed.");
        EXPECT_EQ(error.ErrorCode, "-ERR");
        EXPECT_EQ(error.EnhancedCode, "[AUTH]");
    }
    // A failed login closes without QUIT.
    EXPECT_FALSE(pop3.Connected());
    EXPECT_EQ(peer.Finish(), "");
    // The script's steps do not show what came after the last expected line, so the full record of
    // bytes is compared as well. A QUIT after the failed login would show up here.
    EXPECT_EQ(peer.Received(), "CAPA\r\nUSER tester\r\nPASS p@ss word\r\n");
}

TEST(Pop3Scripted, LineBreakInAnArgumentIsRefused)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    // Sent as it stands, this name would reach the server as two commands, "USER tester" and "DELE
    // 1". The check therefore has to run before any byte of the command is written.
    pop3.Username = "tester\r\nDELE 1";
    EXPECT_EQ(ErrorOf<EIdPOP3Exception>([&] { pop3.Connect(); }),
              "A POP3 command argument may not contain a line break.");
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "CAPA\r\n");
}

TEST(Pop3Scripted, RequiredTlsWithoutStlsSendsNoCredential)
{
    // Covers both ways of learning that STLS is missing: the server refuses CAPA, or it answers
    // with a list that lacks STLS. Either way the session has to end before USER is sent.
    for (bool capaRefused : {false, true}) {
        ScriptedPeer peer([&](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "CAPA", capaRefused ? "-ERR no\r\n" : PlainCapa);
            s.ExpectClosed();
        });
        TIdPOP3 pop3;
        Configure(pop3, peer, utUseRequireTLS, TrustingTestCa());
        EXPECT_EQ(ErrorOf<EIdTLSClientTLSNotAvailable>([&] { pop3.Connect(); }),
                  "SSL is not available on this server.");
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "CAPA\r\n");
    }
}

TEST(Pop3Scripted, RefusedStlsEndsTheSession)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", TlsCapa);
        // The server offers STLS and then declines it. The connection is still in plain text at
        // that point, so the client closes it and sends neither a user name nor a QUIT.
        Expect(s, "STLS", "-ERR not now\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer, utUseRequireTLS, TrustingTestCa());
    EXPECT_EQ(ErrorOf<EIdTLSClientTLSNotAvailable>([&] { pop3.Connect(); }),
              "Start SSL negotiation command failed.");
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "CAPA\r\nSTLS\r\n");
}

TEST(Pop3Scripted, ExplicitModeGoesOnInPlainTextOnlyWhenStlsIsNotOffered)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "+OK\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    // Explicit mode takes TLS where it is offered. This list does not offer it and no handler
    // objects, so the login goes on unprotected and IsTLS must report that truthfully.
    Configure(pop3, peer, utUseExplicitTLS, TrustingTestCa());
    pop3.Connect();
    EXPECT_FALSE(pop3.IsTLS());
    pop3.Disconnect(false);
    EXPECT_EQ(peer.Finish(), "");

    // The handler may stop it.
    ScriptedPeer stopped([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        s.ExpectClosed();
    });
    TIdPOP3 other;
    Configure(other, stopped, utUseExplicitTLS, TrustingTestCa());
    // Setting aContinue to false turns the missing offer into the same error that required mode
    // raises, again before any credential is sent.
    other.OnTLSNotAvailable = [](TIdExplicitTLSClient&, bool& aContinue) { aContinue = false; };
    EXPECT_EQ(ErrorOf<EIdTLSClientTLSNotAvailable>([&] { other.Connect(); }),
              "SSL is not available on this server.");
    EXPECT_EQ(stopped.Finish(), "");
    EXPECT_EQ(stopped.Received(), "CAPA\r\n");
}

TEST(Pop3Scripted, CapabilitiesInjectedAfterTheStlsReplyAreIgnored)
{
    // A man in the middle appends his own capability list (no STLS, a weak SASL) to the STLS reply:
    // the client must not read it, and must ask again under TLS.
    ScriptedPeer peer(
        [](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "CAPA", TlsCapa);
            // The reply and the extra list go out in one Send, so the client can already hold the
            // extra bytes when the handshake starts. It has to drop them then, or they would pass
            // for the answer to the CAPA sent under TLS.
            Expect(s, "STLS", "+OK Begin TLS negotiation\r\n+OK\r\nUSER\r\nSASL ANONYMOUS\r\n.\r\n");
            s.StartTls();
            // This list differs from both lists sent in plain text. The comparison of Capabilities
            // below can therefore tell which of the three the client kept.
            Expect(s, "CAPA", "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n");
            Expect(s, "USER tester", "+OK\r\n");
            Expect(s, "PASS p@ss word", "+OK\r\n");
            Expect(s, "QUIT", "+OK\r\n");
            s.ExpectClosed();
        },
        ProgramCertDir());
    TIdPOP3 pop3;
    Configure(pop3, peer, utUseRequireTLS, TrustingTestCa());
    pop3.Connect();
    EXPECT_TRUE(pop3.IsTLS());
    EXPECT_EQ(pop3.Capabilities(), (std::vector<std::string>{"USER", "SASL PLAIN"}));
    // The plain-text greeting's stamp is not used under TLS either.
    EXPECT_FALSE(pop3.HasAPOP());
    pop3.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "CAPA\r\nSTLS\r\nCAPA\r\nUSER tester\r\nPASS p@ss word\r\nQUIT\r\n");
}

TEST(Pop3Scripted, UntrustedCertificateAfterStlsSendsNoCredential)
{
    ScriptedPeer peer(StlsWithAFailingHandshake, ProgramCertDir());
    for (TIdUseTLS mode : {utUseRequireTLS}) {
        TIdPOP3 pop3;
        // The system's store alone does not know the test CA.
        Configure(pop3, peer, mode, std::make_shared<TTlsContext>());
        std::string text = ErrorOf<EIdTLSClientTLSHandShakeFailed>([&] { pop3.Connect(); });
        // A search backwards from position 0 can match only at the start, so this tests for a
        // prefix. The rest of the message is left open and is only checked for not holding the
        // password.
        EXPECT_EQ(text.rfind("SSL is not available on this server. Certificate not trusted", 0), 0u) << text;
        EXPECT_EQ(text.find("p@ss"), std::string::npos);
        EXPECT_FALSE(pop3.Connected());
    }
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "CAPA\r\nSTLS\r\n");
}

// The handler asks to go on, and the connection must fail all the same. After the STLS reply the
// server expects TLS bytes, so this stream cannot return to plain commands, and going on would
// also send the password unprotected.
TEST(Pop3Scripted, ExplicitModeNeverFallsBackAfterAFailedHandshake)
{
    ScriptedPeer peer(StlsWithAFailingHandshake, ProgramCertDir());
    TIdPOP3 pop3;
    Configure(pop3, peer, utUseExplicitTLS, std::make_shared<TTlsContext>());
    bool asked = false;
    pop3.OnTLSHandShakeFailed = [&](TIdExplicitTLSClient&, bool& aContinue) {
        asked = true;
        aContinue = true;
    };
    EXPECT_NE(
        ErrorOf<EIdTLSClientTLSHandShakeFailed>([&] { pop3.Connect(); }).find("Certificate not trusted"),
        std::string::npos);
    // Shows that the handler really ran. Without this check the test would also pass if the client
    // did not call it at all.
    EXPECT_TRUE(asked);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "CAPA\r\nSTLS\r\n");
}

TEST(Pop3Scripted, SaslLoginExchange)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", "+OK\r\nSASL PLAIN LOGIN\r\n.\r\n");
        // The last assigned mechanism goes first; its failure is kept, the next one succeeds.
        Expect(s, "AUTH LOGIN", "+ VXNlcm5hbWU6\r\n");
        // LOGIN takes two rounds: the first prompt is answered with the user name and the second
        // with the password, each in Base64 on a line of its own.
        Expect(s, "dGVzdGVy", "+ UGFzc3dvcmQ6\r\n");
        Expect(s, "cEBzcyB3b3Jk", "-ERR [AUTH] no LOGIN today\r\n");
        // PLAIN is announced without its message. The client waits for the empty "+ " challenge
        // and sends the credentials on the next line.
        Expect(s, "AUTH PLAIN", "+ \r\n");
        Expect(s, "AHRlc3RlcgBwQHNzIHdvcmQ=", "+OK Logged in.\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    TIdSASLPlain plain;
    TIdSASLLogin login;
    TIdSASLCRAMMD5 cram; // not offered by the server, never tried
    // The list type is spelled out because the three pointers have different types, from which no
    // common element type can be deduced.
    for (TIdSASLUserPass* mechanism : std::initializer_list<TIdSASLUserPass*>{&plain, &login, &cram}) {
        mechanism->Username = "tester";
        mechanism->Password = "p@ss word";
    }
    // The order of these calls decides the order of the attempts, counted from the end: login,
    // then plain. Cram comes first here and would be last in turn, but it is passed over because
    // the server does not name it.
    pop3.SASLMechanisms().Add(&cram);
    pop3.SASLMechanisms().Add(&plain);
    pop3.SASLMechanisms().Add(&login);
    pop3.AuthType = patSASL;
    pop3.Connect();
    pop3.Disconnect(false);
    EXPECT_EQ(peer.Finish(), "");
}

TEST(Pop3Scripted, SaslFailuresKeepTheFirstReply)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", "+OK\r\nSASL PLAIN LOGIN\r\n.\r\n");
        Expect(s, "AUTH LOGIN", "-ERR [SYS/TEMP] first failure\r\n");
        Expect(s, "AUTH PLAIN", "-ERR second failure\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    TIdSASLPlain plain;
    TIdSASLLogin login;
    // A user name alone makes a mechanism ready. The passwords stay unset, which does no harm
    // because the server refuses both AUTH commands before a credential is due.
    plain.Username = login.Username = "tester";
    pop3.SASLMechanisms().Add(&plain);
    pop3.SASLMechanisms().Add(&login);
    pop3.AuthType = patSASL;
    try {
        pop3.Connect();
        FAIL();
    } catch (const EIdReplyPOP3Error& error) {
        // The error comes from LOGIN, the first mechanism tried, though PLAIN failed after it. The
        // enhanced code belongs to the same reply, so text and code are not mixed from two
        // answers.
        EXPECT_STREQ(error.what(), "first failure");
        EXPECT_EQ(error.EnhancedCode, "[SYS/TEMP]");
    }
    EXPECT_EQ(peer.Finish(), "");

    // Assign tells whether a mechanism is added to the client, Ready whether it has a user name.
    struct Case
    {
        std::string Capa;
        bool Assign, Ready;
        std::string Error;
    };
    // Three reasons why no attempt can start: no mechanism is assigned, the server's list and the
    // client's have none in common, or the common one lacks a user name. Each has its own text and
    // is found before an AUTH command is sent, so only CAPA is received.
    const Case cases[] = {
        {"+OK\r\nSASL PLAIN\r\n.\r\n", false, true, "Need SASL mechanisms to login with it!!"},
        {"+OK\r\nSASL CRAM-MD5\r\n.\r\n", true, true,
         "Doesn't support AUTH or the specified SASL handlers!!"},
        {"+OK\r\nSASL PLAIN\r\n.\r\n", true, false, "The specified SASL handlers are not ready!!"},
    };
    for (const Case& c : cases) {
        ScriptedPeer other([&](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "CAPA", c.Capa);
            s.ExpectClosed();
        });
        TIdPOP3 client;
        Configure(client, other);
        TIdSASLPlain mechanism;
        if (c.Ready)
            mechanism.Username = "tester";
        if (c.Assign)
            client.SASLMechanisms().Add(&mechanism);
        client.AuthType = patSASL;
        EXPECT_EQ(ErrorOf<EIdSASLException>([&] { client.Connect(); }), c.Error);
        EXPECT_EQ(other.Finish(), "");
        EXPECT_EQ(other.Received(), "CAPA\r\n");
    }
}

TEST(Pop3Scripted, SilentServerHitsTheReadTimeout)
{
    // The peer takes the connection and sends nothing, not even a greeting, so the client's first
    // read is what runs out of time.
    ScriptedPeer peer([](ScriptedSession& s) { s.ExpectClosed(); });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    // Overrides the 3000 ms from Configure to keep the test short; the value returns in the
    // expected error text.
    pop3.ReadTimeoutMs = 300;
    EXPECT_EQ(ErrorOf<ENetworkTimeout>([&] { pop3.Connect(); }),
              "No answer from 127.0.0.1:" + std::to_string(peer.Port()) + " within 300 ms.");
    EXPECT_FALSE(pop3.Connected());
    EXPECT_EQ(peer.Finish(), "");
}

TEST(Pop3Scripted, DroppedMidRetrLeavesNoFile)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "+OK\r\n");
        // The data stops in the middle of a line, without the closing ".". The client must treat
        // the close as a failure and not as the end of the mail, or half a mail would be kept as a
        // whole one.
        Expect(s, "RETR 1", "+OK 5000 octets\r\nSubject: cut\r\n\r\nthe first half of the bo");
        s.Close();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    pop3.Connect();
    testsupport::TempDir dir;
    std::string text = ErrorOf<ENetworkClosed>([&] { pop3.RetrieveRaw(1, dir / "1.eml"); });
    EXPECT_EQ(text, "Connection closed by 127.0.0.1:" + std::to_string(peer.Port()) +
                        " before the end of the data.");
    // A file left here could later be taken for a complete mail.
    EXPECT_FALSE(std::filesystem::exists(dir / "1.eml"));
    EXPECT_FALSE(pop3.Connected());
    EXPECT_EQ(peer.Finish(), "");
}

TEST(Pop3Scripted, RetrIntoAFileIsByteForByte)
{
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body +=
            (i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + (i % 5 == 0 ? "\n" : "\r\n");
    std::string stuffed;
    std::istringstream lines(body);
    std::string wire;
    // Cuts the body after each LF and keeps the line end, whichever kind it is. The search finds
    // an LF each time because the body ends with one; without it, end + 1 would wrap to zero and
    // the loop would start over.
    for (std::size_t pos = 0; pos < body.size();) {
        std::size_t end = body.find('\n', pos);
        std::string line = body.substr(pos, end + 1 - pos);
        wire += (line[0] == '.' ? "." : "") + line;
        pos = end + 1;
    }
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "+OK\r\n");
        // The body's last line is number 4999, which ends in CRLF as 4999 is no multiple of five.
        // The closing "." therefore follows a proper line end.
        Expect(s, "RETR 1", "+OK\r\n" + wire + ".\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    pop3.Connect();
    testsupport::TempDir dir;
    EXPECT_TRUE(pop3.RetrieveRaw(1, dir / "1.eml"));
    EXPECT_EQ(ReadFile(dir / "1.eml"), body);
    pop3.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

// The echo is masked in the error and in the reply kept as the last one, which logs and the
// engine's error texts quote.
TEST(Pop3Scripted, ServerEchoingThePasswordDoesNotLeakIt)
{
    // Exchange holds the client's lines after CAPA, each with the server's answer; Error is the
    // text with the echoed secrets masked.
    struct Case
    {
        const char* Name;
        TIdPOP3AuthenticationType Auth;
        const char* Capa;
        std::vector<std::pair<std::string, std::string>> Exchange;
        std::string Error;
    };
    // The second answer repeats the credentials in three shapes: the whole PLAIN message, the
    // password in Base64 and the bare password. Each has to become one mask of its own, with the
    // punctuation between them left in place.
    const Case cases[] = {
        {"PASS echoed", patUserPass, PlainCapa,
         {{"USER tester", "+OK\r\n"},
          {"PASS p@ss word", "-ERR wrong password p@ss word for tester\r\n"}},
         "wrong password ****** for tester"},
        {"AUTH PLAIN echoed in base64", patSASL, "+OK\r\nSASL PLAIN\r\n.\r\n",
         {{"AUTH PLAIN", "+ \r\n"},
          {"AHRlc3RlcgBwQHNzIHdvcmQ=",
           "-ERR [AUTH] refused AHRlc3RlcgBwQHNzIHdvcmQ= (cEBzcyB3b3Jk, p@ss word)\r\n"}},
         "refused ****** (******, ******)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer peer([&](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "CAPA", c.Capa);
            for (const auto& [line, answer] : c.Exchange)
                Expect(s, line, answer);
            s.ExpectClosed();
        });
        TIdPOP3 pop3;
        Configure(pop3, peer);
        TIdSASLPlain plain;
        plain.Username = "tester";
        plain.Password = "p@ss word";
        // The mechanism is added in both cases; with patUserPass it is simply not used.
        pop3.SASLMechanisms().Add(&plain);
        pop3.AuthType = c.Auth;
        EXPECT_EQ(ErrorOf<EIdReplyPOP3Error>([&] { pop3.Connect(); }), c.Error);
        // The last reply can still be read after the failed login, so masking the exception text
        // alone would not be enough.
        const std::string kept = pop3.LastCmdResult().TextString();
        EXPECT_EQ(kept.find("p@ss"), std::string::npos) << kept;
        EXPECT_EQ(kept.find("cEBzcyB3b3Jk"), std::string::npos) << kept;
        EXPECT_EQ(peer.Finish(), "");
    }
}

TEST(Pop3Scripted, ServerOfferingOnlyOldTlsIsRefused)
{
    ScriptedPeer peer(StlsWithAFailingHandshake, ProgramCertDir());
    // At its default security level OpenSSL may itself refuse these old protocols. Level 0 makes
    // the server willing, so that the refusal has to come from the client.
    SSL_CTX_set_security_level(peer.ServerContext(), 0);
    SSL_CTX_set_min_proto_version(peer.ServerContext(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(peer.ServerContext(), TLS1_1_VERSION);
    TIdPOP3 pop3;
    // The client trusts the test CA here, so the certificate cannot be the reason for the failure
    // and only the protocol version is left.
    Configure(pop3, peer, utUseRequireTLS, TrustingTestCa());
    std::string text = ErrorOf<EIdTLSClientTLSHandShakeFailed>([&] { pop3.Connect(); });
    // The prefix stops before the port, which differs from run to run.
    EXPECT_EQ(text.rfind("SSL is not available on this server. TLS handshake with 127.0.0.1:", 0), 0u)
        << text;
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "CAPA\r\nSTLS\r\n");
}

TEST(Pop3Scripted, AccountTlsSettingPicksTheMode)
{
    // No context is handed to Configure in this test, so the one that ConfigureTLS sets up has to
    // learn of the test CA this way. The setting is static and holds for the whole process, which
    // is why it is put back after the session.
    TTlsContext::SetExtraCaFile(testsupport::ProgramCertificates().CaFile.string());
    ScriptedPeer peer(
        [](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "CAPA", TlsCapa);
            Expect(s, "STLS", "+OK Begin TLS\r\n");
            s.StartTls();
            Expect(s, "CAPA", "+OK\r\nUSER\r\n.\r\n");
            Expect(s, "USER tester", "+OK\r\n");
            Expect(s, "PASS p@ss word", "+OK\r\n");
            s.ExpectClosed();
        },
        ProgramCertDir());
    TIdPOP3 pop3;
    Configure(pop3, peer);
    // The peer's port is not 995, so switching TLS on means STLS is required. The port has to stay
    // as it was, or the client would call a port where no peer listens.
    pop3.ConfigureTLS(true);
    EXPECT_EQ(pop3.UseTLS(), utUseRequireTLS);
    EXPECT_EQ(pop3.Port, peer.Port());
    pop3.Connect();
    EXPECT_TRUE(pop3.IsTLS());
    pop3.Disconnect(false);
    EXPECT_EQ(peer.Finish(), "");
    TTlsContext::SetExtraCaFile("");

    TIdPOP3 implicit;
    implicit.Port = 995;
    implicit.ConfigureTLS(true);
    EXPECT_EQ(implicit.UseTLS(), utUseImplicitTLS);
    EXPECT_EQ(implicit.Port, 995);
    implicit.ConfigureTLS(false);
    EXPECT_EQ(implicit.UseTLS(), utNoTLSSupport);
    // The port stays at 995 here, unlike with SetUseTLS(utNoTLSSupport), which moves a default
    // port back to 110. ConfigureTLS takes the port as the account's own setting and does not
    // change it.
    EXPECT_EQ(implicit.Port, 995);
    EXPECT_EQ(implicit.TLSContext(), nullptr);
}

TEST(Pop3Scripted, RefusedGreetingClosesWithoutAWord)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        // The refusal comes in place of the greeting. The client may send nothing after it,
        // neither CAPA nor QUIT, and reports the server's text as the reason.
        s.Send("-ERR [SYS/TEMP] too busy, try later\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    try {
        pop3.Connect();
        FAIL();
    } catch (const EIdReplyPOP3Error& error) {
        EXPECT_STREQ(error.what(), "too busy, try later");
        EXPECT_EQ(error.EnhancedCode, "[SYS/TEMP]");
    }
    EXPECT_FALSE(pop3.Connected());
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "");
}

TEST(Pop3Scripted, CancelBeforeConnectHoldsUntilReset)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", PlainCapa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS p@ss word", "+OK\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    TIdPOP3 pop3;
    Configure(pop3, peer);
    // The cancel is given while no connection exists. It is kept and makes the next Connect fail,
    // so a cancel that arrives just before connecting is not lost.
    pop3.Cancel();
    EXPECT_EQ(ErrorOf<ENetworkCancelled>([&] { pop3.Connect(); }),
              "Connection to 127.0.0.1:" + std::to_string(peer.Port()) + " cancelled.");
    EXPECT_FALSE(pop3.Connected());
    // Connect does not clear the cancel by itself. Without this call the second attempt would fail
    // like the first.
    pop3.ResetCancel();
    pop3.Connect();
    pop3.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    // The record holds one session only: the cancelled attempt sent nothing and did not use up the
    // script.
    EXPECT_EQ(peer.Received(), "CAPA\r\nUSER tester\r\nPASS p@ss word\r\nQUIT\r\n");
}

// Every answer has a line limit and a byte limit; past either the session ends with an error that
// says which, and nothing more is sent. The limits tripping is what bounds the memory.
TEST(Pop3Scripted, NeverEndingAnswersEndTheSession)
{
    struct Case
    {
        const char* Name;
        bool LogsIn;                   // the server logs the client in before the answer
        std::string Command;           // what the client sends for the answer
        std::string Start;             // the answer's beginning
        std::string Chunk;             // then this, without end
        std::function<void(TIdPOP3&)> Act;
        std::string Error;
        // The last two fields have defaults, so a row names them only when it needs TLS or a lower
        // byte limit.
        TIdUseTLS Mode = utNoTLSSupport;
        std::size_t ListingBytes = TIdPOP3Limits().ListingBytes;
    };
    // The actions below capture these by reference and run after the table is built, so they have
    // to outlive it. Their contents are not checked, only the error is.
    TIdMessage header;
    std::vector<std::string> lines;
    std::map<int, int64_t> sizes;
    // For the rows where the endless answer is the CAPA listing, which the client asks for during
    // Connect.
    const auto connect = [](TIdPOP3& aPop3) { aPop3.Connect(); };
    // The chunk decides which limit trips first. "X-CAP\r\n" has 7 bytes, so 10000 lines come to
    // about 70000 bytes, well below 1048576, and the line limit ends it. Chunks without a line end
    // add no lines, and about sixteen of 65536 bytes reach the byte limit. For the lowered limit,
    // lines of 2 + 998 + 2 = 1002 bytes pass 100000 at the hundredth.
    const Case cases[] = {
        {"capabilities before the login", false, "CAPA", "+OK\r\n", "X-CAP\r\n", connect,
         "The server's CAPA listing exceeds 10000 lines."},
        {"capabilities before STLS", false, "CAPA", "+OK\r\n", "X-CAP\r\n", connect,
         "The server's CAPA listing exceeds 10000 lines.", utUseRequireTLS},
        {"one endless capability", false, "CAPA", "+OK\r\nX", Repeat("x", 65536), connect,
         "The server's CAPA listing exceeds 1048576 bytes."},
        {"unique ids", true, "UIDL", "+OK\r\n", Repeat("1 a\r\n", 10000),
         [&](TIdPOP3& aPop3) { aPop3.UIDL(lines); }, "The server's UIDL listing exceeds 1000000 lines."},
        {"unique ids past the bytes", true, "UIDL", "+OK\r\n", "1 " + std::string(998, 'u') + "\r\n",
         [&](TIdPOP3& aPop3) { aPop3.UIDL(lines); }, "The server's UIDL listing exceeds 100000 bytes.",
         utNoTLSSupport, 100000},
        {"sizes", true, "LIST", "+OK\r\n", Repeat("1 100\r\n", 10000),
         [&](TIdPOP3& aPop3) { aPop3.RetrieveMsgSizes(sizes); },
         "The server's LIST listing exceeds 1000000 lines."},
        {"header lines", true, "TOP 1 0", "+OK\r\n", "X-Header: v\r\n",
         [&](TIdPOP3& aPop3) { aPop3.RetrieveHeader(1, header); }, "The server's TOP header exceeds 10000 lines."},
        {"one endless header line", true, "TOP 1 0", "+OK\r\nSubject: ", Repeat("s", 65536),
         [&](TIdPOP3& aPop3) { aPop3.RetrieveHeader(1, header); },
         "The server's TOP header exceeds 1048576 bytes."},
        {"a mail of endless empty lines", true, "RETR 1", "+OK\r\n", Repeat("\r\n", 32768),
         [&](TIdPOP3& aPop3) {
             // Line ends count towards the size: 32768 empty lines are 65536 bytes, so the second
             // chunk passes 100000. Counting text alone would let this mail go on without end.
             aPop3.MaxMailSize = 100000;
             aPop3.Retrieve(1, header);
         },
         "The server's mail exceeds 100000 bytes."},
        {"status lines", true, "STAT", "", "+OK-more\r\n", [](TIdPOP3& aPop3) { aPop3.CheckMessages(); },
         "The server's reply exceeds 1000 lines."},
        {"one endless status line", true, "STAT", "+OK ", Repeat("9", 65536),
         [](TIdPOP3& aPop3) { aPop3.CheckMessages(); }, "The server's reply exceeds 1048576 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer peer([&](ScriptedSession& s) {
            if (c.LogsIn)
                Login(s);
            else
                s.Send(Greeting);
            // The line is checked by hand and not with Expect, so that the beginning of the answer
            // and the flood follow each other as one answer.
            const std::string line = s.ReadLine();
            if (line != c.Command)
                throw std::runtime_error("peer: expected \"" + c.Command + "\", got \"" + line + "\"");
            s.Send(c.Start);
            FloodUntilClosed(s, c.Chunk);
        });
        TIdPOP3 pop3;
        Configure(pop3, peer, c.Mode, c.Mode == utNoTLSSupport ? nullptr : TrustingTestCa());
        pop3.Limits.ListingBytes = c.ListingBytes;
        // The login stays outside the call that is expected to fail, so trouble there cannot be
        // taken for the limit error.
        if (c.LogsIn)
            pop3.Connect();
        EXPECT_EQ(ErrorOf<ENetworkLimit>([&] { c.Act(pop3); }), c.Error);
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(peer.Finish(), "");
        // Nothing may follow the command, not even a QUIT: the server is still sending, and the
        // client would have to read the rest of the flood to find the reply.
        const std::string login = c.LogsIn ? "CAPA\r\nUSER tester\r\nPASS p@ss word\r\n" : "";
        EXPECT_EQ(peer.Received(), login + c.Command + "\r\n");
    }
}

// RETR stops past a generous margin over the size LIST announced and past the largest mail taken;
// a mail announced above that is not asked for, and the session goes on.
TEST(Pop3Scripted, MailSizeLimits)
{
    // Each line is 998 + 2 = 1000 bytes, an ordinary length, so the size of the whole mail is what
    // trips and not the length of one line.
    const std::string flood = std::string(998, 'm') + "\r\n";
    {
        ScriptedPeer peer([&](ScriptedSession& s) {
            Login(s);
            Expect(s, "RETR 1", "+OK\r\nSubject: big\r\n\r\n");
            FloodUntilClosed(s, flood);
        });
        TIdPOP3 pop3;
        Configure(pop3, peer);
        pop3.Connect();
        testsupport::TempDir dir;
        // The last argument is the size that was announced. The stop at 1048976 equals 2 * 200 +
        // 1048576, so a small mail has ample room for a wrong announcement while a flood still
        // ends early.
        EXPECT_EQ(ErrorOf<ENetworkLimit>([&] { pop3.RetrieveRaw(1, dir / "1.eml", 200); }),
                  "The mail is far larger than the 200 bytes the server announced (stopped after 1048976 bytes).");
        EXPECT_FALSE(std::filesystem::exists(dir / "1.eml"));
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "CAPA\r\nUSER tester\r\nPASS p@ss word\r\nRETR 1\r\n");
    }
    {
        ScriptedPeer peer([&](ScriptedSession& s) {
            Login(s);
            Expect(s, "RETR 1", "+OK\r\n");
            FloodUntilClosed(s, flood);
        });
        TIdPOP3 pop3;
        Configure(pop3, peer);
        // No size is passed to RetrieveRaw in this block, so the largest mail taken is the only
        // bound, and it is applied to the bytes as they arrive.
        pop3.MaxMailSize = 100000;
        pop3.Connect();
        std::vector<std::string> lines;
        EXPECT_EQ(ErrorOf<ENetworkLimit>([&] { pop3.RetrieveRaw(1, lines); }),
                  "The mail is larger than the largest mail taken (100000 bytes).");
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "CAPA\r\nUSER tester\r\nPASS p@ss word\r\nRETR 1\r\n");
    }
    {
        ScriptedPeer peer([&](ScriptedSession& s) {
            Login(s);
            Expect(s, "NOOP", "+OK\r\n");
            Expect(s, "QUIT", "+OK\r\n");
            s.ExpectClosed();
        });
        TIdPOP3 pop3;
        Configure(pop3, peer);
        pop3.MaxMailSize = 1000;
        pop3.Connect();
        std::vector<std::string> lines;
        // The announced 5000 bytes exceed 1000, so the mail is refused before RETR is written. No
        // data is on its way, and the connection stays in step for the NOOP and QUIT that follow.
        EXPECT_EQ(ErrorOf<EIdPOP3MailTooLarge>([&] { pop3.RetrieveRaw(1, lines, 5000); }),
                  "Mail 1 (5000 bytes) is larger than the largest mail taken (1000 bytes).");
        pop3.KeepAlive();
        pop3.Disconnect();
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "CAPA\r\nUSER tester\r\nPASS p@ss word\r\nNOOP\r\nQUIT\r\n");
    }
}

// A server that sends its answer one byte at a time never hits the idle time-out; the command's
// deadline ends it, for a reply and for the data of a mail alike.
TEST(Pop3Scripted, TrickledAnswersHitTheCommandDeadline)
{
    // Under TLS the bytes of one record come one at a time: OpenSSL's reads are bounded too.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        ScriptedPeer peer(
            [&](ScriptedSession& s) {
                // Implicit TLS starts with the handshake, so it has to come before the greeting.
                if (tls)
                    s.StartTls();
                s.SendTrickled(Greeting, 20);
                s.ExpectClosed(3000);
            },
            ProgramCertDir());
        TIdPOP3 pop3;
        Configure(pop3, peer, tls ? utUseImplicitTLS : utNoTLSSupport, tls ? TrustingTestCa() : nullptr);
        // Set once more after the mode, because choosing implicit TLS can move the port.
        pop3.Port = peer.Port();
        // The idle limit is ten times the deadline, and the two have different texts. An error
        // that names 200 ms and says "No complete answer" can only come from the deadline.
        pop3.ReadTimeoutMs = 2000;
        pop3.CommandTimeoutMs = 200;
        EXPECT_EQ(ErrorOf<ENetworkTimeout>([&] { pop3.Connect(); }),
                  "No complete answer from 127.0.0.1:" + std::to_string(peer.Port()) + " within 200 ms.");
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "");
    }
    {
        ScriptedPeer peer([](ScriptedSession& s) {
            // The login is answered in whole lines, since the same 200 ms deadline holds for its
            // commands too. Only the mail's data is trickled.
            Login(s);
            Expect(s, "RETR 1", "+OK\r\n");
            s.SendTrickled("Subject: slow\r\n\r\nbody\r\n.\r\n", 20);
            s.ExpectClosed(3000);
        });
        TIdPOP3 pop3;
        Configure(pop3, peer);
        pop3.ReadTimeoutMs = 2000;
        pop3.CommandTimeoutMs = 200;
        // A mail's size normally earns it extra time at this rate. At 1 << 40 the 30 bytes
        // announced below add practically nothing, so the 200 ms stand.
        pop3.MinTransferRate = int64_t(1) << 40; // no allowance for the size: the deadline alone
        pop3.Connect();
        std::vector<std::string> lines;
        EXPECT_EQ(ErrorOf<ENetworkTimeout>([&] { pop3.RetrieveRaw(1, lines, 30); }),
                  "No complete answer from 127.0.0.1:" + std::to_string(peer.Port()) + " within 200 ms.");
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "CAPA\r\nUSER tester\r\nPASS p@ss word\r\nRETR 1\r\n");
    }
}

// SMTP against a scripted peer: the server's bytes are fed, what the client wrote is checked exactly.
#include "Platform/Exceptions.h"
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdSMTP.h"
#include "ThirdPatch/SaslMechanisms.h"

#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"
#include "Support/TestTls.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <sstream>

using testsupport::ScriptedPeer;
using testsupport::ScriptedSession;
using testsupport::ProgramCertDir;
using testsupport::TrustingTestCa;
using testsupport::ErrorOf;

namespace {

const char* const Greeting = "220 mx.example.org ESMTP ready\r\n";
// The plain list offers STARTTLS but no AUTH, the one after the upgrade AUTH but no STARTTLS. A
// test can thus tell from the client's next command, or from Capabilities(), which of the two
// lists it went by.
const char* const PlainEhlo =
    "250-mx.example.org hello\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 STARTTLS\r\n";
const char* const TlsEhlo = "250-mx.example.org hello again\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// Points the client at the peer with the fixed name and login that the scripts' expected lines
// rest on; changing one of these values breaks the scripts. The read time-out keeps a client whose
// script has gone wrong from waiting without end.
void Configure(TIdSMTP& aSmtp, const ScriptedPeer& aPeer, TIdUseTLS aMode = utNoTLSSupport,
               std::shared_ptr<TTlsContext> aContext = nullptr)
{
    aSmtp.Host = ScriptedPeer::Host;
    aSmtp.Port = aPeer.Port();
    aSmtp.HeloName = "client.example.org";
    aSmtp.Username = "tester";
    aSmtp.Password = "p@ss word";
    aSmtp.ReadTimeoutMs = 3000;
    // The context has to be set before the mode, since SetUseTLS throws when a mode that needs TLS
    // finds none.
    if (aContext)
        aSmtp.SetTLSContext(aContext);
    if (aMode != utNoTLSSupport)
        aSmtp.SetUseTLS(aMode);
}

// One step of a server script: reads a line, compares it exactly, blanks and case included, and
// only then answers. An empty aAnswer puts nothing on the wire, which the pipelined scripts use to
// hold back their replies.
void Expect(ScriptedSession& s, const std::string& aLine, const std::string& aAnswer)
{
    std::string line = s.ReadLine();
    if (line != aLine) {
        // ADD_FAILURE records the mismatch but does not leave the function; the throw ends the
        // script, so that a wrong command gets no answer meant for another one.
        ADD_FAILURE() << "peer: expected \"" << aLine << "\", got \"" << line << "\"";
        throw std::runtime_error("peer: expected \"" + aLine + "\", got \"" + line + "\"");
    }
    s.Send(aAnswer);
}

// The data lines up to "." (not included), as the client sent them (still stuffed).
std::string ReadData(ScriptedSession& s)
{
    std::string data;
    // A mail line that is just "." arrives stuffed as "..", so only the real end of the data stops
    // the loop. The result must be taken off the connection before the script can read the next
    // command, even where a test has no use for it.
    for (std::string line = s.ReadLine(); line != "."; line = s.ReadLine())
        data += line + "\r\n";
    return data;
}

TIdEMailAddressList Addresses(const std::string& aList)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses(aList);
    return list;
}

// The mail holds one case of each change made on the way out: a folded Bcc field, a line starting
// with a dot, and a last line ended by a lone LF. Its header does not decide who gets it;
// DeliverRaw takes the recipients from its argument.
const std::string RawMail =
    "From: a@example.org\r\nTo: b@example.org\r\nBcc: hidden@example.org,\r\n  other@example.org\r\n"
    "Subject: raw\r\n\r\n.dot line\r\nbody\n";
// What goes out for RawMail: the Bcc field with its continuation gone, the dot stuffed, CR LF.
const std::string RawMailSent =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: raw\r\n\r\n..dot line\r\nbody\r\n";

} // namespace

// A whole session against exact command lines: connect, login, one mail, quit. Nobody calls
// Authenticate here; DeliverRaw logs in by itself before the mail, as the order of the script's
// lines shows.
TEST(SmtpScripted, SessionWithMultiLineRepliesAndExactCommands)
{
    std::string data;
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send("220-mx.example.org ESMTP\r\n220-no UCE\r\n220 ready\r\n");
        // "AUTH=LOGIN", with an equals sign instead of a blank, has to count as an offer of LOGIN
        // too. Capabilities() keeps the line as it came and leaves out the first one, which is
        // only the server's name.
        Expect(s, "EHLO client.example.org",
               "250-mx.example.org\r\n250-SIZE 1000000\r\n250-AUTH=LOGIN\r\n250 ENHANCEDSTATUSCODES\r\n");
        Expect(s, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
        Expect(s, "dGVzdGVy", "334 UGFzc3dvcmQ6\r\n");
        Expect(s, "cEBzcyB3b3Jk", "235 2.7.0 Authentication successful\r\n");
        Expect(s, "RSET", "250 2.0.0 Ok\r\n");
        // The sender is given with blanks around it and must arrive trimmed. The blank after
        // "FROM:" and the missing one after "TO:" are part of what is checked.
        Expect(s, "MAIL FROM: <a@example.org>", "250 2.1.0 Ok\r\n");
        Expect(s, "RCPT TO:<b@example.org>", "250 2.1.5 Ok\r\n");
        // 251 is an acceptance like 250, so this recipient must not turn up in FailedRecipients.
        Expect(s, "RCPT TO:<c@example.org>", "251 2.1.5 will forward\r\n");
        Expect(s, "DATA", "354 End data with <CR><LF>.<CR><LF>\r\n");
        data = ReadData(s);
        s.Send("250-2.0.0 Ok: queued\r\n250 2.0.0 as 12345\r\n");
        Expect(s, "QUIT", "221 2.0.0 Bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.Connect();
    EXPECT_EQ(smtp.Capabilities(),
              (std::vector<std::string>{"SIZE 1000000", "AUTH=LOGIN", "ENHANCEDSTATUSCODES"}));
    std::istringstream raw(RawMail);
    smtp.DeliverRaw(raw, " a@example.org ", Addresses("b@example.org, c@example.org"));
    EXPECT_TRUE(smtp.DidAuthenticate());
    EXPECT_TRUE(smtp.FailedRecipients().empty());
    EXPECT_EQ(smtp.LastCmdResult().Code, 250);
    EXPECT_EQ(smtp.LastCmdResult().EnhancedCode.ReplyAsStr(), "2.0.0");
    EXPECT_EQ(smtp.LastCmdResult().Text, (std::vector<std::string>{"Ok: queued", "as 12345"}));
    smtp.Disconnect();
    // The script fills data while the client runs, so the peer has to be finished before data is
    // compared. An empty result from Finish is what each test expects of a script that went
    // through.
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(data, RawMailSent);
    // Disconnect also forgets the login, so a new connection does not start out as authenticated.
    EXPECT_FALSE(smtp.DidAuthenticate());
}

// The edge cases of the greeting and login, each a server script and the client's outcome.
TEST(SmtpScripted, GreetingAndLoginCases)
{
    // authenticated is the expected value of both Authenticate and DidAuthenticate. configure
    // changes the client after Configure and before Connect, and is null where the defaults will
    // do.
    struct Case
    {
        const char* name;
        std::function<void(ScriptedSession&)> script;
        bool authenticated;
        std::function<void(TIdSMTP&)> configure = nullptr;
    };
    // The client is given only the address of this mechanism, so it is declared outside the loop
    // and outlives each client that uses it. It carries its own user name and password, apart from
    // those of the client.
    TIdSASLCRAMMD5 cramMd5;
    cramMd5.Username = "tim";
    cramMd5.Password = "tanstaaftanstaaf";
    // A login that cannot be tried, for want of a user name or of a usable AUTH offer, makes
    // Authenticate return false without an error. With satNone the answer is true, although
    // nothing is sent either.
    const Case cases[] = {
        {"EHLO refused: HELO, no capabilities, no AUTH",
         [](ScriptedSession& s) {
             // After the refused EHLO the client goes on with HELO over the same connection. HELO
             // brings no list of capabilities, and without an AUTH entry no login is tried.
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "500 5.5.1 Command unrecognized\r\n");
             Expect(s, "HELO client.example.org", "250 mx.example.org\r\n");
         },
         false},
        {"PLAIN only: AUTH PLAIN through SASL",
         [](ScriptedSession& s) {
             // No mechanism was added by the test, yet the default login turns to PLAIN when LOGIN
             // is not on offer. The credentials wait for the server's 334 and are not put on the
             // AUTH line.
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH PLAIN\r\n");
             Expect(s, "AUTH PLAIN", "334 \r\n");
             Expect(s, "AHRlc3RlcgBwQHNzIHdvcmQ=", "235 2.7.0 ok\r\n");
         },
         true},
        {"no AUTH offered: nothing sent",
         [](ScriptedSession& s) {
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250-mx\r\n250 8BITMIME\r\n");
         },
         false},
        {"AUTH LOGIN answered 235 after the user name",
         [](ScriptedSession& s) {
             // 235 ends the exchange at any step: the client must not send the password once the
             // server has said yes. The list also shows that the default login picks LOGIN and
             // passes over CRAM-MD5.
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH CRAM-MD5 LOGIN\r\n");
             Expect(s, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
             Expect(s, "dGVzdGVy", "235 ok\r\n");
         },
         true},
        {"capability check off: AUTH LOGIN though not listed",
         [](ScriptedSession& s) {
             // With ValidateAuthLoginCapability off, the missing AUTH entry no longer holds the
             // client back.
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250 mx\r\n");
             Expect(s, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
             Expect(s, "dGVzdGVy", "334 UGFzc3dvcmQ6\r\n");
             Expect(s, "cEBzcyB3b3Jk", "235 ok\r\n");
         },
         true, [](TIdSMTP& aSmtp) { aSmtp.ValidateAuthLoginCapability = false; }},
        {"no user name: nothing sent",
         [](ScriptedSession& s) {
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH LOGIN PLAIN\r\n");
         },
         false, [](TIdSMTP& aSmtp) { aSmtp.Username.clear(); }},
        {"SASL with an assigned mechanism (RFC 2195 example)",
         [](ScriptedSession& s) {
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH CRAM-MD5\r\n");
             Expect(s, "AUTH CRAM-MD5", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
             Expect(s, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "235 ok\r\n");
         },
         true,
         [&](TIdSMTP& aSmtp) {
             aSmtp.AuthType = satSASL;
             aSmtp.SASLMechanisms().Add(&cramMd5);
         }},
        {"no login at all",
         [](ScriptedSession& s) {
             s.Send(Greeting);
             Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH LOGIN\r\n");
         },
         true, [](TIdSMTP& aSmtp) { aSmtp.AuthType = satNone; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](ScriptedSession& s) {
            c.script(s);
            // Adding QUIT after each script is what proves "nothing sent": a stray AUTH would be
            // read in its place and fail the comparison.
            Expect(s, "QUIT", "221 bye\r\n");
            s.ExpectClosed();
        });
        TIdSMTP smtp;
        Configure(smtp, peer);
        if (c.configure)
            c.configure(smtp);
        smtp.Connect();
        EXPECT_EQ(smtp.Authenticate(), c.authenticated);
        EXPECT_EQ(smtp.DidAuthenticate(), c.authenticated);
        smtp.Disconnect();
        EXPECT_EQ(peer.Finish(), "");
    }
}

// Send logs in first, so the refusal has to surface from Send as an authentication error, with no
// MAIL before it. The session itself survives: Disconnect can still say QUIT.
TEST(SmtpScripted, RefusedLoginIsAnErrorWithTheServersTextAndNoMailFollows)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH LOGIN\r\n");
        Expect(s, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
        Expect(s, "dGVzdGVy", "334 UGFzc3dvcmQ6\r\n");
        // The server repeats the password in both forms on the second line. The error must carry
        // the rest of the text but neither form, and the enhanced code only in its own field.
        Expect(s, "cEBzcyB3b3Jk",
               "535-5.7.8 Authentication credentials invalid\r\n535 5.7.8 for cEBzcyB3b3Jk (p@ss word)\r\n");
        Expect(s, "QUIT", "221 bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.Connect();
    TIdMessage msg;
    msg.From().SetAddress("a@example.org");
    msg.Recipients.Add("b@example.org");
    try {
        smtp.Send(msg);
        ADD_FAILURE() << "no exception";
    } catch (const EIdSMTPAuthenticationError& error) {
        EXPECT_EQ(error.ErrorCode, 535);
        EXPECT_EQ(error.EnhancedCode.ReplyAsStr(), "5.7.8");
        // A server's echo of the password is masked, as it stands and in base64.
        EXPECT_STREQ(error.what(), "Authentication credentials invalid\nfor ****** (******)");
    }
    // So is the reply kept as the last one, which logs and the engine's error texts quote.
    EXPECT_EQ(smtp.LastCmdResult().TextString(), "Authentication credentials invalid\nfor ****** (******)");
    EXPECT_FALSE(smtp.DidAuthenticate());
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    // The masking covers what the client shows; these two lines look at what it sent. No mail was
    // started, and the password did not go out as plain text.
    EXPECT_EQ(peer.Received().find("MAIL"), std::string::npos);
    EXPECT_EQ(peer.Received().find("p@ss"), std::string::npos);
}

// The reply to STARTTLS and the extra lines come in one piece, so they can already be in the
// client's buffer when TLS starts. If they stayed there, they would be taken for the answer to the
// second EHLO.
TEST(SmtpScripted, StartTlsIgnoresCapabilitiesInjectedAfterTheGoAhead)
{
    ScriptedPeer peer(
        [](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "EHLO client.example.org", PlainEhlo);
            // A man in the middle appends plain-text lines to the go-ahead: they must be dropped.
            Expect(s, "STARTTLS", "220 2.0.0 Ready to start TLS\r\n250-evil\r\n250 AUTH PLAIN\r\n");
            s.StartTls();
            // The client must ask again after the handshake and go by this answer alone. AUTH
            // LOGIN as the next command tells the lists apart, since the injected one offers only
            // PLAIN.
            Expect(s, "EHLO client.example.org", TlsEhlo);
            Expect(s, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
            Expect(s, "dGVzdGVy", "334 UGFzc3dvcmQ6\r\n");
            Expect(s, "cEBzcyB3b3Jk", "235 ok\r\n");
            Expect(s, "QUIT", "221 bye\r\n");
            s.ExpectClosed();
        },
        ProgramCertDir());
    TIdSMTP smtp;
    Configure(smtp, peer, utUseRequireTLS, TrustingTestCa());
    smtp.Connect();
    EXPECT_TRUE(smtp.Authenticate());
    EXPECT_TRUE(smtp.IsTLS());
    // Neither the injected lines nor entries of the first list, such as PIPELINING and STARTTLS,
    // may be left over.
    EXPECT_EQ(smtp.Capabilities(), (std::vector<std::string>{"AUTH LOGIN PLAIN", "8BITMIME"}));
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

// Require mode: nothing but the upgrade is tried in plain text; every failure ends the session
// before any AUTH or mail command.
TEST(SmtpScripted, RequiredTlsFailuresEndTheSessionBeforeAuth)
{
    // error is only a part of the expected message, so the rest of the text may vary. With trustCa
    // false the client gets a context without the test CA, and the peer's certificate has to fail.
    struct Case
    {
        const char* name;
        const char* ehlo;
        const char* starttlsReply; // nullptr: STARTTLS must not be sent
        bool trustCa;
        const char* error;
    };
    const Case cases[] = {
        {"STARTTLS not offered", "250-mx\r\n250 AUTH LOGIN\r\n", nullptr, true,
         "SSL is not available on this server."},
        {"EHLO refused, so no STARTTLS", "500 5.5.1 unknown\r\n", nullptr, true,
         "SSL is not available on this server."},
        {"STARTTLS refused", PlainEhlo, "454 4.7.0 TLS not available\r\n", true,
         "Start SSL negotiation command failed."},
        {"untrusted certificate", PlainEhlo, "220 go ahead\r\n", false, "Certificate not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(
            [&](ScriptedSession& s) {
                s.Send(Greeting);
                Expect(s, "EHLO client.example.org", c.ehlo);
                // rfind with position 0 tests for a prefix. A refused EHLO means that HELO comes
                // next, and only a 220 to STARTTLS is followed by a handshake.
                if (std::string(c.ehlo).rfind("500", 0) == 0)
                    Expect(s, "HELO client.example.org", "250 mx\r\n");
                if (c.starttlsReply) {
                    Expect(s, "STARTTLS", c.starttlsReply);
                    if (std::string(c.starttlsReply).rfind("220", 0) == 0) {
                        // With the untrusted certificate the client breaks off the handshake,
                        // which can make StartTls throw on this side. That is the expected course,
                        // so the script goes on to check that the connection closes.
                        try {
                            s.StartTls();
                        } catch (const std::exception&) {
                        }
                    }
                }
                s.ExpectClosed();
            },
            ProgramCertDir());
        TIdSMTP smtp;
        auto context = c.trustCa ? TrustingTestCa() : std::make_shared<TTlsContext>();
        Configure(smtp, peer, utUseRequireTLS, context);
        // Connect stands outside ErrorOf because it succeeds in each case. The upgrade belongs to
        // the login step, so the error comes from Send.
        smtp.Connect();
        TIdMessage msg;
        msg.From().SetAddress("a@example.org");
        msg.Recipients.Add("b@example.org");
        std::string error = ErrorOf<EIdTLSClientException>([&] { smtp.Send(msg); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The client has closed the connection by itself, without a call to Disconnect and, as
        // checked below, without QUIT.
        EXPECT_FALSE(smtp.Connected());
        EXPECT_EQ(peer.Finish(), "");
        std::string sent = peer.Received();
        EXPECT_EQ(sent.find("AUTH"), std::string::npos);
        EXPECT_EQ(sent.find("MAIL"), std::string::npos);
        EXPECT_EQ(sent.find("QUIT"), std::string::npos);
    }
}

TEST(SmtpScripted, ImplicitTlsSpeaksTlsFromTheFirstByte)
{
    ScriptedPeer peer(
        [](ScriptedSession& s) {
            // The handshake comes before the greeting, and no STARTTLS is expected later. A client
            // that waited for a plain-text greeting first would get nowhere.
            s.StartTls();
            s.Send(Greeting);
            Expect(s, "EHLO client.example.org", "250-mx\r\n250 AUTH PLAIN LOGIN\r\n");
            Expect(s, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
            Expect(s, "dGVzdGVy", "334 UGFzc3dvcmQ6\r\n");
            Expect(s, "cEBzcyB3b3Jk", "235 ok\r\n");
            Expect(s, "QUIT", "221 bye\r\n");
            s.ExpectClosed();
        },
        ProgramCertDir());
    TIdSMTP smtp;
    Configure(smtp, peer, utUseImplicitTLS, TrustingTestCa());
    smtp.Port = peer.Port(); // the mode moved a regular port only
    smtp.Connect();
    EXPECT_TRUE(smtp.IsTLS());
    EXPECT_TRUE(smtp.Authenticate());
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

// Recipient refusals, step by step and pipelined: the accepted ones still get the mail, the refused
// ones are reported with the server's text; all refused is an error with the last refusal.
TEST(SmtpScripted, RefusedRecipients)
{
    struct Case
    {
        const char* name;
        bool pipelined;
        bool allRefused;
    };
    const Case cases[] = {
        {"step by step, one of two refused", false, false},
        {"pipelined, one of two refused", true, false},
        {"step by step, all refused", false, true},
        {"pipelined, all refused", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        const char* second =
            c.allRefused ? "550 5.1.1 <c@example.org>: User unknown\r\n" : "250 2.1.5 Ok\r\n";
        ScriptedPeer peer([&](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "EHLO client.example.org", "250-mx\r\n250 PIPELINING\r\n");
            const char* dataReply = c.allRefused ? "554 5.5.1 No valid recipients\r\n" : "354 go\r\n";
            // No reply is sent until DATA has been read, so a client that waits after any earlier
            // command runs into its time-out. Then five replies come at once, and only their order
            // ties them to RSET, MAIL, the two RCPTs and DATA.
            if (c.pipelined) {
                Expect(s, "RSET", "");
                Expect(s, "MAIL FROM: <a@example.org>", "");
                Expect(s, "RCPT TO:<b@example.org>", "");
                Expect(s, "RCPT TO:<c@example.org>", "");
                Expect(s, "DATA",
                       std::string(
                           "250 Ok\r\n250 Ok\r\n550 5.1.1 <b@example.org>: Recipient address rejected\r\n") +
                           second + dataReply);
            } else {
                Expect(s, "RSET", "250 Ok\r\n");
                Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
                Expect(s, "RCPT TO:<b@example.org>",
                       "550 5.1.1 <b@example.org>: Recipient address rejected\r\n");
                Expect(s, "RCPT TO:<c@example.org>", second);
                // Going step by step, the client knows before DATA that nobody is left and does
                // not send it. In the pipelined case DATA is already out, and its 554 must not
                // replace the recipients' refusals in the error.
                if (!c.allRefused)
                    Expect(s, "DATA", dataReply);
            }
            if (c.allRefused) {
                Expect(s, "RSET", "250 Ok\r\n");
            } else {
                data = ReadData(s);
                s.Send("250 queued\r\n");
            }
            Expect(s, "QUIT", "221 bye\r\n");
            s.ExpectClosed();
        });
        TIdSMTP smtp;
        Configure(smtp, peer);
        smtp.AuthType = satNone;
        smtp.SetPipeLine(c.pipelined);
        smtp.Connect();
        std::istringstream raw(RawMail);
        if (c.allRefused) {
            try {
                smtp.DeliverRaw(raw, "a@example.org", Addresses("b@example.org, c@example.org"));
                ADD_FAILURE() << "no exception";
            } catch (const EIdSMTPAllRecipientsRefused& error) {
                EXPECT_EQ(error.ErrorCode, 550);
                EXPECT_STREQ(error.what(), "<c@example.org>: User unknown");
                ASSERT_EQ(error.Refused.size(), 2u);
                EXPECT_EQ(error.Refused[0].Address, "b@example.org");
            }
        } else {
            smtp.DeliverRaw(raw, "a@example.org", Addresses("b@example.org, c@example.org"));
            // ASSERT instead of EXPECT, because the next line takes element 0 and must not run on
            // an empty list.
            ASSERT_EQ(smtp.FailedRecipients().size(), 1u);
            const TIdSMTPFailedRecipient& refused = smtp.FailedRecipients()[0];
            EXPECT_EQ(refused.Address, "b@example.org");
            EXPECT_EQ(refused.Code, 550);
            EXPECT_EQ(refused.EnhancedCode.ReplyAsStr(), "5.1.1");
            EXPECT_EQ(refused.Text, "<b@example.org>: Recipient address rejected");
        }
        smtp.Disconnect();
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(data, c.allRefused ? "" : RawMailSent);
    }
}

TEST(SmtpScripted, AHandlerThatStopsAtARefusalGetsTheErrorAfterRset)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "EHLO client.example.org", "250 mx\r\n");
        Expect(s, "RSET", "250 Ok\r\n");
        Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
        Expect(s, "RCPT TO:<b@example.org>", "250 Ok\r\n");
        Expect(s, "RCPT TO:<c@example.org>", "550 5.1.1 no such user\r\n");
        Expect(s, "RSET", "250 Ok\r\n");
        Expect(s, "QUIT", "221 bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    std::vector<std::string> asked;
    // The handler is called for refused recipients only, hence the single entry in asked. Setting
    // aContinue to false turns the refusal into an exception from DeliverRaw.
    smtp.OnFailedRecipient = [&](TIdSMTPBase&, const std::string& aAddress, bool& aContinue,
                                 const std::string& aText, int aCode) {
        asked.push_back(aAddress + " " + std::to_string(aCode) + " " + aText);
        aContinue = false;
    };
    smtp.Connect();
    std::istringstream raw(RawMail);
    std::string error = ErrorOf<EIdSMTPReplyError>(
        [&] { smtp.DeliverRaw(raw, "a@example.org", Addresses("b@example.org, c@example.org")); });
    EXPECT_EQ(error, "no such user");
    EXPECT_EQ(asked, (std::vector<std::string>{"c@example.org 550 no such user"}));
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

// Without RSET before each mail: none after the greeting or a mail the server took, one after a
// mail that left the transaction open (its MAIL refused, its data refused).
TEST(SmtpScripted, ResetOnlyAfterAnOpenTransactionWhenNotBeforeEachMail)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "EHLO client.example.org", "250 mx\r\n");
        // Two mails the server takes follow each other without RSET, because the reply to the data
        // ends the transaction. The five mails of this script match the five calls of deliver
        // below.
        for (int mail = 0; mail < 2; ++mail) {
            Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
            Expect(s, "RCPT TO:<b@example.org>", "250 Ok\r\n");
            Expect(s, "DATA", "354 go on\r\n");
            ReadData(s);
            s.Send("250 queued\r\n");
        }
        Expect(s, "MAIL FROM: <a@example.org>", "451 try later\r\n");
        Expect(s, "RSET", "250 Ok\r\n");
        Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
        Expect(s, "RCPT TO:<b@example.org>", "250 Ok\r\n");
        Expect(s, "DATA", "354 go on\r\n");
        ReadData(s);
        s.Send("554 rejected\r\n");
        Expect(s, "RSET", "250 Ok\r\n");
        Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
        Expect(s, "RCPT TO:<b@example.org>", "250 Ok\r\n");
        Expect(s, "DATA", "354 go on\r\n");
        ReadData(s);
        s.Send("250 queued\r\n");
        Expect(s, "QUIT", "221 bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.ResetBeforeEachMail = false;
    smtp.Connect();
    // Each delivery needs a new stream, as the one before has been read by its mail.
    auto deliver = [&] {
        std::istringstream raw(RawMail);
        smtp.DeliverRaw(raw, "a@example.org", Addresses("b@example.org"));
    };
    deliver();
    deliver();
    EXPECT_EQ(ErrorOf<EIdSMTPReplyError>(deliver), "try later");
    EXPECT_EQ(ErrorOf<EIdSMTPReplyError>(deliver), "rejected"); // reset at once, so not again
    deliver();
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

// A message object: the envelope gets To, Cc and Bcc; the data has no Bcc and one X-Mailer, however
// often it is sent; the sender is the trimmed From when Sender is empty.
TEST(SmtpScripted, MessageObjectSentTwiceOverOneConnection)
{
    // The script writes through pointers to these two strings, one per round, so both sendings are
    // kept and go through the same checks.
    std::string first, second;
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "EHLO client.example.org", "250 mx\r\n");
        for (std::string* data : {&first, &second}) {
            Expect(s, "RSET", "250 Ok\r\n");
            Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
            Expect(s, "RCPT TO:<to@example.org>", "250 Ok\r\n");
            Expect(s, "RCPT TO:<cc@example.org>", "250 Ok\r\n");
            Expect(s, "RCPT TO:<blind@example.org>", "250 Ok\r\n");
            Expect(s, "DATA", "354 go\r\n");
            *data = ReadData(s);
            s.Send("250 queued\r\n");
        }
        Expect(s, "QUIT", "221 bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.MailAgent = "Morvek Quendle 2";
    smtp.Connect();
    TIdMessage msg;
    // The blanks inside the brackets must be gone in MAIL FROM; the display name does not belong
    // in the envelope.
    msg.From().SetText("Alice < a@example.org >");
    msg.Recipients.Add("to@example.org");
    msg.CCList.Add("cc@example.org");
    msg.BccList.Add("Blind <blind@example.org>");
    // A Bcc smuggled in as an extra header must stay out of the data as well. It adds no recipient
    // either, as the script expects exactly three RCPT lines.
    msg.ExtraHeaders.AddValue("Bcc", "leak@example.org");
    msg.Subject = "Hello";
    msg.Body.SetText("first line\r\n.starts with a dot\r\n");
    smtp.Send(msg);
    smtp.Send(msg);
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    for (const std::string* data : {&first, &second}) {
        EXPECT_EQ(data->find("blind@"), std::string::npos) << *data;
        EXPECT_EQ(data->find("leak@"), std::string::npos) << *data;
        EXPECT_NE(data->find("\r\nSubject: Hello\r\n"), std::string::npos) << *data;
        EXPECT_NE(data->find("\r\n..starts with a dot\r\n"), std::string::npos) << *data;
        // The second search starts one place after the first hit, so it finds only a further
        // X-Mailer. Sending the message twice would show a header that is added to the message and
        // left there.
        std::size_t mailer = data->find("X-Mailer: Morvek Quendle 2\r\n");
        EXPECT_NE(mailer, std::string::npos) << *data;
        EXPECT_EQ(data->find("X-Mailer", mailer + 1), std::string::npos) << *data;
    }
}

// The calls with bad arguments have no lines in the script. After "VRFY nobody" the peer must read
// QUIT, so anything they sent, even RSET, would fail the test.
TEST(SmtpScripted, ExpandVerifyAndUnsafeArguments)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "EHLO client.example.org", "250 mx\r\n");
        Expect(s, "VRFY postmaster", "250 Postmaster <postmaster@example.org>\r\n");
        Expect(s, "EXPN staff", "250-Alice <a@example.org>\r\n250 Bob <b@example.org>\r\n");
        Expect(s, "VRFY nobody", "550 5.1.1 unknown\r\n");
        Expect(s, "QUIT", "221 bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.Connect();
    EXPECT_EQ(smtp.Verify("postmaster"), "Postmaster <postmaster@example.org>");
    // The lines of a longer reply are joined with "\n", without their codes.
    EXPECT_EQ(smtp.Expand("staff"), "Alice <a@example.org>\nBob <b@example.org>");
    EXPECT_EQ(ErrorOf<EIdSMTPReplyError>([&] { smtp.Verify("nobody"); }), "unknown");
    // A line break in an argument never reaches the server; nor does an address that leaves its brackets.
    EXPECT_NE(ErrorOf<EIdSMTPException>([&] { smtp.Verify("x\r\nRCPT TO:<y>"); }), "no exception");
    std::istringstream raw(RawMail);
    EXPECT_NE(ErrorOf<EIdSMTPException>(
                  [&] { smtp.DeliverRaw(raw, "a@example.org", Addresses("\"x>\r\nDATA\"@example.org")); }),
              "no exception");
    smtp.AuthType = satNone;
    // An empty recipient list is an error before the first command, not a mail to nobody.
    EXPECT_NE(
        ErrorOf<EIdSMTPException>([&] { smtp.DeliverRaw(raw, "a@example.org", TIdEMailAddressList()); }),
        "no exception");
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
}

TEST(SmtpScripted, BadRepliesCloseTheSession)
{
    struct Case
    {
        const char* name;
        const char* reply;
        const char* error;
    };
    // The first greeting has no reply code at all, the second is a proper refusal whose text the
    // error must pass on. In both cases the client hangs up without a word, not even QUIT.
    const Case cases[] = {
        {"not SMTP", "HTTP/1.1 400 Bad Request\r\n", "not SMTP"},
        {"greeting refused", "554 5.3.2 go away\r\n", "go away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](ScriptedSession& s) {
            s.Send(c.reply);
            s.ExpectClosed();
        });
        TIdSMTP smtp;
        Configure(smtp, peer);
        std::string error = ErrorOf<EIdSMTPException>([&] { smtp.Connect(); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(smtp.Connected());
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received(), "");
    }
}

TEST(SmtpScripted, SilentServerTimesOut)
{
    ScriptedPeer peer([](ScriptedSession& s) { s.ExpectClosed(5000); });
    TIdSMTP smtp;
    Configure(smtp, peer);
    // Much shorter than the value from Configure, so the test ends soon. The peer sends nothing at
    // all, so here the idle time-out ends the wait.
    smtp.ReadTimeoutMs = 300;
    EXPECT_NE(ErrorOf<ENetworkTimeout>([&] { smtp.Connect(); }), "no exception");
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(peer.Finish(), "");
}

TEST(SmtpScripted, RefusedDataAndStoredFormAndResetAfterwards)
{
    std::string data;
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "EHLO client.example.org", "250 mx\r\n");
        Expect(s, "RSET", "250 Ok\r\n");
        Expect(s, "MAIL FROM: <a@example.org>", "250 Ok\r\n");
        Expect(s, "RCPT TO:<b@example.org>", "250 Ok\r\n");
        Expect(s, "DATA", "354 go\r\n");
        data = ReadData(s);
        s.Send("554-5.7.1 message refused:\r\n554 5.7.1 looks like spam\r\n");
        // This RSET belongs to the refused mail: no other mail follows, and the next command is
        // QUIT.
        Expect(s, "RSET", "250 Ok\r\n");
        Expect(s, "QUIT", "221 bye\r\n");
        s.ExpectClosed();
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.AuthType = satNone;
    smtp.Connect();
    // The stored form is plain mail text: its dots are stuffed for the wire, a "." line included.
    std::istringstream stored("Subject: s\r\nBcc: x@example.org\r\n\r\n.dot\r\ntext\r\n.\r\nlast line\r\n");
    try {
        smtp.DeliverRaw(stored, "a@example.org", Addresses("b@example.org"));
        ADD_FAILURE() << "no exception";
    } catch (const EIdSMTPReplyError& error) {
        EXPECT_EQ(error.ErrorCode, 554);
        EXPECT_EQ(error.EnhancedCode.ReplyAsStr(), "5.7.1");
        // The two reply lines are joined with "\n"; the enhanced code, present on both, is taken
        // out and checked on its own above.
        EXPECT_STREQ(error.what(), "message refused:\nlooks like spam");
    }
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(data, "Subject: s\r\n\r\n..dot\r\ntext\r\n..\r\nlast line\r\n");
}

TEST(SmtpScripted, MailFromWithVerp)
{
    struct Case
    {
        const char* ehlo;
        const char* delims;
        const char* mailFrom;
    };
    // The keyword is VERP if the server lists it, in any case, and XVERP if not. Delimiters follow
    // an equals sign, so "+=" gives "VERP=+="; empty ones add nothing.
    const Case cases[] = {
        {"250-mx\r\n250 VERP\r\n", "", "MAIL FROM: <a@example.org> VERP"},
        {"250 mx\r\n", "", "MAIL FROM: <a@example.org> XVERP"},
        {"250-mx\r\n250 verp\r\n", "+=", "MAIL FROM: <a@example.org> VERP=+="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailFrom);
        ScriptedPeer peer([&](ScriptedSession& s) {
            s.Send(Greeting);
            Expect(s, "EHLO client.example.org", c.ehlo);
            Expect(s, "RSET", "250 Ok\r\n");
            Expect(s, c.mailFrom, "250 Ok\r\n");
            Expect(s, "RCPT TO:<b@example.org>", "250 Ok\r\n");
            Expect(s, "DATA", "354 go\r\n");
            ReadData(s);
            s.Send("250 queued\r\n");
            Expect(s, "QUIT", "221 bye\r\n");
            s.ExpectClosed();
        });
        TIdSMTP smtp;
        Configure(smtp, peer);
        smtp.AuthType = satNone;
        smtp.UseVerp = true;
        smtp.VerpDelims = c.delims;
        smtp.Connect();
        std::istringstream raw(RawMail);
        smtp.DeliverRaw(raw, "a@example.org", Addresses("b@example.org"));
        smtp.Disconnect();
        EXPECT_EQ(peer.Finish(), "");
    }
}

// A reply has a line limit and a byte limit, the greeting exchange's EHLO too: past either the
// session ends with an error that says which, and nothing more is sent.
TEST(SmtpScripted, NeverEndingRepliesEndTheSession)
{
    struct Case
    {
        const char* Name;
        std::string Chunk;
        std::string Error;
    };
    // Each case passes one limit well before the other. A thousand lines of 17 bytes are 17000
    // bytes, far below the byte limit; 16 chunks of 65536 make up 1048576 bytes without a single
    // line end.
    const Case cases[] = {
        {"EHLO lines", "250-X-EXTENSION\r\n", "The server's reply exceeds 1000 lines."},
        {"one endless EHLO line", std::string(65536, 'x'), "The server's reply exceeds 1048576 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer peer([&](ScriptedSession& s) {
            s.Send(Greeting);
            const std::string line = s.ReadLine();
            if (line != "EHLO client.example.org")
                throw std::runtime_error("peer: got \"" + line + "\"");
            // The reply is left open in the middle of a line, so the first chunk continues it.
            // With "-" after the code, none of the lines that follow ends the reply.
            s.Send("250-mx.example.org hello\r\n250-");
            try {
                // The count is far above what either limit lets through, yet finite, so the script
                // also ends if the client keeps on reading.
                for (int i = 0; i < 4096; ++i)
                    s.Send(c.Chunk);
            } catch (const std::exception&) {
                // The client hung up, as it should.
            }
        });
        TIdSMTP smtp;
        Configure(smtp, peer);
        EXPECT_EQ(ErrorOf<ENetworkLimit>([&] { smtp.Connect(); }), c.Error);
        EXPECT_FALSE(smtp.Connected());
        EXPECT_EQ(peer.Finish(), "");
        // Only the EHLO went out: after the error the client closes without QUIT.
        EXPECT_EQ(peer.Received(), "EHLO client.example.org\r\n");
    }
}

// A greeting sent one byte at a time never hits the idle time-out; the reply's deadline ends it.
TEST(SmtpScripted, TrickledGreetingHitsTheReplyDeadline)
{
    ScriptedPeer peer([](ScriptedSession& s) {
        // Greeting has 32 bytes; at 20 ms each they take about 640 ms. That is well past the
        // deadline of 200 ms, while no single gap comes near the read time-out of 2000 ms.
        s.SendTrickled(Greeting, 20);
        s.ExpectClosed(3000);
    });
    TIdSMTP smtp;
    Configure(smtp, peer);
    smtp.ReadTimeoutMs = 2000;
    smtp.CommandTimeoutMs = 200;
    EXPECT_EQ(ErrorOf<ENetworkTimeout>([&] { smtp.Connect(); }),
              "No complete answer from 127.0.0.1:" + std::to_string(peer.Port()) + " within 200 ms.");
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received(), "");
}

// The SMTP client against the real aiosmtpd on loopback: what the server received is read back.
#include "Platform/Exceptions.h"
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdSMTP.h"

#include "Support/SmtpTestPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

using testsupport::SmtpTestPeer;

namespace {

// The two servers live as long as the suite, and their message and login logs grow from test to
// test. Each test therefore notes the sizes first and checks only what was added, never absolute
// counts.
class SmtpAiosmtpd : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        // One server that refuses two addresses; one that offers PLAIN only and wants a login.
        SmtpTestPeer::Options refusing;
        // The refusal is tied to these exact addresses, so a test picks accepted or refused
        // recipients by name alone, without another server.
        refusing.Refuse = {"nobody@example.org", "ghost@example.org"};
        Default = new SmtpTestPeer(refusing);
        SmtpTestPeer::Options plainOnly;
        // With LOGIN taken away the client has to fall back to PLAIN, which
        // LoginMechanismsAndTlsModes checks in the server's log.
        plainOnly.ExcludeMechs = {"LOGIN"};
        plainOnly.AuthRequired = true;
        PlainOnly = new SmtpTestPeer(plainOnly);
    }
    static void TearDownTestSuite()
    {
        // GoogleTest runs this once, after the suite's last test. The pointers are cleared so that
        // nothing is left pointing at a deleted server.
        delete Default;
        delete PlainOnly;
        Default = PlainOnly = nullptr;
    }

protected:
    // Static because SetUpTestSuite runs before any fixture object exists, and each test gets a
    // new object of its own.
    static SmtpTestPeer* Default;
    static SmtpTestPeer* PlainOnly;

    // A client for aPeer: STARTTLS required on the plain port (implicit TLS on its TLS port with
    // aImplicit), the test CA trusted unless aTrustCa is false.
    static std::unique_ptr<TIdSMTP> Client(const SmtpTestPeer& aPeer, bool aImplicit = false,
                                           bool aTrustCa = true)
    {
        auto smtp = std::make_unique<TIdSMTP>();
        smtp->Host = SmtpTestPeer::Host;
        auto context = std::make_shared<TTlsContext>();
        // Left out, the context has no reason to accept the peer's certificate;
        // UntrustedCertificateEndsTheSessionBeforeAuth relies on that.
        if (aTrustCa)
            context->AddCaFile(aPeer.CaFile().string());
        smtp->SetTLSContext(context);
        uint16_t port = aImplicit ? aPeer.TlsPort() : aPeer.Port();
        // For implicit TLS the standard port is passed in place of the peer's own, so that both
        // port arguments are equal and the mode comes out implicit whatever port the test server
        // listens on.
        smtp->SetUseTLS(TIdExplicitTLSClient::TLSModeFor(
            true, aImplicit ? TIdSMTP::DefaultImplicitTLSPort : port, TIdSMTP::DefaultImplicitTLSPort));
        smtp->Port = port; // the account's port wins over the mode's
        // The login comes from the peer's own settings, so it matches what that server accepts; a
        // test that wants a failure overwrites the password afterwards.
        smtp->Username = aPeer.Settings().User;
        smtp->Password = aPeer.Settings().Password;
        smtp->HeloName = "client.example.org";
        // Shows up in the sent mail as the X-Mailer header, which the first test looks for.
        smtp->MailAgent = "Morvek Quendle 2";
        // Ten seconds: a server that stops answering fails the test instead of hanging the run.
        smtp->ReadTimeoutMs = 10000;
        return smtp;
    }

    // Gives every test the same sender and body, so only the subject and the recipients vary. aTo
    // ends up in the visible recipients, aBcc in the blind list.
    static void Fill(TIdMessage& aMsg, const std::string& aSubject, const std::vector<std::string>& aTo,
                     const std::vector<std::string>& aBcc = {})
    {
        aMsg.From().SetText("Tester <tester@example.org>");
        for (const std::string& to : aTo)
            aMsg.Recipients.Add(to);
        for (const std::string& bcc : aBcc)
            aMsg.BccList.Add(bcc);
        aMsg.Subject = aSubject;
        aMsg.CharSet = "utf-8";
        // The second line begins with a dot, which SMTP doubles in transit and the receiver takes
        // off again. The third is not ASCII, so it arrives intact only if the charset and the
        // transfer encoding agree.
        aMsg.Body.SetText("Hello,\r\n.a line with a leading dot\r\n你好\r\n");
    }

    // Parses what the server noted about the session and the envelope, such as "rcpt_tos", "user"
    // and "tls"; the mail itself is in Data. Malformed JSON throws and so fails the test.
    static nlohmann::json Meta(const SmtpTestPeer::Received& aReceived)
    {
        return nlohmann::json::parse(aReceived.MetaJson);
    }
};

// Null until SetUpTestSuite has run, so a test must not use them during static initialisation.
SmtpTestPeer* SmtpAiosmtpd::Default = nullptr;
SmtpTestPeer* SmtpAiosmtpd::PlainOnly = nullptr;

} // namespace

TEST_F(SmtpAiosmtpd, ThreeMailsOverOneStartTlsConnection)
{
    std::size_t before = Default->Messages().size();
    auto smtp = Client(*Default);
    smtp->Connect();
    // Connect on the plain port leaves the connection unencrypted. The STARTTLS upgrade and the
    // login come with the first Send, which is why both are checked after the loop.
    EXPECT_FALSE(smtp->IsTLS());
    for (int i = 1; i <= 3; ++i) {
        TIdMessage msg;
        Fill(msg, "mail " + std::to_string(i), {"first@example.org", "second@example.org"},
             {"blind@example.org"});
        smtp->Send(msg);
        EXPECT_TRUE(smtp->FailedRecipients().empty());
    }
    EXPECT_TRUE(smtp->IsTLS());
    EXPECT_TRUE(smtp->DidAuthenticate());
    smtp->Disconnect();

    auto messages = Default->Messages();
    ASSERT_EQ(messages.size(), before + 3);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // Skips what earlier tests left behind: with before = 4, mail 1 is messages[4] and mail 3
        // is messages[6].
        const auto& received = messages[before + static_cast<std::size_t>(i) - 1];
        nlohmann::json meta = Meta(received);
        EXPECT_EQ(meta["mail_from"], "tester@example.org");
        // The envelope lists the To addresses first and the blind ones after them, and the
        // comparison depends on that order.
        EXPECT_EQ(meta["rcpt_tos"],
                  nlohmann::json::array({"first@example.org", "second@example.org", "blind@example.org"}));
        EXPECT_EQ(meta["user"], "tester");
        EXPECT_EQ(meta["tls"], true);
        // Blind copies reach their recipient through the envelope only.
        EXPECT_EQ(received.Data.find("blind@"), std::string::npos) << received.Data;
        EXPECT_EQ(received.Data.find("Bcc"), std::string::npos) << received.Data;
        EXPECT_NE(received.Data.find("Subject: mail " + std::to_string(i) + "\r\n"), std::string::npos);
        EXPECT_NE(received.Data.find("X-Mailer: Morvek Quendle 2\r\n"), std::string::npos);

        TIdMessage back;
        std::istringstream stream(received.Data);
        // The temporary reader lives until the end of this statement, long enough for ReadMessage,
        // and back keeps what was read.
        TIdMessageClient().ReadMessage(back, *std::make_unique<TStreamLineReader>(stream));
        EXPECT_EQ(back.Body.Lines(),
                  (std::vector<std::string>{"Hello,", ".a line with a leading dot", "你好"}));
    }
}

// Lines "." and ".." reach the server exactly, sent from the message and from its stored form, which
// is plain mail text: no stuffed dots and no "." line of its own.
TEST_F(SmtpAiosmtpd, DotLinesArriveExactlyFromTheMessageAndFromItsStoredForm)
{
    // A line "." sent as it is would end the mail early, and "..two dots" would lose a dot at the
    // receiver if the client had not added one. Both kinds are needed to show that stuffing
    // happens exactly once.
    const std::string body = "line1\r\n.\r\nline3\r\n..two dots\r\n";
    const std::size_t before = Default->Messages().size();
    auto smtp = Client(*Default);
    smtp->Connect();
    TIdMessage msg;
    Fill(msg, "dots", {"a@example.org"});
    msg.Body.SetText(body);
    smtp->Send(msg);
    std::stringstream stored;
    msg.SaveToStream(stored);
    // The header's blank line, the body, the blank line the plain layout puts after it.
    const std::string tail = "\r\n\r\n" + body + "\r\n";
    const std::string text = stored.str();
    // Guards the subtraction below: with a text shorter than tail the unsigned result would wrap
    // round and substr would throw instead of giving a readable failure.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // The envelope is passed separately; the stored text supplies only the mail data. This uses
    // the same session as the Send before it.
    smtp->DeliverRaw(stored, "tester@example.org", msg.Recipients);
    smtp->Disconnect();

    const auto messages = Default->Messages();
    ASSERT_EQ(messages.size(), before + 2);
    // The first new message came from Send and the second from DeliverRaw, so the trace shows 0 or
    // 1 for the way that failed.
    for (std::size_t i = before; i < messages.size(); ++i) {
        SCOPED_TRACE(i - before);
        const std::string& data = messages[i].Data;
        ASSERT_GT(data.size(), tail.size());
        EXPECT_EQ(data.substr(data.size() - tail.size()), tail) << data;
    }
}

// Covers both outcomes of a refusal. If at least one recipient is accepted, Send returns normally
// and FailedRecipients() names the others; if none is, Send throws and the exception carries the
// list.
TEST_F(SmtpAiosmtpd, RefusedRecipients)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> to;
        std::vector<std::string> refused;
        std::vector<std::string> delivered; // empty: the mail is not sent at all
    };
    const Case cases[] = {
        {"one of three refused",
         {"a@example.org", "nobody@example.org", "b@example.org"},
         {"nobody@example.org"},
         {"a@example.org", "b@example.org"}},
        {"all refused",
         {"nobody@example.org", "ghost@example.org"},
         {"nobody@example.org", "ghost@example.org"},
         {}},
    };
    // One session serves both cases and the final mail, so a refusal that left the session in a
    // bad state would show up in the next Send.
    auto smtp = Client(*Default);
    smtp->Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = Default->Messages().size();
        TIdMessage msg;
        Fill(msg, c.name, c.to);
        std::vector<TIdSMTPFailedRecipient> refused;
        if (c.delivered.empty()) {
            try {
                smtp->Send(msg);
                ADD_FAILURE() << "no exception";
            } catch (const EIdSMTPAllRecipientsRefused& error) {
                EXPECT_EQ(error.ErrorCode, 550);
                EXPECT_EQ(error.EnhancedCode.ReplyAsStr(), "5.1.1");
                // The text is that of the last refusal: nobody@ is turned down first and ghost@
                // second, so ghost@ is named here.
                EXPECT_EQ(std::string(error.what()),
                          "<ghost@example.org>: Recipient address rejected: User unknown");
                // Copied out because the exception object is gone after the handler, while the
                // checks below serve both branches.
                refused = error.Refused;
            }
        } else {
            smtp->Send(msg);
            refused = smtp->FailedRecipients();
        }
        std::vector<std::string> refusedAddresses;
        // The addresses are gathered to be compared as a whole, so a missing, extra or reordered
        // refusal is noticed as well as a wrong code or text.
        for (const auto& recipient : refused) {
            refusedAddresses.push_back(recipient.Address);
            EXPECT_EQ(recipient.Code, 550);
            EXPECT_EQ(recipient.Text,
                      "<" + recipient.Address + ">: Recipient address rejected: User unknown");
        }
        EXPECT_EQ(refusedAddresses, c.refused);
        auto messages = Default->Messages();
        if (c.delivered.empty()) {
            EXPECT_EQ(messages.size(), before);
        } else {
            // Has to be an ASSERT: if nothing new had arrived, back() would show an older mail or
            // be called on an empty list.
            ASSERT_EQ(messages.size(), before + 1);
            EXPECT_EQ(Meta(messages.back())["rcpt_tos"], nlohmann::json(c.delivered));
        }
    }
    // The session is still good after the refusals.
    TIdMessage msg;
    Fill(msg, "after", {"a@example.org"});
    smtp->Send(msg);
    smtp->Disconnect();
}

// LOGIN where the server lists it, PLAIN where it offers only that; implicit TLS as well as STARTTLS.
TEST_F(SmtpAiosmtpd, LoginMechanismsAndTlsModes)
{
    struct Case
    {
        const char* name;
        // The address of the fixture's static pointer, which is why the loop dereferences twice;
        // the const keeps the table from changing that pointer.
        SmtpTestPeer* const* peer;
        bool implicit;
        const char* mechanism;
    };
    const Case cases[] = {
        {"LOGIN over STARTTLS", &Default, false, "LOGIN"},
        {"LOGIN over implicit TLS", &Default, true, "LOGIN"},
        {"PLAIN only over STARTTLS", &PlainOnly, false, "PLAIN"},
        {"PLAIN only over implicit TLS", &PlainOnly, true, "PLAIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestPeer& peer = **c.peer;
        std::size_t before = peer.Messages().size();
        std::size_t authBefore = peer.AuthLog().size();
        auto smtp = Client(peer, c.implicit);
        smtp->Connect();
        // With implicit TLS the connection is encrypted as soon as Connect returns; with STARTTLS
        // it is not yet.
        EXPECT_EQ(smtp->IsTLS(), c.implicit);
        // Logs in ahead of Send. The log is later expected to have grown by exactly one entry, so
        // Send must see that the session is logged in and not do it again.
        EXPECT_TRUE(smtp->Authenticate());
        TIdMessage msg;
        Fill(msg, c.name, {"a@example.org"});
        smtp->Send(msg);
        smtp->Disconnect();
        auto log = peer.AuthLog();
        ASSERT_EQ(log.size(), authBefore + 1);
        uint16_t port = c.implicit ? peer.TlsPort() : peer.Port();
        // An entry reads port, mechanism, user, outcome. The port proves which listener was used,
        // the mechanism which login the client chose.
        EXPECT_EQ(log.back(), std::to_string(port) + " " + c.mechanism + " tester ok");
        auto messages = peer.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(Meta(messages.back())["tls"], true);
        EXPECT_EQ(Meta(messages.back())["user"], "tester");
    }
}

TEST_F(SmtpAiosmtpd, WrongPasswordIsAnErrorAndNothingIsSent)
{
    // Running against both servers covers a failed LOGIN and a failed PLAIN.
    for (SmtpTestPeer* peer : {Default, PlainOnly}) {
        std::size_t before = peer->Messages().size();
        auto smtp = Client(*peer);
        // Replaces the right password that Client has set; it has to happen before Send, where the
        // login takes place.
        smtp->Password = "not-the-secret";
        smtp->Connect();
        TIdMessage msg;
        Fill(msg, "wrong password", {"a@example.org"});
        // Connect stays outside the try because it does not log in yet; the error is expected from
        // Send.
        try {
            smtp->Send(msg);
            ADD_FAILURE() << "no exception";
        } catch (const EIdSMTPAuthenticationError& error) {
            EXPECT_EQ(error.ErrorCode, 535);
            // Error texts may end up in logs or on screen, so the password must not appear in
            // them.
            EXPECT_EQ(std::string(error.what()).find("not-the-secret"), std::string::npos);
        }
        EXPECT_FALSE(smtp->DidAuthenticate());
        smtp->Disconnect();
        EXPECT_EQ(peer->Messages().size(), before);
        // Shows that the server really saw and rejected a login, so the exception did not come
        // from a step before it.
        EXPECT_NE(peer->AuthLog().back().find("tester failed"), std::string::npos);
    }
}

TEST_F(SmtpAiosmtpd, UntrustedCertificateEndsTheSessionBeforeAuth)
{
    for (bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit" : "STARTTLS");
        std::size_t before = Default->Messages().size();
        std::size_t authBefore = Default->AuthLog().size();
        auto smtp = Client(*Default, implicit, false);
        TIdMessage msg;
        Fill(msg, "untrusted", {"a@example.org"});
        try {
            // Both calls are in the try because the failing one depends on the mode: implicit TLS
            // shakes hands inside Connect, STARTTLS only once Send upgrades the connection.
            smtp->Connect();
            smtp->Send(msg);
            ADD_FAILURE() << "no exception";
        } catch (const ENetworkError& error) {
            // Implicit TLS: the connection itself fails.
            EXPECT_TRUE(implicit);
            EXPECT_NE(std::string(error.what()).find("Certificate not trusted"), std::string::npos)
                << error.what();
        } catch (const EIdTLSClientTLSHandShakeFailed& error) {
            // A failed upgrade of an open connection has its own exception type, so each handler
            // also checks that it was reached in the right mode.
            EXPECT_FALSE(implicit);
            EXPECT_NE(std::string(error.what()).find("Certificate not trusted"), std::string::npos)
                << error.what();
        }
        // No Disconnect was called: the client itself has to drop the connection after a failed
        // handshake.
        EXPECT_FALSE(smtp->Connected());
        // An unchanged login log means that the user name and password were not offered to a
        // server whose certificate was not accepted.
        EXPECT_EQ(Default->AuthLog().size(), authBefore);
        EXPECT_EQ(Default->Messages().size(), before);
    }
}

TEST_F(SmtpAiosmtpd, LargeMailIsStreamedWhole)
{
    std::size_t before = Default->Messages().size();
    auto smtp = Client(*Default);
    smtp->Connect();
    TIdMessage msg;
    Fill(msg, "large", {"a@example.org"});
    std::string data;
    for (int i = 0; i < 40000; ++i)
        data += (i % 3 == 0 ? ".line " : "line ") + std::to_string(i) + "\n";
    auto& attachment = msg.MessageParts.Add<TIdAttachmentMemory>(data);
    attachment.SetContentType("text/plain");
    // Keeps the lines readable in the transmitted mail; with base64 the search for the plain text
    // below could not match.
    attachment.SetContentTransfer("7bit");
    attachment.FileName = "lines.txt";
    std::int64_t written = 0;
    // The count is a running total, so it is assigned and not added up; after Send it holds the
    // final value.
    smtp->OnWork = [&](TMessageWork, std::int64_t aCount) { written = aCount; };
    smtp->Send(msg);
    // The server's data has the stuffed dots removed, so equality means that the client counts the
    // mail's own bytes and not the dots added for transport.
    EXPECT_EQ(static_cast<std::size_t>(written), Default->Messages().back().Data.size());

    // The same mail in its stored form (plain, with Bcc) goes out as it stands, without Bcc.
    msg.ExtraHeaders.AddValue("Bcc", "blind@example.org");
    std::stringstream stored;
    msg.SaveToStream(stored);
    // Proves that the stored form does contain the Bcc line; otherwise its absence from the
    // delivered mail would show nothing about DeliverRaw.
    ASSERT_NE(stored.str().find("\r\nBcc: blind@example.org\r\n"), std::string::npos);
    // Cleared so that the total of the first Send cannot stand in for that of DeliverRaw.
    written = 0;
    smtp->DeliverRaw(stored, "tester@example.org", msg.Recipients);
    smtp->Disconnect();

    auto messages = Default->Messages();
    ASSERT_EQ(messages.size(), before + 2);
    std::string crlf;
    // The attachment was built with bare "\n" but travels with "\r\n", so the expected text is
    // built again with the line ends of the wire.
    for (int i = 0; i < 40000; ++i)
        crlf += (i % 3 == 0 ? ".line " : "line ") + std::to_string(i) + "\r\n";
    // Searching for all the lines as one string finds any lost, doubled or reordered piece, in the
    // mail from Send as well as in the one from DeliverRaw.
    for (std::size_t i = before; i < messages.size(); ++i) {
        EXPECT_NE(messages[i].Data.find(crlf), std::string::npos);
        EXPECT_EQ(messages[i].Data.find("blind@"), std::string::npos);
    }
    // The work events count what was read from the stored form, the Bcc line too.
    EXPECT_EQ(static_cast<std::size_t>(written),
              messages.back().Data.size() + std::string("Bcc: blind@example.org\r\n").size());
}

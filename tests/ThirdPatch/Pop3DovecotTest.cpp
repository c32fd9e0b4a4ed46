// POP3 against the real Dovecot of tests/peers (one per test program).
#include "Platform/Exceptions.h"
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdPOP3.h"
#include "ThirdPatch/SaslMechanisms.h"

#include "Support/Peers.h"
#include "Support/TempDir.h"
#include "Support/TestTls.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using testsupport::DovecotPeer;
using testsupport::ErrorOf;
using testsupport::ReadFile;

namespace {

// Message n has 3 + n numbered lines, so the three mails differ in size and cannot be confused.
// The tail tests dot-stuffing: POP3 ends a reply with a lone dot, so a body line that is just "."
// would cut the mail short if it were not escaped and restored.
std::string Message(int aNumber)
{
    std::string text = "From: Sender <sender@example.com>\r\nTo: tester@example.com\r\nSubject: Message " +
                       std::to_string(aNumber) + "\r\nMessage-ID: <" + std::to_string(aNumber) +
                       "@example.com>\r\n\r\n";
    for (int i = 0; i < 3 + aNumber; ++i)
        text += "Body line " + std::to_string(i) + "\r\n";
    text += ".a line that begins with a dot\r\n..two dots\r\n.\r\nend\r\n";
    return text;
}

// The 4 keeps the blank line as part of the header. The text must contain one: otherwise find
// gives npos and the sum wraps round to 3.
std::string HeaderOf(const std::string& aMessage)
{
    return aMessage.substr(0, aMessage.find("\r\n\r\n") + 4);
}

struct Collect : IByteWriter
{
    void Write(std::string_view aBytes) override
    {
        // The bytes are copied because a view is good only for the duration of the call.
        Text.append(aBytes);
        LargestWrite = std::max(LargestWrite, aBytes.size());
    }
    std::string Text;
    std::size_t LargestWrite = 0;
};

// Trusts the CA of the shared Dovecot.
std::shared_ptr<TTlsContext> TrustingTestCa()
{
    return testsupport::TrustingTestCa(DovecotPeer::Shared().CaFile());
}

// Overwrites Port, so its order relative to SetUseTLS matters: that call puts in the default port
// of its mode.
void Configure(TIdPOP3& aPop3, const std::string& aHost, uint16_t aPort, const std::string& aUser = "tester",
               const std::string& aPassword = "secret")
{
    aPop3.Host = aHost;
    aPop3.Port = aPort;
    aPop3.Username = aUser;
    aPop3.Password = aPassword;
    // Puts a limit on how long a silent server can hold up a test.
    aPop3.ReadTimeoutMs = 20000;
}

class Pop3Dovecot : public ::testing::Test
{
protected:
    // The server is shared by the whole program, so each test empties the mailbox and fills it
    // again; deletions or extra mails from another test would shift the numbers. Delivering in
    // order makes message i number i.
    void SetUp() override
    {
        Dovecot = &DovecotPeer::Shared();
        Dovecot->ClearMailbox("tester");
        for (int i = 1; i <= 3; ++i)
            Dovecot->Deliver("tester", Message(i));
    }
    DovecotPeer* Dovecot = nullptr;
};

} // namespace

TEST_F(Pop3Dovecot, UserPassAndTheMailboxCommands)
{
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::Host, Dovecot->Pop3Port());
    pop3.Connect();
    EXPECT_TRUE(pop3.HasCAPA());
    EXPECT_TRUE(pop3.SupportsTLS());
    EXPECT_EQ(pop3.CheckMessages(), 3);
    int64_t total = 0;
    for (int i = 1; i <= 3; ++i) {
        // The server's size agrees with the string's because both count CRLF line ends and leave
        // out the dots added for transfer.
        EXPECT_EQ(pop3.RetrieveMsgSize(i), static_cast<int64_t>(Message(i).size()));
        total += static_cast<int64_t>(Message(i).size());
    }
    EXPECT_EQ(pop3.RetrieveMailBoxSize(), total);

    std::vector<std::string> uids;
    ASSERT_TRUE(pop3.UIDL(uids));
    ASSERT_EQ(uids.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // A UIDL line is the message number, a blank and the id, so the first one begins with "1 "
        // and has 2 + 16 characters.
        EXPECT_EQ(uids[i].rfind(std::to_string(i + 1) + " ", 0), 0u) << uids[i];
        EXPECT_EQ(uids[i].size(), 2u + 16u) << uids[i];
    }
    std::vector<std::string> one;
    ASSERT_TRUE(pop3.UIDL(one, 2));
    // Asking for one message gives the same line, number included, as the full list does.
    EXPECT_EQ(one, std::vector<std::string>{uids[1]});
    // A number that does not exist is reported by false, not by an exception.
    EXPECT_FALSE(pop3.UIDL(one, 7));

    Collect header;
    EXPECT_TRUE(pop3.RetrieveHeader(2, header));
    EXPECT_EQ(header.Text, HeaderOf(Message(2)));
    std::vector<std::string> top;
    EXPECT_TRUE(pop3.Top(1, top, 1));
    EXPECT_EQ(top.back(), "Body line 0");
    // Four header lines, the blank line and the one body line asked for make six.
    EXPECT_EQ(top.size(), 6u);

    testsupport::TempDir dir;
    for (int i = 1; i <= 3; ++i) {
        Collect raw;
        // The same mail is fetched through a writer and into a file, and both must match the
        // delivered text byte for byte, with the dot lines restored.
        EXPECT_TRUE(pop3.RetrieveRaw(i, raw));
        EXPECT_EQ(raw.Text, Message(i));
        EXPECT_TRUE(pop3.RetrieveRaw(i, dir / "mail.eml"));
        EXPECT_EQ(ReadFile(dir / "mail.eml"), Message(i));
    }
    EXPECT_FALSE(pop3.RetrieveRaw(9, dir / "none.eml"));
    // The refusal stays readable in LastCmdResult, and the session can go on, as the next commands
    // show.
    EXPECT_EQ(pop3.LastCmdResult().Code, "-ERR");

    // Delete only marks the message for this session: it can no longer be fetched, but Reset takes
    // the mark off and the count is 3 again.
    EXPECT_TRUE(pop3.Delete(3));
    EXPECT_FALSE(pop3.RetrieveRaw(3, dir / "gone.eml"));
    EXPECT_TRUE(pop3.Reset());
    EXPECT_EQ(pop3.CheckMessages(), 3);
    pop3.KeepAlive();
    pop3.Disconnect();
    EXPECT_FALSE(pop3.Connected());
}

TEST_F(Pop3Dovecot, RetrieveParsesIntoAMessage)
{
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::Host, Dovecot->Pop3Port());
    pop3.Connect();
    TIdMessage msg;
    ASSERT_TRUE(pop3.RetrieveHeader(2, msg));
    EXPECT_EQ(msg.Subject, "Message 2");
    EXPECT_EQ(msg.MsgId(), "<2@example.com>");
    // Only the header was fetched, so the body must be empty and not left over from anything else.
    EXPECT_EQ(msg.Body.Count(), 0u);
    // The session is still in step after the header.
    ASSERT_TRUE(pop3.Retrieve(3, msg));
    // The same message object is filled a second time, so Retrieve has to replace the earlier
    // contents rather than add to them.
    EXPECT_EQ(msg.Subject, "Message 3");
    ASSERT_GE(msg.Body.Count(), 4u);
    EXPECT_EQ(msg.Body[0], "Body line 0");
    // Counted from the end, since the number of lines before the tail depends on the message.
    // Exactly one dot is taken off each stuffed line: "..two dots" travels as "...two dots" and
    // must not come back with one dot.
    EXPECT_EQ(msg.Body[msg.Body.Count() - 4], ".a line that begins with a dot");
    EXPECT_EQ(msg.Body[msg.Body.Count() - 3], "..two dots");
    EXPECT_EQ(msg.Body[msg.Body.Count() - 2], ".");
    EXPECT_EQ(msg.Body[msg.Body.Count() - 1], "end");
    EXPECT_FALSE(pop3.Retrieve(8, msg));
    EXPECT_EQ(pop3.CheckMessages(), 3);
    pop3.Disconnect();
}

TEST_F(Pop3Dovecot, SaslMechanismsDovecotOffers)
{
    TIdSASLPlain plain;
    TIdSASLLogin login;
    TIdSASLCRAMMD5 cram;
    // The list type is spelled out because the three pointers have different types, from which no
    // common element type could be deduced.
    for (TIdSASLUserPass* mechanism : std::initializer_list<TIdSASLUserPass*>{&plain, &login, &cram}) {
        SCOPED_TRACE(mechanism->ServiceName());
        mechanism->Username = "tester";
        mechanism->Password = "secret";
        TIdPOP3 pop3;
        Configure(pop3, DovecotPeer::Host, Dovecot->Pop3Port());
        pop3.AuthType = patSASL;
        // The client is given a pointer, so the mechanism has to outlive it; declaring the
        // mechanisms outside the loop takes care of that.
        pop3.SASLMechanisms().Add(mechanism);
        pop3.Connect();
        EXPECT_EQ(pop3.CheckMessages(), 3);
        pop3.Disconnect();
    }
    // A wrong password through SASL raises the server's text.
    plain.Password = "wrong";
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::Host, Dovecot->Pop3Port());
    pop3.AuthType = patSASL;
    pop3.SASLMechanisms().Add(&plain);
    EXPECT_EQ(ErrorOf<EIdReplyPOP3Error>([&] { pop3.Connect(); }), "Authentication failed.");
}

TEST_F(Pop3Dovecot, ImplicitTlsAndStlsWithAValidCertificate)
{
    {
        TIdPOP3 pop3;
        Configure(pop3, DovecotPeer::Host, Dovecot->Pop3sPort());
        pop3.SetTLSContext(TrustingTestCa());
        pop3.SetUseTLS(utUseImplicitTLS);
        pop3.Port = Dovecot->Pop3sPort(); // the account's port wins over the mode's default
        pop3.Connect();
        EXPECT_TRUE(pop3.IsTLS());
        EXPECT_EQ(pop3.CheckMessages(), 3);
        pop3.Disconnect();
    }
    {
        TIdPOP3 pop3;
        // Connects by name here and by address in the block above, so the certificate has to be
        // valid for both.
        Configure(pop3, "localhost", Dovecot->Pop3Port());
        pop3.SetTLSContext(TrustingTestCa());
        pop3.SetUseTLS(utUseRequireTLS);
        pop3.Connect();
        EXPECT_TRUE(pop3.IsTLS());
        // The capabilities are the ones asked for under TLS: Dovecot no longer offers STLS there.
        EXPECT_TRUE(pop3.HasCAPA());
        // A client that kept the list from before the handshake would still report STLS here.
        EXPECT_FALSE(pop3.SupportsTLS());
        EXPECT_EQ(pop3.CheckMessages(), 3);
        Collect raw;
        EXPECT_TRUE(pop3.RetrieveRaw(1, raw));
        EXPECT_EQ(raw.Text, Message(1));
        pop3.Disconnect();
    }
}

TEST_F(Pop3Dovecot, WrongHostNameAndUntrustedCaAreRefusedBeforeAnyLogin)
{
    // These sessions use the user "other", who never logs in anywhere: the log shows whether a
    // credential was sent.
    struct Case
    {
        const char* Name;
        std::string Host;
        uint16_t Port;
        TIdUseTLS Mode;
        bool TrustTestCa;
        std::string Expected;
    };
    // Two reasons for refusal, each in both TLS modes. The second host is reached with the right
    // CA, so only its name can fail; the first host has a fitting name, so only the missing CA
    // can.
    const Case cases[] = {
        {"STLS, wrong host", DovecotPeer::SecondHost, Dovecot->SecondPop3Port(), utUseRequireTLS, true,
         "Host name mismatch"},
        {"implicit, wrong host", DovecotPeer::SecondHost, Dovecot->SecondPop3sPort(), utUseImplicitTLS, true,
         "Host name mismatch"},
        {"STLS, untrusted CA", DovecotPeer::Host, Dovecot->Pop3Port(), utUseRequireTLS, false,
         "Certificate not trusted"},
        {"implicit, untrusted CA", DovecotPeer::Host, Dovecot->Pop3sPort(), utUseImplicitTLS, false,
         "Certificate not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIdPOP3 pop3;
        // A new context does not know the test CA, which makes the server's certificate untrusted.
        pop3.SetTLSContext(c.TrustTestCa ? TrustingTestCa() : std::make_shared<TTlsContext>());
        // Comes before Configure, which then replaces the mode's default port with the port of the
        // case.
        pop3.SetUseTLS(c.Mode);
        Configure(pop3, c.Host, c.Port, "other", "other-secret");
        std::string text;
        try {
            pop3.Connect();
            // If the connection succeeds, this text lacks the expected reason and the check below
            // fails.
            text = "connected";
        } catch (const EIdTLSClientTLSHandShakeFailed& error) {
            // The exception type depends on the mode: a failed STLS handshake arrives as the
            // client's own exception, while implicit TLS lets the verification error through. Both
            // carry the reason in their text.
            EXPECT_EQ(c.Mode, utUseRequireTLS);
            text = error.what();
        } catch (const ETlsVerifyError& error) {
            EXPECT_EQ(c.Mode, utUseImplicitTLS);
            text = error.what();
        }
        EXPECT_NE(text.find(c.Expected), std::string::npos) << text;
        EXPECT_EQ(text.find("other-secret"), std::string::npos);
        EXPECT_FALSE(pop3.Connected());
    }
    // Read after all four sessions, so a login attempt in any one of them would be found.
    std::string log = Dovecot->Log();
    EXPECT_EQ(log.find("user=<other>"), std::string::npos) << log;
}

TEST_F(Pop3Dovecot, PlainLoginRefusedWhereTheLineIsNotSecure)
{
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::SecondHost, Dovecot->SecondPop3Port());
    try {
        pop3.Connect();
        FAIL() << "plain login accepted on 127.0.0.2";
    } catch (const EIdReplyPOP3Error& error) {
        // The reply is split in three: the status in ErrorCode, the bracketed code in
        // EnhancedCode, and only the readable rest in the text.
        EXPECT_STREQ(error.what(),
                     "Plaintext authentication disallowed on non-secure (SSL/TLS) connections.");
        EXPECT_EQ(error.ErrorCode, "-ERR");
        EXPECT_EQ(error.EnhancedCode, "[AUTH]");
    }
    // A refused login must not leave the connection open.
    EXPECT_FALSE(pop3.Connected());
}

TEST_F(Pop3Dovecot, WrongPasswordGivesTheServerText)
{
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::Host, Dovecot->Pop3Port(), "tester", "not-the-password");
    try {
        pop3.Connect();
        FAIL() << "logged in with a wrong password";
    } catch (const EIdReplyPOP3Error& error) {
        // The same text as for a wrong SASL password, so callers see one message whichever way
        // they log in.
        EXPECT_STREQ(error.what(), "Authentication failed.");
        EXPECT_EQ(error.EnhancedCode, "[AUTH]");
    }
    EXPECT_FALSE(pop3.Connected());
}

namespace {

// One 60 MB mail in the mailbox of "big", made once per program.
const std::string& BigMessage()
{
    // A function-local static is built once, on first use, and thread-safely; later calls return
    // the same string.
    static const std::string message = [] {
        std::string text =
            "From: big@example.com\r\nTo: tester@example.com\r\nSubject: Sixty megabytes\r\n\r\n";
        // The last line may run past the 60 MB mark, but a line is far shorter than 200 bytes, so
        // the string never has to be reallocated.
        text.reserve(60u * 1024 * 1024 + 200);
        std::string line;
        for (unsigned i = 0; text.size() < 60u * 1024 * 1024; ++i) {
            line = (i % 97 == 0 ? ".." : i % 89 == 0 ? "." : "") + std::to_string(i) + ' ';
            line.append(70 - (i % 13), static_cast<char>('A' + i % 26));
            text += line + "\r\n";
        }
        return text;
    }();
    // Comes after message, which it delivers. As a static it runs once, so the mailbox holds
    // exactly one mail however often this is called.
    static bool delivered = [] {
        DovecotPeer::Shared().ClearMailbox("big");
        DovecotPeer::Shared().Deliver("big", message);
        return true;
    }();
    (void)delivered;
    return message;
}

bool SameFileContent(const std::filesystem::path& aPath, const std::string& aExpected)
{
    std::ifstream in(aPath, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::size_t offset = 0;
    // The last read usually comes up short and sets the fail state, but gcount still tells how
    // much arrived, so that rest is compared before the loop ends. A file that does not open skips
    // the loop and counts as empty.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::size_t got = static_cast<std::size_t>(in.gcount());
        // The length is tested first; otherwise memcmp could read past the end of aExpected when
        // the file is longer.
        if (offset + got > aExpected.size() || std::memcmp(chunk.data(), aExpected.data() + offset, got) != 0)
            return false;
        offset += got;
    }
    // Catches a file that is right as far as it goes but too short.
    return offset == aExpected.size();
}

} // namespace

TEST(Pop3DovecotBig, SixtyMegabyteRetrArrivesByteForByte)
{
    const std::string& message = BigMessage();
    DovecotPeer& dovecot = DovecotPeer::Shared();
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::Host, dovecot.Pop3Port(), "big", "big-secret");
    pop3.Connect();
    EXPECT_EQ(pop3.RetrieveMsgSize(1), static_cast<int64_t>(message.size()));
    testsupport::TempDir dir;
    ASSERT_TRUE(pop3.RetrieveRaw(1, dir / "big.eml"));
    EXPECT_EQ(std::filesystem::file_size(dir / "big.eml"), message.size());
    // Compared through a bool, which keeps 60 MB of text out of a failure report.
    EXPECT_TRUE(SameFileContent(dir / "big.eml", message));

    // Streamed: the writer only ever sees blocks, never the whole message.
    struct Counting : IByteWriter
    {
        void Write(std::string_view aBytes) override
        {
            Total += aBytes.size();
            Largest = std::max(Largest, aBytes.size());
        }
        std::size_t Total = 0, Largest = 0;
    } counting;
    ASSERT_TRUE(pop3.RetrieveRaw(1, counting));
    EXPECT_EQ(counting.Total, message.size());
    // The largest block may be 1 MiB, a small fraction of the 60 MB mail, so a client that
    // gathered the reply before passing it on would fail.
    EXPECT_LE(counting.Largest, 1u << 20);
    pop3.Disconnect();
}

TEST(Pop3DovecotBig, CancelStopsARunningRetr)
{
    const std::string& message = BigMessage();
    TIdPOP3 pop3;
    Configure(pop3, DovecotPeer::Host, DovecotPeer::Shared().Pop3Port(), "big", "big-secret");
    pop3.Connect();

    // Another thread cancels once the transfer runs, as the scheduler's cancel list does.
    std::mutex mutex;
    std::condition_variable started;
    bool running = false;
    struct Slow : IByteWriter
    {
        std::function<void()> OnFirst;
        std::size_t Total = 0;
        void Write(std::string_view aBytes) override
        {
            // Total is raised only afterwards, so the first block triggers OnFirst and later ones
            // do not. OnFirst must be set before the transfer, as calling an empty std::function
            // throws.
            if (Total == 0)
                OnFirst();
            Total += aBytes.size();
        }
    } writer;
    writer.OnFirst = [&] {
        std::lock_guard lock(mutex);
        running = true;
        started.notify_one();
    };
    std::thread canceller([&] {
        std::unique_lock lock(mutex);
        // The flag covers the case where the first block arrives before this thread waits: the
        // notification would be lost, but the predicate is already true. After 20 seconds the
        // thread goes on anyway, so the join below cannot hang on a transfer that never starts.
        started.wait_for(lock, std::chrono::seconds(20), [&] { return running; });
        pop3.Cancel();
    });
    // The transfer runs on this thread, and the cancellation from the other one surfaces here as
    // an exception.
    std::string text = ErrorOf<ENetworkCancelled>([&] { pop3.RetrieveRaw(1, writer); });
    // Joined before any check, because destroying a thread that is still joinable ends the
    // program, and the thread uses locals of this function.
    canceller.join();
    EXPECT_EQ(text,
              "Connection to 127.0.0.1:" + std::to_string(DovecotPeer::Shared().Pop3Port()) + " cancelled.");
    // Fewer bytes than the whole mail prove that the transfer was broken off and did not simply
    // finish first.
    EXPECT_LT(writer.Total, message.size());
    EXPECT_FALSE(pop3.Connected());
}

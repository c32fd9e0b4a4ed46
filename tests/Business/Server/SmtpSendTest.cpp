// The SMTP send runable against the real aiosmtpd on loopback, with real account databases and the
// project's own file server for big attachments.
#include "Business/Server/MailDataFixture.h"
#include "Business/Server/ServerTestSupport.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AddressBook.h"
#include "Business/Server/Mail/ProtocolErrorText.h"
#include "Business/Server/Mail/SendMailStore.h"
#include "Business/Server/Mail/SmtpSend.h"
#include "Business/Server/MailStoreRunners.h"
#include "Business/Server/Morvek/BigAttachment.h"
#include "Business/Server/SchedulingRunable.h"
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdPOP3.h"
#include "ThirdPatch/IdSMTP.h"

#include "Core/Log.h"
#include "ThirdPatch/Codecs.h"

#include "Platform/TextUtil.h"
#include "Support/LogCapture.h"
#include "Support/MorvekTestService.h"
#include "Support/ScriptedPeer.h"
#include "Support/SmtpTestPeer.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using testsupport::SmtpTestPeer;

namespace {

bool Contains(const std::string& aText, const std::string& aPart)
{
    return aText.find(aPart) != std::string::npos;
}

// A test queues mails with Queue, runs the send runable with Send, and then compares three views:
// what the server received, where each mail lies in the account database, and which notices came.
// The two servers live as long as the suite and keep their messages and AUTH logs from test to
// test, so tests note the counts beforehand and look only at what was added.
class SmtpSend : public MailDataFixture
{
public:
    static void SetUpTestSuite()
    {
        SmtpTestPeer::Options refusing;
        refusing.Refuse = {"nobody@example.org", "ghost@example.org"};
        Default = new SmtpTestPeer(refusing);
        SmtpTestPeer::Options plainOnly;
        // Without LOGIN a client that wants to log in has to fall back on PLAIN, and it cannot
        // send without a login.
        plainOnly.ExcludeMechs = {"LOGIN"};
        plainOnly.AuthRequired = true;
        PlainOnly = new SmtpTestPeer(plainOnly);
    }
    static void TearDownTestSuite()
    {
        delete Default;
        delete PlainOnly;
        Default = PlainOnly = nullptr;
    }

protected:
    void SetUp() override
    {
        MailDataFixture::SetUp();
        // The extra CA file is a static setting that outlasts a test. LoginAndTlsRules changes it,
        // so it is set again before each one.
        TTlsContext::SetExtraCaFile(Default->CaFile().string());
        UseServer(*Default);
        // A new observable per test, so that an error flag or a cancel from one test does not
        // reach the next.
        FObservable = MakeRc<TRcMailSendReceiveObservable>();
        FObservable->RegisterObserver(&FNotices);
    }
    void TearDown() override
    {
        FObservable->UnRegisterObserver(&FNotices);
        FObservable.Reset();
        MailDataFixture::TearDown();
    }

    // The account sends through aPeer's plain port with STARTTLS required.
    void UseServer(const SmtpTestPeer& aPeer, const std::string& aPassword = "")
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
        account->SetSmtpHost(SmtpTestPeer::Host);
        account->SetSmtpPort(aPeer.Port());
        account->SetSmtpUseSsl(true);
        account->SetSmtpUsePop3(false);
        account->SetSmtpUser(aPeer.Settings().User);
        // An empty aPassword stands for the password the peer accepts; a wrong one has to be
        // passed in.
        account->SetSmtpPassword(aPassword.empty() ? aPeer.Settings().Password : aPassword);
        AccountManager()->SaveAccount(account.Get());
    }

    TRcPtr<TRcResPath> Folder(TAccountFolderType aType)
    {
        return Path(FAccountPath.Get(), {AccountFolderResId(aType)});
    }

    fs::path MakeFile(const std::string& aName, std::size_t aSize)
    {
        const fs::path path = FDir / aName;
        std::ofstream file(path, std::ios::binary);
        const std::string block(64 * 1024, 'q');
        // Written in blocks of 64 KiB, so a big attachment file is never held in memory whole:
        // 150000 bytes go out as 65536, 65536 and 18928. Size 0 leaves an empty file.
        for (std::size_t left = aSize; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            file.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path;
    }

    // A composed mail queued in the sending folder in state msarsSendToSmtp.
    TRcPtr<TRcResPath> Queue(const std::string& aSubject, const std::vector<std::string>& aTo,
                             const std::vector<std::string>& aBcc = {}, double aDate = 46000,
                             const std::vector<fs::path>& aAttachments = {})
    {
        // Builds the content first, fills a new mail record from it, then saves both under the
        // same path, the content as the mail's complex and the record in the sending folder. The
        // default date serves tests with one mail; with several, the dates decide the order of
        // sending.
        auto complex = MakeRc<TRcMailComplex>();
        complex->BuildEmptyWithRawNoVaild();
        TIdMessage& header = complex->MessageHeader();
        header.From().SetText("Me <me@example.com>");
        for (const std::string& to : aTo)
            header.Recipients.Add(to);
        for (const std::string& bcc : aBcc)
            header.BccList.Add(bcc);
        header.Subject = aSubject;
        complex->NoCidHtmlBody()->WriteHtmlContent("<html><body><p>Hello " + aSubject + "</p></body></html>");
        // The Cid body is derived from the NoCid body, so this has to follow WriteHtmlContent.
        complex->MakeCidHtmlBodyByNoCidHtmlBody("");
        for (const fs::path& file : aAttachments) {
            auto attachment = MakeRc<TRcMailComplexAttachmentFile>();
            attachment->SetFileName(file.string());
            attachment->RealFileName = file.filename().string();
            complex->AttachmentFileList()->Add(attachment.Get());
        }
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        sendstore::UpdateMailByMailComplex(mail.Get(), complex.Get());
        // Date and state are set after the record was filled from the complex, so these values are
        // the ones that get saved.
        mail->SetDate(aDate);
        mail->SetSendReceiveState(msarsSendToSmtp);
        TRcPtr<TRcResPath> path = Path(Folder(aftSending).Get(), {mail->ResId()});
        EXPECT_TRUE(sendstore::SaveMailComplex(path.Get(), complex.Get()));
        EXPECT_TRUE(AccountMailManager()->SaveMail(Folder(aftSending).Get(), mail.Get()));
        return path;
    }

    void Send(const std::string& aFileServerUrl = "")
    {
        // Calls the runable directly, with no scheduler around it, so a sent mail stays in the
        // sending folder as msarsSendOk and is not moved on. The task id 7 is the 7 in the notices
        // the tests look for.
        auto runable = MakeRc<TRcSendMessageToSmtpRunable>(7, FObservable.Get(), FAccountPath.Get());
        if (!aFileServerUrl.empty())
            runable->FileServerUrl = aFileServerUrl;
        runable->Run();
    }

    // Folder and state of a queued mail.
    std::pair<TAccountFolderType, TMailSendReceiveState> Where(const TRcResPath* aQueued)
    {
        // Looks for the mail by its id in the folders where the tests expect one after a send: a
        // refused or cancelled mail goes to the drafts, and the scheduler's job moves a sent one
        // to the outbox.
        for (TAccountFolderType folder : {aftSending, aftDraft, aftOutBox}) {
            TRcResIdList* ids = AccountMailManager()->GetMails(Folder(folder).Get());
            // A null list counts as an empty folder.
            for (int i = 0; ids && i < ids->Count(); ++i) {
                if (ids->GetItem(i)->Id() != aQueued->Last()->Id())
                    continue;
                TRcPtr<TRcResPath> path = Path(Folder(folder).Get(), {aQueued->Last()});
                return {folder, AccountMailManager()->GetMail(path.Get())->SendReceiveState()};
            }
        }
        // Found nowhere: no test expects aftAll, so a lost mail fails the comparison.
        return {aftAll, msarsNoneUser};
    }

    std::vector<std::string> Errors() const { return FNotices.LinesOf("TaskOccurError"); }

    static nlohmann::json Meta(const SmtpTestPeer::Received& aReceived)
    {
        return nlohmann::json::parse(aReceived.MetaJson);
    }
    static std::vector<SmtpTestPeer::Received> NewMessages(const SmtpTestPeer& aPeer, std::size_t aBefore)
    {
        auto all = aPeer.Messages();
        // The part after the first aBefore messages: with 5 before and 8 now, the last three. The
        // min keeps the start inside the list if it should be shorter than aBefore.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(aBefore, all.size())), all.end()};
    }

    static SmtpTestPeer* Default;
    static SmtpTestPeer* PlainOnly;
    TRcPtr<TRcMailSendReceiveObservable> FObservable;
    servertest::RecordingObserver FNotices;
};

SmtpTestPeer* SmtpSend::Default = nullptr;
SmtpTestPeer* SmtpSend::PlainOnly = nullptr;

} // namespace

TEST_F(SmtpSend, ThreeMailsOverOneConnectionNewestFirstWithBccInTheEnvelopeOnly)
{
    const std::size_t before = Default->Messages().size();
    const std::size_t authBefore = Default->AuthLog().size();
    // Queued from oldest to newest, the reverse of the expected order, so the sending order cannot
    // simply be that of queueing.
    TRcPtr<TRcResPath> oldest = Queue("oldest", {"a@example.org"}, {}, 46000);
    TRcPtr<TRcResPath> middle = Queue("middle", {"b@example.org"}, {"hidden@example.org"}, 46001);
    TRcPtr<TRcResPath> newest = Queue("newest", {"c@example.org"}, {}, 46002);
    Send();

    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    auto received = NewMessages(*Default, before);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(Contains(received[0].Data, "Subject: newest"));
    EXPECT_TRUE(Contains(received[1].Data, "Subject: middle"));
    EXPECT_TRUE(Contains(received[2].Data, "Subject: oldest"));
    for (const auto& message : received) {
        EXPECT_TRUE(Meta(message)["tls"].get<bool>());
        EXPECT_TRUE(Contains(message.Data, "\r\nX-Mailer: Morvek Quendle 2\r\n"))
            << message.Data.substr(0, 400);
        EXPECT_EQ(Meta(message)["user"], "tester");
    }
    // Bcc: in the envelope, nowhere in what any recipient gets.
    EXPECT_EQ(Meta(received[1])["rcpt_tos"], nlohmann::json::array({"b@example.org", "hidden@example.org"}));
    EXPECT_FALSE(Contains(received[1].Data, "hidden@example.org")) << received[1].Data;
    EXPECT_FALSE(Contains(received[1].Data, "Bcc:"));
    // One login: one connection for the three.
    EXPECT_EQ(Default->AuthLog().size(), authBefore + 1);
    for (const auto* mail : {oldest.Get(), middle.Get(), newest.Get()})
        EXPECT_EQ(Where(mail), std::make_pair(aftSending, msarsSendOk));
    // Task 7, three mails, direction 1, position 3: the switch to the last mail comes exactly
    // once.
    EXPECT_EQ(FNotices.CountOf("MailSwitch 7 3 1 3"), 1);
    EXPECT_EQ(FNotices.CountOf("ActivityEnd 7"), 1);

    // Nothing waits any more.
    FNotices.Clear();
    // The first run left the mails as msarsSendOk, and they no longer wait as msarsSendToSmtp, so
    // the count at the server stays at 3.
    Send();
    EXPECT_EQ(NewMessages(*Default, before).size(), 3u);
    EXPECT_EQ(FNotices.CountOf("TaskUpdateInfo 7 NoMailToSend"), 1);
}

TEST_F(SmtpSend, RefusedRecipients)
{
    const std::size_t before = Default->Messages().size();
    // The dates fall from 46010 to 46008, so the order is partly, refused, fine; the refused mail
    // stands in the middle to show that the queue goes on after it.
    TRcPtr<TRcResPath> partly = Queue("partly", {"nobody@example.org", "friend@example.org"}, {}, 46010);
    TRcPtr<TRcResPath> refused = Queue("refused", {"nobody@example.org", "ghost@example.org"}, {}, 46009);
    TRcPtr<TRcResPath> fine = Queue("fine", {"fine@example.org"}, {}, 46008);
    Send();

    auto received = NewMessages(*Default, before);
    // Two of three: the mail with no accepted recipient leaves no message at the server.
    ASSERT_EQ(received.size(), 2u);
    // The accepted recipient gets it; the refusal is reported with the server's code.
    EXPECT_TRUE(Contains(received[0].Data, "Subject: partly"));
    EXPECT_EQ(Meta(received[0])["rcpt_tos"], nlohmann::json::array({"friend@example.org"}));
    EXPECT_EQ(Where(partly.Get()), std::make_pair(aftSending, msarsSendOk));
    // Refused by all: back in the drafts, the error starting with the server's code; the next mail
    // still goes (over a new connection).
    EXPECT_EQ(Where(refused.Get()), std::make_pair(aftDraft, msarsNoneUser));
    EXPECT_TRUE(Contains(received[1].Data, "Subject: fine"));
    EXPECT_EQ(Where(fine.Get()), std::make_pair(aftSending, msarsSendOk));

    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    // One error for the mail that was sent all the same, naming the refused address, and one for
    // the mail that was not sent at all.
    EXPECT_TRUE(Contains(errors[0], "nobody@example.org: 550")) << errors[0];
    EXPECT_TRUE(Contains(errors[1], "MsgTitleError：550")) << errors[1];
    EXPECT_TRUE(FObservable->HasErrorOccur());
}

TEST_F(SmtpSend, LoginAndTlsRules)
{
    enum TLogin
    {
        SmtpLogin, // the SMTP user and password
        Pop3Login, // FSmtpUsePop3: the POP3 ones (the SMTP ones set wrong)
        NoLogin,   // no user at all
    };
    struct Case
    {
        const char* What;
        SmtpTestPeer** Peer;
        bool UseTls;
        bool TrustCa;
        TLogin Login;
        // Empty stands for the password the peer accepts.
        std::string Password;
        bool Sent;
        // Null on a sent case means that no AUTH may show up in the server's log.
        const char* Expected; // the AUTH log line when sent, else a part of the error
    };
    // The sent cases cover the SMTP login, the POP3 login and no login; the others must fail
    // before the server takes a message.
    const Case cases[] = {
        {"PLAIN when the server offers no LOGIN", &PlainOnly, true, true, SmtpLogin, "", true,
         "PLAIN tester ok"},
        {"the POP3 login when the account says so", &PlainOnly, true, true, Pop3Login, "", true,
         "PLAIN tester ok"},
        {"refused credentials are an error", &PlainOnly, true, true, SmtpLogin, "wrong", false, "535"},
        {"untrusted certificate: no AUTH, no data", &Default, true, false, SmtpLogin, "", false,
         "Certificate not trusted"},
        {"no TLS, no login: plain text", &Default, false, true, NoLogin, "", true, nullptr},
        {"no TLS and no AUTH offered: never sent without the login", &Default, false, true, SmtpLogin, "",
         false, "no login method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        SmtpTestPeer& peer = **c.Peer;
        // Set in each round, because the setting would otherwise stay as the case before left it.
        TTlsContext::SetExtraCaFile(c.TrustCa ? peer.CaFile().string() : "");
        {
            TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
            const std::string password = c.Password.empty() ? peer.Settings().Password : c.Password;
            account->SetSmtpHost(SmtpTestPeer::Host);
            account->SetSmtpPort(peer.Port());
            account->SetSmtpUseSsl(c.UseTls);
            account->SetSmtpUsePop3(c.Login == Pop3Login);
            // The pair of credentials that the case does not use gets made-up values, so a login
            // with the wrong pair would be refused. With Pop3Login the SMTP user is smtp-user and
            // only the POP3 user is the peer's.
            account->SetSmtpUser(c.Login == SmtpLogin   ? peer.Settings().User
                                 : c.Login == Pop3Login ? "smtp-user"
                                                        : "");
            account->SetSmtpPassword(c.Login == SmtpLogin ? password : "smtp-password");
            account->SetPop3User(c.Login == Pop3Login ? peer.Settings().User : "pop3-user");
            account->SetPop3Password(c.Login == Pop3Login ? password : "pop3-password");
            AccountManager()->SaveAccount(account.Get());
        }
        // The cases share one observable, so notices and the error flag are cleared between them.
        FNotices.Clear();
        FObservable->SetHasErrorOccur(false);
        const std::size_t before = peer.Messages().size();
        const std::size_t authBefore = peer.AuthLog().size();
        TRcPtr<TRcResPath> mail = Queue(c.What, {"x@example.org"});
        Send();
        const auto received = NewMessages(peer, before);
        // An assertion here ends the whole test, not only this case, since the checks below index
        // into the list.
        ASSERT_EQ(received.size(), c.Sent ? 1u : 0u);
        if (c.Sent) {
            EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
            EXPECT_EQ(Where(mail.Get()), std::make_pair(aftSending, msarsSendOk));
            EXPECT_EQ(Meta(received[0])["tls"].get<bool>(), c.UseTls);
            const auto log = peer.AuthLog();
            if (c.Expected) {
                ASSERT_EQ(log.size(), authBefore + 1);
                EXPECT_TRUE(Contains(log.back(), c.Expected)) << log.back();
            } else {
                EXPECT_EQ(log.size(), authBefore);
            }
        } else {
            // No connection or login: one error, the mail untouched for the next send.
            const auto errors = Errors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(Contains(errors[0], c.Expected)) << errors[0];
            // Neither the password that was tried nor the right one may show up in what the user
            // reads.
            EXPECT_FALSE(Contains(errors[0], "wrong"));
            EXPECT_FALSE(Contains(errors[0], peer.Settings().Password));
            EXPECT_EQ(Where(mail.Get()), std::make_pair(aftSending, msarsSendToSmtp));
            // The certificate is checked before the login, so no credentials have gone to a server
            // that failed the check.
            if (!c.TrustCa) {
                EXPECT_EQ(peer.AuthLog().size(), authBefore);
            }
            // Leave it for no later case.
            AccountMailManager()->SetMailSendReceiveState(mail.Get(), msarsNoneUser);
        }
    }
}

// A server that quotes the password back in its refusal of AUTH: the user sees the server's
// words, but neither the password nor its base64 form reaches a notice or the log.
TEST_F(SmtpSend, EchoedPasswordStaysOutOfNoticesAndTheLog)
{
    using testsupport::ScriptedSession;
    const std::string password = "Echo-Me-7";
    // AUTH LOGIN carries the password in this form, so a server can send it back this way just as
    // well as in clear.
    const std::string base64 = TIdEncoderMIME::EncodeBytes(password);
    testsupport::ScriptedPeer peer([&](ScriptedSession& s) {
        auto expect = [&](const std::string& aLine, const std::string& aAnswer) {
            // Only the start of the line is compared, so "EHLO " fits whatever host name follows.
            // A wrong line throws and ends the script.
            const std::string line = s.ReadLine();
            if (line.rfind(aLine, 0) != 0)
                throw std::runtime_error("peer: expected \"" + aLine + "\", got \"" + line + "\"");
            s.Send(aAnswer);
        };
        s.Send("220 mx ready\r\n");
        expect("EHLO ", "250-mx\r\n250 AUTH LOGIN\r\n");
        expect("AUTH LOGIN", "334 VXNlcm5hbWU6\r\n");
        expect(TIdEncoderMIME::EncodeBytes("tester"), "334 UGFzc3dvcmQ6\r\n");
        // A reply of two lines, one with the password in clear and one with its base64 form, so
        // both have to be masked.
        expect(base64, "535-5.7.8 wrong password " + password + "\r\n535 5.7.8 (" + base64 + ")\r\n");
        // No answer to QUIT: the refusal stays the client's last reply, which the log line quotes.
        expect("QUIT", "");
        s.Close();
    });
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
    account->SetSmtpHost(testsupport::ScriptedPeer::Host);
    account->SetSmtpPort(peer.Port());
    account->SetSmtpUseSsl(false);
    account->SetSmtpUser("tester");
    account->SetSmtpPassword(password);
    AccountManager()->SaveAccount(account.Get());
    Queue("Echo", {"x@example.org"});

    testsupport::TLogCapture logs;
    Send();
    const std::string log = logs.Text();
    EXPECT_EQ(peer.Finish(), "");
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(FNotices.Lines());
    EXPECT_TRUE(Contains(errors[0], "535 5.7.8")) << errors[0];
    // The server's words stay and only the secret is replaced: "wrong password Echo-Me-7" becomes
    // "wrong password ******".
    EXPECT_TRUE(Contains(errors[0], "wrong password ******")) << errors[0];
    // Makes sure the log did quote the last reply; otherwise finding no password in it would prove
    // nothing.
    EXPECT_TRUE(Contains(log, "LastCmdResult")) << log;
    for (const std::string& secret : {password, base64}) {
        for (const std::string& line : FNotices.Lines())
            EXPECT_FALSE(Contains(line, secret)) << line;
        EXPECT_FALSE(Contains(log, secret)) << log;
    }
}

TEST_F(SmtpSend, TheRecordIsSavedAgainButTheStoredFilesAreLeftAlone)
{
    const fs::path attachment = MakeFile("offer.txt", 3000);
    TRcPtr<TRcResPath> mail = Queue("stored once", {"a@example.org"}, {}, 46050, {attachment});
    const fs::path mails = TAccountMailManager::MailsPath(mail.Get());
    auto listing = [&] {
        // A set of the file names, so two listings compare independently of the directory order.
        // It shows files added or removed, not changed content.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(mails))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    ASSERT_EQ(before.size(), 3u); // header, body, attachment
    // The record has no size yet; the send fills it in once the raw message is built.
    EXPECT_EQ(AccountMailManager()->GetMail(mail.Get())->Size(), 0);
    Send();

    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Where(mail.Get()), std::make_pair(aftSending, msarsSendOk));
    // Nothing copied into the store again, nothing purged from it.
    EXPECT_EQ(listing(), before);
    TRcPtr<TRcMailComplex> stored = sendstore::LoadMailComplex(mail.Get());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->AttachmentFileList()->Count(), 1);
    EXPECT_TRUE(Contains(stored->HtmlBody()->ReadHtmlContent(), "Hello stored once"));
    // The record took the size of the raw message that was sent.
    TRcPtr<TRcMail> record(AccountMailManager()->GetMail(mail.Get()));
    // The raw message holds the 3000 bytes of the attachment in encoded form plus headers and
    // body, so it must be larger than the file.
    EXPECT_GT(record->Size(), 3000);
    EXPECT_EQ(record->Subject(), "stored once");
}

// The raw message goes out as built from the mail's files at sending time: a raw file row in the
// store (older stored forms were dot-stuffed and ended with their own "." line) is not sent.
TEST_F(SmtpSend, ARawMessageRowInTheStoreIsNotSentAsItStands)
{
    const std::size_t before = Default->Messages().size();
    TRcPtr<TRcResPath> mail = Queue("rebuilt", {"a@example.org"}, {}, 46060);
    const fs::path mails = TAccountMailManager::MailsPath(mail.Get());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the send reads the store.
    std::ofstream(mails / "stale.mcf", std::ios::binary)
        << "From: me@example.com\r\nTo: a@example.org\r\nSubject: stale\r\n\r\n..old\r\n.\r\n";
    // Adds a file row for the complex of the queued mail, which carries the same id as the mail
    // itself. "Subject: rebuilt" in the data then shows that the row was passed over.
    Db()->ExecSQL(
        "INSERT INTO [MailComplexFile] ([Id], [ComplexId], [Deleted], [Type], [SortNumber], [Valid], "
        "[ContentId], [FileName], [NeedTranslate]) VALUES ('stale', ?, 0, 0, 0, 1, NULL, 'stale.eml', 0)",
        [&](TSQLiteQueryEx& q) { q.BindStr(1, mail->Last()->Id()); });
    Send();

    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    const auto received = NewMessages(*Default, before);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(Contains(received[0].Data, "Subject: rebuilt\r\n")) << received[0].Data;
    EXPECT_FALSE(Contains(received[0].Data, "old")) << received[0].Data;
    // The stale form ended in a line with a lone dot; the message that arrives must not.
    EXPECT_NE(received[0].Data.substr(received[0].Data.size() - 3), ".\r\n");
    EXPECT_EQ(Where(mail.Get()), std::make_pair(aftSending, msarsSendOk));
}

TEST_F(SmtpSend, TheRawFileStreamedGivesTheBytesAndEnvelopeOfItsParsedMessage)
{
    // What the send does with a built raw file (streamed as it stands) against what sending its
    // parsed message object gives: the same envelope and the same data, Bcc in neither.
    const fs::path dots = FDir / "dots.txt";
    // The SMTP data phase doubles a leading dot and ends on a line with a lone one, so the
    // attachment has both, and its last line has no line break.
    std::ofstream(dots, std::ios::binary) << ".leading dot\r\n..two\r\nplain\r\n.\r\nend";
    auto complex = MakeRc<TRcMailComplex>();
    complex->BuildEmptyWithRawNoVaild();
    TIdMessage& header = complex->MessageHeader();
    header.From().SetText("\"Me, myself\" <me@example.com>");
    header.Sender.SetText(" sender@example.com ");
    header.Recipients.Add("\"王 先生\" <wang@example.org>");
    header.CCList.Add("copy@example.org");
    header.BccList.Add("hidden@example.org");
    header.Subject = "报价 . and more";
    const fs::path picture = FDir / "p.png";
    std::ofstream(picture, std::ios::binary) << std::string(500, '\x89');
    // The picture is allowed by path before the body is converted; the count of 1 in HtmlFileList
    // below shows that the conversion took it in as a file of the body.
    complex->LocalFiles().AllowFile(picture);
    complex->NoCidHtmlBody()->WriteHtmlContent("<html><body><p>.你好</p><img src=\"" + picture.string() +
                                               "\"></body></html>");
    complex->MakeCidHtmlBodyByNoCidHtmlBody("");
    auto file = MakeRc<TRcMailComplexAttachmentFile>();
    file->SetFileName(dots.string());
    file->RealFileName = "dots.txt";
    complex->AttachmentFileList()->Add(file.Get());
    // The header and the client's MailAgent carry the same text, so a second line could be added
    // on the way; the comparison of find and rfind below proves that there is just one.
    header.ExtraHeaders.SetValue("X-Mailer", TRcSendMessageToSmtpRunable::MailAgentText);
    complex->BuildRaw();
    ASSERT_EQ(complex->HtmlFileList()->Count(), 1);

    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
    TIdSMTP smtp;
    ConfigureSmtpForAccount(smtp, *account);
    smtp.MailAgent = TRcSendMessageToSmtpRunable::MailAgentText;
    const std::size_t before = Default->Messages().size();
    ConnectSmtp(smtp);
    TIdMessage parsed;
    complex->MakeIdMessage(&parsed);
    // Goes first and so becomes received[0]; the streamed file becomes received[1].
    smtp.Send(parsed);
    std::ifstream raw(complex->Raw()->FileName(), std::ios::binary);
    // The raw file names no Bcc, so the envelope cannot be read from it and is put together from
    // the three header lists. Their order, To, Cc, Bcc, is the order expected in rcpt_tos.
    TIdEMailAddressList recipients;
    for (const TIdEMailAddressList* list : {&header.Recipients, &header.CCList, &header.BccList})
        recipients.AddItems(list);
    smtp.DeliverRaw(raw, header.Sender.Address(), recipients);
    smtp.Disconnect();

    const auto received = NewMessages(*Default, before);
    ASSERT_EQ(received.size(), 2u);
    // Compares each byte, headers included, so neither way may write a date or boundary that
    // differs from the other's.
    EXPECT_EQ(received[1].Data, received[0].Data);
    EXPECT_EQ(Meta(received[1])["mail_from"], Meta(received[0])["mail_from"]);
    EXPECT_EQ(Meta(received[0])["mail_from"], "sender@example.com");
    EXPECT_EQ(Meta(received[1])["rcpt_tos"], Meta(received[0])["rcpt_tos"]);
    EXPECT_EQ(Meta(received[0])["rcpt_tos"],
              nlohmann::json::array({"wang@example.org", "copy@example.org", "hidden@example.org"}));
    EXPECT_FALSE(Contains(received[1].Data, "hidden@example.org"));
    EXPECT_EQ(received[1].Data.find("X-Mailer:"), received[1].Data.rfind("X-Mailer:"));
    EXPECT_TRUE(Contains(received[1].Data, "\r\nX-Mailer: Morvek Quendle 2\r\n"));
}

TEST_F(SmtpSend, TheSchedulersSendJobSendsAndFilesTheMails)
{
    const std::size_t before = Default->Messages().size();
    TRcPtr<TRcResPath> one = Queue("job one", {"a@example.org"}, {}, 46040);
    TRcPtr<TRcResPath> two = Queue("job two", {"b@example.org"}, {}, 46041);

    // Runs the real send and mail store runners through the scheduler's queue, but by a direct
    // call of ProcessWorkList instead of a driver with its own thread.
    auto scheduler = MakeRc<TSchedulingRunable>();
    TSendReceiveRunners runners;
    InstallSmtpSendRunner(runners);
    InstallMailStoreRunners(runners);
    scheduler->SetRunners(runners);
    scheduler->Observable()->RegisterObserver(&FNotices);
    scheduler->PrioritySend(FAccountPath.Get());
    scheduler->ProcessWorkList();
    scheduler->Observable()->UnRegisterObserver(&FNotices);

    EXPECT_EQ(NewMessages(*Default, before).size(), 2u);
    // After a job the mails are filed in the outbox with their state reset, where the runable
    // alone leaves them in the sending folder as msarsSendOk.
    EXPECT_EQ(Where(one.Get()), std::make_pair(aftOutBox, msarsNoneUser));
    EXPECT_EQ(Where(two.Get()), std::make_pair(aftOutBox, msarsNoneUser));
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

// Cancels once the server holds a new message, i.e. right after it accepted one.
class CancelAfterAcceptance : public servertest::RecordingObserver
{
public:
    void MailProgress(int aTaskId, const std::string& aText, int64_t aCurrent, int64_t aMaximum) override
    {
        RecordingObserver::MailProgress(aTaskId, aText, aCurrent, aMaximum);
        // The first progress notice with a new message at the server triggers the cancel; the flag
        // check keeps later notices from repeating it. The flag is set before the handles are
        // called, so a runable that registers its handle too late for the call can still see the
        // cancel.
        if (Observable && !Observable->IsCancelled() && Peer->Messages().size() > Before) {
            Observable->SetCancelled(true);
            Observable->CancelList().Cancel();
        }
    }
    TRcMailSendReceiveObservable* Observable = nullptr;
    SmtpTestPeer* Peer = nullptr;
    std::size_t Before = 0;
};

TEST_F(SmtpSend, AMailTheServerTookStaysSentWhenACancelFollows)
{
    CancelAfterAcceptance canceller;
    canceller.Observable = FObservable.Get();
    canceller.Peer = Default;
    canceller.Before = Default->Messages().size();
    // A second observer next to FNotices, unregistered before it goes out of scope.
    FObservable->RegisterObserver(&canceller);
    TRcPtr<TRcResPath> first = Queue("first", {"a@example.org"}, {}, 46022);
    TRcPtr<TRcResPath> second = Queue("second", {"a@example.org"}, {}, 46021);
    TRcPtr<TRcResPath> third = Queue("third", {"a@example.org"}, {}, 46020);
    Send();
    FObservable->UnRegisterObserver(&canceller);

    EXPECT_EQ(NewMessages(*Default, canceller.Before).size(), 1u);
    // The cancel arrives when the first mail is already accepted: it must count as sent, or a
    // later send could deliver it twice. The two behind it go back to the drafts, and a cancel is
    // no error.
    EXPECT_EQ(Where(first.Get()), std::make_pair(aftSending, msarsSendOk));
    EXPECT_EQ(Where(second.Get()), std::make_pair(aftDraft, msarsSendCancel));
    EXPECT_EQ(Where(third.Get()), std::make_pair(aftDraft, msarsSendCancel));
    EXPECT_EQ(FNotices.CountOf("TaskUpdateInfo 7 SendSMTPMailCancle"), 1);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SmtpSend, BigAttachmentsAboveTheLimitAreUploadedAndLinked)
{
    testsupport::MorvekTestService files;
    // One file of exactly the limit and one a byte over it fix the comparison: only what is larger
    // goes up. With the small file between the two big ones, the result also shows the order of
    // the uploads and which attachments are removed.
    const fs::path exact = MakeFile("exact.bin", BigAttachmentSizeLimit);
    const fs::path over = MakeFile("over.PDF", BigAttachmentSizeLimit + 1);
    const fs::path small = MakeFile("small.txt", 10);
    const fs::path later = MakeFile("later.zip", BigAttachmentSizeLimit + 2);
    TRcPtr<TRcResPath> path = Queue("big", {"a@example.org"}, {}, 46030, {exact, over, small, later});

    TRcPtr<TRcMail> mail(AccountMailManager()->GetMail(path.Get()));
    TRcPtr<TRcMailComplex> complex = sendstore::LoadMailComplex(path.Get());
    TBigAttachmentUploader uploader;
    uploader.ServerUrl = files.FileServerUrl();
    std::vector<std::string> subjects;
    uploader.OnSubject = [&](const std::string& aText) { subjects.push_back(aText); };
    ASSERT_TRUE(uploader.UploadBigAttachments(path.Get(), mail.Get(), complex.Get()));

    const auto uploads = files.Uploads();
    // Last attachment first; the one of exactly the limit stays.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].Folder, "./dev/");
    EXPECT_EQ(uploads[0].Content.size(), static_cast<std::size_t>(BigAttachmentSizeLimit + 2));
    EXPECT_EQ(uploads[1].Content.size(), static_cast<std::size_t>(BigAttachmentSizeLimit + 1));
    EXPECT_EQ(subjects,
              (std::vector<std::string>{"UploadBigAttachment later.zip", "UploadBigAttachment over.PDF"}));

    // Stored: the two others kept, the body carrying the block with the server's id.
    TRcPtr<TRcMailComplex> stored = sendstore::LoadMailComplex(path.Get());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->AttachmentFileList()->Count(), 2);
    EXPECT_EQ(stored->AttachmentFileList()->GetItem(0)->RealFileName, "exact.bin");
    // The body's serializer writes "&" in attributes as "&amp;": the same href.
    std::string body = stored->NoCidHtmlBody()->ReadHtmlContent();
    // Each replacement leaves one "&" and the search goes on behind it, so one level of escaping
    // is removed and no more.
    for (std::size_t at = body.find("&amp;"); at != std::string::npos; at = body.find("&amp;", at + 1))
        body.replace(at, 5, "&");
    EXPECT_TRUE(Contains(body, "<p>Hello big</p>"));
    // over.PDF was the second upload, so its link carries the second id, f00d2.
    const std::string link = "http://" + files.FileServerUrl() +
                             "?do=d&id=f00d2&realName=" + uploads[1].FileName + "&extr=0&forcePartDownload=1";
    EXPECT_TRUE(Contains(body, "<div class=\"normal\"></div>")) << body; // "PDF": extensions keep their case
    EXPECT_TRUE(Contains(body, "（20.0 MB）</li>\n\r")) << body;
    EXPECT_TRUE(Contains(body, link)) << body << "\n" << link;
    EXPECT_TRUE(Contains(body, "<div class=\"rar\"></div>"));
    EXPECT_LT(body.find("id=f00d1&"), body.find("id=f00d2&")); // the later attachment's entry first
    EXPECT_TRUE(Contains(stored->HtmlBody()->ReadHtmlContent(), "Quendle超大附件"));

    // Small attachments only: untouched and not stored again.
    TRcPtr<TRcResPath> plain = Queue("plain", {"a@example.org"}, {}, 46031, {small});
    TRcPtr<TRcMail> plainMail(AccountMailManager()->GetMail(plain.Get()));
    TRcPtr<TRcMailComplex> plainComplex = sendstore::LoadMailComplex(plain.Get());
    EXPECT_FALSE(uploader.UploadBigAttachments(plain.Get(), plainMail.Get(), plainComplex.Get()));
    EXPECT_EQ(files.Uploads().size(), 2u);

    // A failing upload: an error, the mail keeps every attachment.
    files.SetUploadMode(testsupport::MorvekMode::Fail);
    TRcPtr<TRcResPath> failing = Queue("failing", {"a@example.org"}, {}, 46032, {over});
    TRcPtr<TRcMail> failingMail(AccountMailManager()->GetMail(failing.Get()));
    TRcPtr<TRcMailComplex> failingComplex = sendstore::LoadMailComplex(failing.Get());
    EXPECT_THROW(uploader.UploadBigAttachments(failing.Get(), failingMail.Get(), failingComplex.Get()),
                 EBigAttachmentUploadError);
    // Loaded anew, so this sees the store and not the complex the uploader had in hand.
    EXPECT_EQ(sendstore::LoadMailComplex(failing.Get())->AttachmentFileList()->Count(), 1);
}

// Each mail is made ready while the one before it is on the wire; whatever goes wrong with one is
// still reported in its own turn, and the queue goes on in order.
TEST_F(SmtpSend, EveryMailInItsTurnWhateverIsMadeReadyAhead)
{
    testsupport::MorvekTestService files;
    const std::size_t before = Default->Messages().size();
    const fs::path big = MakeFile("big.bin", BigAttachmentSizeLimit + 1);
    // The dates fall from 46064 to 46060, so the mails take positions 1 to 5 in the order they are
    // queued here.
    TRcPtr<TRcResPath> first = Queue("first", {"a@example.org"}, {}, 46064);
    // No complex at all: the mail cannot be loaded.
    TRcPtr<TRcResPath> broken = Queue("broken", {"a@example.org"}, {}, 46063);
    // Only the complex is marked as deleted. The mail record stays in the queue, so the mail still
    // takes its turn as number 2 and fails there.
    AccountDbOfPath(FAccountPath.Get())
        ->ExecSQL("update [MailComplex] set [Deleted] = 1 where [Id] = ?",
                  [&](TSQLiteQueryEx& q) { q.BindStr(1, broken->Last()->Id()); });
    // Its attachment goes up first, in its own turn.
    TRcPtr<TRcResPath> uploaded = Queue("uploaded", {"b@example.org"}, {}, 46062, {big});
    // Refused by the server after the mails before it were made ready.
    TRcPtr<TRcResPath> refused = Queue("refused", {"nobody@example.org"}, {}, 46061);
    TRcPtr<TRcResPath> last = Queue("last", {"c@example.org"}, {}, 46060);
    Send(files.FileServerUrl());

    const auto received = NewMessages(*Default, before);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(Contains(received[0].Data, "Subject: first"));
    EXPECT_TRUE(Contains(received[1].Data, "Subject: uploaded"));
    EXPECT_TRUE(Contains(received[2].Data, "Subject: last"));
    // The big file travelled as a link, not as data.
    EXPECT_LT(received[1].Data.size(), 100000u);
    EXPECT_EQ(files.Uploads().size(), 1u);
    EXPECT_EQ(Where(first.Get()), std::make_pair(aftSending, msarsSendOk));
    EXPECT_EQ(Where(uploaded.Get()), std::make_pair(aftSending, msarsSendOk));
    EXPECT_EQ(Where(last.Get()), std::make_pair(aftSending, msarsSendOk));
    EXPECT_EQ(Where(refused.Get()), std::make_pair(aftDraft, msarsNoneUser));
    // The broken one stays where it was, for the user to see.
    EXPECT_EQ(Where(broken.Get()), std::make_pair(aftSending, msarsSendToSmtp));

    // The errors come in the order of the mails, each after its own turn began.
    const auto lines = FNotices.Lines();
    // Index of the first notice that contains the part, or the number of notices if there is none.
    // A missing line thus sorts behind those present, which is why the last check asks that the
    // switch to mail 5 is really there.
    auto at = [&](const std::string& aPart) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& aLine) { return Contains(aLine, aPart); }) -
               lines.begin();
    };
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_TRUE(Contains(errors[0], "OccurredError：2")) << errors[0];
    EXPECT_TRUE(Contains(errors[1], "MsgTitleError：550")) << errors[1];
    // The notices must frame the error of mail 2: the switch to 2, the error, the switch to 3. The
    // same holds for mail 4 and its refusal. An error reported while the mail was made ready ahead
    // would come too early.
    EXPECT_LT(at("MailSwitch 7 5 1 2"), at(errors[0]));
    EXPECT_LT(at(errors[0]), at("MailSwitch 7 5 1 3"));
    EXPECT_LT(at("MailSwitch 7 5 1 4"), at(errors[1]));
    EXPECT_LT(at(errors[1]), at("MailSwitch 7 5 1 5"));
    EXPECT_LT(at("MailSwitch 7 5 1 5"), static_cast<std::ptrdiff_t>(lines.size()));
}

// The records of the mails the server took are written once the next mail is ready: a database
// that cannot be written for a while holds no mail back from the wire, and the records follow.
TEST_F(SmtpSend, ABlockedRecordWriteHoldsNoMailBack)
{
    const std::size_t before = Default->Messages().size();
    std::vector<TRcPtr<TRcResPath>> mails;
    for (int i = 0; i < 3; ++i)
        mails.push_back(Queue("held " + std::to_string(i), {"a@example.org"}, {}, 46070 - i));
    ASSERT_EQ(AccountMailManager()->GetMail(mails[0].Get())->Size(), 0);
    // Another connection holds the write lock until the server has all three (or gives up).
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(AccountDbOfPath(FAccountPath.Get())->FileName().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once without changing anything: other
    // connections can still read the queue but not write a record until the rollback.
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> allWhileBlocked{false};
    // A thread of its own, because Send blocks this one. If the send waits for the lock, the
    // deadline of five seconds frees it, and the test fails instead of hanging.
    std::thread holder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!allWhileBlocked && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Counted while the lock is still held, so true proves that the three mails arrived
            // before their records could be written.
            allWhileBlocked = Default->Messages().size() >= before + mails.size();
        }
        sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    });
    Send();
    // The thread still uses the connection for its rollback, so it has to end before the close.
    holder.join();
    sqlite3_close(other);

    EXPECT_TRUE(allWhileBlocked);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    const auto received = NewMessages(*Default, before);
    ASSERT_EQ(received.size(), mails.size());
    for (std::size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Where(mails[i].Get()), std::make_pair(aftSending, msarsSendOk));
        // The record took the size of the raw message built for the wire.
        EXPECT_GT(AccountMailManager()->GetMail(mails[i].Get())->Size(), 0);
    }
}

TEST(BigAttachmentHtml, BlockEntryIconsAndSizes)
{
    const std::string entry =
        BigAttachmentEntryHtml("http://f.example/up?do=d&id=G1&realName=a.zip&extr=0&forcePartDownload=1",
                               "rar", "a.zip", "21.5 MB");
    // The expected strings fix each blank and even the line feed before the carriage return at the
    // end of an entry, so a change of layout shows up here.
    EXPECT_EQ(
        entry,
        "<li><span><p><a href=\"http://f.example/up?do=d&id=G1&realName=a.zip&extr=0&"
        "forcePartDownload=1\">下载</a></p></span><div class=\"rar\"></div><a href=\"http://f.example/up?"
        "do=d&id=G1&realName=a.zip&extr=0&forcePartDownload=1\">a.zip</a> （21.5 MB）</li>\n\r");
    EXPECT_EQ(BigAttachmentBlockHtml("E1E2"),
              "<div class=\"attachbox\"><div class=\"title\"><p>Quendle超大附件</p></div>     <div "
              "class=\"content\">"
              "       <ul>E1E2        </ul>     </div> </div>");
    // In the link the blank of the file name becomes %20 while the Chinese characters stay as they
    // are.
    EXPECT_EQ(
        BigAttachmentDownloadLink("files.example/fm/index.php", "G1", "报价 单.pdf"),
        "http://files.example/fm/index.php?do=d&id=G1&realName=报价%20单.pdf&extr=0&forcePartDownload=1");
    // A name from a mail cannot leave its attribute or element.
    EXPECT_FALSE(Contains(BigAttachmentEntryHtml("l", "x", "a\"><script>.txt", "1 KB"), "<script>"));

    // The lookup is case-sensitive, so pdf has its icon while PDF gets normal, as does an
    // extension without an icon such as iso.
    const std::pair<const char*, const char*> icons[] = {
        {"doc", "word"},   {"xlsx", "excel"}, {"7z", "rar"},      {"rtf", "txt"},   {"tiff", "bmp"},
        {"jpeg", "jpg"},   {"pptx", "ppt"},   {"exe", "exe"},     {"apk", "apk"},   {"pdf", "pdf"},
        {"PDF", "normal"}, {"png", "png"},    {"svg", "browser"}, {"aac", "audio"}, {"mpeg1", "video"},
        {"", "normal"},    {"iso", "normal"},
    };
    for (const auto& [ext, cls] : icons)
        EXPECT_EQ(BigAttachmentIconClass(ext), cls) << ext;

    // Three digits are shown and the rest is cut off, not rounded: 1536 / 1024 gives 1.50 KB, and
    // 123456789 / 1048576 is 117.7 and gives 117 MB.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 bytes"},        {532, "532 bytes"},    {1536, "1.50 KB"},
        {20971521, "20.0 MB"}, {123456789, "117 MB"}, {1073741824, "1.00 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(textutil::ShortByteSizeText(bytes), text) << bytes;

    // The input has no body element, so the function has to supply the closing tag that the block
    // is placed before.
    EXPECT_EQ(InsertBeforeBodyEnd("<p>x</p>", "<div>B</div>").find("<div>B</div></body>") !=
                  std::string::npos,
              true);
}

TEST(ProtocolErrorText, CodesAndLines)
{
    TIdSMTPEnhancedCode enhanced;
    enhanced.SetReplyAsStr("5.1.1");
    TProtocolLastReply failed;
    failed.Kind = TProtocolLastReply::lrkSmtp;
    failed.Code = 554;
    failed.CodeText = "554";
    failed.Text = "transaction failed";
    // The two last replies differ in code: 554 counts as failed and 250 as fine, which decides the
    // text for errors that carry no reply of their own.
    TProtocolLastReply ok;
    ok.Kind = TProtocolLastReply::lrkSmtp;
    ok.Code = 250;
    ok.CodeText = "250";
    ok.Text = "OK";

    struct Case
    {
        const char* What;
        std::function<void()> Raise;
        TProtocolLastReply Last;
        std::string Expected;
    };
    // A reply error is put together from its own code, enhanced code and text. A text of several
    // lines starts on a new line, with each line indented by two blanks. For other errors a failed
    // last reply takes the place of the message: "connection reset" then reads "554 transaction
    // failed".
    const Case cases[] = {
        {"reply error with enhanced code", [&] { throw EIdSMTPReplyError(550, enhanced, "no such user"); },
         ok, "550 5.1.1 no such user"},
        {"several lines", [&] { throw EIdSMTPReplyError(550, enhanced, "line one\r\nline two"); }, ok,
         "\r\n  550 5.1.1\r\n  line one\r\n  line two"},
        {"POP3 -ERR alone", [] { throw EIdReplyPOP3Error("-ERR", "", "locked"); }, {}, "-ERR locked"},
        {"POP3 with response code",
         [] { throw EIdReplyPOP3Error("-ERR", "[IN-USE]", "busy"); },
         {},
         "-ERR [IN-USE] busy"},
        {"other error, last reply fine", [] { throw EQuendleError("connection reset"); }, ok,
         "connection reset"},
        {"other error, last reply failed", [] { throw EQuendleError("connection reset"); }, failed,
         "554 transaction failed"},
        {"empty message", [] { throw EQuendleError(""); }, ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        try {
            c.Raise();
        } catch (const std::exception& error) {
            // Caught by reference as std::exception, so the real type is kept and the function has
            // to find it out itself. The prefix is in none of the expected results.
            EXPECT_EQ(ProtocolErrorText("prefix：", error, c.Last), c.Expected);
        }
    }
}

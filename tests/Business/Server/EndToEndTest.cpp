// The server driver with the program's own runners, its scheduler thread and the real peers: Dovecot
// for POP3 and aiosmtpd for SMTP on loopback, real account databases. Waits are bounded.
#include "Business/Server/MailDataFixture.h"
#include "Business/Server/MorvekTestSupport.h"
#include "Business/Server/ServerTestSupport.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Server/Mail/SendMailStore.h"
#include "Business/Server/Morvek/MorvekRunables.h"
#include "Business/Server/ServerDriver.h"
#include "Platform/Assertion.h"
#include "Platform/TlsContext.h"

#include "Support/MorvekTestService.h"
#include "Support/Peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using testsupport::DovecotPeer;
using testsupport::SmtpPeer;

namespace {

// Builds a complete raw message with CRLF line ends, where the empty line before Hello closes the
// header. The subject goes in as the bytes given, so a Chinese one travels as raw UTF-8 and not as
// an encoded word. Give two mails different ids to keep their Message-IDs apart.
std::string MailText(const std::string& aSubject, const std::string& aMessageId)
{
    return "From: Ned <ned@example.com>\r\nTo: tester@example.com\r\nSubject: " + aSubject +
           "\r\nDate: Mon, 16 Mar 2026 10:00:00 +0000\r\nMessage-ID: <" + aMessageId +
           "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n";
}

// Runs jobs on the real driver while the test thread only queues work, waits for the recorded
// notices and then looks into the account's folders. The driver keeps a callback and an observer
// that point into this fixture, so it has to be released in TearDown, before the members are
// destroyed.
class EndToEnd : public MailDataFixture
{
protected:
    // true also starts the name lists and subject filters, which a receive job consults.
    EndToEnd() : MailDataFixture(true) {}

    void SetUp() override
    {
        // The base comes first: the runners work on the account, folder and mail managers it
        // builds.
        MailDataFixture::SetUp();
        // What the program does at start-up: the driver comes with its standard runners.
        TServerDriver::BuildInstance();
        // The translation service is the project's own test service; it refuses the account, so
        // a receive falls back to POP3 as it does for an account the service does not serve.
        FService.SetMode("receiveMailList", testsupport::MorvekMode::Refuse, "AccountNotOpened");
        // The lambda captures this and builds the settings when it is called, so FService must
        // outlive the driver. Runners and observer are both in place before Init, so no job can
        // start with the standard translation runners or end unrecorded.
        ServerDriver()->UpdateRunners([this](TSendReceiveRunners& aRunners) {
            InstallMorvekRunners(aRunners, [this] { return MorvekTestSettings(FService); });
        });
        ServerDriver()->RegisterObserver(&FNotices);
        ServerDriver()->Init();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the driver stops first, then loses its observer and is released,
        // and only then does the base take away the managers its jobs use.
        ServerDriver()->UnInit();
        ServerDriver()->UnRegisterObserver(&FNotices);
        TServerDriver::ReleaseInstance();
        MailDataFixture::TearDown();
    }

    TRcPtr<TRcResPath> Folder(TAccountFolderType aType)
    {
        return Path(FAccountPath.Get(), {AccountFolderResId(aType)});
    }

    std::vector<std::string> SubjectsIn(TAccountFolderType aType)
    {
        std::vector<std::string> subjects;
        // Opened before the lookup, because the list comes back as a bare pointer that this
        // function does not release. The subjects are copied into strings and so outlive the pool.
        TRetainCountObjectAutoReleasePool pool;
        TRcList<TRcMail>* mails = AccountMailManager()->GetMailRecords(Folder(aType).Get());
        // A null list is read like an empty folder, so the result cannot tell the two apart.
        for (int i = 0; mails && i < mails->Count(); ++i)
            subjects.push_back(mails->GetItem(i)->Subject());
        // Sorted so that expectations do not depend on the order in which the mails were stored.
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    // Waits (bounded) for the end of one job; false when none ended in time.
    bool WaitForJobEnd()
    {
        // Nothing here clears FNotices, so the TaskEnd line of an earlier job would satisfy a
        // second wait at once. This suits one job per test; a test with two jobs has to count the
        // lines instead.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            for (const std::string& line : FNotices.Lines())
                if (line.rfind("TaskEnd ", 0) == 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        // The test is for a prefix, so the two notice names need separate checks: "OccurError"
        // inside "TaskOccurError" does not stand at position 0.
        for (const std::string& line : FNotices.Lines())
            if (line.rfind("TaskOccurError", 0) == 0 || line.rfind("OccurError", 0) == 0)
                errors.push_back(line);
        return errors;
    }

    testsupport::MorvekTestService FService;
    servertest::RecordingObserver FNotices;
};

TEST_F(EndToEnd, AReceiveJobTheTranslationServiceRefusesFilesThePop3MailInTheInbox)
{
    DovecotPeer& peer = DovecotPeer::Shared();
    // Lets the TLS client accept the certificate of the test peer. The setting is global and is
    // reset by the base TearDown.
    TTlsContext::SetExtraCaFile(peer.CaFile().string());
    // The peer is shared between tests, so mail left from an earlier one would otherwise be
    // received too.
    peer.ClearMailbox("tester");
    // One mail the fallback stores for translation, one it stores as not to be translated.
    peer.Deliver("tester", MailText("Quote for pumps", "e2e-1"));
    peer.Deliver("tester", MailText("询价单：水泵报价", "e2e-2"));
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
    account->SetPop3Host(DovecotPeer::Host);
    account->SetPop3Port(peer.Pop3Port());
    account->SetPop3User("tester");
    account->SetPop3Password("secret");
    account->SetPop3UseSsl(true);
    AccountManager()->SaveAccount(account.Get());

    ServerDriver()->PriorityReceive(FAccountPath.Get());
    ASSERT_TRUE(WaitForJobEnd());
    // Shows that the POP3 mail came by way of the fallback: the service was asked once, and
    // refused.
    EXPECT_EQ(FService.Count("receiveMailList"), 1u);

    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(FNotices.Lines());
    // Byte order decides the sorting: Q is 0x51, while the first UTF-8 byte of the Chinese subject
    // is 0xE8, so the English one comes first.
    EXPECT_EQ(SubjectsIn(aftInBox), (std::vector<std::string>{"Quote for pumps", "询价单：水泵报价"}));
    EXPECT_TRUE(SubjectsIn(aftReceiving).empty());
    EXPECT_EQ(AccountMailManager()->NotReadedFlagNewMailCount(), 2);
    TRetainCountObjectAutoReleasePool pool;
    TRcList<TRcMail>* mails = AccountMailManager()->GetMailRecords(Folder(aftInBox).Get());
    for (int i = 0; mails && i < mails->Count(); ++i)
        EXPECT_EQ(mails->GetItem(i)->SendReceiveState(), msarsNoneUser);
}

TEST_F(EndToEnd, ASendJobDeliversTheMailAndFilesItAsSent)
{
    SmtpPeer& peer = SmtpPeer::Shared();
    TTlsContext::SetExtraCaFile(peer.CaFile().string());
    // The shared peer may already hold messages from other tests, so the check below counts from
    // here.
    const std::size_t before = peer.Messages().size();
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
    account->SetSmtpHost(SmtpPeer::Host);
    account->SetSmtpPort(peer.Port());
    account->SetSmtpUseSsl(true); // STARTTLS on the plain port
    account->SetSmtpUsePop3(false);
    account->SetSmtpUser(peer.User());
    account->SetSmtpPassword(peer.Password());
    AccountManager()->SaveAccount(account.Get());

    auto complex = MakeRc<TRcMailComplex>();
    complex->BuildEmptyWithRawNoVaild();
    TIdMessage& header = complex->MessageHeader();
    header.From().SetText("Me <me@example.com>");
    header.Recipients.Add("buyer@example.org");
    header.Subject = "Offer through the driver";
    complex->NoCidHtmlBody()->WriteHtmlContent("<html><body><p>Our offer</p></body></html>");
    complex->MakeCidHtmlBodyByNoCidHtmlBody("");
    TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
    // Fills the record from the composed message. The subject is not set on the record anywhere
    // else in this test, yet the sent folder is later searched by it.
    sendstore::UpdateMailByMailComplex(mail.Get(), complex.Get());
    mail->SetDate(46000);
    mail->SetSendReceiveState(msarsSendToSmtp);
    // Content and record belong together through the record's id, so the content is saved under
    // the sending folder and that id. It goes in before the record, which therefore never stands
    // in the queue without its content.
    TRcPtr<TRcResPath> queued = Path(Folder(aftSending).Get(), {mail->ResId()});
    ASSERT_TRUE(sendstore::SaveMailComplex(queued.Get(), complex.Get()));
    ASSERT_TRUE(AccountMailManager()->SaveMail(Folder(aftSending).Get(), mail.Get()));

    ServerDriver()->PrioritySend(FAccountPath.Get());
    ASSERT_TRUE(WaitForJobEnd());

    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(FNotices.Lines());
    ASSERT_TRUE(peer.WaitForMessages(before + 1));
    const auto received = peer.Messages();
    // The wait is satisfied by one new message; the exact count also catches a mail that was sent
    // twice.
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_NE(received.back().Data.find("Subject: Offer through the driver"), std::string::npos);
    EXPECT_NE(received.back().MetaJson.find("buyer@example.org"), std::string::npos);
    EXPECT_EQ(SubjectsIn(aftOutBox), (std::vector<std::string>{"Offer through the driver"}));
    EXPECT_TRUE(SubjectsIn(aftSending).empty());
    TRetainCountObjectAutoReleasePool pool;
    // Filing keeps the record's id, so the sent mail is found under the same id in the other
    // folder.
    TRcPtr<TRcResPath> sent = Path(Folder(aftOutBox).Get(), {mail->ResId()});
    TRcMail* stored = AccountMailManager()->GetMail(sent.Get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->SendReceiveState(), msarsNoneUser);
    // Sent mail is not new mail for the user.
    EXPECT_EQ(AccountMailManager()->NotReadedFlagNewMailCount(), 0);
}

// A request whose target folder the account lacks is refused loudly, and nothing moves.
TEST_F(EndToEnd, MovingToAFolderTheAccountLacksIsAnAssertionFailure)
{
    TMailMoveRequest request;
    request.AccountPath = FAccountPath.Get();
    request.FromFolder = aftReceiving;
    request.ToFolder = aftAll;
    // The runner is called directly on the test's thread, without queueing a job, so its
    // exceptions arrive here and not in the notices.
    const TSendReceiveRunners runners = ServerDriver()->Scheduler()->Runners();
    ASSERT_TRUE(runners.MoveMails);
    EXPECT_THROW(runners.MoveMails(request), EAssertionFailed);
    // The target is made valid first, so the second refusal can only come from the source folder.
    request.ToFolder = aftInBox;
    request.FromFolder = aftDraft; // the scheduler moves only out of the receiving and sending folders
    EXPECT_THROW(runners.MoveMails(request), EArgumentOutOfRange);
}

} // namespace

// POP3 receive into the store against the real Dovecot of tests/peers, and scripted servers for
// the faults a real server does not show on demand.
#include "Business/Server/MailDataFixture.h"
#include "Business/Server/ServerTestSupport.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailComplexStore.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Server/Mail/Pop3Receive.h"
#include "Business/Server/SchedulingRunable.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Business/Server/Worker.h"
#include "Core/Log.h"
#include "Platform/Guid.h"
#include "Platform/TlsContext.h"
#include "Platform/Utf.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "ThirdPatch/Codecs.h"

#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

using servertest::RecordingObserver;
using testsupport::DovecotPeer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedSession;

namespace {

// Builds a small plain-text mail with CRLF line ends. The Message-ID comes from a hash of sender,
// subject and date, so equal arguments give the same id. Scripted peers send the result as it is
// and add the final dot line themselves, so a body with a line starting with a dot belongs with
// the real server, which does the stuffing.
std::string MailText(const std::string& aFrom, const std::string& aSubject,
                     const std::string& aDate = "Mon, 16 Mar 2026 10:00:00 +0000", const std::string& aBody = "Hello")
{
    return "From: " + aFrom + "\r\nTo: tester@example.com\r\nSubject: " + aSubject + "\r\nDate: " + aDate +
           "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(aFrom + aSubject + aDate)) +
           "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + aBody + "\r\n";
}

struct StoredMail
{
    std::string Subject, Uid, From;
    int State = 0;
    int Type = 0;
};

// Runs the POP3 receive against a server and looks at the outcome from three sides: the rows in
// the account database, the notices FObserver recorded, and the counters of the finished runable.
// A test first prepares a server, then calls UseServer or UseDovecot to point the account at it,
// then Receive, which returns when the run is over.
class Pop3Receive : public MailDataFixture
{
protected:
    Pop3Receive() : MailDataFixture(true) {}

    void SetUp() override
    {
        MailDataFixture::SetUp();
        FObservable = MakeRc<TRcMailSendReceiveObservable>();
        FObservable->RegisterObserver(&FObserver);
    }
    void TearDown() override
    {
        // The observer is taken off before the observable is released, so the observable holds no
        // pointer to a member of a fixture that is going away.
        FObservable->UnRegisterObserver(&FObserver);
        FObservable.Reset();
        MailDataFixture::TearDown();
    }

    void UseServer(const std::string& aHost, uint16_t aPort, const std::string& aUser, const std::string& aPassword,
                   bool aTls = false)
    {
        // The server data is saved in the account itself because the receive is given only the
        // account's path and reads host, port and login from there. It therefore has to be called
        // before Receive.
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
        account->SetPop3Host(aHost);
        account->SetPop3Port(aPort);
        account->SetPop3User(aUser);
        account->SetPop3Password(aPassword);
        account->SetPop3UseSsl(aTls);
        AccountManager()->SaveAccount(account.Get());
    }

    DovecotPeer& Dovecot()
    {
        // The Dovecot instance is shared between tests and keeps its mail, which is why the tests
        // clear the mailbox they use before delivering to it. Its certificate comes from its own
        // CA, so that CA is added here; without it the TLS handshake would be refused.
        DovecotPeer& peer = DovecotPeer::Shared();
        TTlsContext::SetExtraCaFile(peer.CaFile().string());
        return peer;
    }

    void UseDovecot(const std::string& aUser = "tester", const std::string& aPassword = "secret")
    {
        DovecotPeer& peer = Dovecot();
        // STLS on the plain port: the account's TLS flag on any port but 995 asks for the upgrade.
        UseServer(DovecotPeer::Host, peer.Pop3Port(), aUser, aPassword, true);
    }

    // One receive as the scheduler runs it: the lists reloaded for the account first.
    void Receive(TPop3Mode aMode = prmPop3Translate, TDateTime aBegin = AllDatesBegin(), TDateTime aEnd = AllDatesEnd(),
                 int aReadTimeoutMs = 20000)
    {
        NameListManager()->Init(FAccountPath.Get());
        MailFilterManager()->Init(FAccountPath.Get());
        // The observable lives as long as the test, while each call makes a new runable. A cancel
        // or an error left from an earlier receive would otherwise carry over into this one.
        FObservable->SetCancelled(false);
        FObservable->SetHasErrorOccur(false);
        // The task number is raised before use, so the first receive of a test is task 1, the
        // number found in the expected notices. The constructor takes the end of the date range
        // before its beginning, the reverse of this method's parameters.
        FRunable = MakeRc<TRcReceiveMessageFromPop3Runable>(++FTaskId, FObservable.Get(), aEnd, aBegin, aMode,
                                                            FAccountPath.Get());
        FRunable->SetReadTimeoutMs(aReadTimeoutMs);
        if (FMaxMailSize > 0)
            FRunable->SetMaxMailSize(FMaxMailSize);
        // Runs on the calling thread. When it returns the rows are written and the notices
        // recorded, so the checks need no waiting. FRunable stays available, and its counters
        // cover this run alone.
        FRunable->Run();
    }

    // Sorted by subject and not by arrival, so a test has to list its expected subjects in that
    // order: "One", "Three", "Two".
    std::vector<StoredMail> Stored()
    {
        std::vector<StoredMail> mails;
        TSQLiteTable table = Db()->GetTable(
            "select [Subject], [Uid], [From], [SendReciveState], [Type] from [Mail] order by [Subject]");
        for (; !table.Eof(); table.Next())
            mails.push_back({table.FieldAsString("Subject"), table.FieldAsString("Uid"), table.FieldAsString("From"),
                             table.FieldAsInteger("SendReciveState"), table.FieldAsInteger("Type")});
        return mails;
    }

    std::vector<std::string> StoredSubjects()
    {
        std::vector<std::string> subjects;
        for (const StoredMail& mail : Stored())
            subjects.push_back(mail.Subject);
        return subjects;
    }

    std::vector<std::string> Errors() const { return FObserver.LinesOf("TaskOccurError"); }

    // Joins what the observer recorded into one text. It serves as the message of failed checks
    // and as the place to search for text that must not appear in a notice, such as a password.
    std::string AllNotices() const
    {
        std::string text;
        for (const std::string& line : FObserver.Lines())
            text += line + "\n";
        return text;
    }

    // The stored complex of the one mail with aSubject.
    TRcPtr<TRcMailComplex> StoredComplex(const std::string& aSubject)
    {
        TSQLiteTable row = Db()->GetTable("select [Id] from [Mail] where [Subject] = ?",
                                          [&](TSQLiteQueryEx& q) { q.BindStr(1, aSubject); });
        // No such mail gives an empty pointer, which the callers check before they look inside.
        if (row.Eof())
            return {};
        auto fetchDb = MakeRc<TRcSimpleFetchDb>(Db());
        return TSqliteDbMail::LoadMailComplex(fetchDb.Get(),
                                              TAccountMailManager::MailsPath(FAccountPath.Get()).string(),
                                              row.FieldAsString("Id"));
    }

    TRcPtr<TRcResPath> ReceivingFolder()
    {
        return Path(FAccountPath.Get(), {AccountFolderResId(aftReceiving)});
    }

    TRcPtr<TRcMailSendReceiveObservable> FObservable;
    RecordingObserver FObserver;
    TRcPtr<TRcReceiveMessageFromPop3Runable> FRunable;
    int64_t FMaxMailSize = 0; // the configured largest mail when 0
    int FTaskId = 0;
};

TEST_F(Pop3Receive, MixedMailboxOverStlsThenNothingNew)
{
    // Five mails, one for each way the translation state can go: a plain one, a Chinese subject,
    // an empty subject, an HTML part with an attachment, and a damaged one. The first receive
    // takes all five; the second must find them known by their uids.
    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    peer.Deliver("tester", MailText("Anna <anna@example.com>", "Quote for pumps"));
    peer.Deliver("tester", MailText("Bo <bo@example.com>", "询价单和样品价格"));
    peer.Deliver("tester", MailText("Cy <cy@example.com>", ""));
    peer.Deliver("tester",
                 "From: Di <di@example.com>\r\nTo: tester@example.com\r\nSubject: Catalogue\r\n"
                 "Date: Tue, 17 Mar 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Our   new\r\n catalogue</p></body></html>\r\n"
                 "--b1\r\nContent-Type: application/pdf; name=\"cat.pdf\"\r\nContent-Disposition: attachment; "
                 "filename=\"cat.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfs\r\n--b1--\r\n");
    // A mail whose multipart never closes and whose header is half garbage still gets in.
    peer.Deliver("tester", "From: Ed <ed@example.com>\r\nSubject: Broken\r\nContent-Type: multipart/mixed; "
                           "boundary=\"never\"\r\n\r\n--never\r\nContent-Type: text/plain\r\n\r\n\x80\x81 cut off");
    UseDovecot();

    Receive();
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    const std::vector<StoredMail> mails = Stored();
    ASSERT_EQ(mails.size(), 5u) << AllNotices();
    // Looking states up by subject works because the five subjects differ, the empty one included.
    // The expected values also show that a damaged mail is marked for translation like a sound
    // one.
    std::map<std::string, int> states;
    for (const StoredMail& mail : mails) {
        states[mail.Subject] = mail.State;
        EXPECT_FALSE(mail.Uid.empty());
    }
    EXPECT_EQ(states["Quote for pumps"], msarsPop3Translate);
    EXPECT_EQ(states["Catalogue"], msarsPop3Translate);
    EXPECT_EQ(states["Broken"], msarsPop3Translate);
    EXPECT_EQ(states["询价单和样品价格"], msarsPop3NotTranslate); // Chinese subject
    EXPECT_EQ(states[""], msarsPop3NotTranslate);                 // empty subject
    EXPECT_EQ(FRunable->RetrCount(), 5);
    EXPECT_EQ(FObserver.CountOf("TaskUpdateInfo 1 ReceivePop3MailSuccess"), 1);
    EXPECT_EQ(FObserver.CountOf("MailSwitch 1 5 2 5"), 1);

    // The attachment and the summary of the HTML mail.
    TSQLiteTable catalogue = Db()->GetTable("select [Id], [MailSummary], [HasAttachmentFlag] from [Mail] where [Subject] = 'Catalogue'");
    ASSERT_FALSE(catalogue.Eof());
    // The source text "Our   new\r\n catalogue" holds a run of three blanks and a line break
    // followed by a blank. Each run of white space shrinks to one blank in the summary.
    EXPECT_EQ(catalogue.FieldAsString("MailSummary"), "Our new catalogue");
    EXPECT_TRUE(catalogue.FieldAsBoolean("HasAttachmentFlag"));

    // Nothing is deleted on the server and nothing comes twice.
    FObserver.Clear();
    Receive();
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(Stored().size(), 5u);
    EXPECT_EQ(FRunable->RetrCount(), 0);
    // The uid list still holds what the server listed, five entries, although no mail was fetched:
    // known uids are skipped after the listing and not removed from it.
    EXPECT_EQ(FRunable->UidList().Items.size(), 5u);
    EXPECT_EQ(peer.Log().find("DELE"), std::string::npos);
}

// What the server un-stuffed is the mail: lines "." and ".." reach the store as they were sent,
// and the stored header holds the mail's own fields, none made up.
TEST_F(Pop3Receive, DotLinesAndTheOwnHeaderFieldsAreStoredAsSent)
{
    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    // The body is handed over without dot-stuffing, because adding and removing the extra dots is
    // a matter between server and client. A lone "." is the line most easily lost, since on the
    // wire an unstuffed one ends the mail.
    peer.Deliver("tester", MailText("Anna <anna@example.com>", "Dots", "Mon, 16 Mar 2026 10:00:00 +0000",
                                    "line1\r\n.\r\nline3\r\n..two dots"));
    peer.Deliver("tester", "From: Bo <bo@example.com>\r\nTo: tester@example.com\r\nSubject: Urgent\r\n"
                           "Date: Mon, 16 Mar 2026 11:00:00 +0000\r\nMessage-ID: <urgent.1@example.com>\r\n"
                           "X-Priority: 1 (Highest)\r\n\r\nnow\r\n");
    UseDovecot();
    Receive();
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    ASSERT_EQ(Stored().size(), 2u) << AllNotices();

    TRcPtr<TRcMailComplex> dots = StoredComplex("Dots");
    ASSERT_TRUE(dots);
    // Each text line becomes its own div. The "." line neither ends the body nor disappears, and
    // ".." keeps both dots; removing a dot once too often would leave ".two dots" in the last div.
    EXPECT_EQ(dots->HtmlBody()->ReadHtmlContent(),
              "<div>line1</div>\r\n<div>.</div>\r\n<div>line3</div>\r\n<div>..two dots</div>\r\n");
    const std::string header = dots->MsgHeader()->ReadAll();
    // The search text begins with a line break, so it matches a field name at the start of a line
    // only. The stored field is spelled Message-Id although the mail came with Message-ID.
    EXPECT_NE(header.find("\r\nMessage-Id: <"), std::string::npos) << header;
    EXPECT_EQ(header.find("In-Reply-To"), std::string::npos) << header;
    EXPECT_EQ(header.find("Priority"), std::string::npos) << header;
    EXPECT_EQ(dots->MessageHeader().Priority, mpNormal);

    TRcPtr<TRcMailComplex> urgent = StoredComplex("Urgent");
    ASSERT_TRUE(urgent);
    const std::string urgentHeader = urgent->MsgHeader()->ReadAll();
    EXPECT_NE(urgentHeader.find("\r\nX-Priority: 1 (Highest)\r\n"), std::string::npos) << urgentHeader;
    // Anchored to the line start, because a plain search for "Priority:" would also hit the
    // X-Priority field this mail really has. In the mail without any priority, above, the plain
    // word may be searched for.
    EXPECT_EQ(urgentHeader.find("\r\nPriority:"), std::string::npos) << urgentHeader;
    EXPECT_EQ(urgentHeader.find("In-Reply-To"), std::string::npos) << urgentHeader;
    EXPECT_EQ(urgent->MessageHeader().Priority, mpHighest);
}

TEST_F(Pop3Receive, PreStoredAndLocallyDeletedUidsAreSkipped)
{
    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    for (const char* subject : {"One", "Two", "Three"})
        peer.Deliver("tester", MailText("Fay <fay@example.com>", subject));
    UseDovecot();

    // The uids the server gives, read the way the receive reads them.
    TIdPOP3 pop3;
    pop3.Host = DovecotPeer::Host;
    pop3.Port = peer.Pop3Port();
    pop3.Username = "tester";
    pop3.Password = "secret";
    pop3.Connect();
    std::vector<std::string> lines;
    ASSERT_TRUE(pop3.UIDL(lines));
    ASSERT_EQ(lines.size(), 3u);
    // The server's order need not be the order of delivery: the uid of "Two" by its header.
    std::string secondUid;
    // A UIDL line is the message number, a blank and the uid, so the part after the first blank is
    // the uid. Message numbers start at 1, hence i + 1 for the header that belongs to lines[i].
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TIdMessage header;
        pop3.RetrieveHeader(static_cast<int>(i) + 1, header);
        if (header.Subject == "Two")
            secondUid = lines[i].substr(lines[i].find(' ') + 1);
    }
    pop3.Disconnect();
    ASSERT_FALSE(secondUid.empty());

    // The second mail is stored already and then deleted from the trash: still known.
    TRcPtr<TRcMail> known = AccountMailManager()->CreateMail();
    // The stored mail has a subject different from the one on the server. Its row in the final
    // list is thereby recognisable as the old one and cannot be mistaken for a new download of
    // "Two".
    known->SetSubject("Two, stored before");
    known->SetUid(secondUid);
    TRcPtr<TRcResPath> trash = Path(FAccountPath.Get(), {AccountFolderResId(aftThrashBag)});
    TRcPtr<TRcResPath> path(AccountMailManager()->SaveMail(trash.Get(), known.Get()));
    // Deleting from the trash takes the mail away from the user but keeps its row, as the subjects
    // checked below show. That row is what keeps the uid known; were it removed, the mail would
    // come back with the next receive.
    AccountMailManager()->DeleteMail(path.Get());

    Receive();
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"One", "Three", "Two, stored before"}));
    // Three mails on the server, one of them known, so two are fetched.
    EXPECT_EQ(FRunable->RetrCount(), 2);
    EXPECT_EQ(FObserver.CountOf("MailSwitch 1 2 2 2"), 1);
}

TEST_F(Pop3Receive, WrongPasswordReachesTheObserver)
{
    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    peer.Deliver("tester", MailText("Gus <gus@example.com>", "Never fetched"));
    UseDovecot("tester", "wrong-Pa55word");

    Receive();
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << AllNotices();
    // Only the beginning is compared: rfind with position 0 succeeds if the text starts with the
    // prefix. What follows is the reason, whose wording is not pinned here.
    EXPECT_EQ(errors[0].rfind("TaskOccurError 1 MsgTitleError：", 0), 0u) << errors[0];
    EXPECT_TRUE(FObservable->HasErrorOccur());
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(AllNotices().find("wrong-Pa55word"), std::string::npos);
    // A failed login still ends the task in the normal way. An observer that waits for ActivityEnd
    // or for the closing update would otherwise show the task as running for good.
    EXPECT_EQ(FObserver.CountOf("ActivityEnd 1"), 1);
    EXPECT_EQ(FObserver.CountOf("TaskUpdateInfo 1 ReceivePop3MailEnd"), 1);
}

TEST_F(Pop3Receive, FilterTable)
{
    // One row for each rule and for each clash between two rules. The white list wins over both
    // the date range and the keyword filter, so an old mail and one with the blocked word come in
    // when the sender is white. The black list and the keyword filter each keep out a mail that
    // lies within the range.
    struct Case
    {
        const char* Subject;
        const char* From;
        const char* Date;
        bool Fetched;
    };
    const char* inRange = "Mon, 16 Mar 2026 10:00:00 +0000";
    const char* tooOld = "Thu, 01 Jan 2026 09:00:00 +0000";
    const Case cases[] = {
        {"in range, unlisted", "u1@example.com", inRange, true},
        {"too old, unlisted", "u2@example.com", tooOld, false},
        {"too old, white", "white@example.com", tooOld, true},
        {"in range, black", "black@example.com", inRange, false},
        {"in range, cheap viagra offer", "u3@example.com", inRange, false},
        {"white with viagra beats the filter", "white@example.com", inRange, true},
        {"first day of the range counts", "u4@example.com", "Sun, 01 Mar 2026 12:00:00 +0000", true},
        {"last day of the range counts", "u5@example.com", "Tue, 31 Mar 2026 12:00:00 +0000", true},
        {"after the range", "u6@example.com", "Wed, 01 Apr 2026 12:00:00 +0000", false},
    };
    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    for (const Case& c : cases)
        peer.Deliver("tester", MailText(std::string("Sender <") + c.From + ">", c.Subject, c.Date));
    // A mail without a Date field cannot be compared with the range. It is expected to be fetched
    // and not dropped.
    peer.Deliver("tester", "From: nodate@example.com\r\nSubject: no date at all\r\n\r\nHello\r\n");
    UseDovecot();
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "W", "white@example.com");
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "B", "black@example.com");
    TRcMailFilter* filter = MailFilterManager()->CreateMailFilter();
    filter->SetFilter("viagra");
    MailFilterManager()->SaveMailFilter(FAccountPath.Get(), filter);

    // Whole local days; the mails' times sit at noon, away from any time zone's day change.
    Receive(prmPop3NoTranslate, EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 31));
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    const std::vector<std::string> stored = StoredSubjects();
    // Counting and not merely searching also catches a mail stored twice. The range ends with a
    // date that has no time of day, yet the mail from noon of that last day counts, so the end
    // covers its whole day.
    for (const Case& c : cases)
        EXPECT_EQ(std::count(stored.begin(), stored.end(), c.Subject), c.Fetched ? 1 : 0) << c.Subject;
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "no date at all"), 1);
    // The receive ran in the mode without translation, so this state is expected even for the
    // English mails that the other mode would mark for translation.
    for (const StoredMail& mail : Stored())
        EXPECT_EQ(mail.State, msarsPop3NotTranslate) << mail.Subject;

    // The headers read with TOP are cached: a second pass decides from the cache, fetching nothing new.
    EXPECT_EQ(Db()->GetTableValue("select count(*) from [MailHeader]"), static_cast<int64_t>(std::size(cases) + 1));
    // The cache holds ten headers by now, the nine of the table and the one without a date, which
    // includes the mails that were turned away. The second pass must reach the same verdict on
    // those without a new RETR.
    Receive(prmPop3NoTranslate, EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 31));
    EXPECT_EQ(FRunable->RetrCount(), 0);
}

// --- Scripted servers

const char* const Greeting = "+OK ready\r\n";
// Announces neither STLS nor PIPELINING. With this reply the client sends one command at a time
// and asks for the size of each mail with its own LIST just before the RETR.
const char* const Capa = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";

// Reads one command, compares it exactly and only then answers. A wrong command throws and ends
// the script, so a sequence of these calls checks the order of the commands and also that no extra
// one came between them.
void Expect(ScriptedSession& s, const std::string& aLine, const std::string& aAnswer)
{
    const std::string line = s.ReadLine();
    if (line != aLine)
        throw std::runtime_error("peer: expected \"" + aLine + "\", got \"" + line + "\"");
    s.Send(aAnswer);
}

// The dialogue up to a successful login without TLS. User and password are fixed here, so a test
// using it must give UseServer the same pair.
void Login(ScriptedSession& s)
{
    s.Send(Greeting);
    Expect(s, "CAPA", Capa);
    Expect(s, "USER tester", "+OK\r\n");
    Expect(s, "PASS secret", "+OK logged in\r\n");
}

// The 4 is the length of the blank-line mark "\r\n\r\n", so the result includes the empty line, as
// a reply to TOP with 0 body lines does. The mail has to contain that mark.
std::string HeaderOf(const std::string& aMail)
{
    return aMail.substr(0, aMail.find("\r\n\r\n") + 4);
}

TEST_F(Pop3Receive, DroppedConnectionMidRetrThenCleanReceive)
{
    const std::string first = MailText("Hal <hal@example.com>", "First");
    // A body of 20000 bytes puts the cut after 9000 bytes well inside the text, long after the
    // header is complete.
    const std::string second = MailText("Ivy <ivy@example.com>", "Second", "Mon, 16 Mar 2026 10:00:00 +0000",
                                        std::string(20000, 'x'));
    const std::string uidl = "+OK\r\n1 uid-first\r\n2 uid-second\r\n.\r\n";
    {
        // The order of the script is the order of the receive: both headers first, to decide what
        // is wanted, then size and content mail by mail. The last reply stops after 9000 bytes
        // without the closing dot line, which is how the client can tell a broken mail from a
        // finished one.
        ScriptedPeer peer([&](ScriptedSession& s) {
            Login(s);
            Expect(s, "UIDL", uidl);
            Expect(s, "TOP 1 0", "+OK\r\n" + HeaderOf(first) + ".\r\n");
            Expect(s, "TOP 2 0", "+OK\r\n" + HeaderOf(second) + ".\r\n");
            Expect(s, "LIST 1", "+OK 1 " + std::to_string(first.size()) + "\r\n");
            Expect(s, "RETR 1", "+OK\r\n" + first + ".\r\n");
            Expect(s, "LIST 2", "+OK 2 " + std::to_string(second.size()) + "\r\n");
            Expect(s, "RETR 2", "+OK\r\n" + second.substr(0, 9000));
            s.Close();
        });
        UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
        Receive();
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(peer.Received().find("DELE"), std::string::npos);
    }
    // The first mail stays although the session failed later, so each mail is stored as soon as it
    // is complete and not together with the others at the end.
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"First"}));
    EXPECT_EQ(Errors().size(), 1u) << AllNotices();
    // No half mail: no file rows beyond those of the one stored mail.
    EXPECT_EQ(Db()->GetTableValue("select count(*) from [MailComplex]"), 1);

    // The next receive: the first uid is known, the second header comes from the cache (no TOP).
    FObserver.Clear();
    {
        // What this script lacks is part of the check: a TOP or a RETR for the first mail would
        // meet an Expect for another command and end the script with an error. The uids are the
        // same as before, since the receive recognises its mails by them and not by their numbers.
        ScriptedPeer peer([&](ScriptedSession& s) {
            Login(s);
            Expect(s, "UIDL", uidl);
            Expect(s, "LIST 2", "+OK 2 " + std::to_string(second.size()) + "\r\n");
            Expect(s, "RETR 2", "+OK\r\n" + second + ".\r\n");
            Expect(s, "QUIT", "+OK bye\r\n");
            s.ExpectClosed();
        });
        UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
        Receive();
        EXPECT_EQ(peer.Finish(), "");
    }
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"First", "Second"}));
    // The stored size is the byte count of the mail itself, without the dot line that ends the
    // reply.
    EXPECT_EQ(Db()->GetTableValue("select [Size] from [Mail] where [Uid] = 'uid-second'"),
              static_cast<int64_t>(second.size()));
}

TEST_F(Pop3Receive, ServerWithoutTopDeliversThroughRetr)
{
    const std::string mail = MailText("Jo <jo@example.com>", "No TOP here");
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(Greeting);
        // TOP is missing from this list, yet the client still tries it once, as the script below
        // expects. The refusal is what turns it to RETR.
        Expect(s, "CAPA", "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS secret", "+OK\r\n");
        Expect(s, "UIDL", "+OK\r\n1 only\r\n.\r\n");
        Expect(s, "TOP 1 0", "-ERR unknown command\r\n");
        // Without a header there is nothing to decide on beforehand, so the mail is fetched whole,
        // and the script expects no LIST in front of it. The refused TOP must not count as an
        // error of the receive.
        Expect(s, "RETR 1", "+OK\r\n" + mail + ".\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"No TOP here"}));
}

TEST_F(Pop3Receive, CancelDuringABigRetrStoresNothingAndReportsNoError)
{
    const std::string header = HeaderOf(MailText("Kim <kim@example.com>", "Fifty megabytes"));
    ScriptedPeer peer([&](ScriptedSession& s) {
        Login(s);
        Expect(s, "UIDL", "+OK\r\n1 big\r\n.\r\n");
        Expect(s, "TOP 1 0", "+OK\r\n" + header + ".\r\n");
        // 52428800 is 50 * 1024 * 1024. The announced size promises far more than will be sent, so
        // the client is in the middle of the mail when the cancel arrives.
        Expect(s, "LIST 1", "+OK 1 52428800\r\n");
        Expect(s, "RETR 1", "+OK\r\n" + header);
        // A line of 998 characters plus CRLF is 1000 bytes, and 1000 such lines make a block of
        // 1,000,000 bytes.
        const std::string chunk = std::string(998, 'y') + "\r\n";
        std::string block;
        for (int i = 0; i < 1000; ++i)
            block += chunk;
        s.Send(block); // a megabyte, then the user cancels as the scheduler does
        // This runs on the peer's thread while the test's own thread is inside Receive. The flag
        // goes up before the cancel list is triggered, so once the wait on the socket is broken
        // the receive can already see that the user ended it and that the server did not fail.
        FObservable->SetCancelled(true);
        FObservable->CancelList().Cancel();
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_FALSE(FObservable->HasErrorOccur());
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(Db()->GetTableValue("select count(*) from [MailComplex]"), 0);
    EXPECT_EQ(FObserver.CountOf("TaskUpdateInfo 1 ReceivePop3MailCancle"), 1) << AllNotices();
    // The receive has taken its own entry off the cancel list again. One left behind would refer
    // to a connection that no longer exists.
    EXPECT_EQ(FObservable->CancelList().Count(), 0);
}

TEST_F(Pop3Receive, SilentServerHitsTheReadTimeOut)
{
    ScriptedPeer peer([&](ScriptedSession& s) {
        Login(s);
        s.ReadLine(); // UIDL, never answered
        // The client is given 500 ms to wait for a reply and the peer waits 5 seconds for the
        // hang-up, so the limit under test runs out first with plenty of room on a slow machine.
        s.ExpectClosed(5000);
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive(prmPop3Translate, AllDatesBegin(), AllDatesEnd(), 500);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(Errors().size(), 1u) << AllNotices();
    EXPECT_TRUE(Stored().empty());
}

TEST_F(Pop3Receive, RequiredTlsWithoutStlsSendsNoCredential)
{
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", Capa); // no STLS offered
        s.ExpectClosed();
    });
    // The TLS flag on a port other than 995 asks for an upgrade through STLS. Since the server
    // does not offer it, the client has to leave before USER; carrying on would send the password
    // in plain text.
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret", true);
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.Received().find("secret"), std::string::npos);
    EXPECT_EQ(peer.Received().find("USER"), std::string::npos);
    EXPECT_EQ(Errors().size(), 1u) << AllNotices();
}

TEST_F(Pop3Receive, SixtyMegabyteMailIsStoredByteForByte)
{
    // About 45 MB of attachment: some 60 MB on the line once base64 encoded.
    std::string payload(45 * 1024 * 1024, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. Random data
    // also brings in zero bytes and line ends, which a text conversion on the way to the file
    // would damage.
    std::mt19937 random(42);
    for (char& c : payload)
        c = static_cast<char>(random() & 0xFF);
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string mail = "From: Lee <lee@example.com>\r\nTo: tester@example.com\r\nSubject: Big drawings\r\n"
                       "Date: Mon, 16 Mar 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n--big\r\n"
                       "Content-Type: text/plain\r\n\r\nSee the drawings.\r\n--big\r\n"
                       "Content-Type: application/octet-stream; name=\"drawings.bin\"\r\n"
                       "Content-Disposition: attachment; filename=\"drawings.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n";
    mail.reserve(mail.size() + payload.size() * 4 / 3 + payload.size() / 38 + 64);
    std::string line;
    // Takes three bytes as one 24-bit number and cuts it into four 6-bit indexes: 0x4D 0x61 0x6E
    // gives 19, 22, 5 and 46, which is "TWFu". The casts to uint8_t matter because char may be
    // signed, and a byte above 0x7F would otherwise set the higher bits too. The payload of
    // 47185920 bytes divides by 3, so no '=' is needed at its end.
    for (std::size_t i = 0; i < payload.size(); i += 3) {
        const uint32_t n = (static_cast<uint8_t>(payload[i]) << 16) |
                           (i + 1 < payload.size() ? static_cast<uint8_t>(payload[i + 1]) << 8 : 0) |
                           (i + 2 < payload.size() ? static_cast<uint8_t>(payload[i + 2]) : 0);
        line += digits[(n >> 18) & 63];
        line += digits[(n >> 12) & 63];
        line += i + 1 < payload.size() ? digits[(n >> 6) & 63] : '=';
        line += i + 2 < payload.size() ? digits[n & 63] : '=';
        // 76 characters are 19 groups of four, or 57 payload bytes, so the line is full exactly at
        // the end of a group and the test for equality cannot step over it.
        if (line.size() == 76) {
            mail += line + "\r\n";
            line.clear();
        }
    }
    if (!line.empty())
        mail += line + "\r\n";
    mail += "--big--\r\n";
    ASSERT_GT(mail.size(), 60u * 1000 * 1000);

    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("big");
    peer.Deliver("big", mail);
    // The mail is with the server now and takes more than 60 MB here. clear() alone would keep the
    // memory; payload stays because the result is compared with it.
    mail.clear();
    mail.shrink_to_fit();
    UseDovecot("big", "big-secret");

    Receive();
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    const std::vector<StoredMail> mails = Stored();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].State, msarsPop3NotTranslate); // over the translation limit

    TSQLiteTable row = Db()->GetTable("select [Id] from [Mail]");
    ASSERT_FALSE(row.Eof());
    auto fetchDb = MakeRc<TRcSimpleFetchDb>(Db());
    TRcPtr<TRcMailComplex> complex = TSqliteDbMail::LoadMailComplex(
        fetchDb.Get(), TAccountMailManager::MailsPath(FAccountPath.Get()).string(), row.FieldAsString("Id"));
    ASSERT_TRUE(complex);
    ASSERT_EQ(complex->AttachmentFileList()->Count(), 1);
    const TRcMailComplexAttachmentFile* file = complex->AttachmentFileList()->GetItem(0);
    EXPECT_EQ(file->RealFileName, "drawings.bin");
    std::ifstream in(file->FileName(), std::ios::binary);
    std::string restored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The sizes are compared separately so that a short file shows its numbers. The contents go
    // through EXPECT_TRUE, since EXPECT_EQ would print both strings of 45 MB on a mismatch.
    EXPECT_EQ(restored.size(), payload.size());
    EXPECT_TRUE(restored == payload);
}

TEST_F(Pop3Receive, WrongPasswordStaysOutOfTheLog)
{
    testsupport::TLogCapture logs;
    Dovecot().ClearMailbox("tester");
    UseDovecot("tester", "Qx7-wrong-Pa55word");
    Receive();
    const std::string log = logs.Text();
    // Shows that the receive did write to the captured log. Without this the search for the
    // password would also succeed on an empty log and prove nothing.
    EXPECT_NE(log.find("TRcReceiveMessageFromPop3Runable"), std::string::npos);
    EXPECT_EQ(log.find("Qx7-wrong-Pa55word"), std::string::npos);
    EXPECT_EQ(Errors().size(), 1u);
}

// A server that quotes the password back in its refusal: the error reaches the user with the
// server's words, but neither the password nor its base64 form reaches a notice or the log.
TEST_F(Pop3Receive, EchoedPasswordStaysOutOfNoticesAndTheLog)
{
    testsupport::TLogCapture logs;
    const std::string password = "Echo-Me-7";
    // The base64 form is checked too, because a password can come back encoded, and masking the
    // plain text alone would let that through.
    const std::string base64 = TIdEncoderMIME::EncodeBytes(password);
    ScriptedPeer peer([&](ScriptedSession& s) {
        s.Send(Greeting);
        Expect(s, "CAPA", Capa);
        Expect(s, "USER tester", "+OK\r\n");
        Expect(s, "PASS " + password, "-ERR [AUTH] wrong password " + password + " (" + base64 + ")\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", password);
    Receive();
    const std::string log = logs.Text();
    EXPECT_EQ(peer.Finish(), "");
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << AllNotices();
    // Both forms are replaced by the same six asterisks, which hides the length as well, while the
    // rest of the server's sentence is kept for the user.
    EXPECT_NE(errors[0].find("-ERR [AUTH] wrong password ****** (******)"), std::string::npos) << errors[0];
    // The log does hold the server's last reply, the very place where the password would appear if
    // the masking covered the notices alone.
    EXPECT_NE(log.find("LastCmdResult"), std::string::npos) << log;
    for (const std::string& secret : {password, base64}) {
        EXPECT_EQ(AllNotices().find(secret), std::string::npos) << AllNotices();
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

TEST_F(Pop3Receive, ReadReceiptMarksItsMailAndIsHiddenAtOnce)
{
    TRcPtr<TRcMail> sent = AccountMailManager()->CreateMail();
    sent->SetSubject("Our offer");
    // The link between the two mails: the receipt below names this id in its Original-Message-ID
    // field, and the sent mail must be in the store before the receipt arrives for the match to be
    // found.
    sent->SetMessageId("<offer-1@example.com>");
    TRcPtr<TRcResPath> outBox = Path(FAccountPath.Get(), {AccountFolderResId(aftOutBox)});
    AccountMailManager()->SaveMail(outBox.Get(), sent.Get());

    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    peer.Deliver("tester",
                 "From: Mo <mo@example.com>\r\nTo: tester@example.com\r\nSubject: Read: Our offer\r\n"
                 "Date: Mon, 16 Mar 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"r\"\r\n\r\n"
                 "--r\r\nContent-Type: text/plain\r\n\r\nYour mail was read.\r\n"
                 "--r\r\nContent-Type: message/disposition-notification\r\n\r\n"
                 "Final-Recipient: rfc822; mo@example.com\r\nOriginal-Message-ID: <offer-1@example.com>\r\n"
                 "Disposition: manual-action/MDN-sent-manually; displayed\r\n--r--\r\n");
    UseDovecot();
    Receive();
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(Db()->GetTableValue("select [References] from [Mail] where [Subject] = 'Our offer'"), 1);
    // The receipt is gone from every folder at once, yet its uid stays known.
    EXPECT_EQ(Db()->GetTableValue("select [Type] from [Mail] where [Subject] = 'Read: Our offer'"), 0);
    // The receipt is still on the server. Its row has been kept, hidden from the folders, so the
    // uid is known and the second run fetches nothing.
    Receive();
    EXPECT_EQ(FRunable->RetrCount(), 0);
}

TEST_F(Pop3Receive, SchedulerJobRunsTheReceiveThroughItsSlot)
{
    DovecotPeer& peer = Dovecot();
    peer.ClearMailbox("tester");
    peer.Deliver("tester", MailText("Ned <ned@example.com>", "Through the scheduler"));
    peer.Deliver("tester", MailText("Spam <spam@example.com>", "Blocked"));
    UseDovecot();
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "S", "spam@example.com");

    // Does not use Receive(): the scheduler brings its own observable, so FObserver is registered
    // there. Nor does the test load the name lists itself, so the blocked mail staying out shows
    // that the job does so.
    TRcPtr<TSchedulingRunable> scheduler = MakeRc<TSchedulingRunable>();
    scheduler->Observable()->RegisterObserver(&FObserver);
    scheduler->SetRunners(StandardSendReceiveRunners());
    scheduler->PriorityReceivePop3AndNoTranslate(FAccountPath.Get(), AllDatesEnd(), AllDatesBegin());
    // Works through the queue on this thread and returns when it is done, so the results can be
    // checked directly afterwards.
    scheduler->ProcessWorkList();
    scheduler->Observable()->UnRegisterObserver(&FObserver);

    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"Through the scheduler"}));
    // Filed in the inbox for the user, no longer waiting in the receiving folder.
    EXPECT_EQ(Stored()[0].State, msarsNoneUser);
    TRcPtr<TRcResPath> inbox = MakeRc<TRcResPath>(FAccountPath.Get(), std::vector<TRcResId*>{AccountFolderResId(aftInBox)});
    TRcResIdList* inboxMails = AccountMailManager()->GetMails(inbox.Get());
    // The list pointer may be null, which is counted as zero mails so that the check fails with a
    // number and does not crash.
    EXPECT_EQ(inboxMails ? inboxMails->Count() : 0, 1);
    // The one-shot job ended well and left the queue.
    EXPECT_TRUE(scheduler->QueueSnapshot().empty());
}

// A server that announces PIPELINING gets its commands ahead of the replies: the sizes in one LIST,
// the headers and then the mails sent in a run. The replies are still matched one to one, in order.
const char* const PipeliningCapa = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";

// Differs from Login only in the CAPA reply, and that one extra word is what makes the client send
// later commands ahead of the replies.
void PipeliningLogin(ScriptedSession& s)
{
    s.Send(Greeting);
    Expect(s, "CAPA", PipeliningCapa);
    Expect(s, "USER tester", "+OK\r\n");
    Expect(s, "PASS secret", "+OK logged in\r\n");
}

TEST_F(Pop3Receive, PipelinedPassSkipsCachedHeadersAndReportsARefusedRetr)
{
    const std::string one = MailText("Ann <ann@example.com>", "One");
    const std::string two = MailText("Bob <bob@example.com>", "Two, header known");
    const std::string three = MailText("Cy <cy@example.com>", "Three, refused");
    const std::string four = MailText("Di <di@example.com>", "Four");
    AccountMailManager()->CreateMailHeaderTabel(FAccountPath.Get());
    // Puts the header of uid "b" in the cache, under the same key the server lists for message 2.
    // The script therefore jumps from TOP 1 to TOP 3. The table has to be created first, as no
    // receive has run for this account yet.
    AccountMailManager()->ReplaceMailHeader(FAccountPath.Get(), "b", 0, "bob@example.com", "Two, header known");
    ScriptedPeer peer([&](ScriptedSession& s) {
        PipeliningLogin(s);
        Expect(s, "UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n");
        Expect(s, "LIST", "+OK\r\n1 " + std::to_string(one.size()) + "\r\n2 " + std::to_string(two.size()) +
                              "\r\n3 " + std::to_string(three.size()) + "\r\n4 " + std::to_string(four.size()) +
                              "\r\n.\r\n");
        Expect(s, "TOP 1 0", "+OK\r\n" + HeaderOf(one) + ".\r\n");
        Expect(s, "TOP 3 0", "+OK\r\n" + HeaderOf(three) + ".\r\n");
        Expect(s, "TOP 4 0", "+OK\r\n" + HeaderOf(four) + ".\r\n");
        Expect(s, "RETR 1", "+OK\r\n" + one + ".\r\n");
        Expect(s, "RETR 2", "+OK\r\n" + two + ".\r\n");
        // The refusal sits in the middle of a run of RETR commands. Its one-line reply has to be
        // taken as the answer to number 3, so that the following one is matched with number 4;
        // being off by one would store a mail under the wrong uid.
        Expect(s, "RETR 3", "-ERR message is locked\r\n");
        Expect(s, "RETR 4", "+OK\r\n" + four + ".\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << AllNotices();
    EXPECT_NE(errors[0].find("message is locked"), std::string::npos) << errors[0];
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"Four", "One", "Two, header known"}));
    // No row carries the refused uid, not even an empty one, so a later receive does not take that
    // mail for known.
    EXPECT_EQ(Db()->GetTableValue("select count(*) from [Mail] where [Uid] = 'c'"), 0);
}

// A server announcing a small size and sending far more: the mail still lands whole, the part
// beyond the memory limit going to its raw file.
TEST_F(Pop3Receive, MailLargerThanAnnouncedIsStoredWhole)
{
    // 600000 bytes become 800000 base64 characters, and with a line end after each 76 of them the
    // mail passes 820000 bytes, against the 100 the server will announce. The fixed seed makes the
    // content the same in each run.
    std::string data;
    std::mt19937 random(7);
    for (int i = 0; i < 600000; ++i)
        data += static_cast<char>(random() % 256);
    std::string encoded = TIdEncoderMIME::EncodeBytes(data), lines;
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        lines += encoded.substr(i, 76) + "\r\n";
    const std::string mail = "From: Gil <gil@example.com>\r\nTo: tester@example.com\r\nSubject: Bigger than said\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                             "--B\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
                             "--B\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
                             lines + "--B--\r\n";
    ScriptedPeer peer([&](ScriptedSession& s) {
        PipeliningLogin(s);
        Expect(s, "UIDL", "+OK\r\n1 g\r\n.\r\n");
        Expect(s, "LIST", "+OK\r\n1 100\r\n.\r\n");
        Expect(s, "TOP 1 0", "+OK\r\n" + HeaderOf(mail) + ".\r\n");
        Expect(s, "RETR 1", "+OK\r\n" + mail + ".\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    ASSERT_EQ(StoredSubjects(), (std::vector<std::string>{"Bigger than said"}));
    // The stored size is the number of bytes that really arrived and not the 100 from the LIST
    // reply.
    EXPECT_EQ(Db()->GetTableValue("select [Size] from [Mail]"), static_cast<int64_t>(mail.size()));
    TSQLiteTable row = Db()->GetTable("select [Id] from [Mail]");
    TRcPtr<TRcResPath> mailPath = Path(FAccountPath.Get(), {AccountFolderResId(aftInBox),
                                                            TRcResId::CreateAndAutoRelease(rtAccountMail, row.FieldAsString(0))});
    TRcPtr<TRcMailComplex> complex(AccountMailManager()->LoadMailComplex(mailPath.Get()));
    ASSERT_TRUE(complex);
    ASSERT_EQ(complex->AttachmentFileList()->Count(), 1);
    // Compared with the original data after decoding, so a byte lost or doubled where the mail
    // moved from memory to its file would show.
    EXPECT_TRUE(testsupport::ReadFile(complex->AttachmentFileList()->GetItem(0)->FileName()) == data);
}

// A mail announced at 200 bytes that does not end: the RETR stops a margin past the announced
// size, the session ends with the reason, and nothing of it is stored.
TEST_F(Pop3Receive, MailFarLargerThanAnnouncedEndsTheSessionAndStoresNothing)
{
    const std::string header = HeaderOf(MailText("Kim <kim@example.com>", "Endless"));
    ScriptedPeer peer([&](ScriptedSession& s) {
        Login(s);
        Expect(s, "UIDL", "+OK\r\n1 endless\r\n.\r\n");
        Expect(s, "TOP 1 0", "+OK\r\n" + header + ".\r\n");
        Expect(s, "LIST 1", "+OK 1 200\r\n");
        Expect(s, "RETR 1", "+OK\r\n" + header);
        // With CRLF each block is 65536 bytes, and 4096 of them make 256 MB. The loop has an end
        // so that the script finishes even if the client never hangs up; the missing error would
        // then fail the test.
        const std::string block(64 * 1024 - 2, 'y');
        try {
            for (int i = 0; i < 4096; ++i)
                s.Send(block + "\r\n");
        } catch (const std::exception&) {
            // The client hung up, as it should.
        }
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << AllNotices();
    EXPECT_NE(errors[0].find("far larger than the 200 bytes the server announced"), std::string::npos) << errors[0];
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(Db()->GetTableValue("select count(*) from [MailComplex]"), 0);
    // No QUIT, because the rest of the mail is still on its way and its reply could not be told
    // apart from that data. The connection is dropped instead.
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
}

// A mail announced above the largest size taken is not asked for; the next one still comes, with
// and without commands sent ahead.
TEST_F(Pop3Receive, MailAboveTheLargestSizeIsNotFetchedAndTheNextOneIs)
{
    // The body alone has 3000 bytes and lies above the limit of 2000 set further down, while the
    // small mail stays well below it.
    const std::string big = MailText("Lou <lou@example.com>", "Too big", "Mon, 16 Mar 2026 10:00:00 +0000",
                                     std::string(3000, 'b'));
    const std::string small = MailText("Max <max@example.com>", "Small");
    for (bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining);
        FObserver.Clear();
        // Both rounds use the same account database. New uids in the second round keep the small
        // mail from being skipped as known and the headers from being taken out of the cache,
        // which would remove the TOP commands the script expects.
        const std::string tag = pipelining ? "-ahead" : "";
        ScriptedPeer peer([&](ScriptedSession& s) {
            if (pipelining)
                PipeliningLogin(s);
            else
                Login(s);
            Expect(s, "UIDL", "+OK\r\n1 big" + tag + "\r\n2 small" + tag + "\r\n.\r\n");
            if (pipelining)
                Expect(s, "LIST", "+OK\r\n1 " + std::to_string(big.size()) + "\r\n2 " +
                                      std::to_string(small.size()) + "\r\n.\r\n");
            Expect(s, "TOP 1 0", "+OK\r\n" + HeaderOf(big) + ".\r\n");
            Expect(s, "TOP 2 0", "+OK\r\n" + HeaderOf(small) + ".\r\n");
            // Without pipelining the size is asked just before each fetch, so LIST 1 is followed
            // straight by LIST 2: the mail was rejected on its size. With pipelining the single
            // LIST at the start has already given both numbers.
            if (!pipelining) {
                Expect(s, "LIST 1", "+OK 1 " + std::to_string(big.size()) + "\r\n");
                Expect(s, "LIST 2", "+OK 2 " + std::to_string(small.size()) + "\r\n");
            }
            Expect(s, "RETR 2", "+OK\r\n" + small + ".\r\n");
            Expect(s, "QUIT", "+OK\r\n");
            s.ExpectClosed();
        });
        UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
        FMaxMailSize = 2000;
        Receive();
        EXPECT_EQ(peer.Finish(), "");
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << AllNotices();
        EXPECT_NE(errors[0].find("is larger than the largest mail taken (2000 bytes)"), std::string::npos)
            << errors[0];
        // The database is kept between the rounds, so the second one adds a second "Small" to the
        // first. The big mail is in neither result.
        EXPECT_EQ(StoredSubjects(), std::vector<std::string>(pipelining ? 2 : 1, "Small"));
    }
}

TEST_F(Pop3Receive, PipelinedTopRefusedReadsTheRepliesAheadThenFallsBackToRetr)
{
    const std::string one = MailText("Eve <eve@example.com>", "First without TOP");
    const std::string two = MailText("Fay <fay@example.com>", "Second without TOP");
    ScriptedPeer peer([&](ScriptedSession& s) {
        PipeliningLogin(s);
        Expect(s, "UIDL", "+OK\r\n1 e\r\n2 f\r\n.\r\n");
        Expect(s, "LIST", "+OK\r\n1 " + std::to_string(one.size()) + "\r\n2 " + std::to_string(two.size()) +
                              "\r\n.\r\n");
        // Both TOP commands are already sent when the first refusal arrives, so the second refusal
        // must be read as well. Left unread it would be taken for the answer to the RETR that
        // follows.
        Expect(s, "TOP 1 0", "-ERR unknown command\r\n");
        Expect(s, "TOP 2 0", "-ERR unknown command\r\n");
        // Nothing is on its way any more: from here one command at a time.
        Expect(s, "RETR 1", "+OK\r\n" + one + ".\r\n");
        // The header of the second mail is still missing, so TOP is tried again for it, now as a
        // single command. Its refusal leads to RETR, just as for the first mail.
        Expect(s, "TOP 2 0", "-ERR unknown command\r\n");
        Expect(s, "RETR 2", "+OK\r\n" + two + ".\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"First without TOP", "Second without TOP"}));
}

// Files a killed receive left in the Mails folder, which no row names, are gone once the next
// receive has opened the account.
TEST_F(Pop3Receive, TheNextReceiveSweepsWhatAKilledOneLeft)
{
    const std::filesystem::path mails = TAccountMailManager::MailsPath(FAccountPath.Get());
    // No mail has been stored in this account yet, so the folder may not exist, and opening the
    // file would fail.
    std::filesystem::create_directories(mails);
    const std::filesystem::path orphan = mails / (NewGuidText() + ".mcf");
    std::ofstream(orphan, std::ios::binary) << "half a mail";
    ScriptedPeer peer([&](ScriptedSession& s) {
        Login(s);
        // An empty mailbox: the receive stores nothing, so the disappearance of the file is due to
        // opening the account and not to handling a mail.
        Expect(s, "UIDL", "+OK\r\n.\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");
    Receive();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_FALSE(std::filesystem::exists(orphan));
}

// The mail list beside a receive from a server that stalls: the list reads the store while the
// receive waits for a header and for a mail (no transaction is open across a wait on the server),
// and the user's own flag change reaches its observer at once, on the user's thread, while the
// receive's notices come together at its end.
TEST_F(Pop3Receive, AStallingServerKeepsNeitherTheStoreNorTheUsersNoticesWaiting)
{
    // Notes each notice together with the thread it came on. Notices can arrive from the user's
    // thread and from the receiving one, so the list is guarded by a lock.
    class Notices : public IAccountMailObserver
    {
    public:
        void OnContentChanged(TRcResPath*) override { Add("content"); }
        void OnReadedFlagChanged(TRcResPath*) override { Add("read"); }
        void OnChanged(TRcResPath* aFolder) override { Add("folder " + aFolder->Last()->Id()); }
        void OnNotReadedNewReceiveMailListChanged() override {}
        void OnReTranslationChanged(TRcResPath*) override {}
        std::vector<std::pair<std::string, std::thread::id>> Take()
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Hands out the list and leaves an empty one in a single step under the lock, so each
            // call returns just what has arrived since the one before.
            return std::exchange(FSeen, {});
        }

    private:
        void Add(const std::string& aWhat)
        {
            std::lock_guard<std::mutex> lock(FLock);
            FSeen.emplace_back(aWhat, std::this_thread::get_id());
        }
        std::mutex FLock;
        std::vector<std::pair<std::string, std::thread::id>> FSeen;
    } notices;

    TRcPtr<TRcMail> mine = AccountMailManager()->CreateMail();
    mine->SetSubject("Already here");
    TRcPtr<TRcResPath> inbox = Path(FAccountPath.Get(), {AccountFolderResId(aftInBox)});
    TRcPtr<TRcResPath> minePath(AccountMailManager()->SaveMail(inbox.Get(), mine.Get()));
    // Registered after the mail was saved, so the notice of that save is not among those counted
    // later.
    AccountMailManager()->RegisterObserver(&notices);

    const std::string one = MailText("Ann <ann@example.com>", "One");
    const std::string two = MailText("Bob <bob@example.com>", "Two");
    // Four signals keep the two threads in step. The peer reports that it holds back the header,
    // the window thread lists the inbox and reports back; then the same is done with the mail and
    // the read flag. Each signal can be set once, so they are not reusable.
    std::promise<void> headerStalled, listed, mailStalled, flagged;
    bool listedInTheStall = false, flaggedInTheStall = false;
    constexpr auto Bound = std::chrono::seconds(5);
    ScriptedPeer peer([&](ScriptedSession& s) {
        Login(s);
        Expect(s, "UIDL", "+OK\r\n1 u1\r\n2 u2\r\n.\r\n");
        if (s.ReadLine() != "TOP 1 0")
            throw std::runtime_error("peer: expected TOP 1 0");
        headerStalled.set_value();
        // The wait has an upper limit of five seconds. If the list were blocked by the receive,
        // the wait would run out, the result would be false and the script would go on, so a
        // deadlock shows up as a failed check and not as a test that hangs.
        listedInTheStall = listed.get_future().wait_for(Bound) == std::future_status::ready;
        s.Send("+OK\r\n" + HeaderOf(one) + ".\r\n");
        Expect(s, "TOP 2 0", "+OK\r\n" + HeaderOf(two) + ".\r\n");
        Expect(s, "LIST 1", "+OK 1 " + std::to_string(one.size()) + "\r\n");
        Expect(s, "RETR 1", "+OK\r\n" + one + ".\r\n");
        Expect(s, "LIST 2", "+OK 2 " + std::to_string(two.size()) + "\r\n");
        if (s.ReadLine() != "RETR 2")
            throw std::runtime_error("peer: expected RETR 2");
        mailStalled.set_value();
        flaggedInTheStall = flagged.get_future().wait_for(Bound) == std::future_status::ready;
        s.Send("+OK\r\n" + two + ".\r\n");
        Expect(s, "QUIT", "+OK\r\n");
        s.ExpectClosed();
    });
    UseServer(ScriptedPeer::Host, peer.Port(), "tester", "secret");

    std::vector<std::pair<std::string, std::thread::id>> duringTheStall;
    int listedMails = -1;
    bool firstStoredInTheStall = false;
    std::thread::id windowThread;
    std::thread window([&] {
        TRetainCountObjectAutoReleasePool pool;
        windowThread = std::this_thread::get_id();
        // Leaving early keeps the results at their starting values, -1 and false, which the checks
        // at the end reject.
        if (headerStalled.get_future().wait_for(Bound) != std::future_status::ready)
            return;
        TRcResIdList* ids = AccountMailManager()->GetMails(inbox.Get());
        listedMails = ids ? ids->Count() : -1;
        listed.set_value();
        if (mailStalled.get_future().wait_for(Bound) != std::future_status::ready)
            return;
        // The first mail is committed while the second is on its way.
        for (auto until = std::chrono::steady_clock::now() + Bound;
             std::chrono::steady_clock::now() < until;) {
            // Sending RETR 2 does not by itself tell this thread that the first mail is committed,
            // so it polls every 5 ms until the uid is found or the limit is reached. The
            // assignment inside the condition is intended: it keeps the answer for the later
            // check.
            if ((firstStoredInTheStall = AccountMailManager()->UidExists(FAccountPath.Get(), "u1")))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        AccountMailManager()->SetMailReadedFlag(minePath.Get(), true);
        // Taken before the flagged signal lets the peer continue. The receive is still waiting for
        // its second mail at this point, so its closing notice cannot slip into this list.
        duringTheStall = notices.Take();
        flagged.set_value();
    });
    Receive();
    // The results of the window thread are plain variables without a lock. They may be read only
    // after the join, which makes its writes visible here.
    window.join();
    EXPECT_EQ(peer.Finish(), "");
    // The observer is a local object, so it has to be unregistered before the test ends. What it
    // has already recorded stays and is taken below.
    AccountMailManager()->UnregisterObserver(&notices);
    EXPECT_TRUE(Errors().empty()) << AllNotices();
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"Already here", "One", "Two"}));

    EXPECT_TRUE(listedInTheStall) << "the list waited for the server's header";
    EXPECT_EQ(listedMails, 1);
    EXPECT_TRUE(firstStoredInTheStall);
    EXPECT_TRUE(flaggedInTheStall) << "the store waited for the server's mail";
    ASSERT_EQ(duringTheStall.size(), 1u) << "the user's flag only, the receive's notices held";
    EXPECT_EQ(duringTheStall[0].first, "read");
    // The notice came on the thread that changed the flag, so it was delivered directly and not
    // handed to the receiving thread to be sent later.
    EXPECT_EQ(duringTheStall[0].second, windowThread);
    const auto atTheEnd = notices.Take();
    ASSERT_EQ(atTheEnd.size(), 1u) << "the receive's two mails in one notice";
    EXPECT_EQ(atTheEnd[0].first, "folder " + std::string(AccountFolderIdText(aftReceiving)));
}

TEST(Pop3ReceiveRules, SummaryIsTheBodysTextCutAtAHundredCharacters)
{
    // One input for several rules: the byte order mark and the style block are left out, the
    // double blank and the break between paragraphs become one blank each, and the entities turn
    // into a blank and an ampersand.
    EXPECT_EQ(MailSummaryOfHtml("\xEF\xBB\xBF<html><head><style>p { color: red }</style></head>"
                                "<body><p>Dear  Sir,</p>\r\n<p>our&nbsp;price &amp; terms</p></body></html>"),
              "Dear Sir, our price & terms");
    EXPECT_EQ(MailSummaryOfHtml(""), "");
    const std::string longText = std::string(120, 'a');
    EXPECT_EQ(MailSummaryOfHtml("<p>" + longText + "</p>"), std::string(100, 'a'));
    // Each of these characters takes three bytes in UTF-8, so 120 of them are 360 bytes. The cut
    // must count characters: stopping at 100 bytes would leave 33 characters and a broken one. In
    // UTF-16 each is a single unit, so the size there is the number of characters.
    std::string chinese;
    for (int i = 0; i < 120; ++i)
        chinese += "价";
    EXPECT_EQ(Utf8ToUtf16(MailSummaryOfHtml(chinese)).size(), 100u);
}

} // namespace

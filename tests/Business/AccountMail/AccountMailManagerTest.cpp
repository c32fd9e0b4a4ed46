/*
 * Drives the mail manager of an account against a SQLite database and checks the rows, the files
 * in the Mails folder and the notices that observers get. MailStore builds the folder, address
 * book and mail managers on top of the account fixture and registers one MailRecorder. Its helpers
 * make mails and paths, and spell expected notices in the same short text the recorder writes. A
 * typical test stores mails, empties the recorder with Take, acts, and compares what was recorded
 * since. Some tests add a second thread to look for lost changes, notices held by the wrong batch
 * and observers called under the database lock.
 */
#include "Business/Data/AccountDataFixture.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailComplexStore.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AddressBook.h"
#include "Platform/Guid.h"
#include "ThirdPatch/IdMessage.h"

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Starts at 1 to leave out the account and cuts each id to four characters: a path with the ids
// "acc", "abcdef" and "123456" gives "abcd/1234". A path that holds the account alone gives an
// empty text.
std::string Tail(const TRcResPath* aPath)
{
    std::string text;
    for (int i = 1; i < aPath->Count(); ++i)
        text += (i > 1 ? "/" : "") + aPath->At(i)->Id().substr(0, 4);
    return text;
}

// Writes each observer call down as one line of text, so a whole sequence of notices, order
// included, compares as a vector. The lock is needed because a notice arrives on the thread that
// caused it, and some tests change mails from two threads.
class MailRecorder : public IAccountMailObserver
{
public:
    void OnContentChanged(TRcResPath* aPath) override { Add("content " + Tail(aPath)); }
    void OnReadedFlagChanged(TRcResPath* aPath) override { Add("read " + Tail(aPath)); }
    void OnChanged(TRcResPath* aPath) override { Add("folder " + Tail(aPath)); }
    void OnNotReadedNewReceiveMailListChanged() override { Add("new-list"); }
    void OnReTranslationChanged(TRcResPath* aPath) override { Add("retranslate " + Tail(aPath)); }

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Hands out the list and empties it in one step under the lock, so a notice from another
        // thread lands either in this result or in the next, not in both.
        return std::exchange(FNotices, {});
    }

private:
    void Add(std::string aNotice)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNotices.push_back(std::move(aNotice));
    }
    std::mutex FLock;
    std::vector<std::string> FNotices;
};

class MailStore : public AccountDataFixture
{
protected:
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        // The mail manager is built last and released first. Storing a received mail also puts its
        // sender into the address book, so that manager is in use for as long as mails are saved.
        TAccountFolderManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        TAccountMailManager::BuildInstance();
        AccountMailManager()->RegisterObserver(&FNotices);
    }
    void TearDown() override
    {
        // The manager was given a bare pointer to a member of the fixture, so the recorder is
        // taken off while both still exist.
        AccountMailManager()->UnregisterObserver(&FNotices);
        TAccountMailManager::ReleaseInstance();
        TAccountAddressBookManager::ReleaseInstance();
        TAccountFolderManager::ReleaseInstance();
        AccountDataFixture::TearDown();
    }

    TRcPtr<TRcResPath> Folder(TAccountFolderType aType, const TRcResPath* aAccount = nullptr)
    {
        return Path(aAccount ? aAccount : FAccountPath.Get(), {AccountFolderResId(aType)});
    }

    // The uid is made from the mail's own id, so no two mails of a test share one. The default
    // date is the same for each mail; tests that check the order of a list pass their own dates.
    TRcPtr<TRcMail> NewMail(const std::string& aSubject, const std::string& aFrom = "\"Li\" <li@x.cn>",
                            const std::string& aTo = "me@example.com", double aDate = 45000)
    {
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        mail->SetSubject(aSubject);
        mail->SetFrom(aFrom);
        mail->SetTto(aTo);
        mail->SetDate(aDate);
        mail->SetUid("uid-" + mail->ResId()->Id());
        return mail;
    }

    // Returns the path SaveMail answers with, whose last id is the mail's. The folder type chosen
    // here is what the [Type] column shows afterwards.
    TRcPtr<TRcResPath> Store(TRcMail* aMail, TAccountFolderType aType = aftInBox)
    {
        return TRcPtr<TRcResPath>(AccountMailManager()->SaveMail(Folder(aType).Get(), aMail));
    }

    // Reads the column directly, past the manager. In these tests 2 is the inbox, 3 the drafts, 4
    // the sending folder, 5 the outbox, 6 the trash and 7 the hidden half of a pair; 0 comes back
    // once a mail is deleted for good.
    int64_t TypeOf(const TRcMail* aMail)
    {
        return Db()->GetTableValue("select [Type] from [Mail] where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aMail->ResId()->Id()); });
    }

    // Spells a folder notice as the recorder does. The cut to four characters here and in M must
    // stay the same as in Tail, or no expected notice would match.
    std::string F(TAccountFolderType aType)
    {
        return "folder " + std::string(AccountFolderIdText(aType)).substr(0, 4);
    }
    std::string M(const char* aKind, TAccountFolderType aType, const TRcMail* aMail)
    {
        return std::string(aKind) + " " + std::string(AccountFolderIdText(aType)).substr(0, 4) + "/" +
               aMail->ResId()->Id().substr(0, 4);
    }

    MailRecorder FNotices;
};

// The steps run in order on the same mails, and each starts from the state the earlier ones left,
// so none can be moved or removed alone. The mail "other", for example, goes from the inbox to the
// drafts and back, onto the new mail list, and is deleted in the last step.
TEST_F(MailStore, EveryOperationAndItsNotices)
{
    TRcPtr<TRcMail> mail = NewMail("Offer");
    TRcPtr<TRcMail> other = NewMail("Other");
    TRcPtr<TRcMail> source = NewMail("Source");
    TRcPtr<TRcResPath> inbox = Folder(aftInBox);
    auto inboxPath = [&](const TRcMail* m) { return Path(inbox.Get(), {m->ResId()}); };
    auto trashPath = [&](const TRcMail* m) { return Path(Folder(aftThrashBag).Get(), {m->ResId()}); };
    TRcPtr<TRcResPath> secondAccount = NewAccount("two@example.com");

    // Expected is the complete list of notices, in order, that Do may cause. Check is optional and
    // stays empty where the notices say enough. The lambdas capture by reference, so the paths are
    // built when a step runs.
    struct Step
    {
        const char* What;
        std::function<void()> Do;
        std::vector<std::string> Expected;
        std::function<void()> Check = {};
    };
    // A first save changes what the folder holds and gives a folder notice; saving the same mail
    // again gives a content notice for that mail. Setting a flag to the value it already has gives
    // no notice, as the second "flag it read" step shows.
    const Step steps[] = {
        {"save a new mail",
         [&] { Store(mail.Get()); },
         {F(aftInBox)},
         [&] { EXPECT_EQ(TypeOf(mail.Get()), 2); }},
        {"save it again", [&] { Store(mail.Get()); }, {M("content", aftInBox, mail.Get())}},
        {"flag it read",
         [&] { AccountMailManager()->SetMailReadedFlag(inboxPath(mail.Get()).Get(), true); },
         {M("read", aftInBox, mail.Get())},
         [&] { EXPECT_TRUE(AccountMailManager()->GetMail(inboxPath(mail.Get()).Get())->SeenFlag()); }},
        {"flag it read again",
         [&] { AccountMailManager()->SetMailReadedFlag(inboxPath(mail.Get()).Get(), true); },
         {}},
        {"receipt flag",
         [&] { AccountMailManager()->SetMailReceiptFlag(inboxPath(mail.Get()).Get(), true); },
         {M("read", aftInBox, mail.Get())}},
        {"re-translation",
         [&] { AccountMailManager()->SetMailReTranslation(inboxPath(mail.Get()).Get()); },
         {M("retranslate", aftInBox, mail.Get())},
         [&] { EXPECT_TRUE(AccountMailManager()->GetMail(inboxPath(mail.Get()).Get())->ReTranslation()); }},
        {"state only",
         [&] {
             // The new state is stored, as the check proves, but observers are not told about it;
             // hence the empty list.
             AccountMailManager()->SetMailSendReceiveState(inboxPath(mail.Get()).Get(), msarsPop3Translate);
         },
         {},
         [&] {
             EXPECT_EQ(AccountMailManager()->GetMail(inboxPath(mail.Get()).Get())->SendReceiveState(),
                       msarsPop3Translate);
         }},
        {"batch: two saves and a read flag",
         [&] {
             // Three changes to one mail are held until the batch ends and then merged: two saves
             // and a read flag leave a single content notice, with no separate read notice.
             TMailUpdate batch(AccountMailManager());
             Store(mail.Get());
             AccountMailManager()->SetMailReadedFlag(inboxPath(mail.Get()).Get(), false);
             Store(mail.Get());
         },
         {M("content", aftInBox, mail.Get())}},
        {"an exception inside a batch does not mute later notices",
         [&] {
             try {
                 // The throw unwinds the batch, whose end still sends the folder notice for the
                 // saved mail. If the hold stayed in force, the read notice of the call after the
                 // catch would be missing.
                 TMailUpdate batch(AccountMailManager());
                 Store(other.Get());
                 throw std::runtime_error("boom");
             } catch (const std::runtime_error&) {
             }
             AccountMailManager()->SetMailReadedFlag(inboxPath(other.Get()).Get(), true);
         },
         {F(aftInBox), M("read", aftInBox, other.Get())}},
        {"move to the drafts",
         [&] {
             // Both folders changed, so both get a notice, the source folder first. The type goes
             // from 2 to 3.
             EXPECT_TRUE(AccountMailManager()->MoveMail(inboxPath(other.Get()).Get(), Folder(aftDraft).Get(),
                                                        msarsNoneUser));
         },
         {F(aftInBox), F(aftDraft)},
         [&] { EXPECT_EQ(TypeOf(other.Get()), 3); }},
        {"move into another account",
         [&] {
             // A move into another account is refused with false: no notice goes out and the mail
             // stays in the drafts as type 3.
             EXPECT_FALSE(AccountMailManager()->MoveMail(Path(Folder(aftDraft).Get(), {other->ResId()}).Get(),
                                                         Folder(aftInBox, secondAccount.Get()).Get(),
                                                         msarsNoneUser));
         },
         {},
         [&] { EXPECT_EQ(TypeOf(other.Get()), 3); }},
        {"move several",
         [&] {
             // The last argument collects the paths the mails have after the move. Here that is
             // one entry, the same mail id now under the inbox.
             auto list = MakeRc<TRcResPathList>();
             list->Add(Path(Folder(aftDraft).Get(), {other->ResId()}).Get());
             auto moved = MakeRc<TRcResPathList>();
             EXPECT_TRUE(AccountMailManager()->MoveMails(list.Get(), inbox.Get(), moved.Get()));
             ASSERT_EQ(moved->Count(), 1);
             EXPECT_TRUE(RcObjectEquals(moved->GetItem(0), inboxPath(other.Get()).Get()));
         },
         {F(aftDraft), F(aftInBox)},
         [&] { EXPECT_EQ(TypeOf(other.Get()), 2); }},
        {"new mail list",
         [&] {
             auto list = MakeRc<TRcResPathList>();
             list->Add(inboxPath(other.Get()).Get());
             // Adding the same mail twice leaves one entry and sends one notice, so the second
             // call must notice that nothing changed.
             AccountMailManager()->AddNotReadedFlagNewMail(list.Get());
             AccountMailManager()->AddNotReadedFlagNewMail(list.Get());
         },
         {"new-list"},
         [&] { EXPECT_EQ(AccountMailManager()->NotReadedFlagNewMailCount(), 1); }},
        {"reading it takes it off the list",
         [&] { AccountMailManager()->SetMailReadedFlag(inboxPath(other.Get()).Get(), false); },
         {"new-list", M("read", aftInBox, other.Get())},
         [&] { EXPECT_EQ(AccountMailManager()->NotReadedFlagNewMailCount(), 0); }},
        {"translation pair",
         [&] {
             // The source is stored first and its notice thrown away, so the expected list begins
             // with the saving of the translation. That save also marks the source, through the id
             // set with SetSorceResId, as msarsPop3TransSource.
             Store(source.Get());
             FNotices.Take();
             TRcPtr<TRcMail> translation = NewMail("译文");
             translation->SetSourceType(mrmTranslate);
             translation->SetSorceResId(source->ResId());
             AccountMailManager()->SaveTranslateMail(inbox.Get(), translation.Get());
             EXPECT_EQ(AccountMailManager()->GetMail(inboxPath(source.Get()).Get())->SendReceiveState(),
                       msarsPop3TransSource);
             AccountMailManager()->SourceMailCorresOriginal(inboxPath(translation.Get()).Get(),
                                                            translation.Get(), 3);
             // After pairing, the source is hidden as type 7 while the translation stays in the
             // inbox as type 2. The translation keeps the source's id in MorvekUid.
             EXPECT_EQ(TypeOf(source.Get()), 7);
             EXPECT_EQ(TypeOf(translation.Get()), 2);
             EXPECT_EQ(AccountMailManager()->GetMail(inboxPath(translation.Get()).Get())->MorvekUid(),
                       source->ResId()->Id());
         },
         {F(aftInBox), F(aftInBox)}}, // the save, then the pair's batch
        {"delete from the inbox",
         [&] { AccountMailManager()->DeleteMail(inboxPath(mail.Get()).Get()); },
         {F(aftInBox), F(aftThrashBag)},
         [&] { EXPECT_EQ(TypeOf(mail.Get()), 6); }},
        {"delete from the trash",
         [&] { AccountMailManager()->DeleteMail(trashPath(mail.Get()).Get()); },
         {F(aftThrashBag)},
         [&] {
             // The mail no longer counts as stored, yet its uid must still be known to the account
             // after the deletion. The "delete twice" step then repeats the call and expects no
             // notice.
             EXPECT_EQ(TypeOf(mail.Get()), 0);
             EXPECT_TRUE(AccountMailManager()->UidExists(FAccountPath.Get(), mail->Uid()));
         }},
        {"delete twice", [&] { AccountMailManager()->DeleteMail(trashPath(mail.Get()).Get()); }, {}},
        {"direct delete",
         [&] { AccountMailManager()->DirectDeleteMail(inboxPath(other.Get()).Get()); },
         {F(aftInBox), F(aftThrashBag)},
         [&] { EXPECT_EQ(TypeOf(other.Get()), 0); }},
    };
    // Drops whatever the preparation above may have caused, so the first step is compared with its
    // own notices only.
    FNotices.Take();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        step.Do();
        // Take also empties the recorder for the next step. The notices are compared before Check
        // runs, so nothing Check does can get into the list.
        EXPECT_EQ(FNotices.Take(), step.Expected);
        if (step.Check)
            step.Check();
    }
}

TEST_F(MailStore, SavingChangesWritesOnlyTheColumnsThatChanged)
{
    TRcPtr<TRcMail> mail = NewMail("Offer", "me@example.com", "buyer@example.org");
    mail->SetSendReceiveState(msarsSendToSmtp);
    TRcPtr<TRcResPath> path = Store(mail.Get(), aftSending);
    // Set directly in the database, without the manager knowing, so that a save writing this
    // column from the record would be noticed.
    Db()->ExecSQL("update [Mail] set [References] = 1 where [Id] = ?",
                  [&](TSQLiteQueryEx& q) { q.BindStr(1, mail->ResId()->Id()); });
    // Which columns an update names, whatever their values.
    Db()->ExecScript("create table [Written] ([Name] text);"
                     "create trigger [w1] after update of [Subject] on [Mail] begin insert into [Written] "
                     "values ('Subject'); end;"
                     "create trigger [w2] after update of [Size] on [Mail] begin insert into [Written] "
                     "values ('Size'); end;"
                     "create trigger [w3] after update of [Type] on [Mail] begin insert into [Written] "
                     "values ('Type'); end;");
    // Returns the column names the triggers noted since the last call and empties the table, so
    // each check sees only the update just made. An SQLite "update of" trigger fires when the
    // statement names the column, even if the value stays the same.
    auto written = [&] {
        std::vector<std::string> names;
        for (TSQLiteTable rows = Db()->GetTable("select [Name] from [Written]"); !rows.Eof(); rows.Next())
            names.push_back(rows.FieldAsString(0));
        Db()->ExecSQL("delete from [Written]");
        return names;
    };
    FNotices.Take();

    TRcPtr<TRcMail> record(AccountMailManager()->GetMail(path.Get()));
    // Only the size differs from the stored row. Of the three watched columns Size alone may be
    // written, and subject, state and type must read as before.
    record->SetSize(4100);
    EXPECT_TRUE(AccountMailManager()->SaveMailChanges(path.Get(), record.Get()));
    EXPECT_EQ(written(), std::vector<std::string>{"Size"});
    EXPECT_EQ(FNotices.Take(), std::vector<std::string>{M("content", aftSending, mail.Get())});
    TRcPtr<TRcMail> back(AccountMailManager()->GetMail(path.Get()));
    EXPECT_EQ(back->Size(), 4100);
    EXPECT_EQ(back->Subject(), "Offer");
    EXPECT_EQ(back->SendReceiveState(), msarsSendToSmtp);
    EXPECT_EQ(TypeOf(mail.Get()), 4);
    // Unlike a whole save, the columns it does not write keep their values.
    EXPECT_TRUE(back->References());

    // Nothing changed: nothing written, no notice.
    EXPECT_TRUE(AccountMailManager()->SaveMailChanges(path.Get(), back.Get()));
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(FNotices.Take().empty());

    // A mail without a row, or a record of another mail than the path's: nothing saved.
    TRcPtr<TRcMail> stranger = NewMail("Stranger");
    TRcPtr<TRcResPath> nowhere = Path(Folder(aftSending).Get(), {stranger->ResId()});
    // The first call has a path and a record that agree but no row in the table; the second pairs
    // that path with the record of the stored mail. The count below makes sure that neither call
    // inserted a row to make up for it.
    EXPECT_FALSE(AccountMailManager()->SaveMailChanges(nowhere.Get(), stranger.Get()));
    EXPECT_FALSE(AccountMailManager()->SaveMailChanges(nowhere.Get(), back.Get()));
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(Db()->GetTableValue("select count(0) from [Mail] where [Id] = ?",
                                  [&](TSQLiteQueryEx& q) { q.BindStr(1, stranger->ResId()->Id()); }),
              0);
}

TEST_F(MailStore, WrongPathsAndUnknownAccounts)
{
    // A well-formed path under an account that does not exist. Saving to it or listing it answers
    // null, as does listing a path that names an account but no folder.
    auto nowhere = Path(
        nullptr, {Id(rtAccount, "00000000000000000000000000000000").Get(), AccountFolderResId(aftInBox)});
    TRcPtr<TRcMail> mail = NewMail("x");
    EXPECT_EQ(AccountMailManager()->SaveMail(nowhere.Get(), mail.Get()), nullptr);
    EXPECT_EQ(AccountMailManager()->GetMails(nowhere.Get()), nullptr);
    EXPECT_EQ(AccountMailManager()->GetMails(FAccountPath.Get()), nullptr);
    EXPECT_EQ(AccountMailManager()->GetNotReadedMailCount(Folder(aftAll).Get()), 0);
    // Changing calls are stricter than reading ones: a folder path where a mail is needed, or an
    // account path for a flag, throws. No notice may have gone out on the way.
    EXPECT_THROW(AccountMailManager()->DeleteMail(Folder(aftInBox).Get()), EQuendleError);
    EXPECT_THROW(AccountMailManager()->SetMailReadedFlag(FAccountPath.Get(), true), EQuendleError);
    EXPECT_TRUE(FNotices.Take().empty());
}

TEST_F(MailStore, ListsFilterAndSortLikeTheMailList)
{
    // The dates are 3, 1 and 2 for b, a and c, so newest first reads b, c, a, which differs from
    // both the order of storing and the order by subject. The fourth mail has a matching sender
    // and the latest date but lies in the drafts, so it must not turn up.
    Store(NewMail("b 50% off", "\"Ann\" <ann@x.cn>", "me@example.com", 3).Get());
    Store(NewMail("a invoice", "\"Bob\" <bob@x.cn>", "me@example.com", 1).Get());
    Store(NewMail("c INVOICE_2", "\"Cy\" <cy@y.cn>", "me@example.com", 2).Get());
    Store(NewMail("elsewhere", "\"Ann\" <ann@x.cn>", "me@example.com", 4).Get(), aftDraft);

    // The first letter of the subject is enough to tell the mails apart.
    auto subjects = [&](const TGetMailsOpertion* aOpertion) {
        std::vector<std::string> out;
        for (const TRcMail* mail : *AccountMailManager()->GetMailRecords(Folder(aftInBox).Get(), aOpertion))
            out.push_back(mail->Subject().substr(0, 1));
        return out;
    };
    struct Case
    {
        const char* What;
        std::string Subject, From;
        TGetMailsOpertionSortMode Sort;
        std::vector<std::string> Expected;
    };
    // An empty text means no filter on that field, and two texts are joined by "or": "invoice"
    // finds a and c, "ann@" finds b, so that case lists all three by date. "y.cn" is only in the
    // sender of c.
    const std::vector<Case> cases = {
        {"newest first", "", "", gmosmDefault, {"b", "c", "a"}},
        {"by subject", "", "", gmosmSubject, {"a", "b", "c"}},
        {"subject filter ignores case", "invoice", "", gmosmDefault, {"c", "a"}},
        {"% is a plain character", "50%", "", gmosmDefault, {"b"}},
        {"_ is a plain character", "e_2", "", gmosmDefault, {"c"}},
        {"subject or from", "invoice", "ann@", gmosmDefault, {"b", "c", "a"}},
        {"from only", "", "y.cn", gmosmDefault, {"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto opertion = MakeRc<TGetMailsOpertion>();
        opertion->FSubjectContainText = c.Subject;
        opertion->FFromContainText = c.From;
        opertion->FSortMode = c.Sort;
        EXPECT_EQ(subjects(opertion.Get()), c.Expected);
        // The listing of ids must agree with the listing of records when both get the same filter.
        EXPECT_EQ(AccountMailManager()->GetMails(Folder(aftInBox).Get(), opertion.Get())->Count(),
                  static_cast<int>(c.Expected.size()));
    }
    // None of the mails was flagged read, so the three in the inbox count as unread. The listing
    // for the account covers all folders and includes the draft, which makes four.
    EXPECT_EQ(AccountMailManager()->GetNotReadedMailCount(Folder(aftInBox).Get()), 3);
    EXPECT_EQ(AccountMailManager()->GetAllMails(FAccountPath.Get())->Count(), 4);
}

// The folder listings walk an index in the list's own order: no sort of the whole folder first.
TEST_F(MailStore, FolderListingsNeedNoSort)
{
    auto filtered = MakeRc<TGetMailsOpertion>();
    filtered->FSubjectContainText = "offer";
    struct Case
    {
        const char* What;
        std::function<void()> List;
    };
    const Case cases[] = {
        {"ids", [&] { AccountMailManager()->GetMails(Folder(aftInBox).Get()); }},
        {"rows", [&] { AccountMailManager()->GetMailRecords(Folder(aftInBox).Get()); }},
        {"filtered ids", [&] { AccountMailManager()->GetMails(Folder(aftInBox).Get(), filtered.Get()); }},
        {"mails to send",
         [&] {
             AccountMailManager()->GetSendingFolderMails(FAccountPath.Get(),
                                                         TMailSendReceiveStates{msarsSendToSmtp});
         }},
    };
    // One mail is enough, since the test looks at query plans and not at results.
    Store(NewMail("Offer").Get());
    sqlite3* handle = Db()->Handle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The statements the listing runs, with their parameters.
        std::vector<std::string> statements;
        // SQLite calls back as each statement starts. The expanded text has the bound values
        // filled in, so it can be run again behind "explain query plan"; it belongs to the caller
        // and is returned with sqlite3_free. A lambda used as a C callback cannot capture, so the
        // vector travels as the context pointer.
        sqlite3_trace_v2(
            handle, SQLITE_TRACE_STMT,
            [](unsigned, void* aContext, void* aStmt, void*) {
                if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(aStmt))) {
                    static_cast<std::vector<std::string>*>(aContext)->push_back(sql);
                    sqlite3_free(sql);
                }
                return 0;
            },
            &statements);
        c.List();
        // Tracing must end before the plans are read. Otherwise the explain statements would be
        // pushed into the very vector the loop below walks through.
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        // If nothing had been traced, the loop would check nothing and the test would pass without
        // proof.
        ASSERT_FALSE(statements.empty());
        for (const std::string& sql : statements) {
            TSQLiteTable plan = Db()->GetTable("explain query plan " + sql);
            std::string steps;
            // Column 3 of the result is the readable detail of each plan step. SQLite writes "TEMP
            // B-TREE" there when it has to sort rows itself instead of reading them in index
            // order.
            for (; !plan.Eof(); plan.Next())
                steps += plan.FieldAsString(3) + "; ";
            EXPECT_NE(steps.find("USING INDEX Mail_Index_Type_Date"), std::string::npos)
                << sql << ": " << steps;
            EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << ": " << steps;
        }
    }
}

TEST_F(MailStore, StateListsConversationsAndContacts)
{
    TRcPtr<TRcMail> a = NewMail("1", "\"Li\" <LI@x.cn>", "me@example.com", 1);
    a->SetSendReceiveState(msarsPop3NotTranslate);
    TRcPtr<TRcMail> b = NewMail("2", "me@example.com", "li@x.cn", 2);
    TRcPtr<TRcMail> c = NewMail("3", "li@x.cn", "me@example.com, other@x.cn", 3); // two recipients
    TRcPtr<TRcMail> d = NewMail("4", "zz@x.cn", "me@example.com", 4);
    Store(a.Get());
    Store(b.Get(), aftOutBox);
    Store(c.Get());
    Store(d.Get());
    TRcResIdList* related =
        AccountMailManager()->GetRelateMailsOfMail(Path(Folder(aftInBox).Get(), {a->ResId()}).Get());
    ASSERT_EQ(related->Count(), 2);
    EXPECT_EQ(related->GetItem(0)->Id(), a->ResId()->Id());
    EXPECT_EQ(related->GetItem(1)->Id(), b->ResId()->Id());
    EXPECT_EQ(
        AccountMailManager()->GetRelateMailsOfMail(Path(Folder(aftInBox).Get(), {c->ResId()}).Get())->Count(),
        1);

    // The received mail taught the address book its sender.
    EXPECT_EQ(AccountAddressBookManager()->GetAllAddressBookCount(FAccountPath.Get()), 1);
    auto contacts = MakeRc<TRcMailContactList>();
    AccountMailManager()->GetMailContactList(FAccountPath.Get(), contacts.Get());
    // Contacts are not merged across mails: a, b and d give a sender and a recipient each, c a
    // sender and two recipients, so 2 + 2 + 3 + 2 = 9.
    EXPECT_EQ(contacts->Count(), 9);
    EXPECT_EQ(contacts->GetItem(0)->Name(), "Li");

    TRcPtr<TRcMail> r1 = NewMail("r1", "a@x.cn", "me@example.com", 1);
    r1->SetSendReceiveState(msarsPop3Translate);
    TRcPtr<TRcMail> r2 = NewMail("r2", "a@x.cn", "me@example.com", 2);
    r2->SetSendReceiveState(msarsPop3NotTranslate);
    TRcPtr<TRcMail> r3 = NewMail("r3", "a@x.cn", "me@example.com", 3);
    r3->SetSendReceiveState(msarsPop3NotTranslate);
    for (TRcMail* m : {r1.Get(), r2.Get(), r3.Get()})
        Store(m, aftReceiving);
    // Asks for several states at once, one of which none of these mails has. The three mails come
    // back newest first, with the dates 3, 2 and 1.
    TRcResPathList* paths = AccountMailManager()->GetReceivingFolderMails(
        FAccountPath.Get(), TMailSendReceiveStates{msarsPop3NotTranslate, msarsPop3Translate, msarsNoneUser});
    ASSERT_EQ(paths->Count(), 3);
    EXPECT_EQ(paths->GetItem(0)->Last()->Id(), r3->ResId()->Id());
    EXPECT_EQ(paths->GetItem(1)->Last()->Id(), r2->ResId()->Id());
    EXPECT_EQ(paths->GetItem(2)->Last()->Id(), r1->ResId()->Id());
    EXPECT_EQ(AccountMailManager()->GetSendingFolderMails(FAccountPath.Get(), MailStatesSendBySmtp)->Count(),
              0);
}

TEST_F(MailStore, AnAddressBookFailureNeverCostsTheMailItsRow)
{
    // The trigger makes each insert of an address card fail. In SQLite, raise(abort) undoes the
    // failing statement but leaves the transaction open, so the mail's own row can still be kept.
    Db()->ExecSQL(
        "create trigger [NoCards] before insert on [AddresBook] begin select raise(abort, 'full'); end");
    TRcPtr<TRcMail> mail = NewMail("kept", "new@x.cn");
    mail->SetSendReceiveState(msarsPop3NotTranslate);
    // Saving must still answer with a path and leave the row in the inbox; the missing card is the
    // only trace of the failure.
    EXPECT_TRUE(Store(mail.Get()));
    EXPECT_EQ(TypeOf(mail.Get()), 2);
    EXPECT_EQ(AccountAddressBookManager()->GetAllAddressBookCount(FAccountPath.Get()), 0);
}

TEST_F(MailStore, ImportedMailKeepsItsFilesUntilItsRowsAreGone)
{
    // The source is a static that captures this fixture, so it has to be set back to null before
    // the fixture is gone. It is set before the manager is built.
    TTempFileManager::DataPathSource = [this] { return FDir / "data"; };
    TTempFileManager::BuildInstance();
    // INI: [Secretary] SecretaryFlag=2 SecretaryMemo=memo Language=4
    const std::string eml =
        "MIME-Version: 1.0\r\nSubject: Offer\r\nFrom: Ann <ann@example.org>\r\nTo: me@example.com\r\n"
        "Message-ID: <m1@example.org>\r\nContent-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
        "--M\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n.\r\n..two dots\r\n"
        "--M\r\nContent-Type: application/octet-stream; name=\"QdSfnSecretaryIniFile.ini\"\r\n"
        "Content-Disposition: attachment; filename=\"QdSfnSecretaryIniFile.ini\"\r\n\r\n"
        "[Secretary]\r\nSecretaryFlag=2\r\nSecretaryMemo=memo\r\nLanguage=4\r\n--M--\r\n";
    const fs::path file = FDir / "offer.eml";
    // Binary mode keeps the line ends exactly as written; the text is compared byte for byte
    // further down.
    std::ofstream(file, std::ios::binary) << eml;
    {
        TRcPtr<TRcResPath> path(AccountMailManager()->ImportMailFromFile(Folder(aftInBox).Get(), file));
        ASSERT_TRUE(path);
        // A file that cannot be found gives null instead of an exception.
        EXPECT_EQ(AccountMailManager()->ImportMailFromFile(Folder(aftInBox).Get(), FDir / "missing.eml"),
                  nullptr);
        TRcMail* mail = AccountMailManager()->GetMail(path.Get());
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->Subject(), "Offer");
        EXPECT_EQ(mail->MessageId(), "<m1@example.org>");
        EXPECT_TRUE(mail->HasAttachmentFlag());
        EXPECT_EQ(mail->SecretaryFlag(), 2);
        EXPECT_EQ(mail->SecretaryMemo(), "memo");
        EXPECT_EQ(mail->TargetLanguage(), 9997); // an imported mail asks for no translation
        EXPECT_EQ(mail->SourceLanguage(), 9997);
        TRcMailComplex* complex = AccountMailManager()->LoadMailComplex(path.Get());
        ASSERT_TRUE(complex);
        // The attached ini file supplies the secretary flag and memo on the mail itself. Its
        // Language=4 shows up only in the secretary data, while both languages of the mail stay at
        // 9997.
        EXPECT_EQ(TAccountMailManager::GetSecretaryData(complex, mail).FLanguage, 4);
        // An .eml file is plain mail text: "." and ".." lines are the mail's own.
        EXPECT_EQ(complex->HtmlBody()->ReadHtmlContent(), "<p>hi</p>\r\n.\r\n..two dots\r\n");

        const fs::path mails = TAccountMailManager::MailsPath(FAccountPath.Get());
        auto stored = [&] {
            int n = 0;
            for (const auto& entry : fs::directory_iterator(mails))
                n += entry.is_regular_file() ? 1 : 0;
            return n;
        };
        const int files = stored();
        EXPECT_GT(files, 0);
        AccountMailManager()->DeleteMail(path.Get()); // to the trash: files kept
        EXPECT_EQ(stored(), files);
        // The mail now lies in the trash, so the path must name that folder. This second deletion
        // is the one that takes the files and their rows with it.
        auto trashed = Path(Folder(aftThrashBag).Get(), {path->Last()});
        AccountMailManager()->DeleteMail(trashed.Get());
        EXPECT_EQ(stored(), 0);
        EXPECT_EQ(Db()->GetTableValue("select count(0) from [MailComplexFile]"), 0);
        EXPECT_FALSE(AccountMailManager()->LoadMailComplex(trashed.Get()));
        // Deleting a mail that is already gone must pass without an exception.
        AccountMailManager()->DeleteMail(trashed.Get());
    }
    // Renewing the pool releases the objects handed out during the test while the temp file
    // manager still exists. The block above ends first, so its own references are gone by then.
    FPool.reset();
    FPool.emplace();
    TTempFileManager::ReleaseInstance();
    TTempFileManager::DataPathSource = nullptr;
}

// What a cut-off receive left in the Mails folder (files whose rows never came) is swept when the
// account is opened for receiving; never the files of a receive that runs, nor the files of rows
// (live or marked deleted), nor anything else in the folder.
TEST_F(MailStore, OpeningForReceivingSweepsOrphanFilesButNeverThoseOfARunningReceive)
{
    TTempFileManager::DataPathSource = [this] { return FDir / "data"; };
    TTempFileManager::BuildInstance();
    {
        const fs::path mails = TAccountMailManager::MailsPath(FAccountPath.Get());
        fs::create_directories(mails);
        auto file = [&](const std::string& aName) {
            std::ofstream(mails / aName, std::ios::binary) << "data";
            return mails / aName;
        };
        // One id gets a live row and one a row marked deleted; the files of both must survive the
        // sweep.
        const std::string live = NewGuidText(), deleted = NewGuidText();
        for (const auto& [id, flag] : {std::pair{live, 0}, {deleted, 1}})
            Db()->ExecSQL("insert into [MailComplexFile]([Id], [ComplexId], [Deleted]) values(?, 'M', ?)",
                          [&](TSQLiteQueryEx& q) {
                              q.BindStr(1, id);
                              q.BindInteger(2, flag);
                          });
        // Rows enough that they are read in more than one slice; the file of the last one stays.
        std::string last;
        // One transaction around the 5000 inserts spares a commit for each row. The bind step
        // assigns each new id to last, which therefore ends as the id of the 5000th row.
        InTransaction(Db(), [&] {
            for (int i = 0; i < 5000; ++i)
                Db()->ExecSQL("insert into [MailComplexFile]([Id], [ComplexId], [Deleted]) values(?, 'M', 0)",
                              [&](TSQLiteQueryEx& q) { q.BindStr(1, last = NewGuidText()); });
        });
        // Three files belong to rows, in both the plain and the "z" form of the extension. The
        // text file and the .tmp file have no row but must stay, because their names are not those
        // of stored mail parts.
        const std::vector<fs::path> kept{file(live + ".mcf"), file(deleted + ".mcfz"), file(last + ".mcf"),
                                         file("notes.txt"), file(NewGuidText() + ".tmp")};
        // Two files have ids without a row. The third carries the id of a live row but a further
        // suffix after .mcfz, so the row does not protect it.
        const std::vector<fs::path> orphans{file(NewGuidText() + ".mcf"), file(NewGuidText() + ".mcfz"),
                                            file(live + ".mcfz.Xa9f2B")};
        const fs::path eml = FDir / "on-its-way.eml";
        std::ofstream(eml, std::ios::binary) << "Subject: On its way\r\nFrom: a@x.cn\r\n\r\nbody\r\n";
        TRcPtr<TRcMail> mail = NewMail("on its way");
        TRcPtr<TRcResPath> mailPath = Path(Folder(aftReceiving).Get(), {mail->ResId()});
        fs::path later;
        {
            // The returned object stands for a running receive until it leaves its scope. No other
            // receive is open yet, so this opening sweeps the orphans.
            TReceivingAccount receiving = AccountMailManager()->OpenForReceiving(FAccountPath.Get());
            for (const fs::path& path : orphans)
                EXPECT_FALSE(fs::exists(path)) << path;
            for (const fs::path& path : kept)
                EXPECT_TRUE(fs::exists(path)) << path;

            // This receive's mail: its files are in, its rows not yet; another receive opens.
            TRcPtr<TRcMailComplex> complex = MakeRc<TRcMailComplex>();
            complex->Raw()->SetFileName(eml.string());
            complex->Raw()->SetValid(true);
            complex->BuildOther();
            // Files are written first and their rows saved later, from the list in files. Until
            // then only the running receive keeps the sweep from taking them for orphans.
            TSqliteDbMail::TStoredFiles files =
                TAccountMailManager::StoreMailComplexFiles(mailPath.Get(), complex.Get(), false);
            ASSERT_FALSE(files.Written.empty());
            // An orphan made on purpose while the receive runs. It must outlive the second opening
            // and disappear at the first one made after both receives have ended.
            later = file(NewGuidText() + ".mcf");
            {
                TReceivingAccount another = AccountMailManager()->OpenForReceiving(FAccountPath.Get());
                for (const std::string& written : files.Written)
                    EXPECT_TRUE(fs::exists(written)) << written;
                EXPECT_TRUE(fs::exists(later)) << "nothing is swept while a receive runs";
            }
            // The rows are saved while the receive is still open, so there is no moment at which
            // the files have neither a row nor a running receive to keep them.
            AccountMailManager()->SaveMailComplexRows(mailPath.Get(), files);
        }
        {
            TReceivingAccount again = AccountMailManager()->OpenForReceiving(FAccountPath.Get());
        }
        EXPECT_FALSE(fs::exists(later));
        EXPECT_TRUE(fs::exists(kept[0]));
        // The mail loads with its body, so the last sweep left its files alone.
        TRcMailComplex* stored = AccountMailManager()->LoadMailComplex(mailPath.Get());
        ASSERT_TRUE(stored);
        EXPECT_NE(stored->HtmlBody()->ReadHtmlContent().find("body"), std::string::npos);
    }
    FPool.reset();
    FPool.emplace();
    TTempFileManager::ReleaseInstance();
    TTempFileManager::DataPathSource = nullptr;
}

TEST_F(MailStore, HeaderCache)
{
    AccountMailManager()->CreateMailHeaderTabel(FAccountPath.Get());
    // The sender and subject begin with zeros, so a value turned into a number on its way through
    // the table would show: "007" must not come back as 7.
    AccountMailManager()->ReplaceMailHeader(FAccountPath.Get(), "U1", 45000.5, "0012@x.cn", "007");
    TIdMessage msg;
    msg.Subject = "old";
    // A hit fills the message from the cache: the old subject is replaced and the uid set. An
    // unknown uid answers false.
    EXPECT_TRUE(AccountMailManager()->CheckMailHeaderByUid(FAccountPath.Get(), &msg, "U1"));
    EXPECT_EQ(msg.UID, "U1");
    EXPECT_EQ(msg.Subject, "007");
    EXPECT_EQ(msg.From().Address(), "0012@x.cn");
    EXPECT_FALSE(AccountMailManager()->CheckMailHeaderByUid(FAccountPath.Get(), &msg, "U2"));
}

TEST_F(MailStore, DeletingFromTheTrashRemovesRowsBeforeFiles)
{
    TRcPtr<TRcMail> mail = NewMail("with files");
    TRcPtr<TRcMail> keep = NewMail("kept");
    Store(mail.Get(), aftThrashBag);
    Store(keep.Get(), aftThrashBag);
    const fs::path mails = TAccountMailManager::MailsPath(FAccountPath.Get());
    fs::create_directories(mails);
    // Two files belong to the mail that is deleted and one to its neighbour in the same folder.
    // The ComplexId of each row links a file to its mail, and each file is named after its row's
    // id.
    for (const auto& [file, complex] : {std::pair{"F1000000000000000000000000000000", mail.Get()},
                                        {"F2000000000000000000000000000000", mail.Get()},
                                        {"K1000000000000000000000000000000", keep.Get()}}) {
        std::ofstream(mails / (std::string(file) + ".mcf")) << "data";
        Db()->ExecSQL("insert into [MailComplexFile]([Id], [ComplexId], [Deleted]) values(?, ?, 0)",
                      [&](TSQLiteQueryEx& q) {
                          q.BindStr(1, file);
                          q.BindStr(2, complex->ResId()->Id());
                      });
    }
    auto path = Path(Folder(aftThrashBag).Get(), {mail->ResId()});
    AccountMailManager()->DeleteMail(path.Get());
    // Three rows less the two of the deleted mail leave one, and its file must still exist after
    // the second delete.
    EXPECT_EQ(Db()->GetTableValue("select count(0) from [MailComplexFile]"), 1);
    EXPECT_FALSE(fs::exists(mails / "F1000000000000000000000000000000.mcf"));
    EXPECT_FALSE(fs::exists(mails / "F2000000000000000000000000000000.mcf"));
    EXPECT_TRUE(fs::exists(mails / "K1000000000000000000000000000000.mcf"));
    AccountMailManager()->DeleteMail(path.Get()); // twice: nothing more
    EXPECT_TRUE(fs::exists(mails / "K1000000000000000000000000000000.mcf"));
    EXPECT_EQ(TypeOf(keep.Get()), 6);
}

TEST_F(MailStore, SecretaryAnswersActOnlyOnThisAccountsOwnSentMail)
{
    TRcPtr<TRcMail> mine = NewMail("my request", "me@example.com", "sec@x.cn");
    Store(mine.Get(), aftSending);
    TRcPtr<TRcMail> received = NewMail("someone's mail");
    Store(received.Get());
    TRcPtr<TRcResPath> other = NewAccount("two@example.com");
    TRcPtr<TRcMail> foreign = NewMail("other account");
    AccountMailManager()->SaveMail(Folder(aftOutBox, other.Get()).Get(), foreign.Get());

    // Stores a reply and lets it act on the mail named in its ini text. The id stands between
    // blanks, so it must be trimmed before it is looked up.
    auto answer = [&](const std::string& aNamed) {
        TRcPtr<TRcMail> reply = NewMail("secretary reply");
        Store(reply.Get());
        AccountMailManager()->SaveSecretaryMailCorresOriginal(
            Path(Folder(aftInBox).Get(), {reply->ResId()}).Get(), reply.Get(),
            "[Secretary]\nSecretaryFlag=3\nLanguage=5\nmailResId= " + aNamed + " \n");
        EXPECT_EQ(TypeOf(reply.Get()), 7); // hidden as a pair in every case
        return reply;
    };
    // Target is null when the fixture's account holds no mail to look at; the other account's mail
    // is checked after the loop. TypeAfter counts only where there is a target.
    struct Case
    {
        const char* What;
        std::string Named;
        const TRcMail* Target;
        int64_t TypeAfter;
    };
    const Case refused[] = {
        {"a received mail", received->ResId()->Id(), received.Get(), 2},
        {"another account's mail", foreign->ResId()->Id(), nullptr, 0},
        {"not an id", "1' or '1'='1", nullptr, 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.What);
        answer(c.Named);
        if (c.Target) {
            EXPECT_EQ(TypeOf(c.Target), c.TypeAfter);
            // An empty MorvekUid shows that the reply was not linked to the received mail, whose
            // type also stays 2.
            EXPECT_TRUE(AccountMailManager()
                            ->GetMail(Path(Folder(aftInBox).Get(), {c.Target->ResId()}).Get())
                            ->MorvekUid()
                            .empty());
        }
    }
    // This mail is a sent one, but of the other account, so naming its id must leave it without a
    // link.
    EXPECT_TRUE(AccountMailManager()
                    ->GetMail(Path(Folder(aftOutBox, other.Get()).Get(), {foreign->ResId()}).Get())
                    ->MorvekUid()
                    .empty());

    // The accepted case: the mail goes from the sending folder (4) to the outbox (5), gets the
    // reply's id as its MorvekUid and takes Language=5 as its target language.
    TRcPtr<TRcMail> reply = answer(mine->ResId()->Id());
    EXPECT_EQ(TypeOf(mine.Get()), 5);
    TRcMail* linked = AccountMailManager()->GetMail(Path(Folder(aftOutBox).Get(), {mine->ResId()}).Get());
    EXPECT_EQ(linked->MorvekUid(), reply->ResId()->Id());
    EXPECT_EQ(linked->TargetLanguage(), 5);

    // The cast gives the temporary string an address that can be passed. It lives until the end of
    // this full expression, so the text is there for the whole call.
    const TSecretaryData data = TAccountMailManager::GetSecretaryData(
        reply.Get(),
        &static_cast<const std::string&>(std::string("[Secretary]\nSecretaryFlag=2\nSecretaryMemo=备注\n")));
    EXPECT_EQ(data.FSecretaryFlag, 2);
    // Keys missing from the text read as -1, which keeps "not given" apart from a real 0.
    EXPECT_EQ(data.FSendType, -1);
    EXPECT_EQ(data.FLanguage, -1);
    EXPECT_EQ(data.FMemo, "备注");
}

TEST_F(MailStore, StoringOnOneThreadAndFlaggingOnAnotherLosesNothing)
{
    constexpr int Count = 300;
    std::vector<TRcPtr<TRcMail>> mails;
    for (int i = 0; i < Count; ++i)
        mails.push_back(NewMail("m" + std::to_string(i), "\"S\" <s" + std::to_string(i % 7) + "@x.cn>",
                                "me@example.com", i));
    std::atomic<int> stored{0};
    std::atomic<bool> failed{false};
    // Stores 300 mails in 30 batches of 10. The counter is raised after each Store has returned,
    // so the other thread does not go for a mail before its save is done.
    std::thread scheduler([&] {
        TRetainCountObjectAutoReleasePool pool;
        try {
            for (int i = 0; i < Count; i += 10) {
                TMailUpdate batch(AccountMailManager());
                for (int j = i; j < i + 10; ++j) {
                    mails[j]->SetSendReceiveState(msarsPop3NotTranslate);
                    Store(mails[j].Get());
                    stored = j + 1;
                }
            }
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole process, so it is
            // turned into a test failure here. The failed flag tells the other thread to stop
            // waiting.
            ADD_FAILURE() << e.what();
            failed = true;
        }
    });
    std::thread ui([&] {
        TRetainCountObjectAutoReleasePool pool;
        try {
            for (int i = 0; i < Count;) {
                // Waits until mail i has been stored. Without the look at failed, this loop would
                // spin forever once the storing thread had stopped early.
                if (i >= stored) {
                    if (failed)
                        return;
                    std::this_thread::yield();
                    continue;
                }
                AccountMailManager()->SetMailReadedFlag(
                    Path(Folder(aftInBox).Get(), {mails[i]->ResId()}).Get(), true);
                ++i;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    scheduler.join();
    ui.join();
    EXPECT_EQ(Db()->GetTableValue("select count(0) from [Mail] where [Type] = 2"), Count);
    EXPECT_EQ(Db()->GetTableValue("select count(0) from [Mail] where [SeenFlag] = 1"), Count);
    // The senders are s0 to s6, from i % 7, so 300 mails must leave exactly seven cards.
    EXPECT_EQ(AccountAddressBookManager()->GetAllAddressBookCount(FAccountPath.Get()), 7);
    const std::vector<std::string> notices = FNotices.Take();
    // Each of the 300 flag changes must send its own read notice, although batches are open on the
    // storing thread at the same time. The rfind at position 0 tests for the prefix.
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](const std::string& n) { return n.rfind("read ", 0) == 0; }),
              Count);
}

// A batch holds the notices of its own thread only: what another thread changes meanwhile (the
// user's flags while a receive runs) goes out at once, on that thread, and is not sent again when
// the batch ends with its own notices.
TEST_F(MailStore, ABatchHoldsOnlyTheNoticesOfItsOwnThread)
{
    TRcPtr<TRcMail> mine = NewMail("mine");
    TRcPtr<TRcResPath> minePath = Store(mine.Get());
    FNotices.Take();
    TRcPtr<TRcMail> received = NewMail("received");
    // opened says that the other thread's batch holds a notice, and done lets that batch end. The
    // waits are limited to ten seconds, so a failure on either side cannot hang the test.
    std::promise<void> opened, done;
    std::thread receive([&] {
        TRetainCountObjectAutoReleasePool pool;
        TMailUpdate batch(AccountMailManager());
        // The inner batch ends first and must not cause a second notice; the comparison at the end
        // allows just one.
        TMailUpdate nested(AccountMailManager());
        Store(received.Get());
        opened.set_value();
        done.get_future().wait_for(std::chrono::seconds(10));
    });
    opened.get_future().wait_for(std::chrono::seconds(10));
    EXPECT_EQ(AccountMailManager()->Observable()->UpdateCount(), 0) << "the batch is the other thread's";
    AccountMailManager()->SetMailReTranslation(minePath.Get());
    AccountMailManager()->SetMailReadedFlag(minePath.Get(), true);
    // Both notices are there while the other thread's batch is still open, in the order of the
    // calls and not merged.
    EXPECT_EQ(FNotices.Take(), (std::vector<std::string>{M("retranslate", aftInBox, mine.Get()),
                                                         M("read", aftInBox, mine.Get())}));
    done.set_value();
    receive.join();
    // Only the folder notice for the mail stored inside the batch is left; the two sent earlier
    // must not come again.
    EXPECT_EQ(FNotices.Take(), (std::vector<std::string>{F(aftInBox)}));
}

TEST_F(MailStore, ObserversAreNotCalledWithTheDatabaseLockHeld)
{
    // An observer that waits for another thread to use the same connection would deadlock if it
    // were called inside the transaction.
    class Probe : public IAccountMailObserver
    {
    public:
        explicit Probe(TSQLiteDatabase* aDb) : FDb(aDb) {}
        void OnContentChanged(TRcResPath*) override { Use(); }
        void OnReadedFlagChanged(TRcResPath*) override { Use(); }
        void OnChanged(TRcResPath*) override { Use(); }
        void OnNotReadedNewReceiveMailListChanged() override {}
        void OnReTranslationChanged(TRcResPath*) override {}
        int Calls = 0;

    private:
        void Use()
        {
            ++Calls;
            TSQLiteDatabase* db = FDb;
            // The query has to run on another thread, with the observer waiting in join. If the
            // notifying thread held the database lock, neither could go on.
            std::thread other([db] { db->GetTableValue("select count(0) from [Mail]"); });
            other.join();
        }
        TSQLiteDatabase* FDb;
    } probe(Db());
    AccountMailManager()->RegisterObserver(&probe);
    TRcPtr<TRcMail> mail = NewMail("x");
    Store(mail.Get());
    AccountMailManager()->SetMailReadedFlag(Path(Folder(aftInBox).Get(), {mail->ResId()}).Get(), true);
    // The probe is a local object, so it is unregistered before it goes out of scope.
    AccountMailManager()->UnregisterObserver(&probe);
    // One call comes from the save and one from the read flag. The count also proves that the
    // probe was reached at all.
    EXPECT_EQ(probe.Calls, 2);
}

} // namespace

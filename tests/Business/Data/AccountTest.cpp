/*
 * Exercises account storage against real SQLite files in a temporary folder: settings go from an
 * account object through the account manager into that account's own database and come back after
 * a simulated restart. The fixture redirects the data and configuration paths, builds the manager
 * singleton and registers an observer, then undoes this after the test. Tests look at one
 * operation from three sides: the objects handed out, the rows in the files and the notices
 * recorded. The manager caches accounts and keeps connections open, so a test that rewrites stored
 * rows from outside restarts first; otherwise it might see old values.
 */
#include "Business/Data/AccountManager.h"
#include "Core/SchemaUpgrade.h"
#include "Core/SqliteDb.h"
#include "Platform/DataProtection.h"
#include "Platform/DateTime.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One observer call flattened to plain values, so a whole sequence of notices can be compared with
// ==. A list notice concerns no single account, so its Id stays empty.
struct TNotice
{
    std::string Kind; // "content" or "list"
    std::string Id;
    bool operator==(const TNotice&) const = default;
};

class TRecordingObserver : public IAccountObserver
{
public:
    // A null id is recorded as an empty string instead of being dereferenced, so such a call would
    // still show up in a comparison.
    void OnContentChanged(TRcResId* aResId) override { Notices.push_back({"content", aResId ? aResId->Id() : ""}); }
    void OnChanged() override { Notices.push_back({"list", ""}); }
    // Holds the notices in order of arrival. Restart does not clear it, so a test that cares only
    // about later notices clears it first.
    std::vector<TNotice> Notices;
};

// The state used here is process-wide: the manager instance, the data path provider, the
// connection registry and an environment variable. Whatever a test leaves behind would be seen by
// the next one in the same process.
class AccountStore : public ::testing::Test
{
protected:
    // The paths are redirected before the manager is built, so nothing it does from its first
    // moment on can touch the real user folders.
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Unset and empty are different states. Unset is kept as nullopt, so TearDown removes the
        // variable again instead of leaving it set to an empty string.
        FOldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        const fs::path data = FDir / "data";
        fs::create_directories(data);
        // The lambda captures its own copy of the path, because it is called long after this local
        // variable is gone.
        TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
        TAccountManager::BuildInstance();
        AccountManager()->RegisterObserver(&FObserver);
    }

    // Goes backwards through SetUp: the observer leaves before its manager is released, and the
    // connections are closed after that. FDir is a member and is destroyed later still, so the
    // files are closed by the time the folder goes.
    void TearDown() override
    {
        AccountManager()->UnregisterObserver(&FObserver);
        TAccountManager::ReleaseInstance();
        TSQLiteDbRegistry::CloseAll();
        TRcAccountForSqlite::SetDataPathProvider(nullptr);
        // The reporter is static too. The test that installs one captures a local vector by
        // reference, so leaving it set would let a later test write into a dead stack frame.
        TRcAccount::SetReceiveMailTypeReporter(nullptr);
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // As a new start: nothing cached, no connection open, every account read back from its file.
    void Restart()
    {
        AccountManager()->UnregisterObserver(&FObserver);
        TAccountManager::ReleaseInstance();
        TSQLiteDbRegistry::CloseAll();
        TAccountManager::BuildInstance();
        // Registration belongs to the manager instance, so the new one knows no observers until
        // this call. Without it the notices after a restart would be lost.
        AccountManager()->RegisterObserver(&FObserver);
    }

    fs::path Data() const { return FDir / "data"; }
    fs::path AccountFolder(const std::string& aId) const { return Data() / "Accounts" / aId; }
    // For the id ABC this is data/Accounts/ABC/Account.db. The shared list, Accounts.db, sits
    // beside the id folders in data/Accounts.
    fs::path AccountDb(const std::string& aId) const { return AccountFolder(aId) / "Account.db"; }

    // Stores an account with nothing but an email, which also leaves one list notice in FObserver.
    // The returned pointer holds a reference; tests that need only the id let it go at once, so no
    // old object survives their Restart.
    TRcPtr<TRcAccountForSqlite> Saved(const std::string& aEmail)
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail(aEmail);
        AccountManager()->SaveAccount(account.Get());
        return account;
    }

    // Written as Id(x).Get() inside a call, the temporary lives until the end of the full
    // expression, which is long enough for the function that receives the raw pointer.
    static TRcPtr<TRcResId> Id(const std::string& aId) { return TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccount, aId)); }

    // A separate connection that goes around the manager, so it sees only what has been committed
    // to the file. The second argument is false for files that already exist; the half-made
    // database test passes true to create one.
    static TRcPtr<TSQLiteDatabase> Open(const fs::path& aFile) { return MakeRc<TSQLiteDatabase>(aFile, false); }

    // Joins the SQLite storage type to the value, so the number 995 gives integer:995 while the
    // text 995 would give text:995. A missing row gives none, which cannot be mistaken for an
    // empty value, since that still has its type in front.
    std::string Info(const std::string& aId, const std::string& aField)
    {
        TSQLiteTable q = Open(AccountDb(aId))->GetTable(
            "select typeof([Value]) || ':' || [Value] from [Info] where [Field] = ?",
            [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, aField); });
        return q.Count() > 0 ? q.FieldAsString(0) : "none";
    }

    void SetInfo(const std::string& aId, const std::string& aField, const std::string& aValue)
    {
        // Field is the key of the table, so replace overwrites an existing row instead of adding a
        // second one for the same setting.
        Open(AccountDb(aId))->ExecSQL("replace into [Info]([Field], [Value]) values(?, ?)", [&](TSQLiteQueryEx& aQuery) {
            aQuery.BindStr(1, aField);
            aQuery.BindStr(2, aValue);
        });
    }

    // Rows come back in the order the query gives them, so a caller that compares the whole result
    // needs an order by in its SQL.
    static std::vector<std::string> Column0(TSQLiteDatabase* aDb, const std::string& aSql)
    {
        TSQLiteTable q = aDb->GetTable(aSql);
        std::vector<std::string> out;
        for (; !q.Eof(); q.Next())
            out.push_back(q.FieldAsString(0));
        return out;
    }

    testsupport::TempDir FDir;
    std::optional<std::string> FOldConfig;
    TRecordingObserver FObserver;
};

// Values are chosen away from the defaults where it matters, such as SMTP port 465 against 25 and
// interval 30 against 10. A setting that was never stored would come back as its default and fail.
// The POP3 and SMTP values also differ from each other, so a swap between them would show.
TEST_F(AccountStore, EverySettingRoundTrips)
{
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
    const std::string id = account->ResId()->Id();
    EXPECT_TRUE(account->ResId()->IsType(rtAccount));
    EXPECT_EQ(id.size(), 32u);
    // The id exists from the start, but the database comes with the first save.
    EXPECT_EQ(account->GetDb(), nullptr) << "nothing stored before the first save";

    account->SetName("Work");
    account->SetEmail("me@example.com");
    account->SetPop3Host("pop.example.com");
    account->SetPop3Port(995);
    account->SetPop3User("me");
    account->SetPop3Password("pop 密码");
    account->SetPop3UseSsl(true);
    account->SetSmtpHost("smtp.example.com");
    account->SetSmtpPort(465);
    account->SetSmtpUser("me-smtp");
    // The leading zeros show that the password stays text all the way; a detour through a number
    // would give 12.
    account->SetSmtpPassword("0012");
    account->SetSmtpUsePop3(false);
    account->SetSmtpUseSsl(true);
    account->SetAutoReveiveSendInterval(30);
    account->SetAutoReveiveSend(false);
    account->SetAutoReveiveEarliestDate(45000);
    account->SetUseSign(true);
    account->SetNickname("nick");
    account->SetIcon("icon1");
    account->SetSignName("SIGN1");
    account->SetSignature("-- \nme");
    account->SetReceiveMailType(rmmForeign);
    AccountManager()->SaveAccount(account.Get());

    // Without the restart the manager could answer from its cache, and the comparisons below would
    // say nothing about the file.
    Restart();
    TRcPtr<TRcAccountForSqlite> back = AccountManager()->GetAccount(Id(id).Get());
    ASSERT_TRUE(back->GetDb());
    EXPECT_EQ(back->Name(), "Work");
    EXPECT_EQ(back->Email(), "me@example.com");
    EXPECT_EQ(back->Pop3Host(), "pop.example.com");
    EXPECT_EQ(back->Pop3Port(), 995);
    EXPECT_EQ(back->Pop3User(), "me");
    EXPECT_EQ(back->Pop3Password(), "pop 密码");
    EXPECT_TRUE(back->Pop3UseSsl());
    EXPECT_EQ(back->SmtpHost(), "smtp.example.com");
    EXPECT_EQ(back->SmtpPort(), 465);
    EXPECT_EQ(back->SmtpUser(), "me-smtp");
    EXPECT_EQ(back->SmtpPassword(), "0012");
    EXPECT_FALSE(back->SmtpUsePop3());
    EXPECT_TRUE(back->SmtpUseSsl());
    EXPECT_EQ(back->AutoReveiveSendInterval(), 30);
    EXPECT_FALSE(back->AutoReveiveSend());
    EXPECT_EQ(back->AutoReveiveEarliestDate(), 45000);
    EXPECT_TRUE(back->UseSign());
    EXPECT_EQ(back->Nickname(), "nick");
    EXPECT_EQ(back->Icon(), "icon1");
    EXPECT_EQ(back->SignName(), "SIGN1");
    EXPECT_EQ(back->Signature(), "-- \nme");
    EXPECT_EQ(back->ReceiveMailType(), rmmForeign);
    // The state follows the form the password was read from: sealed here, but plain for one stored
    // in the clear or just set by a caller.
    EXPECT_EQ(back->Pop3PasswordState(), apsSealed);
    EXPECT_EQ(back->ToString(), "Work");

    // The stored forms: integers, Booleans as 1/0, a double date, the mode as text, sealed passwords.
    EXPECT_EQ(Info(id, "Pop3Port"), "integer:995");
    EXPECT_EQ(Info(id, "SmtpUsePop3"), "integer:0");
    // The date is stored as a floating-point value even when it is a whole day, which is why
    // SQLite prints it with .0 at the end.
    EXPECT_EQ(Info(id, "AutoReveiveEarliestDate"), "real:45000.0");
    EXPECT_EQ(Info(id, "ReceiveMailType"), "text:rmmForeign");
    for (const char* key : {"Pop3Password", "SmtpPassword"}) {
        const std::string stored = Info(id, key);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the text begins with the prefix.
        EXPECT_EQ(stored.rfind("text:{QDP1}", 0), 0u) << stored;
        EXPECT_EQ(stored.find("密码"), std::string::npos);
        EXPECT_EQ(stored.find("0012"), std::string::npos);
    }
}

TEST_F(AccountStore, FirstSaveMakesTheDatabaseAndListsTheAccount)
{
    TRcPtr<TRcAccountForSqlite> first = Saved("a@example.com");
    TRcPtr<TRcAccountForSqlite> second = Saved("b@example.com");
    const std::string id = first->ResId()->Id();
    AccountManager()->SaveAccount(first.Get());
    // The two first saves each change the list. The third save is of an account already listed, so
    // it reports changed content with that account's id.
    EXPECT_EQ(FObserver.Notices,
              (std::vector<TNotice>{{"list", ""}, {"list", ""}, {"content", id}}));

    ASSERT_TRUE(fs::exists(AccountDb(id)));
    TRcPtr<TSQLiteDatabase> db = Open(AccountDb(id));
    EXPECT_EQ(db->GetTableValue("pragma user_version"), 1);
    // The tables of a new account database, in the order they are made, then the upgrade's.
    std::vector<std::string> names =
        Column0(db.Get(), "select name from sqlite_master where type = 'table' order by rowid");
    const std::vector<std::string> expected = {"Info",       "Mail",     "Sign",      "AddresBookGroup",
                                               "AddresBook", "NameList", "Secretary", "MailFilter",
                                               "MailHeader"};
    // Guards the iterator arithmetic on the next line: with fewer than nine names, begin() plus
    // nine would run past the end. Tables beyond the first nine are checked for presence only, not
    // for order.
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())), expected);
    for (const char* table : {"Conversation", "ConversationItem", "promoteTemplate", "promoteTemplateitem",
                              "promoteTemplateitemImage"})
        EXPECT_TRUE(SchemaTableExists(db.Get(), table)) << table;

    TRcPtr<TSQLiteDatabase> accounts = Open(Data() / "Accounts" / "Accounts.db");
    EXPECT_EQ(accounts->GetTableValue("pragma user_version"), 1);
    EXPECT_TRUE(SchemaTableExists(accounts.Get(), "Secretary"));
    std::vector<std::string> listed = Column0(
        accounts.Get(), "select [id] || '/' || [Order] || '/' || [Delete] from [Account] order by [Order]");
    // Each row reads id/Order/Delete. The accounts get orders 1 and 2 as they are first saved, and
    // 0 means not marked as deleted. Saving the first account again added no row and did not move
    // it.
    EXPECT_EQ(listed, (std::vector<std::string>{id + "/1/0", second->ResId()->Id() + "/2/0"}));

    TRcPtr<TRcList<TRcResId>> ids = AccountManager()->GetAccounts();
    ASSERT_EQ(ids->Count(), 2);
    EXPECT_EQ(ids->GetItem(0)->Id(), id);
    EXPECT_TRUE(ids->GetItem(0)->IsType(rtAccount));
}

TEST_F(AccountStore, StoredKeysAreMatchedWithoutCaseAndMissingOnesKeepDefaults)
{
    const std::string id = Saved("x@example.com")->ResId()->Id();
    Restart();
    {
        TRcPtr<TSQLiteDatabase> db = Open(AccountDb(id));
        // Clearing the table first means that each key not inserted below is truly absent, so its
        // default can be tested.
        db->ExecSQL("delete from [Info]");
        // The keys are in mixed, upper and lower case, and one is unknown. The unknown key must be
        // skipped without stopping the rows after it.
        db->ExecSQL("insert into [Info] values('Name', 'Only name'), ('EMAIL', 'upper@example.com'), "
                       "('NoSuchKey', 'ignored'), ('AutoReveiveEarliestDate', 45000.75), "
                       "('ReceiveMailType', 'RMMFOREIGN'), ('pop3port', 4294967296 + 110)");
    }
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(Id(id).Get());
    EXPECT_EQ(account->Name(), "Only name");
    EXPECT_EQ(account->Email(), "upper@example.com");
    // 4294967296 is 2 to the power of 32, so cutting the sum to 32 bits leaves 110.
    EXPECT_EQ(account->Pop3Port(), 110) << "low 32 bits";
    // From here to UseSign there are no stored rows, so these are the values a new object starts
    // with.
    EXPECT_EQ(account->SmtpPort(), 25);
    EXPECT_EQ(account->AutoReveiveSendInterval(), 10);
    EXPECT_TRUE(account->AutoReveiveSend());
    EXPECT_TRUE(account->SmtpUsePop3());
    EXPECT_FALSE(account->UseSign());
    // 45000.75 is 18:00 on day 45000. Loading drops the time part, which leaves 45000.
    EXPECT_EQ(account->AutoReveiveEarliestDate(), 45000) << "the start of that day";
    EXPECT_EQ(account->ReceiveMailType(), rmmForeign);

    TRcPtr<TRcAccountForSqlite> fresh = AccountManager()->CreateNewAccount();
    EXPECT_EQ(fresh->AutoReveiveEarliestDate(), -657434);
    // The same default written as a calendar day. Day 0 of this count is 1899-12-30, so the first
    // day of the year 100 is a large negative number.
    EXPECT_EQ(fresh->AutoReveiveEarliestDate(), EncodeDate(100, 1, 1));
    EXPECT_EQ(fresh->ReceiveMailType(), rmmAll);
    // With nothing set, the display text falls back to the id; once a name is set, ToString gives
    // the name.
    EXPECT_EQ(fresh->ToString(), "<id: " + fresh->ResId()->Id() + ">");
}

// Case is ignored, and an empty or unknown text falls back to rmmAll. The text 1 also reads as
// rmmAll here, though it is the platform's form of rmmForeign, so the stored and platform texts
// must not be mixed.
TEST_F(AccountStore, ReceiveModeTexts)
{
    const std::pair<const char*, TReceiveMailMode> cases[] = {
        {"rmmForeign", rmmForeign}, {"RMMforeign", rmmForeign}, {"rmmAll", rmmAll}, {"", rmmAll}, {"1", rmmAll}};
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(ReceiveMailModeFromText(text), mode) << text;
    EXPECT_EQ(ReceiveMailModeToText(rmmForeign), "rmmForeign");
    EXPECT_EQ(ReceiveMailModeToText(rmmAll), "rmmAll");
    EXPECT_EQ(ReceiveMailModeToPlatformText(rmmForeign), "1");
    EXPECT_EQ(ReceiveMailModeToPlatformText(rmmAll), "0");
}

TEST_F(AccountStore, PasswordWrittenInTheClearIsReadAndSealedOnTheNextSave)
{
    const std::string id = Saved("c@example.com")->ResId()->Id();
    Restart();
    SetInfo(id, "Pop3Password", "old clear one");
    // Covers the empty password as well: it is sealed like the other, so its stored form gets the
    // prefix although there is nothing in it.
    SetInfo(id, "SmtpPassword", "");

    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(Id(id).Get());
    EXPECT_EQ(account->Pop3Password(), "old clear one");
    EXPECT_EQ(account->Pop3PasswordState(), apsPlain);
    // Neither password was changed, yet the save rewrites both in sealed form. Loading an old
    // account and saving it is enough to convert it.
    AccountManager()->SaveAccount(account.Get());
    EXPECT_EQ(Info(id, "Pop3Password").rfind("text:{QDP1}", 0), 0u);
    EXPECT_EQ(Info(id, "SmtpPassword").rfind("text:{QDP1}", 0), 0u);

    Restart();
    TRcPtr<TRcAccountForSqlite> back = AccountManager()->GetAccount(Id(id).Get());
    EXPECT_EQ(back->Pop3Password(), "old clear one");
    EXPECT_EQ(back->Pop3PasswordState(), apsSealed);
    EXPECT_EQ(back->SmtpPassword(), "");
}

TEST_F(AccountStore, UndecipherablePasswordIsReportedAndKept)
{
    const std::string id = Saved("d@example.com")->ResId()->Id();
    Restart();
    // Sealed under another user's key.
    const std::string foreign = DataProtection::Seal("theirs", FDir / "other" / "data-protection.key");
    SetInfo(id, "Pop3Password", foreign);

    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(Id(id).Get());
    // A sealed value that cannot be opened needs a state of its own. If it were taken for plain
    // text, the sealed string itself would be offered as the password.
    EXPECT_EQ(account->Pop3PasswordState(), apsUnreadable);
    EXPECT_EQ(account->Pop3Password(), "") << "never used as a password";
    // Each password has its own state, so one unreadable value does not spoil the other.
    EXPECT_NE(account->SmtpPasswordState(), apsUnreadable);

    // Saving other settings keeps the stored value for a key restored later.
    account->SetName("renamed");
    AccountManager()->SaveAccount(account.Get());
    // The stored text is written back unchanged. It is neither sealed a second time nor replaced
    // by the empty string that Pop3Password returns.
    EXPECT_EQ(Info(id, "Pop3Password"), "text:" + foreign);

    // Setting a password leaves the unreadable state, so the next save replaces the kept value for
    // good.
    account->SetPop3Password("new one");
    EXPECT_EQ(account->Pop3PasswordState(), apsPlain);
    AccountManager()->SaveAccount(account.Get());
    Restart();
    EXPECT_EQ(AccountManager()->GetAccount(Id(id).Get())->Pop3Password(), "new one");
}

TEST_F(AccountStore, SettingsAreWrittenAllOrNothing)
{
    TRcPtr<TRcAccountForSqlite> account = Saved("e@example.com");
    const std::string id = account->ResId()->Id();
    // The trigger aborts only the row for Nickname, which makes the save break off partway through
    // its settings instead of at the start.
    account->GetDb()->ExecSQL("create trigger [Fail] before insert on [Info] when new.[Field] = 'Nickname' "
                                  "begin select raise(abort, 'disk says no'); end");
    account->SetName("never stored");
    account->SetNickname("boom");
    FObserver.Notices.clear();
    EXPECT_THROW(AccountManager()->SaveAccount(account.Get()), ESQLiteException);
    EXPECT_TRUE(FObserver.Notices.empty()) << "a failed save sends no notice";
    // The first save stored an empty name, so the type with nothing after it is that earlier
    // value.
    EXPECT_EQ(Info(id, "Name"), "text:") << "the rows written before the failure were rolled back";
}

TEST_F(AccountStore, FailureToListTheAccountIsReported)
{
    fs::create_directories(Data() / "Accounts" / "Accounts.db"); // a folder where the file should be
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
    // No exception class is fixed here; what counts is that the failure reaches the caller.
    EXPECT_ANY_THROW(AccountManager()->SaveAccount(account.Get()));
    EXPECT_TRUE(FObserver.Notices.empty());
    // Listing meets the same unusable path, but gives an empty list instead of raising.
    EXPECT_EQ(AccountManager()->GetAccounts()->Count(), 0);
}

TEST_F(AccountStore, SaveRefusesNilAndOtherClasses)
{
    // EXPECT_THROW checks only the class, so the message is compared in a catch block. FAIL leaves
    // the test if nothing was raised.
    try {
        AccountManager()->SaveAccount(nullptr);
        FAIL();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "aAccount 是 nil");
    }
    try {
        MakeRc<TRcAccountForSqlite>("");
        FAIL();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "账户ID为空串");
    }
    // The id becomes a folder name under Accounts. The ids tried here would name that folder
    // itself, its parent or a nested path, so they are refused.
    for (const char* bad : {"..", "a/b", "a\\b", "."})
        EXPECT_THROW(AccountManager()->GetAccount(Id(bad).Get()), EQuendleError) << bad;
}

TEST_F(AccountStore, DatabaseOpenAndCloseAreCheckedAndAutoReleaseWorks)
{
    TRcPtr<TRcAccountForSqlite> account = Saved("o@example.com");
    // Runs one call and compares the message it raises. An exception of another class is not
    // caught here and fails the whole test.
    auto expectText = [](const std::function<void()>& aCall, const char* aText) {
        try {
            aCall();
            ADD_FAILURE() << "no exception, expected " << aText;
        } catch (const EQuendleError& e) {
            EXPECT_STREQ(e.what(), aText);
        }
    };
    // The save has left the database open, so both ways of opening it are refused. The same
    // strictness applies to closing twice and to saving while closed.
    expectText([&] { account->CreateDb(); }, "账户数据库已经被打开");
    expectText([&] { account->OpenDb(); }, "账户数据库已经被打开");
    account->CloseDb();
    expectText([&] { account->CloseDb(); }, "账户数据库没有打开");
    expectText([&] { account->SaveToDb(); }, "账户数据库没有打开");
    account->OpenDb();
    EXPECT_EQ(account->Email(), "o@example.com");

    // The pool has to exist before the next line, since the raw pointer owns nothing and the
    // object is released with the pool. A count of 1 shows that the object was handed to this
    // pool.
    TRetainCountObjectAutoReleasePool pool;
    TRcAccountForSqlite* loose = TRcAccountForSqlite::CreateAndAutoRelease(account->ResId()->Id());
    EXPECT_EQ(loose->Email(), "o@example.com");
    EXPECT_EQ(pool.Count(), 1u);
}

TEST_F(AccountStore, DeleteMarksFirstThenRemovesTheRow)
{
    TRcPtr<TRcAccountForSqlite> keep = Saved("keep@example.com");
    TRcPtr<TRcAccountForSqlite> gone = Saved("gone@example.com");
    const std::string id = gone->ResId()->Id();
    AccountManager()->GetAccount(Id(id).Get()); // cached and open
    // Drops the test's own reference, so what the deletion has to deal with is the cached object
    // and its open connection.
    gone.Reset();
    FObserver.Notices.clear();

    AccountManager()->DeleteAccount(Id(id).Get());
    EXPECT_EQ(FObserver.Notices, (std::vector<TNotice>{{"list", ""}}));
    EXPECT_TRUE(fs::exists(AccountDb(id))) << "a marked account keeps its files";
    TRcPtr<TRcList<TRcResId>> ids = AccountManager()->GetAccounts();
    ASSERT_EQ(ids->Count(), 1);
    EXPECT_EQ(ids->GetItem(0)->Id(), keep->ResId()->Id());
    EXPECT_FALSE(AccountManager()->AccountExistsByEmail("gone@example.com"));
    EXPECT_TRUE(AccountManager()->AccountExistsByEmail("keep@example.com"));
    // The lookup by email compares case exactly, unlike the lookup of setting names, and it passes
    // over accounts marked as deleted.
    EXPECT_FALSE(AccountManager()->AccountExistsByEmail("KEEP@example.com"));

    // The second deletion removes the row; the folder still holds the database, so its removal
    // fails, reaches the caller and sends no notice.
    FObserver.Notices.clear();
    EXPECT_THROW(AccountManager()->DeleteAccount(Id(id).Get()), fs::filesystem_error);
    EXPECT_TRUE(FObserver.Notices.empty());
    // The row is gone although the call raised. It is removed before the folder, so a failure
    // between the two leaves files on disk but no entry in the list.
    EXPECT_EQ(Open(Data() / "Accounts" / "Accounts.db")
                  ->GetTableValue("select count(*) from [Account] where [id] = ?",
                                  [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, id); }),
              0);

    // Once the folder is empty (the user cleared it) the deletion completes.
    fs::remove_all(AccountFolder(id));
    fs::create_directories(AccountFolder(id));
    // The third call finds no row, yet still removes the folder and sends the notice, so a
    // deletion that failed can be repeated until it completes.
    AccountManager()->DeleteAccount(Id(id).Get());
    EXPECT_FALSE(fs::exists(AccountFolder(id)));
    EXPECT_EQ(FObserver.Notices, (std::vector<TNotice>{{"list", ""}}));
}

// An account object may outlive its deletion through references held elsewhere. Its connection is
// closed all the same, so the object stays valid memory, but using its database raises an error.
TEST_F(AccountStore, DeleteClosesTheDatabaseEvenWhileTheObjectIsHeld)
{
    TRcPtr<TRcAccountForSqlite> held = Saved("held@example.com");
    TRcPtr<TRcAccountForSqlite> cached = AccountManager()->GetAccount(held->ResId());
    ASSERT_TRUE(cached->GetDb());
    AccountManager()->DeleteAccount(held->ResId());
    EXPECT_EQ(cached->GetDb(), nullptr);
    try {
        cached->LoadFromDb();
        FAIL();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "账户数据库没有打开");
    }
}

TEST_F(AccountStore, OneBrokenAccountDatabaseDoesNotHideTheOthers)
{
    const std::string good = Saved("good@example.com")->ResId()->Id();
    const std::string bad = Saved("bad@example.com")->ResId()->Id();
    Restart();
    {
        // Done after Restart, when no connection is open. The file keeps its name but no longer
        // begins with an SQLite header.
        std::ofstream out(AccountDb(bad), std::ios::binary | std::ios::trunc);
        out << std::string(4096, 'Z');
    }
    // Side files left from the good database would let SQLite take more than the broken file into
    // account. Removing a file that does not exist is no error.
    fs::remove(AccountDb(bad).string() + "-wal");
    fs::remove(AccountDb(bad).string() + "-shm");

    try {
        AccountManager()->GetAccount(Id(bad).Get());
        FAIL() << "a broken database must be reported";
    } catch (const EAccountDbError& e) {
        // The message must contain the full path, since with several accounts the error alone
        // would not tell which database is broken.
        EXPECT_NE(std::string(e.what()).find(AccountDb(bad).string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(AccountManager()->GetAccounts()->Count(), 2);
    EXPECT_EQ(AccountManager()->GetAccount(Id(good).Get())->Email(), "good@example.com");
    // The search has to go on past the account that cannot be opened.
    EXPECT_TRUE(AccountManager()->AccountExistsByEmail("good@example.com"));
    EXPECT_EQ(fs::file_size(AccountDb(bad)), 4096u) << "the broken file is left as it was";
}

TEST_F(AccountStore, HalfMadeAccountDatabaseIsCompletedWhenOpened)
{
    const std::string id = NewIdString();
    fs::create_directories(AccountFolder(id));
    {
        TRcPtr<TSQLiteDatabase> db = MakeRc<TSQLiteDatabase>(AccountDb(id), true);
        // Only the first table is made and user_version stays at 0, which is SQLite's default, as
        // if creation had been cut off at this point.
        db->ExecSQL("create table [Info] (    [Field] text primary key  , [Value])");
        db->ExecSQL("insert into [Info] values('Email', 'half@example.com')");
    }
    // This id was never entered in Accounts.db, so GetAccount finds the account by its folder.
    // Opening adds the missing tables and keeps the rows already present.
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(Id(id).Get());
    EXPECT_EQ(account->Email(), "half@example.com");
    for (const char* table : {"Mail", "Sign", "AddresBookGroup", "AddresBook", "NameList", "Secretary", "MailFilter",
                              "MailHeader", "Conversation"})
        EXPECT_TRUE(SchemaTableExists(account->GetDb(), table)) << table;
    EXPECT_EQ(account->GetDb()->GetTableValue("pragma user_version"), 1);
}

TEST_F(AccountStore, GetAccountByPathNeedsAnAccountFirst)
{
    TRcPtr<TRcAccountForSqlite> account = Saved("p@example.com");
    TRcPtr<TRcResId> folder = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMailFolder, account->ResId()->Id()));
    // The folder id carries the account's id string but has another type, and a path counts only
    // if it starts with an id of type rtAccount.
    TRcPtr<TRcResPath> wrong = TRcPtr<TRcResPath>::Adopt(new TRcResPath(std::vector<TRcResId*>{folder.Get()}));
    TRcPtr<TRcResPath> right =
        TRcPtr<TRcResPath>::Adopt(new TRcResPath(std::vector<TRcResId*>{account->ResId(), folder.Get()}));
    TRcPtr<TRcResPath> empty = TRcPtr<TRcResPath>::Adopt(new TRcResPath());
    EXPECT_FALSE(AccountManager()->GetAccount(wrong.Get()));
    EXPECT_FALSE(AccountManager()->GetAccount(empty.Get()));
    // The cast selects the overload for paths; a bare nullptr would fit the one for ids just as
    // well and would not compile.
    EXPECT_FALSE(AccountManager()->GetAccount(static_cast<const TRcResPath*>(nullptr)));
    TRcPtr<TRcAccountForSqlite> found = AccountManager()->GetAccount(right.Get());
    ASSERT_TRUE(found);
    EXPECT_EQ(found.Get(), AccountManager()->GetAccount(account->ResId()).Get()) << "one cached object per id";
    EXPECT_TRUE(AccountManager()->AccountExistsByResPath(right.Get()));
    TRcPtr<TRcResPath> other = TRcPtr<TRcResPath>::Adopt(new TRcResPath(std::vector<TRcResId*>{Id(NewIdString()).Get()}));
    EXPECT_FALSE(AccountManager()->AccountExistsByResPath(other.Get()));
    EXPECT_FALSE(AccountManager()->AccountExistsByResPath(empty.Get()));
}

TEST_F(AccountStore, EarliestDateBeforeTheEpochKeepsItsDay)
{
    TRcPtr<TRcAccountForSqlite> account = Saved("old@example.com");
    const std::string id = account->ResId()->Id();
    Restart();
    // 1899-12-29 06:00 is -1.25 in the stored form; its day is -1.
    Open(AccountDb(id))->ExecSQL("update [Info] set [Value] = -1.25 where [Field] = 'AutoReveiveEarliestDate'");
    TRcPtr<TRcAccountForSqlite> back = AccountManager()->GetAccount(Id(id).Get());
    // In this form the fraction counts forward from the start of the day even for negative
    // numbers: -1.25 is day -1 plus a quarter of a day. Rounding down would give -2, one day too
    // early.
    EXPECT_EQ(back->AutoReveiveEarliestDate(), -1);
    EXPECT_EQ(DecodeDateTime(back->AutoReveiveEarliestDate()), (TDateTimeParts{1899, 12, 29, 0, 0, 0, 0}));
}

TEST_F(AccountStore, ThreadsAskingForOneAccountShareOneObject)
{
    const std::string id = Saved("shared@example.com")->ResId()->Id();
    // Empties the cache, so the threads may race to load the account instead of finding it ready.
    Restart();
    std::vector<TRcAccountForSqlite*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. The index is captured by
    // value because the loop changes it while the threads run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = AccountManager()->GetAccount(Id(id).Get()).Get(); });
    for (auto& t : threads)
        t.join();
    for (TRcAccountForSqlite* account : seen)
        EXPECT_EQ(account, seen[0]);
    // The smart pointers of the threads are gone by now. The raw pointer is still usable only
    // because the manager's cache holds the object.
    EXPECT_EQ(seen[0]->Email(), "shared@example.com");
}

// No account has been saved, so there is no Accounts.db yet. Listing, searching and deleting treat
// that as an empty list, and the deletion still sends its notice.
TEST_F(AccountStore, ListingWithoutAccountsDatabase)
{
    EXPECT_EQ(AccountManager()->GetAccounts()->Count(), 0);
    EXPECT_FALSE(AccountManager()->AccountExistsByEmail("x@example.com"));
    AccountManager()->DeleteAccount(Id(NewIdString()).Get()); // nothing there: gone, fine
    EXPECT_EQ(FObserver.Notices, (std::vector<TNotice>{{"list", ""}}));
}

TEST_F(AccountStore, ReceiveModeIsReportedToThePlatform)
{
    std::vector<std::string> calls;
    TRcAccount::SetReceiveMailTypeReporter(
        [&](const std::string& aEmail, const std::string& aType) { calls.push_back(aEmail + "=" + aType); });
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
    account->SetEmail("r@example.com");
    account->SetReceiveMailType(rmmForeign);
    account->SetReceiveMailType(rmmAll);
    // Each call of the setter reports at once, without a save, and uses the platform text: 1 for
    // rmmForeign and 0 for rmmAll.
    EXPECT_EQ(calls, (std::vector<std::string>{"r@example.com=1", "r@example.com=0"}));

    TRcAccount::SetReceiveMailTypeReporter([](const std::string&, const std::string&) {
        throw EQuendleError("服务器网络不通，请稍后再试");
    });
    // The exception reaches the caller, but the value is not rolled back: the object held rmmAll
    // before this call and holds rmmForeign after it.
    EXPECT_THROW(account->SetReceiveMailType(rmmForeign), EQuendleError);
    EXPECT_EQ(account->ReceiveMailType(), rmmForeign) << "the value stays in the object";
}

TEST_F(AccountStore, DataVersionOperations)
{
    AccountManager()->InitForDataUpdate();
    EXPECT_EQ(AccountManager()->RealDataVersion(), TAccountManager::DataVersion());
    bool called = false;
    // The flag turns true only if the callback runs and its connection has the Account table,
    // which is the table of the shared Accounts.db.
    AccountManager()->DataUpdate([&](TSQLiteDatabase* aDb) { called = SchemaTableExists(aDb, "Account"); });
    EXPECT_TRUE(called);
    try {
        AccountManager()->DataUpdate(nullptr);
        FAIL();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "数据升级失败，升级匿名函数没有提供");
    }
    AccountManager()->UnInitForDataUpdate();
}

} // namespace

namespace {

TEST(AccountFaceTest, BuiltInFacesAreFilesOfTheHeadPictureFolder)
{
    EXPECT_EQ(TAccountManager::FetchAccountFaceFullFileName(""), fs::path());
    // This name means a custom picture, so like the empty name it has no built-in file and gives
    // an empty path.
    EXPECT_EQ(TAccountManager::FetchAccountFaceFullFileName("自定义头像"), fs::path());
    EXPECT_EQ(TAccountManager::FetchAccountFaceFullFileName("face3"), fs::path("system_head_picture/face3.png"));
    // A stored name never leads out of the folder.
    EXPECT_EQ(TAccountManager::FetchAccountFaceFullFileName("../../etc/passwd"),
              fs::path("system_head_picture/passwd.png"));
    // Only the last part of a name is used, so the longer path above came down to passwd. Here
    // that part would still point to the parent folder, so the result is empty.
    EXPECT_EQ(TAccountManager::FetchAccountFaceFullFileName(".."), fs::path());
}

} // namespace

/*
 * Tests the black and white address lists and the subject keywords of an account. Inserting and
 * saving write to the account's database, Init loads the stored rows, and the Check calls answer
 * from what was last loaded, so most tests store first, then call Init, then check. One recorder
 * observes both managers and shows which changes are announced. The later tests cover the text
 * forms of the lists, replacing them as a whole, and checking while another thread reloads.
 */
#include "AccountDataFixture.h"

#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"

#include <thread>

namespace {

// One object serves both managers, since the two OnChanged overloads differ by their argument.
// Name list notices keep their type and order; filter notices are just counted.
class RecordingNameListObserver : public INameListObserver, public IMailFilterObserver
{
public:
    void OnChanged(TNameListType aType) override { Lists.push_back(aType); }
    void OnChanged() override { ++Filters; }
    std::vector<TNameListType> Lists;
    int Filters = 0;
};

class NameLists : public AccountDataFixture
{
protected:
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        TNameListManager::BuildInstance();
        TMailFilterManager::BuildInstance();
        // The managers are given the address of a fixture member, so TearDown has to unregister it
        // while both managers still exist.
        NameListManager()->RegisterObserver(&FObserver);
        MailFilterManager()->RegisterObserver(&FObserver);
    }
    void TearDown() override
    {
        NameListManager()->UnregisterObserver(&FObserver);
        MailFilterManager()->UnregisterObserver(&FObserver);
        TMailFilterManager::ReleaseInstance();
        TNameListManager::ReleaseInstance();
        AccountDataFixture::TearDown();
    }

    // Without a path the filter goes to the fixture's account. The path argument lets a test try a
    // place where filters do not belong.
    void AddFilter(const std::string& aKeyword, const TRcResPath* aPath = nullptr)
    {
        TRcMailFilter* filter = MailFilterManager()->CreateMailFilter();
        filter->SetFilter(aKeyword);
        MailFilterManager()->SaveMailFilter(aPath ? aPath : FAccountPath.Get(), filter);
    }

    RecordingNameListObserver FObserver;
};

TEST_F(NameLists, NothingLoadedBlacksNothingAndLetsEverythingThrough)
{
    // The row is stored but Init has not run, so the check does not see it. The defaults differ:
    // an unloaded black list blocks nobody and an unloaded white list passes everybody.
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "Spam", "spam@example.com");
    EXPECT_FALSE(NameListManager()->CheckBlackName("spam@example.com"));
    EXPECT_TRUE(NameListManager()->CheckWhitekName("anyone@example.com"));
    AddFilter("offer");
    EXPECT_FALSE(MailFilterManager()->CheckMailFilter("special offer"));
}

TEST_F(NameLists, ChecksCompareWholeAddressesTrimmedAndUpperCased)
{
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "Spam", "  Spam@Example.COM ");
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "Boss", "boss@corp.cn");
    // Leading zeros would be lost if the address were ever handled as a number.
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "Code", "0012@corp.cn");
    NameListManager()->Init(FAccountPath.Get());

    struct Case
    {
        const char* Address;
        bool Black, White;
    };
    const Case cases[] = {
        {"spam@example.com", true, false},
        {"\tSPAM@EXAMPLE.COM  ", true, false},
        {"Spam <spam@example.com>", false, false}, // display forms are not parsed
        {"xspam@example.com", false, false},       // whole addresses only
        {"spam@example.co", false, false},
        {"BOSS@corp.cn", false, true},
        {"0012@corp.cn", false, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(NameListManager()->CheckBlackName(c.Address), c.Black);
        EXPECT_EQ(NameListManager()->CheckWhitekName(c.Address), c.White);
    }
}

TEST_F(NameLists, EmptyWhiteListAfterInitPassesNobody)
{
    // A loaded list without entries is not the same as no list: after Init nobody is on it, while
    // UnInit returns to the state in which everybody passes.
    NameListManager()->Init(FAccountPath.Get());
    EXPECT_FALSE(NameListManager()->CheckWhitekName("boss@corp.cn"));
    NameListManager()->UnInit();
    EXPECT_TRUE(NameListManager()->CheckWhitekName("boss@corp.cn"));
}

TEST_F(NameLists, SubjectKeywordsMatchCaseSensitiveSubstringsAndEmptyMatchesNothing)
{
    AddFilter("Invoice");
    // A plain substring search finds an empty keyword in every subject, so this one row would
    // filter all mail if it were not skipped.
    AddFilter("");
    // Both signs are wildcards in SQL LIKE, where "_" would match the blank in "now 50% off". That
    // subject must pass, so the keyword is compared literally.
    AddFilter("50%_off");
    AddFilter("007");
    MailFilterManager()->Init(FAccountPath.Get());
    struct Case
    {
        const char* Subject;
        bool Filtered;
    };
    const Case cases[] = {
        {"Your Invoice 12", true}, {"your invoice 12", false},
        {"INVOICE", false},        {"", false},
        {"hello", false},          {"now 50%_off!", true},
        {"now 50% off", false},    {"agent 007 here", true},
        {"agent 7", false},        {"发票 Invoice", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Subject);
        EXPECT_EQ(MailFilterManager()->CheckMailFilter(c.Subject), c.Filtered);
    }
    // Keywords that look like numbers keep their digits.
    auto list = MakeRc<TRcMailFilterList>();
    MailFilterManager()->GetMailFilters(FAccountPath.Get(), list.Get());
    // The empty keyword is stored and counted too, though it matches nothing; "007" is the fourth
    // one added and so has index 3.
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->GetItem(3)->Filter(), "007");
}

TEST_F(NameLists, StoredChangesReachTheChecksOnlyAfterTheNextInit)
{
    // Both managers load while the tables are still empty, so the first pair of checks can tell a
    // stored row from a loaded one.
    MailFilterManager()->Init(FAccountPath.Get());
    NameListManager()->Init(FAccountPath.Get());
    AddFilter("promo");
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "", "x@y.z");
    EXPECT_FALSE(MailFilterManager()->CheckMailFilter("promo"));
    EXPECT_FALSE(NameListManager()->CheckBlackName("x@y.z"));
    MailFilterManager()->Init(FAccountPath.Get());
    NameListManager()->Init(FAccountPath.Get());
    EXPECT_TRUE(MailFilterManager()->CheckMailFilter("promo"));
    EXPECT_TRUE(NameListManager()->CheckBlackName("x@y.z"));
}

TEST_F(NameLists, SavesOnlyUnderAnAccountAndTellTheListType)
{
    // The path goes one step below the account, which is not a place to save under; both calls
    // return without a notice and without an exception.
    auto wrong = Path(FAccountPath.Get(), {Id(rtFilter, "X").Get()});
    NameListManager()->InsertBlackNameList(wrong.Get(), "a", "a@b.c");
    AddFilter("kw", wrong.Get());
    EXPECT_TRUE(FObserver.Lists.empty());
    EXPECT_EQ(FObserver.Filters, 0);

    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "a", "a@b.c");
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "b", "b@b.c");
    EXPECT_EQ(FObserver.Lists, (std::vector<TNameListType>{nltBlack, nltWhite}));
    auto black = MakeRc<TRcNameListList>();
    NameListManager()->GetBlackNameList(FAccountPath.Get(), black.Get());
    // The same address was inserted twice, but the call with the wrong path left no row, so one
    // entry remains.
    ASSERT_EQ(black->Count(), 1);
    // The entry's user id is the id of the account that heads the path.
    EXPECT_EQ(black->GetItem(0)->UserId(), FAccountPath->First()->Id());
    EXPECT_EQ(black->GetItem(0)->ToString(), "a");

    // Moving an address to the other list tells nobody.
    NameListManager()->UpdateNameListTypeByEmail(FAccountPath.Get(), "a@b.c", nltWhite);
    EXPECT_EQ(FObserver.Lists.size(), 2u);
    EXPECT_TRUE(NameListManager()->CheckNameListByEmail(FAccountPath.Get(), "a@b.c", nltWhite));
    TRcResIdList* whites = NameListManager()->GetWhiteNameListIds(FAccountPath.Get());
    ASSERT_EQ(whites->Count(), 2);
    EXPECT_TRUE(whites->GetItem(0)->IsType(rtWhiteNameList));

    auto entryPath = Path(FAccountPath.Get(), {whites->GetItem(0)});
    NameListManager()->DeleteNameList(entryPath.Get());
    // Deleting announces the list the entry was in. The notices are now black, white, white; the
    // second delete finds no row and leaves the count at three.
    EXPECT_EQ(FObserver.Lists.back(), nltWhite);
    NameListManager()->DeleteNameList(entryPath.Get()); // gone: nothing, no notice
    EXPECT_EQ(FObserver.Lists.size(), 3u);
}

TEST_F(NameLists, PlatformTextsAndKeywordSplitting)
{
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "A", "a@x.cn");
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "B", "b@x.cn");
    AddFilter("k1");
    AddFilter("k2");
    const TNameListPlatformTexts texts = NameListManager()->MakePlatformTexts(FAccountPath.Get());
    // Entries are joined by a semicolon with none at the end, and a list without entries gives an
    // empty text.
    EXPECT_EQ(texts.Black, "\"A\" <a@x.cn>;\"B\" <b@x.cn>");
    EXPECT_EQ(texts.White, "");
    EXPECT_EQ(texts.Keywords, "k1;k2");
    // Empty pieces are dropped but blanks are kept: ";a;;b ; c;" falls into "", "a", "", "b ", "
    // c" and "", of which three remain.
    EXPECT_EQ(TNameListManager::SplitKeywords(";a;;b ; c;"), (std::vector<std::string>{"a", "b ", " c"}));
    EXPECT_TRUE(TNameListManager::SplitKeywords("").empty());
}

TEST_F(NameLists, ReplacementFromOutsideIsAllOrNothing)
{
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "Old", "old@x.cn");
    AddFilter("old");
    FObserver.Lists.clear();
    FObserver.Filters = 0;

    // The new entries replace the old ones instead of joining them. Observers hear once for each
    // list and once for the filters, even though two keywords are written.
    NameListManager()->ReplaceNameListsAndFilters(FAccountPath.Get(), {{"N", "new@x.cn"}}, {{"W", "w@x.cn"}},
                                                  {"k1", "k2"});
    EXPECT_EQ(FObserver.Lists, (std::vector<TNameListType>{nltBlack, nltWhite}));
    EXPECT_EQ(FObserver.Filters, 1);
    NameListManager()->Init(FAccountPath.Get());
    MailFilterManager()->Init(FAccountPath.Get());
    EXPECT_FALSE(NameListManager()->CheckBlackName("old@x.cn"));
    EXPECT_TRUE(NameListManager()->CheckBlackName("new@x.cn"));
    EXPECT_TRUE(NameListManager()->CheckWhitekName("w@x.cn"));
    EXPECT_TRUE(MailFilterManager()->CheckMailFilter("k2"));
    EXPECT_FALSE(MailFilterManager()->CheckMailFilter("old"));

    // A failure half-way (here: the filter table cannot take rows) leaves the old lists.
    Db()->ExecSQL(
        "create trigger [NoFilters] before insert on [MailFilter] begin select raise(abort, 'full'); end");
    EXPECT_THROW(
        NameListManager()->ReplaceNameListsAndFilters(FAccountPath.Get(), {{"Z", "z@x.cn"}}, {}, {"k3"}),
        ESQLiteException);
    // Loading again makes the checks read what is stored now. Without it they would answer from
    // the earlier Init and pass even if half of the replacement had stayed in the database.
    NameListManager()->Init(FAccountPath.Get());
    MailFilterManager()->Init(FAccountPath.Get());
    EXPECT_TRUE(NameListManager()->CheckBlackName("new@x.cn"));
    EXPECT_FALSE(NameListManager()->CheckBlackName("z@x.cn"));
    EXPECT_TRUE(MailFilterManager()->CheckMailFilter("k1"));
}

TEST_F(NameLists, ChecksAreSafeWhileTheSchedulerReloads)
{
    for (int i = 0; i < 20; ++i)
        NameListManager()->InsertBlackNameList(FAccountPath.Get(), "", "s" + std::to_string(i) + "@x.cn");
    NameListManager()->Init(FAccountPath.Get());
    std::thread reloader([&] {
        // The thread opens its own pool instead of relying on the fixture's, which was made on the
        // test's thread.
        TRetainCountObjectAutoReleasePool pool;
        for (int i = 0; i < 50; ++i)
            NameListManager()->Init(FAccountPath.Get());
    });
    int hits = 0;
    for (int i = 0; i < 2000; ++i)
        hits += NameListManager()->CheckBlackName("s7@x.cn") ? 1 : 0;
    // A std::thread that is destroyed without being joined ends the program, and the reloader uses
    // the fixture's account path, so it must finish before the test does.
    reloader.join();
    // The stored rows never change here, so each check has to hit. A reload that emptied the list
    // before filling it again would show up as a lower count.
    EXPECT_EQ(hits, 2000);
}

} // namespace

/*
 * Exercises the address book through its group and card managers: saving, duplicate rules, moves,
 * searches, filling from mail traffic and use from several threads. Two recorders registered in
 * SetUp turn each notice into a kind and a short path, so a test can compare both the stored state
 * and the exact sequence of notices. Since saving a group or card raises notices too, tests clear
 * a recorder after preparing data and before the action they check. The later tests cover batching
 * per thread, racing saves and observers that block.
 */
#include "AccountDataFixture.h"

#include "Business/Data/AddressBook.h"

#include <mutex>
#include <thread>

namespace {

struct Notice
{
    std::string Kind; // "content" or "list"
    std::string Path; // ids after the account, joined by "/"
    // Lets whole vectors of notices be compared, so the order and number of notices count as well
    // as their content.
    bool operator==(const Notice&) const = default;
};

// Starts at index 1 to leave out the account, whose id differs between tests. A path of account,
// folder and group "G1" becomes the folder id, a slash and "G1"; an empty group id leaves a
// trailing slash.
std::string Tail(const TRcResPath* aPath)
{
    std::string text;
    for (int i = 1; i < aPath->Count(); ++i)
        text += (i > 1 ? "/" : "") + aPath->At(i)->Id();
    return text;
}

// Notices come on the thread that raises them, so two saving threads call it at once.
template <class TKind> class Recorder : public IBusinessObserver<TKind>
{
public:
    void OnContentChanged(TRcResPath* aPath) override { Add({"content", Tail(aPath)}); }
    void OnChanged(TRcResPath* aPath) override { Add({"list", Tail(aPath)}); }
    // Read once the threads that raise notices have ended.
    std::vector<Notice> Notices;

private:
    // The lock covers the append alone. Reading Notices takes no lock, which is why readers must
    // first join the saving threads.
    void Add(Notice aNotice)
    {
        std::lock_guard<std::mutex> lock(FLock);
        Notices.push_back(std::move(aNotice));
    }
    std::mutex FLock;
};

const std::string Folder = AddressBookFolderIdText;

class Contacts : public AccountDataFixture
{
protected:
    // The base fixture goes first because FAccountPath comes from it, and the managers must exist
    // before observers can register with them.
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        TAccountAddressBookGroupManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        AccountAddressBookGroupManager()->RegisterObserver(&FGroups);
        AccountAddressBookManager()->RegisterObserver(&FCards);
        FFolder = TRcPtr<TRcResPath>(
            TAccountAddressBookGroupManager::GetAddressBookFolderResPath(FAccountPath.Get()));
    }
    // Undoes SetUp backwards. The managers were given plain pointers to the two recorders, so
    // these are unregistered while both sides still exist.
    void TearDown() override
    {
        AccountAddressBookGroupManager()->UnregisterObserver(&FGroups);
        AccountAddressBookManager()->UnregisterObserver(&FCards);
        TAccountAddressBookManager::ReleaseInstance();
        TAccountAddressBookGroupManager::ReleaseInstance();
        FFolder.Reset();
        AccountDataFixture::TearDown();
    }

    // Builds a path without saving a group, which lets tests address ids that have no stored
    // group, such as NoGroupIdText or "ALL".
    TRcPtr<TRcResPath> Group(const std::string& aId)
    {
        return Path(FFolder.Get(), {Id(rtAccountAddressBookGroup, aId).Get()});
    }

    // Saves at once and so raises a list notice on FGroups. The id of the new group is the last
    // one in the returned path.
    TRcPtr<TRcResPath> NewGroup(const std::string& aName)
    {
        TRcAddressBookGroup* group = AccountAddressBookGroupManager()->CreateAddressBookGroup();
        group->SetName(aName);
        return TRcPtr<TRcResPath>(
            AccountAddressBookGroupManager()->SaveAddressBookGroup(FFolder.Get(), group));
    }

    // Returns an unsaved card; the caller picks the group when saving it. A test that needs the
    // card across several steps keeps it in a TRcPtr.
    TRcAddressBook* Card(const std::string& aFirst, const std::string& aEmail)
    {
        TRcAddressBook* card = AccountAddressBookManager()->CreateAddressBook();
        card->SetFirstName(aFirst);
        card->SetEmail(aEmail);
        return card;
    }

    // Counts across the whole account, whatever group a card is in.
    int32_t CardCount() { return AccountAddressBookManager()->GetAllAddressBookCount(FAccountPath.Get()); }

    Recorder<TAddressBookGroupKind> FGroups;
    Recorder<TAddressBookKind> FCards;
    TRcPtr<TRcResPath> FFolder;
};

TEST_F(Contacts, GroupsSaveListAndRefuseDeletingWhileTheyHoldCards)
{
    ASSERT_TRUE(FFolder);
    // The account path yields null here, whereas the folder path used further down yields a list.
    EXPECT_EQ(AccountAddressBookGroupManager()->GetAddressBookGroups(FAccountPath.Get()), nullptr);
    TRcPtr<TRcResPath> vip = NewGroup("VIP");
    ASSERT_TRUE(vip);
    // Account, folder and group make three ids, while the notice below names just the folder whose
    // list changed.
    EXPECT_EQ(vip->Count(), 3);
    EXPECT_EQ(FGroups.Notices, (std::vector<Notice>{{"list", Folder}}));
    EXPECT_TRUE(AccountAddressBookGroupManager()->CheckGroupByGroupName(FAccountPath.Get(), "VIP"));
    // Group names are matched with case, unlike the card addresses in the next test.
    EXPECT_FALSE(AccountAddressBookGroupManager()->CheckGroupByGroupName(FAccountPath.Get(), "vip"));

    AccountAddressBookManager()->SaveAddressBook(vip.Get(), Card("Ann", "ann@x.cn"));
    try {
        AccountAddressBookGroupManager()->DeleteAddressBookGroup(vip.Get());
        // FAIL returns from the test, so a wrongly accepted delete ends it here. An exception of
        // another type would pass the catch below and fail the test too.
        FAIL() << "a group with a card was deleted";
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "不能删除不为空的地址簿分组");
    }
    EXPECT_EQ(AccountAddressBookGroupManager()->GetAddressBookGroups(FFolder.Get())->Count(), 1);

    // Creating the group raises its own notice, hence the clear before the deletes. The two
    // deletes together must then leave exactly one notice.
    TRcPtr<TRcResPath> empty = NewGroup("Empty");
    FGroups.Notices.clear();
    AccountAddressBookGroupManager()->DeleteAddressBookGroup(empty.Get());
    AccountAddressBookGroupManager()->DeleteAddressBookGroup(empty.Get()); // gone: silent
    EXPECT_EQ(FGroups.Notices, (std::vector<Notice>{{"list", Folder}}));
}

// name, address already in the book (or not), then what a save stores and tells.
TEST_F(Contacts, SaveRulesAndDuplicates)
{
    TRcPtr<TRcResPath> friends = NewGroup("Friends");
    const std::string g = friends->Last()->Id();
    AccountAddressBookManager()->SaveAddressBook(friends.Get(), Card("Bob", "bob@x.cn"));
    FCards.Notices.clear();

    struct Case
    {
        const char* What;
        const char* Email;
        bool Stored;
    };
    // The rows build on each other. Bob is card 1 and Carol makes 2; the three variants of Bob's
    // address leave it at 2; the two empty addresses bring it to 4, because an empty address never
    // counts as a duplicate here.
    const Case cases[] = {
        {"a new address", "carol@x.cn", true},
        {"the same address", "bob@x.cn", false},
        {"the same address in another case", "BOB@X.CN", false},
        {"the same address with blanks", " bob@x.cn ", false},
        {"an empty address", "", true},
        {"a second empty address", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const int32_t before = CardCount();
        FCards.Notices.clear();
        TRcAddressBook* card = Card("X", c.Email);
        TRcResPath* path = AccountAddressBookManager()->SaveAddressBook(friends.Get(), card);
        // A path comes back even for a refused card, so the return value does not tell whether
        // anything was stored; the count does.
        ASSERT_TRUE(path);
        EXPECT_EQ(CardCount(), before + (c.Stored ? 1 : 0));
        // A stored card gives one list notice for its group. A refused one gives two, the first
        // for a group with an empty id, which Tail renders as the folder id followed by a bare
        // slash.
        if (c.Stored)
            EXPECT_EQ(FCards.Notices, (std::vector<Notice>{{"list", Folder + "/" + g}}));
        else // a refused new card counts as an existing one moved from an empty group
            EXPECT_EQ(FCards.Notices,
                      (std::vector<Notice>{{"list", Folder + "/"}, {"list", Folder + "/" + g}}));
    }
}

TEST_F(Contacts, ResavesMovesAndDeletesTellWhatChanged)
{
    TRcPtr<TRcResPath> a = NewGroup("A");
    TRcPtr<TRcResPath> b = NewGroup("B");
    TRcPtr<TRcAddressBook> card(Card("Dan", "dan@x.cn"));
    // This path keeps naming group A even after the card has moved, so the delete steps below
    // build a fresh path under group B.
    TRcPtr<TRcResPath> path(AccountAddressBookManager()->SaveAddressBook(a.Get(), card.Get()));
    const std::string ga = a->Last()->Id(), gb = b->Last()->Id(), id = card->Id();

    struct Step
    {
        const char* What;
        std::function<void()> Do;
        std::vector<Notice> Expected;
    };
    // The steps share one card and run in order, so reordering them changes the results: the card
    // starts in A, moves to B and is deleted there, and the second delete finds nothing to report.
    const Step steps[] = {
        {"save again",
         [&] { AccountAddressBookManager()->SaveAddressBook(a.Get(), card.Get()); },
         {{"content", Folder + "/" + ga + "/" + id}}},
        {"three saves in a batch",
         [&] {
             // While the guard lives, notices are held back and equal ones merged. Three saves of
             // Dan give one content notice, and the new card Eve adds one list notice, so four
             // saves end in two notices.
             TUpdateGuard<TAccountAddressBookManager> batch(AccountAddressBookManager());
             for (int i = 0; i < 3; ++i)
                 AccountAddressBookManager()->SaveAddressBook(a.Get(), card.Get());
             AccountAddressBookManager()->SaveAddressBook(a.Get(), Card("Eve", "eve@x.cn"));
         },
         {{"content", Folder + "/" + ga + "/" + id}, {"list", Folder + "/" + ga}}},
        {"move to its own group",
         [&] { AccountAddressBookManager()->MoveAddressBook(path.Get(), a.Get()); },
         {}},
        {"move to another group",
         [&] { AccountAddressBookManager()->MoveAddressBook(path.Get(), b.Get()); },
         {{"list", Folder + "/" + ga}, {"list", Folder + "/" + gb}}},
        {"delete",
         [&] { AccountAddressBookManager()->DeleteAddressBook(Path(b.Get(), {card->ResId()}).Get()); },
         {{"list", Folder + "/" + gb}}},
        {"delete again",
         [&] { AccountAddressBookManager()->DeleteAddressBook(Path(b.Get(), {card->ResId()}).Get()); },
         {}},
        {"an exception inside a batch",
         [&] {
             try {
                 // Unwinding destroys the guard, which still delivers Fay's notice and ends the
                 // batch. Gus is saved outside it, so his equal notice arrives separately; merged
                 // notices or a batch left open would give one instead of two.
                 TUpdateGuard<TAccountAddressBookManager> batch(AccountAddressBookManager());
                 AccountAddressBookManager()->SaveAddressBook(b.Get(), Card("Fay", "fay@x.cn"));
                 throw std::runtime_error("boom");
             } catch (const std::runtime_error&) {
             }
             AccountAddressBookManager()->SaveAddressBook(b.Get(), Card("Gus", "gus@x.cn"));
         },
         {{"list", Folder + "/" + gb}, {"list", Folder + "/" + gb}}},
        {"a batch holds only its own thread's notices",
         [&] {
             TUpdateGuard<TAccountAddressBookManager> batch(AccountAddressBookManager());
             AccountAddressBookManager()->SaveAddressBook(a.Get(), Card("Hal", "hal@x.cn"));
             // Ida's notice for group B arrives at once, as her thread has no batch open. Hal's
             // for group A waits for the guard, which outlives the join, so B comes before A
             // although Hal was saved first.
             std::thread([&] {
                 TRetainCountObjectAutoReleasePool pool;
                 AccountAddressBookManager()->SaveAddressBook(b.Get(), Card("Ida", "ida@x.cn"));
             }).join();
         },
         {{"list", Folder + "/" + gb}, {"list", Folder + "/" + ga}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        FCards.Notices.clear();
        step.Do();
        EXPECT_EQ(FCards.Notices, step.Expected);
    }
}

TEST_F(Contacts, ListsSearchAndPseudoGroups)
{
    TRcPtr<TRcResPath> a = NewGroup("A");
    AccountAddressBookManager()->SaveAddressBook(a.Get(), Card("Alice", "alice@x.cn"));
    // These two cards sit under the no-group id, for which no group was ever saved.
    AccountAddressBookManager()->SaveAddressBook(Group(NoGroupIdText).Get(), Card("Bob", "bob_1@x.cn"));
    AccountAddressBookManager()->SaveAddressBook(Group(NoGroupIdText).Get(), Card("100%", "p@x.cn"));

    // Tells the manager which ids stand for the two pseudo groups. "ALL" then finds Alice, Bob and
    // "100%", "NOGROUP" finds the last two, and a real group id still finds just its own cards.
    auto opertion = MakeRc<TContactOpertion>();
    opertion->SetAllResId("ALL");
    opertion->SetNoGroupResId("NOGROUP");
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBooks(Group("ALL").Get(), opertion.Get())->Count(), 3);
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBooks(Group("NOGROUP").Get(), opertion.Get())->Count(),
              2);
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBooks(a.Get(), opertion.Get())->Count(), 1);
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBookCount(Group("NOGROUP").Get(), opertion.Get()), 2);
    EXPECT_EQ(AccountAddressBookManager()->GetGroupisNullAddressBookCount(FAccountPath.Get()), 2);

    struct Case
    {
        const char* Text;
        int Found;
    };
    // Search covers names and addresses and ignores case, so "ALI" finds Alice. The SQL wildcards
    // must be taken literally: "_" matches bob_1 alone and "%" matches "100%" alone, where
    // unescaped each would find all three. An empty text finds everything.
    const Case cases[] = {{"ALI", 1}, {"x.cn", 3}, {"b_1", 1}, {"_", 1}, {"%", 1}, {"zzz", 0}, {"", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(
            AccountAddressBookManager()->GetAddressBooks(FAccountPath.Get(), std::string(c.Text))->Count(),
            c.Found);
    }
    // Text search takes the account path, so the folder path gives null. A blank address also
    // gives null, while blanks around a real one are ignored.
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBooks(FFolder.Get(), std::string("a")), nullptr);
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBooksByEmail(FAccountPath.Get(), "  "), nullptr);
    EXPECT_EQ(
        AccountAddressBookManager()->GetAddressBooksByEmail(FAccountPath.Get(), " alice@x.cn ")->Count(), 1);

    auto contacts = MakeRc<TRcMailContactList>();
    // The mail contact puts the last name first, "ZhangSan", whereas the card's own Name puts the
    // first name first, "SanZhang". Index 3 is this card, after the three saved earlier.
    TRcAddressBook* both = Card("San", "zhang@x.cn");
    both->SetLastName("Zhang");
    AccountAddressBookManager()->SaveAddressBook(a.Get(), both);
    AccountAddressBookManager()->GetMailContactList(FAccountPath.Get(), contacts.Get());
    ASSERT_EQ(contacts->Count(), 4);
    EXPECT_EQ(contacts->GetItem(3)->Name(), "ZhangSan");
    EXPECT_EQ(both->Name(), "SanZhang");
}

TEST_F(Contacts, AddressBookFillsItselfFromABatchOfMails)
{
    const std::string noGroup = Folder + "/" + NoGroupIdText;
    const std::vector<std::pair<std::string, std::string>> traffic = {
        {"Li Lei", "lilei@x.cn"},
        {"", "hanmei@x.cn"},      // local part becomes the name
        {"LI LEI", "LiLei@X.CN"}, // the same address in another case
        {"", ""},                 // nothing at all
        {"Only Name", ""},        // no address: no card
        {"Wang", "wang@x.cn"},
        {"Wang again", "wang@x.cn"},
    };
    AccountAddressBookManager()->SaveMailContacts(FAccountPath.Get(), traffic);
    // Seven entries give three cards, for lilei, hanmei and wang, yet a single list notice,
    // because the call reports once for the whole batch.
    EXPECT_EQ(FCards.Notices, (std::vector<Notice>{{"list", noGroup}}));
    EXPECT_EQ(CardCount(), 3);
    TRcResIdList* ids =
        AccountAddressBookManager()->GetAddressBooksByEmail(FAccountPath.Get(), "hanmei@x.cn");
    ASSERT_EQ(ids->Count(), 1);
    EXPECT_EQ(AccountAddressBookManager()->GetAddressBook(FAccountPath.Get(), ids->GetItem(0))->FirstName(),
              "hanmei");

    // Running the same traffic again finds each address present, so it must neither add cards nor
    // raise a notice.
    FCards.Notices.clear();
    AccountAddressBookManager()->SaveMailContacts(FAccountPath.Get(), traffic);
    EXPECT_TRUE(FCards.Notices.empty());
    EXPECT_EQ(CardCount(), 3);
}

TEST_F(Contacts, TwoThreadsFillingTheBookMakeNoDuplicates)
{
    std::vector<std::pair<std::string, std::string>> traffic;
    for (int i = 0; i < 40; ++i)
        traffic.emplace_back("", "user" + std::to_string(i) + "@x.cn");
    auto fill = [&](bool aUpper) {
        TRetainCountObjectAutoReleasePool pool;
        auto mine = traffic;
        if (aUpper)
            for (auto& [name, address] : mine)
                for (char& c : address)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        AccountAddressBookManager()->SaveMailContacts(FAccountPath.Get(), mine);
    };
    std::thread t1(fill, false), t2(fill, true);
    t1.join();
    t2.join();
    EXPECT_EQ(CardCount(), 40);
}

TEST_F(Contacts, ObserversRunWithoutALockAnotherThreadWaitsFor)
{
    // An observer that waits for another thread which itself saves a card (and so raises a notice)
    // would deadlock if observers were called under the observable's lock.
    class Waiter : public IAccountAddressBookObserver
    {
    public:
        explicit Waiter(const TRcResPath* aGroup) : FGroup(aGroup) {}
        void OnContentChanged(TRcResPath*) override {}
        void OnChanged(TRcResPath*) override
        {
            // The first call starts the thread; the second, raised by that thread's save, returns
            // here, or the waiting would nest without end. Calls needs no lock, since the first
            // thread is blocked in join while the second one counts.
            if (Calls++ > 0)
                return;
            std::thread other([this] {
                TRetainCountObjectAutoReleasePool pool;
                TRcAddressBook* card = AccountAddressBookManager()->CreateAddressBook();
                card->SetEmail("other@x.cn");
                AccountAddressBookManager()->SaveAddressBook(const_cast<TRcResPath*>(FGroup), card);
            });
            other.join();
        }
        int Calls = 0;

    private:
        const TRcResPath* FGroup;
    };
    TRcPtr<TRcResPath> group = Group(NoGroupIdText);
    Waiter waiter(group.Get());
    AccountAddressBookManager()->RegisterObserver(&waiter);
    AccountAddressBookManager()->SaveMailContacts(FAccountPath.Get(), {{"Ann", "ann@x.cn"}});
    // The waiter lives on the stack, so it must be unregistered before the test returns.
    AccountAddressBookManager()->UnregisterObserver(&waiter);
    EXPECT_EQ(waiter.Calls, 2); // its own notice, and the other thread's on that thread
    EXPECT_EQ(CardCount(), 2);
}

} // namespace

/*
 * Runs the generic entity storage, manager and observer templates with a small note type made for
 * the test, then the batching observable alone with plain keys. The kind structure supplies what
 * the templates need, such as SQL text, row conversion, path checks and the database, and the
 * manager built on it saves notes and informs a recorder. A notice goes out at once unless its
 * thread has a batch open; then it is held until the outermost end and sent once, however often it
 * was raised. The recorders write text logs, so tests check the number and order of notices
 * together.
 */
#include "Business/Data/BusinessEntity.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A small kind: notes under an account, refused for deletion while they have children.
class TRcTestNote : public TRcResIdEntity<TRcTestNote, rtAccountAddressBookGroup>
{
public:
    TRcTestNote() = default;
    explicit TRcTestNote(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    int Count = 0;
    bool Flag = false;
    double When = 0;

protected:
    // A protected destructor keeps notes on the heap: a local variable or a plain delete from
    // outside does not compile, so a note goes away only by releasing its references.
    ~TRcTestNote() override = default;
};

// Global because the kind below has only static functions and no object that could carry the
// connection. The fixture fills it before a test and empties it afterwards.
TRcPtr<TSQLiteDatabase> gDb;

struct TTestNoteKind
{
    using TEntity = TRcTestNote;
    using TBatched = void;
    static constexpr const char* Table = "TestNote";
    static constexpr const char* IdColumn = "Id";
    // This order is shared with FromRow and Bind. Columns are read from 0 but parameters are bound
    // from 1, so Name is field 1 when read and parameter 2 when written.
    static constexpr const char* Columns = "[Id],[Name],[Count],[Flag],[When]";
    // The result of a deletion that found no row; deleting the same note twice gives 0 and then 2.
    static constexpr int MissingRowResult = 2;

    static std::string CreateTableSql()
    {
        return "create table [TestNote] ([Id] text primary key, [Name] String, [Count] integer, [Flag] integer, [When] real)";
    }
    static TRcPtr<TRcTestNote> FromRow(const TSQLiteTable& aRow)
    {
        auto note = TRcPtr<TRcTestNote>::Adopt(new TRcTestNote(aRow.FieldAsString(0)));
        note->SetName(aRow.FieldAsString(1));
        note->Count = aRow.FieldAsInteger(2);
        note->Flag = aRow.FieldAsBoolean(3);
        note->When = aRow.FieldAsDouble(4);
        return note;
    }
    static void Bind(TSQLiteQueryEx& aQuery, const TRcTestNote& aNote)
    {
        aQuery.BindStr(1, aNote.Id());
        aQuery.BindStr(2, aNote.Name());
        aQuery.BindInteger(3, aNote.Count);
        aQuery.BindBoolean(4, aNote.Flag);
        aQuery.BindDouble(5, aNote.When);
    }
    static int64_t CountChildren(TSQLiteDatabase* aDb, const std::string& aId)
    {
        return aDb->GetTableValue("select count(0) from [TestChild] where ([NoteId] = ?)",
                                  [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    }
    // Result 1 stands for a note that still has rows in TestChild, and it becomes an exception
    // here. The results 0 and 2 pass through and reach the caller as return values.
    static void OnDeleteResult(int aResult)
    {
        if (aResult == 1)
            throw EQuendleError("该分组下有联系人，不能删除");
    }
    static TRcPtr<TSQLiteDatabase> Database(const TRcResPath*) { return gDb; }
    // Only notes with a count go into lists.
    static std::pair<std::string, TSQLiteBindProc> ParentFilter(const TRcResPath*)
    {
        // The bound 0 makes the condition Count > 0. A note saved with its initial count of 0 is
        // therefore stored but appears in no list.
        return {"where [Count] > ? order by [Name]", [](TSQLiteQueryEx& q) { q.BindInteger(1, 0); }};
    }
    static bool IsParentPath(const TRcResPath* aPath) { return IsValidAccountPath(aPath); }
    // An item path is exactly an account followed by a note id. The null check comes first,
    // because the other conditions read from the path.
    static bool IsItemPath(const TRcResPath* aPath)
    {
        return aPath && aPath->Count() == 2 && IsValidAccountRootedPath(aPath) && aPath->Last() &&
               aPath->Last()->IsType(rtAccountAddressBookGroup);
    }
};

using ITestNoteObserver = IBusinessObserver<TTestNoteKind>;

class TTestNoteManager : public TBusinessManager<TTestNoteManager, TTestNoteKind>
{
};

// Logs only the last id of a path, so a list notice ends in the account's id and a content notice
// in the note's.
class TRecorder : public ITestNoteObserver
{
public:
    void OnContentChanged(TRcResPath* aResPath) override { Log.push_back("content " + aResPath->Last()->Id()); }
    void OnChanged(TRcResPath* aParentPath) override { Log.push_back("list " + aParentPath->Last()->Id()); }
    std::vector<std::string> Log;
};

class BusinessEntityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gDb = TSQLiteDbRegistry::Open(dir / "Account.db");
        TSqliteDbEntity<TTestNoteKind>::InitTable(gDb.Get());
        // This table is not part of the note kind, so InitTable does not make it. CountChildren
        // queries it and would fail without it.
        gDb->ExecSQL("create table [TestChild] ([NoteId] text)");
        TTestNoteManager::BuildInstance();
        manager = TTestNoteManager::Instance();
        manager->RegisterObserver(&recorder);
        // The pointer takes a reference of its own besides the one the pool releases. The pool is
        // a member, so it already exists when SetUp runs.
        account = TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease({MakeRc<TRcResId>(rtAccount, "ACC").Get()}));
    }
    void TearDown() override
    {
        TTestNoteManager::ReleaseInstance();
        // Has to happen in TearDown, since a global would otherwise keep this test's database
        // object alive into the next test.
        gDb.Reset();
        TSQLiteDbRegistry::CloseAll();
    }

    TRcResPath* ItemPath(TRcTestNote* aNote) { return account->Append(aNote->ResId()); }

    // Declared first and so destroyed last: the folder outlives the pool and the objects that the
    // pool still holds.
    testsupport::TempDir dir;
    TRetainCountObjectAutoReleasePool pool;
    TTestNoteManager* manager = nullptr;
    TRecorder recorder;
    TRcPtr<TRcResPath> account;
};

TEST_F(BusinessEntityTest, NoticesOfSavesDeletesAndBatches)
{
    TRcPtr<TRcTestNote> a(manager->Create());
    a->SetName("甲");
    TRcPtr<TRcTestNote> b(manager->Create());
    TRcPtr<TRcTestNote> c(manager->Create());
    auto wrongShape =
        TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease({MakeRc<TRcResId>(rtFilter, "X").Get()}));
    const std::string A = a->Id(), B = b->Id(), C = c->Id();

    // The steps run in order and build on each other: the note saved in the first one is an
    // existing row in the second and is deleted later on.
    struct Step
    {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> notices;
    };
    const Step steps[] = {
        {"new save tells the parent's list", [&] { manager->Save(account.Get(), a.Get()); }, {"list ACC"}},
        {"re-save tells the item", [&] { manager->Save(account.Get(), a.Get()); }, {"content " + A}},
        {"a path of another shape does nothing",
         [&] { EXPECT_EQ(manager->Save(wrongShape.Get(), b.Get()), nullptr); },
         {}},
        {"batch: three saves of one item and one new item",
         [&] {
             // Note a is already stored, so its three saves merge into one content notice. Note b
             // is new, so it changes the account's list once.
             manager->BeginUpdate();
             manager->Save(account.Get(), a.Get());
             manager->Save(account.Get(), b.Get());
             manager->Save(account.Get(), a.Get());
             manager->Save(account.Get(), a.Get());
             EXPECT_TRUE(recorder.Log.empty());
             manager->EndUpdate();
         },
         {"content " + A, "list ACC"}},
        {"nested batches send at the outermost end only",
         [&] {
             manager->BeginUpdate();
             manager->BeginUpdate();
             manager->Save(account.Get(), b.Get());
             // This brings the depth from 2 to 1, so the notice is still held. Only the end after
             // it reaches 0 and sends.
             manager->EndUpdate();
             EXPECT_TRUE(recorder.Log.empty());
             manager->EndUpdate();
         },
         {"content " + B}},
        {"an unmatched end leaves batching working",
         [&] {
             // Nothing is open here, so these two calls must not push the count below zero. From
             // -2 the next BeginUpdate would only reach -1, and the batch would not hold its
             // notice.
             manager->EndUpdate();
             manager->EndUpdate();
             manager->BeginUpdate();
             manager->Save(account.Get(), c.Get());
             EXPECT_TRUE(recorder.Log.empty());
             manager->EndUpdate();
         },
         {"list ACC"}},
        {"delete tells the parent's list",
         [&] { EXPECT_EQ(manager->Delete(ItemPath(a.Get())), 0); },
         {"list ACC"}},
        {"deleting a missing row gives 2 and tells nothing",
         [&] { EXPECT_EQ(manager->Delete(ItemPath(a.Get())), 2); },
         {}},
        {"a refused delete raises and tells nothing",
         [&] {
             // The child row makes the deletion of b fail. Its own row stays, which is why the
             // last step still treats b as an existing item.
             gDb->ExecSQL("insert into [TestChild] values(?)", [&](TSQLiteQueryEx& q) { q.BindStr(1, B); });
             EXPECT_THROW(manager->Delete(ItemPath(b.Get())), EQuendleError);
         },
         {}},
        {"the guard pairs a batch with its end",
         [&] {
             // The guard's destructor ends the batch when the lambda returns, before the log is
             // compared. Both notes are stored by now, so both notices are about content.
             TUpdateGuard guard(manager->Observable());
             manager->Save(account.Get(), c.Get());
             manager->Save(account.Get(), b.Get());
         },
         {"content " + C, "content " + B}},
    };
    for (const Step& step : steps) {
        recorder.Log.clear();
        step.run();
        EXPECT_EQ(recorder.Log, step.notices) << step.what;
    }
    EXPECT_EQ(manager->Observable()->UpdateCount(), 0);
}

TEST_F(BusinessEntityTest, StorageRoundTripAndPathShapes)
{
    TRcPtr<TRcTestNote> note(manager->Create());
    // The name is a piece of SQL. Bound as a parameter it comes back as plain text; pasted into
    // the statement it could end it early and drop the table.
    note->SetName("x'); drop table [TestNote]; --");
    note->Count = 7;
    note->Flag = true;
    note->When = 46000.5;
    TRcResPath* item = manager->Save(account.Get(), note.Get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Count(), 2);
    TRcTestNote* loaded = manager->Get(item);
    ASSERT_NE(loaded, nullptr);
    // Get builds a new object from the row, so the comparisons below test what was stored and not
    // the note still in memory.
    EXPECT_NE(loaded, note.Get());
    EXPECT_EQ(loaded->Id(), note->Id());
    EXPECT_EQ(loaded->Name(), note->Name());
    EXPECT_EQ(loaded->Count, 7);
    EXPECT_TRUE(loaded->Flag);
    EXPECT_DOUBLE_EQ(loaded->When, 46000.5);
    EXPECT_EQ(loaded->ToString(), note->Name());
    EXPECT_EQ(manager->Create()->ToString().rfind("<id: ", 0), 0u);

    EXPECT_EQ(manager->Get(account.Get()), nullptr) << "a parent path is not an item path";
    EXPECT_EQ(manager->GetIds(item), nullptr);
    TRcPtr<TRcTestNote> empty(manager->Create());
    // Its count is still 0, so two rows are stored but the lists below contain only one.
    manager->Save(account.Get(), empty.Get());
    TRcResIdList* ids = manager->GetIds(account.Get());
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->Count(), 1);
    EXPECT_TRUE(ids->GetItem(0)->IsType(rtAccountAddressBookGroup));
    EXPECT_EQ(ids->GetItem(0)->Id(), note->Id());
    TRcList<TRcTestNote>* notes = manager->GetList(account.Get());
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(notes->Count(), 1);
    EXPECT_EQ(notes->GetItem(0)->Count, 7);

    auto list = MakeRc<TRcList<TRcTestNote>>();
    // LoadList takes its own condition and does not go through ParentFilter, so the caller decides
    // which rows come back.
    TSqliteDbEntity<TTestNoteKind>::LoadList(gDb.Get(), list.Get(), "where [Count] = ?",
                                             [](TSQLiteQueryEx& q) { q.BindInteger(1, 7); });
    EXPECT_EQ(list->Count(), 1);
    TSqliteDbEntity<TTestNoteKind>::DeleteAll(gDb.Get());
    EXPECT_EQ(manager->Get(item), nullptr);
    EXPECT_THROW(TRcTestNote::Create(), EQuendleError);
    EXPECT_THROW(TRcTestNote::CreateAndAutoRelease(), EQuendleError);
    // SetUp has already built the instance; a second build is refused instead of replacing it.
    EXPECT_THROW(TTestNoteManager::BuildInstance(), EQuendleError);
}

// A key whose hash code always collides: duplicates must be found by Equals.
class TRcKey : public TRcObject
{
public:
    explicit TRcKey(std::string aText) : Text(std::move(aText)) {}
    int32_t HashCode() const override { return 7; }
    bool Equals(const TRcObject* aOther) const override
    {
        // The cast gives null for a null argument and for an object of another class, so both
        // compare as unequal.
        auto* other = dynamic_cast<const TRcKey*>(aOther);
        return other && other->Text == Text;
    }
    std::string Text;

protected:
    ~TRcKey() override = default;
};

class IKeyObserver
{
public:
    virtual void OnContentChanged(TRcKey* aKey) = 0;
    virtual void OnChanged(TRcKey* aKey) = 0;

protected:
    // Protected and not virtual: no code outside can delete an observer through this interface,
    // and here the observers are local variables of the tests.
    ~IKeyObserver() = default;
};

using TKeyObservable = TRcEntityObservable<IKeyObserver, TRcKey>;

class TKeyRecorder : public IKeyObserver
{
public:
    std::function<void(TRcKey*)> OnContent;
    void OnContentChanged(TRcKey* aKey) override
    {
        Log.push_back("content " + aKey->Text);
        // The log entry is written before the hook runs, so a call that raises still leaves its
        // trace. An empty function object would throw when called, hence the check.
        if (OnContent)
            OnContent(aKey);
    }
    void OnChanged(TRcKey* aKey) override { Log.push_back("list " + aKey->Text); }
    std::vector<std::string> Log;
};

// A batch is its own thread's: a notice raised on another thread meanwhile goes out at once, and
// not again when the batch ends.
TEST(BatchedObservableTest, ABatchHoldsOnlyTheNoticesOfItsOwnThread)
{
    auto observable = MakeRc<TKeyObservable>();
    TKeyRecorder recorder;
    observable->RegisterObserver(&recorder);
    auto mine = MakeRc<TRcKey>("mine");
    auto other = MakeRc<TRcKey>("other");
    observable->BeginUpdate();
    observable->NotifyContentChanged(mine.Get());
    std::thread([&] {
        // The depth is counted per thread, so it is 0 here although the main thread has a batch
        // open.
        EXPECT_EQ(observable->UpdateCount(), 0);
        observable->NotifyChanged(other.Get());
    }).join();
    EXPECT_EQ(recorder.Log, (std::vector<std::string>{"list other"}));
    observable->EndUpdate();
    EXPECT_EQ(recorder.Log, (std::vector<std::string>{"list other", "content mine"}));
    observable->UnRegisterObserver(&recorder);
}

TEST(BatchedObservableTest, DuplicatesByEqualsAndReentrantObservers)
{
    auto observable = MakeRc<TKeyObservable>();
    TKeyRecorder recorder;
    observable->RegisterObserver(&recorder);
    auto x1 = MakeRc<TRcKey>("x");
    auto x2 = MakeRc<TRcKey>("x");
    auto y = MakeRc<TRcKey>("y");

    observable->BeginUpdate();
    observable->NotifyContentChanged(x1.Get());
    observable->NotifyContentChanged(y.Get());
    // A different object with equal text, so it merges with x1. The list notice for y stays beside
    // its content notice, because merging is done separately for each kind of notice.
    observable->NotifyContentChanged(x2.Get());
    observable->NotifyChanged(y.Get());
    observable->EndUpdate();
    EXPECT_EQ(recorder.Log, (std::vector<std::string>{"content x", "content y", "list y"}));

    // During the replay an observer sends a notice and runs a batch of its own.
    recorder.Log.clear();
    auto z = MakeRc<TRcKey>("z");
    bool reentered = false;
    // Acts on the first content notice only; without the flag the notice for y would set off the
    // same calls again.
    recorder.OnContent = [&](TRcKey*) {
        if (reentered)
            return;
        reentered = true;
        // By the time of the replay the batch no longer holds anything back, so z goes out at
        // once, ahead of y, which is still waiting. The inner batch sends only its own notice, and
        // the outer replay then goes on with y.
        observable->NotifyChanged(z.Get());
        observable->BeginUpdate();
        observable->NotifyChanged(x1.Get());
        observable->EndUpdate();
    };
    observable->BeginUpdate();
    observable->NotifyContentChanged(x1.Get());
    observable->NotifyContentChanged(y.Get());
    observable->NotifyChanged(y.Get());
    observable->EndUpdate();
    EXPECT_EQ(recorder.Log, (std::vector<std::string>{"content x", "list z", "list x", "content y", "list y"}));
    EXPECT_EQ(observable->UpdateCount(), 0);

    // An observer that raises during the replay is logged; the other held notices still go out.
    recorder.Log.clear();
    recorder.OnContent = [](TRcKey* aKey) {
        if (aKey->Text == "x")
            throw EQuendleError("observer failed");
    };
    observable->BeginUpdate();
    observable->NotifyContentChanged(x1.Get());
    observable->NotifyContentChanged(y.Get());
    // The exception for x must stop neither the replay nor the caller: y still gets its notice and
    // EndUpdate returns normally.
    EXPECT_NO_THROW(observable->EndUpdate());
    EXPECT_EQ(recorder.Log, (std::vector<std::string>{"content x", "content y"}));
    observable->UnRegisterObserver(&recorder);
}

} // namespace

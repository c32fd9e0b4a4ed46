/*
 * Runs the SQLite wrapper against a database file in a temporary directory: binding and reading
 * values, errors, nested transactions, threads sharing a connection, the registry and background
 * checkpoints. The fixture gives its tests a new file with one empty table [T]. Insert and Count
 * use the fixture's connection, so they take part in whatever transaction is open on it. The
 * registry is static and outlives a test, which is why the fixture closes its connections at the
 * end.
 */
#include "Core/SqliteDb.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

class SqliteDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = TSQLiteDbRegistry::Open(dir / "sub" / "Test.db");
        db->ExecSQL("create table [T] ([id] text primary key, [Name] String, [Num] integer, [When] real)");
    }
    void TearDown() override
    {
        // Holders keep a connection alive after the registry has let go of it, so the fixture
        // gives up its own reference first.
        db.Reset();
        TSQLiteDbRegistry::CloseAll();
    }

    int64_t Count() { return db->GetTableValue("select count(*) from [T]"); }

    void Insert(const std::string& aId, const std::string& aName)
    {
        TSQLiteQueryEx q(db.Get(), "insert into [T]([id],[Name]) values(?, ?)");
        q.BindStr(1, aId);
        q.BindStr(2, aName);
        q.Exec();
    }

    testsupport::TempDir dir;
    TRcPtr<TSQLiteDatabase> db;
};

TEST_F(SqliteDbTest, BoundValuesAreStoredAsTheyAre)
{
    // Carries a closing quote, a statement end, a comment mark, a placeholder and a format mark.
    // Pasted into the SQL instead of bound, it would break the insert or drop [T].
    const std::string hostile = "x'); drop table [T]; -- \"quoted\" 'single' ? %s 名字";
    TSQLiteQueryEx q(db.Get(), "insert into [T]([id],[Name],[Num],[When]) values(?, ?, ?, ?)");
    q.BindStr(1, hostile);
    q.BindStr(2, "");
    // 2^40 needs more than 32 bits; a bind or read that went through a 32-bit integer would lose
    // it.
    q.BindInt64(3, 1LL << 40);
    q.BindDouble(4, 46000.25);
    q.Exec();
    // The same statement again with new values.
    q.BindStr(1, "second");
    q.BindNull(2);
    q.BindBoolean(3, true);
    q.BindDouble(4, 0);
    q.Exec();

    EXPECT_TRUE(db->TableExists("T"));
    auto table = db->GetTable("select [id],[Name],[Num],[When] from [T] where [id] = ?",
                              [&](TSQLiteQueryEx& b) { b.BindStr(1, hostile); });
    ASSERT_EQ(table.Count(), 1);
    EXPECT_EQ(table.FieldAsString(0), hostile);
    EXPECT_FALSE(table.FieldIsNull(1)) << "an empty text binds '' and not NULL";
    // Field names are found in any case: "name" reads the column [Name].
    EXPECT_EQ(table.FieldAsString("name"), "");
    EXPECT_EQ(table.FieldAsInt64(2), 1LL << 40);
    EXPECT_DOUBLE_EQ(table.FieldAsDouble("When"), 46000.25);

    auto second = db->GetTable("select [Name],[Num] from [T] where [id] = ?", [](TSQLiteQueryEx& b) { b.BindStr(1, "second"); });
    EXPECT_TRUE(second.FieldIsNull(0));
    EXPECT_TRUE(second.FieldAsBoolean(1));
}

TEST_F(SqliteDbTest, ExecRaisesOnRowsAndErrorsAndStaysUsable)
{
    Insert("a", "one");
    TSQLiteQueryEx select(db.Get(), "select [id] from [T]");
    try {
        select.Exec();
        FAIL() << "a statement that yields a row must raise";
    } catch (const ESQLiteException& e) {
        EXPECT_NE(std::string(e.what()).find("Error executing prepared SQL statement"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("select [id] from [T]"), std::string::npos);
    }
    // The key "a" is taken, so the first run fails. SQLite refuses new bindings on a statement
    // that was stepped and not reset, so the second run works only if the failed one was reset.
    TSQLiteQueryEx insert(db.Get(), "insert into [T]([id]) values(?)");
    insert.BindStr(1, "a");
    EXPECT_THROW(insert.Exec(), ESQLiteException);
    insert.BindStr(1, "b");
    EXPECT_NO_THROW(insert.Exec());
    EXPECT_EQ(Count(), 2);
    EXPECT_THROW(TSQLiteQueryEx(db.Get(), "select from nowhere"), ESQLiteException);
}

TEST_F(SqliteDbTest, ForEachRowHandsOverEachRowAsItIsStepped)
{
    Insert("a", "one");
    Insert("b", "");
    // 0xFFFFFFFF fits a signed 64-bit integer but not a 32-bit one: the 64-bit read gives
    // 4294967295, the 32-bit read keeps 32 one-bits, which is -1.
    db->ExecSQL("update [T] set [Num] = ?, [When] = 1.5 where [id] = 'a'",
                [](TSQLiteQueryEx& q) { q.BindInt64(1, 0xFFFFFFFFLL); });
    db->ExecSQL("insert into [T]([id]) values('c')");

    struct TSeen
    {
        std::string Id, Name;
        bool NameNull;
        int32_t Num32;
        int64_t Num;
        double When;
    };
    std::vector<TSeen> seen;
    // No row has the id "none", so the bound condition lets all three through, and the order by
    // fixes their places in seen.
    db->ForEachRow(
        "select [id], [Name], [Num], [When] from [T] where [id] <> ? order by [id]",
        [](TSQLiteQueryEx& q) { q.BindStr(1, "none"); },
        [&](const TSQLiteRow& aRow) {
            seen.push_back(
                {aRow.Text(0), aRow.Text(1), aRow.IsNull(1), aRow.Int32(2), aRow.Int64(2), aRow.Double(3)});
        });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Id, "a");
    EXPECT_EQ(seen[0].Name, "one");
    EXPECT_EQ(seen[0].Num, 0xFFFFFFFFLL);
    EXPECT_EQ(seen[0].Num32, -1) << "the low 32 bits";
    EXPECT_DOUBLE_EQ(seen[0].When, 1.5);
    EXPECT_FALSE(seen[1].NameNull) << "an empty text is no NULL";
    EXPECT_TRUE(seen[2].NameNull);
    EXPECT_EQ(seen[2].Name, "");

    // An exception from the row call ends the walk and leaves the connection usable.
    int rows = 0;
    // An empty bind function is accepted when the statement has no parameters. The second of three
    // rows throws, so the third is not handed over and rows stays at 2.
    EXPECT_THROW(db->ForEachRow("select [id] from [T]", {},
                                [&](const TSQLiteRow&) {
                                    if (++rows == 2)
                                        throw std::runtime_error("stop");
                                }),
                 std::runtime_error);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(Count(), 3);
    EXPECT_THROW(db->ForEachRow("select [id] from [Nowhere]", {}, [](const TSQLiteRow&) {}),
                 ESQLiteException);
}

TEST_F(SqliteDbTest, MemoryCopyOfAFileLeavesTheFileAsItWas)
{
    Insert("a", "one");
    const std::filesystem::path file = dir / "sub" / "Test.db";
    TRcPtr<TSQLiteDatabase> copy = TSQLiteDatabase::MemoryCopyOf(file);
    EXPECT_EQ(copy->GetTable("select [Name] from [T]").FieldAsString(0), "one");
    copy->ExecSQL("delete from [T]");
    EXPECT_EQ(copy->GetTableValue("select count(*) from [T]"), 0);
    EXPECT_EQ(Count(), 1);

    try {
        (void)TSQLiteDatabase::MemoryCopyOf(dir / "missing.db");
        ADD_FAILURE() << "a missing file was copied";
    } catch (const ESQLiteException& e) {
        EXPECT_NE(std::string(e.what()).find("Could not open database"), std::string::npos) << e.what();
    }
    // The failed open must not leave an empty database file at that path.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the copy starts. They lack the SQLite header, so the file exists but is no database.
    std::ofstream(dir / "junk.db") << std::string(4096, 'x');
    EXPECT_THROW((void)TSQLiteDatabase::MemoryCopyOf(dir / "junk.db"), ESQLiteException);
}

TEST_F(SqliteDbTest, NumericAffinityOfStringColumnsAndWhatTextReadsReturn)
{
    // Columns declared String have numeric affinity: numeric-looking texts become numbers.
    struct Case { const char* written; const char* read; };
    // "0012" is stored as the number 12 and loses its zeros, "1e5" comes back as 100000 and
    // "12.50" as 12.5. " 12" loses its space, while "abc" is no number and stays text.
    const Case cases[] = {{"0012", "12"}, {"1e5", "100000"}, {"12.50", "12.5"}, {"123", "123"},
                          {"abc", "abc"}, {" 12", "12"},    {"-1", "-1"},      {"中文", "中文"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = std::to_string(n++);
        Insert(id, c.written);
        auto t = db->GetTable("select [Name] from [T] where [id] = ?", [&](TSQLiteQueryEx& b) { b.BindStr(1, id); });
        EXPECT_EQ(t.FieldAsString(0), c.read) << c.written;
    }
}

TEST_F(SqliteDbTest, NestedTransactionsCommitAndRollBackTheirOwnPart)
{
    // "outer" goes in at depth 1. "inner" goes in at depth 2 and is undone by the Rollback;
    // "inner2" goes in at depth 2 and is kept. Two commits bring the depth to 0 with two rows
    // left.
    db->BeginTransaction();
    Insert("outer", "1");
    db->BeginTransaction();
    Insert("inner", "2");
    EXPECT_EQ(db->TransactionDepth(), 2);
    db->Rollback();
    db->BeginTransaction();
    Insert("inner2", "3");
    db->Commit();
    db->Commit();
    EXPECT_EQ(db->TransactionDepth(), 0);
    EXPECT_EQ(Count(), 2);

    // An outer rollback undoes the committed inner part too; the guard rolls back on an exception.
    EXPECT_THROW(InTransaction(db.Get(),
                               [&] {
                                   InTransaction(db.Get(), [&] { Insert("x", "4"); });
                                   // The key "outer" already exists, so this insert raises. The
                                   // row "x" disappears with the outer transaction and the count
                                   // stays at 2.
                                   Insert("outer", "duplicate key");
                               }),
                 ESQLiteException);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(db->TransactionDepth(), 0);
    EXPECT_THROW(db->Commit(), ESQLiteException);
    EXPECT_EQ(InTransaction(db.Get(), [&] { return Count(); }), 2);
}

TEST_F(SqliteDbTest, TwoThreadsShareOneConnectionWithoutLockErrorsOrLostWrites)
{
    constexpr int kPerThread = 150;
    std::atomic<int> failures{0};
    // Each thread writes 150 rows under its own prefix, so no keys collide. Exceptions are caught
    // here because one that left the thread function would end the process.
    auto worker = [&](const std::string& aPrefix) {
        try {
            for (int i = 0; i < kPerThread; ++i) {
                // Both threads use the same connection, so SQLite's file locks do not keep them
                // apart. The transaction has to hold the other thread off for the whole block and
                // not just for one statement.
                InTransaction(db.Get(), [&] {
                    const int64_t before = Count();
                    Insert(aPrefix + std::to_string(i), aPrefix);
                    // Inside the transaction no other thread's write slips in.
                    if (Count() != before + 1)
                        ++failures;
                });
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    };
    std::thread a(worker, "a");
    std::thread b(worker, "b");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Count(), 2 * kPerThread);
    // A second connection, made outside the registry, sees only committed rows, so it proves that
    // the writes went further than the shared connection.
    auto reopened = TRcPtr<TSQLiteDatabase>::Adopt(new TSQLiteDatabase(dir / "sub" / "Test.db", false));
    EXPECT_EQ(reopened->GetTableValue("select count(*) from [T]"), 2 * kPerThread);
}

TEST_F(SqliteDbTest, RegistryOpensOneConnectionPerFileInWalMode)
{
    // The detour through ".." names the same file, so the registry has to compare normalised paths
    // or it would open a second connection.
    auto same = TSQLiteDbRegistry::Open(dir / "sub" / ".." / "sub" / "Test.db");
    EXPECT_EQ(same.Get(), db.Get());
    EXPECT_EQ(TSQLiteDbRegistry::OpenCount(), 1);
    auto mode = db->GetTable("pragma journal_mode");
    EXPECT_EQ(mode.FieldAsString(0), "wal");
    EXPECT_EQ(db->GetTableValue("pragma synchronous"), 1);

    auto fetch = TRcPtr<TRcSimpleFetchDb>::Adopt(new TRcSimpleFetchDb(db.Get()));
    EXPECT_EQ(fetch->GetDb(), db.Get());
    // Takes the connection out of the registry as well. Because db still holds it, its address
    // cannot be reused and the pointer comparison below is meaningful.
    fetch->FreeDb();
    EXPECT_EQ(fetch->GetDb(), nullptr);
    EXPECT_FALSE(TSQLiteDbRegistry::Find(dir / "sub" / "Test.db"));
    // Holders keep their connection; the next Open makes a new one.
    auto fresh = TSQLiteDbRegistry::Open(dir / "sub" / "Test.db");
    EXPECT_NE(fresh.Get(), db.Get());
    EXPECT_THROW(TSQLiteDbRegistry::Open(dir / "missing" / "No.db", false), ESQLiteException);
}

// The creators are plain functions without captures, so they record their order here.
std::vector<std::string> gCalls;
void CreateA(TSQLiteDatabase*) { gCalls.push_back("A"); }
void CreateB(TSQLiteDatabase* aDb)
{
    gCalls.push_back("B");
    aDb->ExecSQL("create table [B] ([id] text)");
}

TEST_F(SqliteDbTest, BackgroundCheckpointsKeepEveryCommitAndHandTheCopyBack)
{
    const std::filesystem::path wal = dir / "sub" / "Test.db-wal";
    // The log's size in units of 4096 bytes, or 0 without a log. With pages of that size each
    // frame adds a 24-byte header, so 1,000 frames measure about 1,005 units; the limit of 1,100
    // below leaves room for that.
    auto walPages = [&] { return std::filesystem::exists(wal) ? std::filesystem::file_size(wal) / 4096 : 0; };
    // Two rows of this size do not fit into one 4096-byte page, so the log grows quickly.
    const std::string filler(3000, 'f');
    auto commitMany = [&](const std::string& aPrefix, int aCount) {
        for (int i = 0; i < aCount; ++i)
            InTransaction(db.Get(), [&] { Insert(aPrefix + std::to_string(i), filler); });
    };
    {
        // Works on the fixture's connection, so the enclosing block ends its life before db is
        // reset.
        TSQLiteBackgroundCheckpoints checkpoints(db.Get(), 1);
        ASSERT_TRUE(checkpoints.Active());
        // Another thread commits at the same time through the same connection.
        std::thread other([&] { commitMany("b", 1500); });
        commitMany("a", 1500);
        other.join();
        EXPECT_EQ(Count(), 3000);
    }
    // Every row is in the file for a connection opened afresh, and the connection checkpoints by
    // itself again: a long run of commits keeps the log near its 1,000-page limit.
    db.Reset();
    TSQLiteDbRegistry::CloseAll();
    db = TSQLiteDbRegistry::Open(dir / "sub" / "Test.db");
    EXPECT_EQ(Count(), 3000);
    EXPECT_EQ(db->GetTableValue("PRAGMA wal_autocheckpoint"), 1000);
    commitMany("c", 2500);
    EXPECT_LT(walPages(), 1100u);
    EXPECT_EQ(Count(), 5500);

    // A database that is not in WAL mode is left as it is.
    auto plain = MakeRc<TSQLiteDatabase>(dir / "plain.db");
    plain->ExecScript("PRAGMA journal_mode=DELETE");
    TSQLiteBackgroundCheckpoints none(plain.Get());
    EXPECT_FALSE(none.Active());
}

TEST_F(SqliteDbTest, AccountDbRunsRegisteredCreatorsInOrder)
{
    gCalls.clear();
    TAccountDb::CreateTable(db.Get());
    EXPECT_TRUE(gCalls.empty());
    // B goes in before A, so that order of registration can be told from alphabetical order.
    TAccountDb::RegisterCreateTableProc(CreateB);
    TAccountDb::RegisterCreateTableProc(CreateA);
    TAccountDb::CreateTable(db.Get());
    // The list of creators is static, so both are taken out again or they would run in later calls
    // too.
    TAccountDb::UnRegisterCreateTableProc(CreateB);
    TAccountDb::UnRegisterCreateTableProc(CreateA);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(db->TableExists("B"));
}

TEST(SqliteTextHelpersTest, ByteSizes)
{
    struct Size
    {
        int64_t bytes;
        const char* text;
    };
    // Larger sizes show three digits, cut and not rounded: 2400016 / 1048576 is 2.288 and gives
    // "2.28 MB", and 123456789 bytes are 117.7 MB and give "117 MB".
    const Size sizes[] = {{0, "0 bytes"},    {532, "532 bytes"},   {1024, "1.00 KB"},
                          {1536, "1.50 KB"}, {2400016, "2.28 MB"}, {123456789, "117 MB"}};
    for (const Size& s : sizes)
        EXPECT_EQ(FormatByteSize(s.bytes), s.text) << s.bytes;
}

} // namespace

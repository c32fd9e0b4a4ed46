/*
 * Runs jobs through a receive pipeline against a real SQLite file and checks what reaches the
 * database and the disk. The fixture's step callbacks write a row and a small file per job, while
 * a commit hook counts commits and the rows between them. These counters are plain fields without
 * a lock, so the tests read them only after the pipeline's block has ended. One test follows a
 * successful run over several groups, the other a group whose commit fails and the run after it.
 */
#include "Business/Server/Mail/ReceivePipeline.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct TJob
{
    explicit TJob(int aNumber) : Number(aNumber) {}
    int Number;
    // Starts at -1 because job 0 is prepared to 0; a default of 0 would hide a skipped prepare
    // step.
    int Prepared = -1;
};

class ReceivePipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = TSQLiteDbRegistry::Open(dir / "Account.db");
        db->ExecSQL("create table [Stored] ([Number] integer, [Prepared] integer)");
        // Installed after the table is created, so that statement's own commit is not counted.
        sqlite3_commit_hook(db->Handle(), &ReceivePipelineTest::OnCommit, this);
    }
    void TearDown() override
    {
        // The hook holds a raw pointer to this fixture, so it is detached before the database is
        // let go.
        sqlite3_commit_hook(db->Handle(), nullptr, nullptr);
        db.Reset();
        TSQLiteDbRegistry::CloseAll();
    }

    static int OnCommit(void* aSelf)
    {
        auto* self = static_cast<ReceivePipelineTest*>(aSelf);
        ++self->commits;
        self->largestGroup = std::max(self->largestGroup, self->sinceCommit);
        self->sinceCommit = 0;
        // Zero lets the commit go on; any other value would make SQLite turn it into a rollback.
        return 0;
    }

    TReceivePipeline<TJob>::TSteps Steps()
    {
        return {[this](TJob& aJob) {
                    aJob.Prepared = aJob.Number * 2;
                },
                [this](TJob& aJob) -> std::optional<std::vector<std::string>> {
                    // Once false it stays false, so a single store outside a transaction fails the
                    // final check.
                    inTransaction = inTransaction && db->TransactionDepth() > 0;
                    writers.insert(std::this_thread::get_id());
                    db->ExecSQL("insert into [Stored] values(?, ?)", [&](TSQLiteQueryEx& q) {
                        q.BindInteger(1, aJob.Number);
                        q.BindInteger(2, aJob.Prepared);
                    });
                    ++sinceCommit;
                    const fs::path file = dir / ("mail" + std::to_string(aJob.Number));
                    std::ofstream(file) << aJob.Number;
                    // Reports the file written for this row, which the rollback test expects to
                    // vanish along with the row.
                    return std::vector<std::string>{file.string()};
                },
                [this](const std::exception& aError) { failures.push_back(aError.what()); }};
    }

    testsupport::TempDir dir;
    TRcPtr<TSQLiteDatabase> db;
    int commits = 0;
    int sinceCommit = 0;
    int largestGroup = 0;
    bool inTransaction = true;
    std::set<std::thread::id> writers;
    std::vector<std::string> failures;
};

TEST_F(ReceivePipelineTest, StoresEveryMailInReadingOrderInGroupCommitsOnOneWriter)
{
    // Three full groups plus a remainder, so the last group has to be committed without being
    // full.
    constexpr int Mails = 3 * TReceiveGroupCommit::GroupSize + 10;
    {
        TReceivePipeline<TJob> pipeline(
            nullptr, [this] { return db; }, Steps(), 3, 8);
        for (int i = 0; i < Mails; ++i)
            pipeline.Submit(TJob(i));
        pipeline.Finish();
    }
    EXPECT_EQ(db->TransactionDepth(), 0) << "the last group is committed";
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(inTransaction) << "rows are written inside a group's transaction";
    EXPECT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers.count(std::this_thread::get_id()), 0u) << "the reading thread never writes";
    // With a GroupSize above 10 the division gives 3, so at least 4 commits are expected; smaller
    // groups may add more.
    EXPECT_GE(commits, Mails / TReceiveGroupCommit::GroupSize + 1);
    EXPECT_LE(largestGroup, TReceiveGroupCommit::GroupSize);
    EXPECT_EQ(sinceCommit, 0);
    int expected = 0;
    // With no deletes, rowid follows insertion order, so row n must hold n and 2n, for example 5
    // and 10.
    for (TSQLiteTable rows = db->GetTable("select [Number], [Prepared] from [Stored] order by rowid");
         !rows.Eof(); rows.Next(), ++expected) {
        EXPECT_EQ(rows.FieldAsInteger(0), expected);
        EXPECT_EQ(rows.FieldAsInteger(1), expected * 2) << "prepared before it was stored";
    }
    EXPECT_EQ(expected, Mails);
    EXPECT_TRUE(fs::exists(dir / "mail0"));
}

TEST_F(ReceivePipelineTest, AGroupThatCannotCommitIsRolledBackAndItsFilesRemoved)
{
    // A deferred foreign key is checked at the commit, so the commit itself fails.
    db->ExecSQL("pragma foreign_keys = on");
    // Storing job 0 fires the trigger, which adds a child pointing at the absent parent 42. The
    // insert itself succeeds and the violation surfaces only at commit; other job numbers don't
    // fire it.
    db->ExecScript(
        "create table [Parent] ([Id] integer primary key);"
        "create table [Child] ([Parent] integer references [Parent]([Id]) deferrable initially deferred);"
        "create trigger [Orphan] after insert on [Stored] when new.[Number] = 0 begin "
        "insert into [Child] values(42); end;");
    {
        TReceivePipeline<TJob> pipeline(
            nullptr, [this] { return db; }, Steps(), 2, 4);
        pipeline.Submit(TJob(0));
        pipeline.Finish();
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("FOREIGN KEY"), std::string::npos) << failures[0];
    EXPECT_EQ(db->TransactionDepth(), 0);
    EXPECT_EQ(db->GetTableValue("select count(*) from [Stored]"), 0) << "the group is rolled back";
    EXPECT_FALSE(fs::exists(dir / "mail0")) << "the stored files of the group go with it";
    // The database is free for the next pass.
    {
        TReceivePipeline<TJob> pipeline(
            nullptr, [this] { return db; }, Steps(), 2, 4);
        // No Finish call here: leaving the block must be enough to get the row committed.
        pipeline.Submit(TJob(1));
    }
    EXPECT_EQ(db->GetTableValue("select count(*) from [Stored]"), 1);
    EXPECT_TRUE(fs::exists(dir / "mail1"));
}

} // namespace

#pragma once

#include "Business/AccountMail/AccountMailManager.h"
#include "Core/OrderedPipeline.h"
#include "Core/SqliteDb.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Rows are committed in groups: a commit for every mail would cost more than storing it. A uid
// still counts only once its group is committed, and a group is short, so other users of the
// database wait little.
class TReceiveGroupCommit
{
public:
    static constexpr int GroupSize = 64;
    static constexpr std::chrono::milliseconds GroupTime{250};

    explicit TReceiveGroupCommit(TRcPtr<TSQLiteDatabase> aDb);
    ~TReceiveGroupCommit();
    TReceiveGroupCommit(const TReceiveGroupCommit&) = delete;
    TReceiveGroupCommit& operator=(const TReceiveGroupCommit&) = delete;

    // One more mail stored: the group is committed when it is full or old enough.
    void Step();
    // Stored files of the group's mails: removed when the group cannot be committed.
    void Keep(const std::vector<std::string>& aFiles);
    // Raises when the commit fails (the group is rolled back: its mails come again next time).
    void End();

private:
    void Begin();

    TRcPtr<TSQLiteDatabase> FDb;
    std::vector<std::string> FFiles;
    bool FOpen = false;
    int FCount = 0;
    std::chrono::steady_clock::time_point FStart;
};

// Mails read off the line on their way into the store. The reading thread submits them; a few
// workers prepare them at once (parse, put their files into the store); one writer stores their
// rows in the order they were read, in group commits. The line never waits for the disk or the
// parser, and the rows keep one writer. The writer begins the group's transaction and the
// manager's batch of notices on its own thread and ends them there: a group whenever no mail is
// ready, the last group and the batch after the last mail, so the notices go out after the last
// commit.
template <class TJob> class TReceivePipeline
{
public:
    struct TSteps
    {
        // On a worker; reports its own failures in the job.
        std::function<void(TJob&)> Prepare;
        // On the writer, inside the group's transaction: the stored files of the mail when its rows
        // were written (kept with the group), nullopt when it was not stored.
        std::function<std::optional<std::vector<std::string>>(TJob&)> Store;
        // A group that could not be committed (rolled back, its files removed).
        std::function<void(const std::exception&)> CommitFailed;
    };

    // A few workers: more only queue behind each other on the folders' locks.
    static int DefaultWorkers()
    {
        return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 5u)) - 1;
    }

    // aManager: whose notices are batched (nil: none); aDb: where the groups are committed.
    TReceivePipeline(TAccountMailManager* aManager, std::function<TRcPtr<TSQLiteDatabase>()> aDb,
                     TSteps aSteps, int aWorkers = DefaultWorkers(), std::size_t aLimit = 64)
        : FManager(aManager), FDb(std::move(aDb)), FSteps(std::move(aSteps)),
          FPipeline(
              aWorkers, aLimit, [this](TJob& aJob) { FSteps.Prepare(aJob); },
              [this](TJob& aJob) { Write(aJob); }, [this] { CommitGroup(); },
              [this] {
                  CommitGroup();
                  FBatch.reset();
              })
    {
    }
    ~TReceivePipeline() { Finish(); }

    // Blocks while the pipeline is full.
    void Submit(TJob aJob) { FPipeline.Submit(std::move(aJob)); }
    // Returns once every mail submitted is stored and its group committed.
    void Finish() { FPipeline.Finish(); }

private:
    void Write(TJob& aJob)
    {
        if (!FBatch && FManager)
            FBatch = std::make_unique<TMailUpdate>(FManager);
        if (!FGroup)
            FGroup = std::make_unique<TReceiveGroupCommit>(FDb());
        if (std::optional<std::vector<std::string>> files = FSteps.Store(aJob))
            FGroup->Keep(*files);
        FGroup->Step();
    }

    // Nothing ready or nothing more: what is stored so far is committed rather than held.
    void CommitGroup()
    {
        if (!FGroup)
            return;
        try {
            FGroup->End();
        } catch (const std::exception& e) {
            if (FSteps.CommitFailed)
                FSteps.CommitFailed(e);
        }
        FGroup.reset();
    }

    TAccountMailManager* FManager;
    std::function<TRcPtr<TSQLiteDatabase>()> FDb;
    TSteps FSteps;
    // The writer's own: made and ended on its thread.
    std::unique_ptr<TMailUpdate> FBatch;
    std::unique_ptr<TReceiveGroupCommit> FGroup;
    TOrderedPipeline<TJob> FPipeline; // last: its threads stop before the members they use go
};

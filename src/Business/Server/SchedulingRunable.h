#pragma once

#include "Business/Server/SendReceiveObserver.h"
#include "Business/Server/SendReceiveRunners.h"
#include "Business/Server/ServerClock.h"
#include "Business/Server/Worker.h"
#include "Core/RcList.h"
#include "Core/ResId.h"
#include "Core/Runable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// An auto-reset event: Set wakes one wait (or the next one, when nobody waits yet) and the wait
// that ends through it resets it.
class TAutoResetEvent
{
public:
    void Set();
    // aMilliseconds < 0 waits without limit. True when the event ended the wait.
    bool WaitFor(int64_t aMilliseconds);
    bool IsSet() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FCondition;
    bool FSet = false;
};

// The scheduler: runs every job of every account, one at a time, on its own thread. The UI thread
// queues jobs and returns at once; progress and errors go out through Observable().
class TSchedulingRunable : public TRcObject, public IRunable, public IRunableCancel
{
public:
    static constexpr int64_t InfiniteWait = -1;
    static constexpr int64_t MinWaitMs = 60000;
    static constexpr int64_t MaxWaitMs = 7200000;
    // A one-shot job that failed, or that a stopped pass did not reach, runs again after this.
    static constexpr int64_t RetryDelayMs = 180000;

    explicit TSchedulingRunable(TServerClock aClock = SystemServerClock());

    // The loop; runs on the scheduler thread until Terminate.
    void Run() override;
    // Sets the cancel flag and cancels every running runable (UI thread). A cancel handle that
    // raises ends the calls and the exception reaches the caller; the flag stays set.
    void Cancel() override;
    // Ends the loop: cancels what runs, stops the pass after the running job, wakes the thread.
    // Calling it again cancels again (for a runable that registered its handle after the first).
    void Terminate();
    // True once Run has returned; false when aMilliseconds ran out first.
    bool WaitForLoopEnd(int64_t aMilliseconds);
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    // One-shot jobs at the head of the queue; each wakes the scheduler. The path must start at an
    // account (the path check's reason is raised otherwise); the job keeps the account part.
    void PriorityReceive(TRcResPath* aResPath);
    void PrioritySend(TRcResPath* aResPath);
    // Saves aBeginDate as the account's earliest automatic receive date first.
    void PriorityReceivePop3AndNoTranslate(TRcResPath* aResPath, TDateTime aEndDate, TDateTime aBeginDate);
    // Replaces the account's periodic job from its current settings.
    void UpdateAutoReceiveSendState(TRcResPath* aResPath);

    // One pass over the queue (scheduler thread; tests call it directly). Returns the milliseconds
    // until the earliest due job, 0 when one is due already.
    int64_t ProcessWorkList();
    // The wait after a pass: at least one minute, at most two hours.
    static int64_t ClampWaitTime(int64_t aMilliseconds);

    // Wakes the loop without queuing anything.
    void WakeUp() { FEvent.Set(); }

    TRcMailSendReceiveObservable* Observable() const { return FObservable.Get(); }

    // The runners are copied at the start of each pass.
    void SetRunners(TSendReceiveRunners aRunners);
    void UpdateRunners(const std::function<void(TSendReceiveRunners&)>& aEdit);
    TSendReceiveRunners Runners() const;

    // Set before the thread starts (also the observable's clock).
    void SetClock(TServerClock aClock);
    TDateTime Now() const;

    // What is queued now, in order (copies of the handles, taken under the lock).
    std::vector<TRcPtr<TRcWorker>> QueueSnapshot() const;
    // The wait the loop chose last (InfiniteWait before the first pass).
    int64_t LastWaitTime() const { return FLastWaitTime.load(std::memory_order_acquire); }
    int PassCount() const { return FPassCount.load(std::memory_order_acquire); }

protected:
    ~TSchedulingRunable() override = default;

private:
    void Queue(TAction aAction, TRcResPath* aResPath, IWorkerOpertion* aOpertion);
    int NextWorkerId() { return FWorkerId.fetch_add(1, std::memory_order_acq_rel) + 1; }
    void RunJobs(const TSendReceiveRunners& aRunners);
    void RunTask(TRcWorker* aWorker, const TSendReceiveRunners& aRunners);
    void RunActionSteps(TRcWorker* aWorker, const TSendReceiveRunners& aRunners);
    void RunActivity(const char* aName, const std::function<void(const TSendReceiveActivityArgs&)>& aRunner,
                     const TSendReceiveActivityArgs& aArgs);
    void MoveReceivedMails(TRcWorker* aWorker, const TSendReceiveRunners& aRunners);
    void MoveSentMails(TRcWorker* aWorker, const TSendReceiveRunners& aRunners);
    TSendReceiveActivityArgs ArgsFor(const TRcWorker* aWorker) const;
    std::string CaptionOf(TAction aAction, const TSendReceiveRunners& aRunners) const;
    void ReportJobException(TRcWorker* aWorker, const std::string& aClassName, const std::string& aMessage);
    int64_t PutBackAndNextDue();
    void CancelRunning();

    std::atomic<bool> FTerminated{false};
    TRcPtr<TRcWorkerList> FOuterWorkList;
    TRcPtr<TRcResPathList> FOuterDeleteAccountResPathList;
    TRcPtr<TRcWorkerList> FInnerRunWorkerList;
    TAutoResetEvent FEvent;
    mutable std::mutex FLock;
    std::atomic<int> FWorkerId{0};
    TRcPtr<TRcMailSendReceiveObservable> FObservable;

    mutable std::mutex FRunnersLock; // guards FRunners and FClock
    TSendReceiveRunners FRunners;
    TServerClock FClock;
    std::atomic<int64_t> FLastWaitTime{InfiniteWait};
    std::atomic<int> FPassCount{0};
    std::mutex FLoopEndLock;
    std::condition_variable FLoopEndCondition;
    bool FLoopEnded = false;
};

// The account part of a path that starts at an account (the path itself when it is one id).
TRcPtr<TRcResPath> AccountPartOf(TRcResPath* aResPath);

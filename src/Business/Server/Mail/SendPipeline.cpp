/*
 * A single thread takes jobs from a queue guarded by FLock, which is released while a job runs so
 * that callers can post meanwhile. FBusy covers the job already taken off the queue, so idle means
 * both an empty queue and no running job.
 */
#include "Business/Server/Mail/SendPipeline.h"

#include <pthread.h>
#include <sched.h>

TSendHelperThread::TSendHelperThread() : FThread([this] { Loop(); }) {}

TSendHelperThread::~TSendHelperThread()
{
    WaitIdle();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TSendHelperThread::Post(std::vector<std::function<void()>>& aJobs)
{
    if (aJobs.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& job : aJobs)
            FJobs.push_back(std::move(job));
    }
    aJobs.clear();
    FWake.notify_all();
}

void TSendHelperThread::WaitIdle()
{
    std::unique_lock<std::mutex> lock(FLock);
    FIdle.wait(lock, [this] { return FJobs.empty() && !FBusy; });
}

void TSendHelperThread::Loop()
{
    // SCHED_BATCH needs priority 0, which the zeroed parameter gives; the result is ignored, so a
    // refusal leaves the default policy.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
        // Reached with an empty queue only when stopping, so queued jobs still run before the
        // thread ends.
        if (FJobs.empty())
            return;
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        FBusy = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            TLog::Caught(lolError, "a job of the send helper thread");
        }
        // What the job held goes on this thread, before the caller hears it is idle.
        job = nullptr;
        lock.lock();
        FBusy = false;
        if (FJobs.empty())
            FIdle.notify_all();
    }
}

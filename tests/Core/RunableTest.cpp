/*
 * Tests the thread that runs a runable, and the list through which blocked work is cancelled. The
 * thread tests follow the life of a runable: held by the thread, run inside a pool on the worker,
 * released there, with an escaped exception kept and reported. The cancel tests register handles,
 * call Cancel from another thread and check order, errors and reference counts. Results written by
 * a worker are read only after WaitFor, a join or the end of the thread object.
 */
#include "Core/Runable.h"

#include "Core/RcTestObjects.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using rctest::TTracked;
using testsupport::ErrorOf;

namespace {

using TLog = std::vector<std::string>;

// A runable made of a function, reference counted like the system's runables.
class TFunctionRunable : public TRcObject, public IRunable
{
public:
    explicit TFunctionRunable(std::function<void()> aBody) : FBody(std::move(aBody)) {}
    void Run() override { FBody(); }

private:
    std::function<void()> FBody;
};

TRcPtr<TFunctionRunable> MakeRunable(std::function<void()> aBody)
{
    return MakeRc<TFunctionRunable>(std::move(aBody));
}

// Collects what the runable threads report instead of letting it reach stderr.
class ReporterCapture
{
public:
    // The installed reporter captures this, so the object must outlive every thread that may
    // report. The tests declare it before the thread, which is therefore destroyed first.
    ReporterCapture()
    {
        FPrevious = SetRunableFailureReporter([this](const std::string& aWhat) {
            // The reporter is called on the failing worker thread while the test may be reading,
            // hence the lock here and in Reports.
            std::lock_guard<std::mutex> lock(FLock);
            FReports.push_back(aWhat);
        });
    }
    ~ReporterCapture() { SetRunableFailureReporter(FPrevious); }
    // Returns a copy, so the caller can compare it after the lock is gone.
    TLog Reports()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FReports;
    }

private:
    std::mutex FLock;
    TLog FReports;
    std::function<void(const std::string&)> FPrevious;
};

// Records the thread its destructor runs on.
class TThreadTracked : public TRcObject
{
public:
    explicit TThreadTracked(std::thread::id* aDestroyedOn) : FDestroyedOn(aDestroyedOn) {}

protected:
    ~TThreadTracked() override { *FDestroyedOn = std::this_thread::get_id(); }

private:
    std::thread::id* FDestroyedOn;
};

// A one-shot signal between threads.
class TSignal
{
public:
    // The flag is set under the lock, so a waiter cannot miss the change between testing the flag
    // and going to sleep.
    void Set()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSet = true;
        FChanged.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate lets Wait return at once if Set came first, and sends it back to sleep
        // after a spurious wakeup.
        FChanged.wait(lock, [this] { return FSet; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FSet = false;
};

} // namespace

TEST(ThreadForRunable, RunsInsideItsOwnPoolOnTheWorkerThread)
{
    TLog log;
    std::thread::id runOn, releasedOn;
    auto runable = MakeRunable([&] {
        runOn = std::this_thread::get_id();
        // Goes into the pool that the thread itself provides, as the body has not opened one yet.
        AutoRelease(new TThreadTracked(&releasedOn));
        AutoRelease(new TTracked("outer", &log));
        // The nested pool ends when DoProc returns, so inner is logged before the next line, while
        // outer waits for the end of the whole body.
        TRetainCountObjectAutoReleasePool::DoProc([&] { AutoRelease(new TTracked("inner", &log)); });
        log.push_back("inner pool ended");
    });
    TThreadForRunable thread(runable.Get());
    EXPECT_EQ(runable->RetainCount(), 2) << "the thread holds the runable";
    EXPECT_FALSE(thread.Started());
    thread.Start();
    thread.Start(); // already running: left alone
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(log, (TLog{"inner", "inner pool ended", "outer"}));
    EXPECT_NE(runOn, std::this_thread::get_id());
    EXPECT_EQ(releasedOn, runOn);
    // The thread object still exists here, so the reference was given up by the worker and not by
    // the destructor.
    EXPECT_EQ(runable->RetainCount(), 1) << "dropped when the body ended";
    EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST(ThreadForRunable, ARunableIsReleasedOnTheWorkerThread)
{
    std::thread::id releasedOn;
    class TSelfTracked : public TThreadTracked, public IRunable
    {
    public:
        using TThreadTracked::TThreadTracked;
        void Run() override {}
    };
    auto* runable = new TSelfTracked(&releasedOn);
    TThreadForRunable thread(runable);
    runable->Release(); // the thread keeps the only reference
    thread.Start();
    thread.WaitFor();
    // A default id belongs to no thread, so this first proves that the destructor ran at all;
    // without it the next check could pass for an object never destroyed.
    EXPECT_NE(releasedOn, std::thread::id());
    EXPECT_NE(releasedOn, std::this_thread::get_id());
}

// Whatever a runable raises is reported once, kept as the thread's fatal exception, and still ends
// the pool and releases the runable; the process goes on.
TEST(ThreadForRunable, AnEscapedExceptionIsReportedAndNothingElseDies)
{
    const struct
    {
        const char* Name;
        std::function<void()> Raise;
        const char* Reported;
    } cases[] = {
        {"std exception", [] { throw std::runtime_error("disk full"); }, "disk full"},
        {"system error", [] { throw EQuendleError("连接失败"); }, "连接失败"},
        {"not an exception class", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ReporterCapture reporter;
        TLog log;
        auto runable = MakeRunable([&] {
            AutoRelease(new TTracked("autoreleased", &log));
            c.Raise();
        });
        {
            // With false as second argument the thread starts on construction, so no Start call is
            // needed.
            TThreadForRunable thread(runable.Get(), false);
            thread.WaitFor();
            EXPECT_EQ(thread.FatalMessage(), c.Reported);
            EXPECT_NE(thread.FatalException(), nullptr);
        }
        // Compares the whole list, so a second report of the same failure would show.
        EXPECT_EQ(reporter.Reports(), TLog{c.Reported});
        // The object was autoreleased before the raise, and its entry proves that the pool was
        // ended on the exception path too.
        EXPECT_EQ(log, TLog{"autoreleased"});
        EXPECT_EQ(runable->RetainCount(), 1);
    }
}

TEST(ThreadForRunable, ARaisingReporterFallsBackToStderr)
{
    // The old reporter is put back only after WaitFor, so the worker is sure to meet the raising
    // one.
    auto previous =
        SetRunableFailureReporter([](const std::string&) { throw std::runtime_error("reporter down"); });
    TThreadForRunable thread(MakeRunable([] { throw std::runtime_error("work failed"); }).Get(), false);
    thread.WaitFor();
    // The reporter's own exception must not replace the failure that the thread recorded.
    EXPECT_EQ(thread.FatalMessage(), "work failed");
    SetRunableFailureReporter(previous);
}

TEST(ThreadForRunable, ANilRunableEndsAtOnce)
{
    ReporterCapture reporter;
    TThreadForRunable thread(nullptr, false);
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(reporter.Reports().empty());
}

TEST(ThreadForRunable, ANeverStartedThreadReleasesItsRunableWithoutRunningIt)
{
    bool ran = false;
    auto runable = MakeRunable([&] { ran = true; });
    {
        TThreadForRunable thread(runable.Get());
        // Must return at once: nothing runs that could ever finish, so a real wait would hang
        // here.
        thread.WaitFor();
        EXPECT_FALSE(thread.Finished());
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(runable->RetainCount(), 1);
}

// Destroying the thread object asks the runable to stop and waits for it.
TEST(ThreadForRunable, DestroyingARunningThreadTerminatesAndWaits)
{
    TSignal running;
    bool sawTerminated = false;
    auto runable = MakeRunable([&] {
        // Signals that the body is running before the test lets the thread object go. Otherwise
        // the destructor could come before the body and the loop would go untested.
        running.Set();
        while (!TThreadForRunable::Current()->Terminated())
            std::this_thread::yield();
        sawTerminated = true;
    });
    {
        TThreadForRunable thread(runable.Get(), false);
        running.Wait();
    }
    // Reading a plain bool is fine here because the destructor has already waited for the worker
    // that wrote it.
    EXPECT_TRUE(sawTerminated);
    EXPECT_EQ(TThreadForRunable::Current(), nullptr);
}

namespace {

// Work that blocks until it is cancelled, the way a connection blocks on a socket.
class TBlockingWork : public TRcObject, public IRunable, public IRunableCancel
{
public:
    explicit TBlockingWork(TRunableCancelList* aCancelList) : FCancelList(aCancelList) {}
    void Run() override
    {
        // Registers before Running is set, so a test woken by the signal finds the work in the
        // list. It is also declared before the lock and so destroyed after it: FLock is free again
        // by the time the work unregisters, and a Cancel arriving then is not blocked by it.
        TRunableCancelRegistration registration(*FCancelList, this);
        Running.Set();
        std::unique_lock<std::mutex> lock(FLock);
        // A Cancel that arrives before this wait is kept in the flag, so the work ends at once
        // instead of sleeping forever.
        FChanged.wait(lock, [this] { return FCancelled; });
        Outcome = "cancelled";
    }
    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCancelled = true;
        FChanged.notify_all();
    }
    TSignal Running;
    std::string Outcome;

private:
    TRunableCancelList* FCancelList;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FCancelled = false;
};

class TRecordingCancel : public IRunableCancel
{
public:
    TRecordingCancel(std::string aName, TLog* aLog, bool aRaises = false)
        : FName(std::move(aName)), FLog(aLog), FRaises(aRaises)
    {
    }
    void Cancel() override
    {
        // Logged before the raise, so the log also shows the handle that failed.
        FLog->push_back(FName);
        if (FRaises)
            throw std::runtime_error("cancel failed");
    }

private:
    std::string FName;
    TLog* FLog;
    bool FRaises;
};

} // namespace

TEST(RunableCancelList, CancelStopsARunningRunable)
{
    TRunableCancelList cancelList;
    auto work = MakeRc<TBlockingWork>(&cancelList);
    TThreadForRunable thread(work.Get(), false);
    work->Running.Wait();
    EXPECT_TRUE(cancelList.IsRegistered(work.Get()));
    // One reference belongs to the test's pointer, one to the thread and one to the cancel list.
    EXPECT_EQ(work->RetainCount(), 3) << "the thread and the cancel list each hold the work";

    cancelList.Cancel();
    thread.WaitFor();
    EXPECT_EQ(work->Outcome, "cancelled");
    EXPECT_EQ(cancelList.Count(), 0) << "the work unregistered on its way out";
    EXPECT_EQ(work->RetainCount(), 1);
}

TEST(RunableCancelList, RegistrationErrorsLeaveTheListUnchanged)
{
    TLog log;
    TRecordingCancel a("a", &log), never("never", &log);
    TRunableCancelList list;
    list.Register(&a);
    const struct
    {
        const char* Name;
        std::function<void()> Call;
        const char* Text;
    } cases[] = {
        {"register nil", [&] { list.Register(nullptr); }, "可运行取消接口无效"},
        {"register twice", [&] { list.Register(&a); }, "可运行取消接口已经注册"},
        {"unregister nil", [&] { list.UnRegister(nullptr); }, "可运行取消接口无效"},
        {"unregister unknown", [&] { list.UnRegister(&never); }, "可运行取消接口没有注册"},
    };
    // Only the first handle is registered, so the count must stay at 1 after each refused call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf<EQuendleError>(c.Call), c.Text);
        EXPECT_EQ(list.Count(), 1);
    }
    list.UnRegister(&a);
    EXPECT_EQ(list.Count(), 0);
}

TEST(RunableCancelList, CancelCallsEveryHandleInRegistrationOrder)
{
    TLog log;
    TRunableCancelList list;
    list.Cancel(); // empty: nothing happens

    TRecordingCancel a("a", &log), b("b", &log), bad("bad", &log, true), c("c", &log);
    // Registers b before a, so the expected order can only come from registration, not from the
    // names or the order of declaration.
    for (auto* handle : {&b, &a})
        list.Register(handle);
    list.Cancel();
    EXPECT_EQ(log, (TLog{"b", "a"}));

    // A raising handle ends the pass; the list stays usable from other threads.
    list.Register(&bad);
    list.Register(&c);
    log.clear();
    EXPECT_THROW(list.Cancel(), std::runtime_error);
    // The failing handle is third, so c, registered after it, is not called in this pass.
    EXPECT_EQ(log, (TLog{"b", "a", "bad"}));
    // Done on another thread on purpose: if the raising Cancel had left a lock held, a recursive
    // lock would let this thread through, but another thread would block.
    std::thread other([&] { list.UnRegister(&bad); });
    other.join();
    EXPECT_EQ(list.Count(), 3);
}

TEST(RunableCancelList, ReferenceCountedHandlesAreHeldWhileRegistered)
{
    // Created with new so that the test can destroy it while a handle is still registered.
    TRunableCancelList* list = new TRunableCancelList;
    auto work = MakeRc<TBlockingWork>(list);
    list->Register(work.Get());
    EXPECT_EQ(work->RetainCount(), 2);
    list->UnRegister(work.Get());
    EXPECT_EQ(work->RetainCount(), 1);
    list->Register(work.Get());
    delete list; // still registered: the list lets go
    EXPECT_EQ(work->RetainCount(), 1);
}

namespace {

// Counts the Cancel calls that reach it while it is not registered (there must be none).
class TCheckedHandle : public TRcObject, public IRunableCancel
{
public:
    void Cancel() override
    {
        // Registered covers slightly more than the real registration, so a call that finds it
        // false came outside of it.
        if (!Registered)
            ++StrayCancels;
    }
    // Atomic because the cancelling thread reads the flag while the worker writes it.
    std::atomic<bool> Registered{false};
    std::atomic<int> StrayCancels{0};
};

} // namespace

// Workers register and unregister around their work while another thread cancels again and again:
// a handle is only ever cancelled while registered, and none outlives its last reference.
TEST(RunableCancelListStress, CancelNeverReachesAHandleOutsideItsRegistration)
{
    constexpr int kWorkers = 6;
    constexpr int kRounds = 3000;
    TRunableCancelList list;
    std::atomic<int> stray{0};
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // Cancels without a pause, to hit as many moments between Register and UnRegister as
        // possible.
        while (!done)
            list.Cancel();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto handle = MakeRc<TCheckedHandle>();
                // Set before Register and cleared only after UnRegister. In the other order a
                // proper cancel could arrive while the flag is false and be counted as stray.
                handle->Registered = true;
                list.Register(handle.Get());
                // Must not return while a Cancel on this handle is still under way, because the
                // handle loses its last reference at the end of the round.
                list.UnRegister(handle.Get());
                handle->Registered = false;
                stray += handle->StrayCancels;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Set only after all workers have joined, so cancelling goes on through their last round.
    done = true;
    canceller.join();
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(list.Count(), 0);
}

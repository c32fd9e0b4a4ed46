/*
 * Test doubles that let scheduler tests run without servers, databases or real time. FakeRunners
 * supplies the callbacks the scheduler calls for each step: an activity is recorded as a line,
 * then succeeds, reports an error, throws or blocks as the test's outcome table says.
 * RecordingObserver turns the notices sent along the way into lines that a test can wait for, and
 * FakeClock gives the time. Test and scheduler threads meet here, so recorded lines sit behind
 * mutexes and counters are atomic. The callbacks and the clock function hold bare pointers, so
 * these objects must outlive the scheduler that uses them.
 */
#pragma once

#include "Business/Server/SchedulingRunable.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Business/Server/SendReceiveRunners.h"
#include "Core/ResId.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace servertest {

// A clock that only moves when told to. Optionally calls a hook on every reading.
class FakeClock
{
public:
    explicit FakeClock(TDateTime aStart = EncodeDateTime({2026, 3, 14, 9, 0, 0, 0})) : FStart(aStart) {}

    // Start plus an atomic offset, so a test can advance the time while the scheduler thread reads
    // it.
    TDateTime Now() const { return AddMilliseconds(FStart, FOffsetMs.load()); }
    void Advance(int64_t aMilliseconds) { FOffsetMs.fetch_add(aMilliseconds); }
    void AdvanceMinutes(int64_t aMinutes) { Advance(aMinutes * 60000); }
    TDateTime Start() const { return FStart; }
    TServerClock Function()
    {
        return [this] {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> lock(FHookLock);
                // The hook is taken out in one locked step, which makes it run once, and is called
                // after the lock is gone, so it may set a next hook or advance the clock. The time
                // is read last: a hook that advances by one minute already shifts this reading.
                hook = std::exchange(FOnceHook, nullptr);
            }
            if (hook)
                hook();
            return Now();
        };
    }
    // Runs once, on the next reading (on the reading thread).
    void OnNextReading(std::function<void()> aHook)
    {
        std::lock_guard<std::mutex> lock(FHookLock);
        // A hook that has not run yet is replaced.
        FOnceHook = std::move(aHook);
    }

private:
    TDateTime FStart;
    std::atomic<int64_t> FOffsetMs{0};
    std::mutex FHookLock;
    std::function<void()> FOnceHook;
};

// Records every notice as one line; thread-safe; lets a test wait for a line (bounded).
class RecordingObserver : public IMailSendReciveObserver
{
public:
    void ProcessBegin() override { Add("ProcessBegin"); }
    void ProcessEnd() override { Add("ProcessEnd"); }
    void TaskBegin(int aTaskId, const std::string& aCaption) override
    {
        Add("TaskBegin " + std::to_string(aTaskId) + " " + aCaption);
    }
    void TaskEnd(int aTaskId) override { Add("TaskEnd " + std::to_string(aTaskId)); }
    void ActivityBegin(int aTaskId, const std::string& aCaption, TRcResId* aAccountId) override
    {
        Add("ActivityBegin " + std::to_string(aTaskId) + " " + aCaption + " " +
            (aAccountId ? aAccountId->Id() : "nil"));
    }
    void ActivityEnd(int aTaskId) override { Add("ActivityEnd " + std::to_string(aTaskId)); }
    void MailSwitch(int aTaskId, int aMailCount, int aDirection, int aPosition) override
    {
        Add("MailSwitch " + std::to_string(aTaskId) + " " + std::to_string(aMailCount) + " " +
            std::to_string(aDirection) + " " + std::to_string(aPosition));
    }
    void MailUpdateDesc(int aTaskId, const std::string& aDescription) override
    {
        Add("MailUpdateDesc " + std::to_string(aTaskId) + " " + aDescription);
    }
    void MailProgress(int aTaskId, const std::string& aText, int64_t aCurrent, int64_t aMaximum) override
    {
        Add("MailProgress " + std::to_string(aTaskId) + " [" + aText + "] " + std::to_string(aCurrent) + "/" +
            std::to_string(aMaximum));
    }
    void TaskUpdateInfo(int aTaskId, const std::string& aText) override
    {
        Add("TaskUpdateInfo " + std::to_string(aTaskId) + " " + aText);
    }
    void TaskUpdateSubject(int aTaskId, const std::string& aText, const std::string& aKindText) override
    {
        Add("TaskUpdateSubject " + std::to_string(aTaskId) + " " + aText + " " + aKindText);
    }
    void TaskOccurError(int aTaskId, const std::string& aMessage) override
    {
        Add("TaskOccurError " + std::to_string(aTaskId) + " " + aMessage);
    }
    void OccurError(const std::string& aMessage) override { Add("OccurError " + aMessage); }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FLines;
    }
    // The lines of one kind of notice ("TaskOccurError", "MailProgress").
    std::vector<std::string> LinesOf(const std::string& aNotice) const
    {
        std::vector<std::string> lines;
        // Lines() hands over a copy, so the filter works without the lock. The space added to the
        // name makes it match whole: a notice without arguments, such as ProcessEnd, gives no
        // lines here.
        for (const std::string& line : Lines())
            if (line.rfind(aNotice + " ", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Counts in CountOf and WaitFor start again from zero after this.
        FLines.clear();
    }
    int CountOf(const std::string& aLine) const
    {
        std::lock_guard<std::mutex> lock(FLock);
        int n = 0;
        // Compares the whole line, so "TaskEnd 1" does not count "TaskEnd 12".
        for (const std::string& line : FLines)
            n += line == aLine ? 1 : 0;
        return n;
    }
    // Waits until aLine was seen aCount times; false after the bound (10 s), so a broken scheduler
    // fails the test instead of hanging it.
    bool WaitFor(const std::string& aLine, int aCount = 1) const
    {
        std::unique_lock<std::mutex> lock(FLock);
        // The count covers everything recorded since the last Clear, so a line that came before
        // the call satisfies it at once. To wait for a second occurrence, ask for 2.
        return FChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            int n = 0;
            for (const std::string& line : FLines)
                n += line == aLine ? 1 : 0;
            return n >= aCount;
        });
    }
    // Called from inside ProcessBegin, after the line is recorded.
    std::function<void()> OnProcessBegin;

private:
    void Add(std::string aLine)
    {
        {
            // The lock covers only the append. Notifying and calling OnProcessBegin without it
            // lets the hook read the lines or cause further notices on this thread without a
            // deadlock.
            std::lock_guard<std::mutex> lock(FLock);
            FLines.push_back(aLine);
        }
        FChanged.notify_all();
        if (aLine == "ProcessBegin" && OnProcessBegin)
            OnProcessBegin();
    }

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FLines;
};

// What a fake runable does for an account.
enum class FakeOutcome
{
    Ok,
    TaskError,        // reports a task error through the observable
    Raise,            // raises std::runtime_error
    Reject,           // translation-service receive only: the service refuses the account
    BlockUntilCancel, // registers a cancel handle and waits (bounded) until it is called
    BlockIgnoringFlag // the same, but never looks at the cancel flag: only the handle stops it
};

// A cancel handle that a blocking fake runable waits on.
class FakeCancelHandle : public TRcObject, public IRunableCancel
{
public:
    void Cancel() override
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            // The flag stays set, so a cancel that comes before WaitCancelled still ends that wait
            // at once.
            FCancelled = true;
        }
        FChanged.notify_all();
    }
    // False after the bound.
    bool WaitCancelled()
    {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FCancelled; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FCancelled = false;
};

// Fake runners: record every call as a line, act by a table of outcomes per (step, account id).
class FakeRunners
{
public:
    struct TAccount
    {
        bool AutoReceiveSend = false;
        int Interval = 0;
        TDateTime BeginDate = 0;
    };

    std::map<std::string, TAccount> Accounts;
    // Looked up under the lock, but tests fill it directly, so entries belong in before the step
    // can run. A pair with no entry means Ok.
    std::map<std::pair<std::string, std::string>, FakeOutcome> Outcomes; // (step, account id)
    std::atomic<int> BlockedNow{0}; // runables blocked in BlockUntilCancel right now
    std::atomic<int> CancelHonoured{0};
    std::atomic<int> CancelMissed{0};                     // a blocked runable's wait ran out
    std::function<void(const std::string& aStep)> OnStep; // called at the start of each step

    TSendReceiveRunners Make()
    {
        TSendReceiveRunners r;
        // The detail shows the mode and only the first ten characters of each formatted date, so
        // whatever follows them takes no part in a comparison.
        r.Pop3Receive = [this](const TSendReceiveActivityArgs& a) {
            Activity("Pop3Receive", a,
                     std::string(a.Pop3Mode == prmPop3NoTranslate ? " NoTranslate " : " Translate ") +
                         FormatDateTime(a.BeginDate).substr(0, 10) + ".." +
                         FormatDateTime(a.EndDate).substr(0, 10));
        };
        r.MorvekReceive = [this](const TSendReceiveActivityArgs& a) { Activity("MorvekReceive", a, ""); };
        r.SmtpSend = [this](const TSendReceiveActivityArgs& a) { Activity("SmtpSend", a, ""); };
        r.MorvekSend = [this](const TSendReceiveActivityArgs& a) {
            Activity("MorvekSend", a, " mode " + std::to_string(a.MorvekSendMode));
        };
        r.MoveMails = [this](const TMailMoveRequest& m) {
            Record(std::string("Move ") + m.AccountPath->First()->Id() + " " + std::to_string(m.FromFolder) +
                   "->" + std::to_string(m.ToFolder) + " mask " + std::to_string(m.States.Mask()) +
                   (m.AddToNotReadNewMailList ? " new" : ""));
            // A fixed result, whatever the request; the store is not simulated.
            return 1;
        };
        r.ReloadFilters = [this](TRcResPath* aAccount) { Record("Reload " + aAccount->First()->Id()); };
        r.AccountSettings = [this](TRcResPath* aAccount) -> std::optional<TSchedulerAccountSettings> {
            std::lock_guard<std::mutex> lock(FLock);
            // An id that was never set gives no settings at all, which is different from an
            // account with automatic receive and send off.
            auto it = Accounts.find(aAccount->First()->Id());
            if (it == Accounts.end())
                return std::nullopt;
            return TSchedulerAccountSettings{it->second.AutoReceiveSend, it->second.Interval,
                                             it->second.BeginDate};
        };
        r.SaveAutoReceiveBeginDate = [this](TRcResPath* aAccount, TDateTime aDate) {
            {
                // This block ends before Record, which takes the same non-recursive mutex; holding
                // it over the call would deadlock. An id not yet in the table is added here with
                // automatic receive and send off and interval 0.
                std::lock_guard<std::mutex> lock(FLock);
                Accounts[aAccount->First()->Id()].BeginDate = aDate;
            }
            Record("SaveBeginDate " + aAccount->First()->Id() + " " + FormatDateTime(aDate).substr(0, 10));
        };
        // Returns the key in angle brackets, so captions in the recorded notices name the message
        // key and depend on no language file.
        r.MessageText = [](const std::string& aKey) { return "<" + aKey + ">"; };
        return r;
    }

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FCalls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.clear();
    }
    void SetAccount(const std::string& aId, bool aAuto, int aInterval)
    {
        std::lock_guard<std::mutex> lock(FLock);
        // BeginDate is left as it is, so a date saved earlier survives a change of the other
        // settings.
        Accounts[aId].AutoReceiveSend = aAuto;
        Accounts[aId].Interval = aInterval;
    }

private:
    void Record(std::string aLine)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.push_back(std::move(aLine));
    }

    void Activity(const std::string& aStep, const TSendReceiveActivityArgs& a, const std::string& aDetail)
    {
        const std::string account = a.AccountPath->First()->Id();
        // The call is recorded first, so it can be seen while the step is still held up in OnStep
        // or blocked. The outcome is looked up after OnStep, and both OnStep and the outcome run
        // without the lock.
        Record(aStep + " " + account + " #" + std::to_string(a.TaskId) + aDetail);
        if (OnStep)
            OnStep(aStep);
        FakeOutcome outcome = FakeOutcome::Ok;
        {
            std::lock_guard<std::mutex> lock(FLock);
            auto it = Outcomes.find({aStep, account});
            if (it != Outcomes.end())
                outcome = it->second;
        }
        // Set on each MorvekReceive and not only on a refusal, so a rejection from an earlier
        // receive does not stick.
        if (aStep == "MorvekReceive")
            a.Observable->SetReceiveMorvekServerRejected(outcome == FakeOutcome::Reject);
        switch (outcome) {
        case FakeOutcome::Ok:
        case FakeOutcome::Reject:
            break;
        case FakeOutcome::TaskError:
            a.Observable->NotifyTaskOccurError(a.TaskId, aStep + " failed");
            break;
        case FakeOutcome::Raise:
            throw std::runtime_error(aStep + " raised");
        case FakeOutcome::BlockUntilCancel:
        case FakeOutcome::BlockIgnoringFlag: {
            // Declared before the registration and so destroyed after it: this reference keeps the
            // handle alive for as long as the registration exists.
            TRcPtr<FakeCancelHandle> handle = MakeRc<FakeCancelHandle>();
            TRunableCancelRegistration registration(a.Observable->CancelList(), handle.Get());
            // Raised only after the handle is registered, so a test that sees 1 here can cancel
            // and reach the handle. With BlockUntilCancel a set flag skips the wait; with
            // BlockIgnoringFlag the wait is entered in each case, and only Cancel on the handle or
            // the ten seconds end it.
            ++BlockedNow;
            // A cancel that landed before the handle was registered is seen through the flag.
            const bool cancelled =
                (outcome == FakeOutcome::BlockUntilCancel && a.Observable->IsCancelled()) ||
                handle->WaitCancelled();
            --BlockedNow;
            if (cancelled)
                ++CancelHonoured;
            else
                ++CancelMissed;
            break;
        }
        }
    }

    mutable std::mutex FLock;
    std::vector<std::string> FCalls;
};

inline TRcPtr<TRcResPath> AccountPath(const std::string& aId)
{
    TRcPtr<TRcResId> id = MakeRc<TRcResId>(rtAccount, aId);
    return MakeRc<TRcResPath>(std::vector<TRcResId*>{id.Get()});
}

// "1:waReceive:wrsFail" per queued job, in queue order.
inline std::vector<std::string> QueueLines(const TSchedulingRunable& aScheduler)
{
    std::vector<std::string> lines;
    for (const TRcPtr<TRcWorker>& w : aScheduler.QueueSnapshot())
        lines.push_back(w->ResPath()->First()->Id() + ":" + ActionToStr(w->Action()) + ":" +
                        RunStateToStr(w->RunState()));
    return lines;
}

} // namespace servertest

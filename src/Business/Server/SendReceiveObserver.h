#pragma once

#include "Business/Server/ServerClock.h"
#include "Core/Observable.h"
#include "Core/Runable.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TRcResId;

// Progress of the send/receive engine. Task ids are the scheduler's job ids. Every callback runs
// on the engine's thread that raised it, with no lock held (TRcObservable): an observer only
// records the notice and hands it to its own thread.
class IMailSendReciveObserver
{
public:
    // A scheduler pass starts / ends (the end always follows).
    virtual void ProcessBegin() = 0;
    virtual void ProcessEnd() = 0;
    // A job starts / ends (the end always follows).
    virtual void TaskBegin(int aTaskId, const std::string& aCaption) = 0;
    virtual void TaskEnd(int aTaskId) = 0;
    // A runable of the job starts / ends (POP3 receive, SMTP send, translation-service receive or send).
    virtual void ActivityBegin(int aTaskId, const std::string& aCaption, TRcResId* aAccountId) = 0;
    virtual void ActivityEnd(int aTaskId) = 0;
    // The next mail is taken: aDirection 1 sending, 2 receiving; aPosition counts from 1.
    virtual void MailSwitch(int aTaskId, int aMailCount, int aDirection, int aPosition) = 0;
    // The subject of a mail to be sent.
    virtual void MailUpdateDesc(int aTaskId, const std::string& aDescription) = 0;
    // Bytes or headers advance; aText may be empty. Throttled by the observable.
    virtual void MailProgress(int aTaskId, const std::string& aText, int64_t aCurrent, int64_t aMaximum) = 0;
    virtual void TaskUpdateInfo(int aTaskId, const std::string& aText) = 0;
    // aKindText may be empty.
    virtual void TaskUpdateSubject(int aTaskId, const std::string& aText, const std::string& aKindText) = 0;
    virtual void TaskOccurError(int aTaskId, const std::string& aMessage) = 0;
    virtual void OccurError(const std::string& aMessage) = 0;

protected:
    ~IMailSendReciveObserver() = default;
};

inline constexpr int MailSwitchDirectionSend = 1;
inline constexpr int MailSwitchDirectionReceive = 2;

// The one observable of the engine, owned by the scheduler and passed to every runable it starts.
// Besides the observers it carries the pass's flags and the cancel handles of the running runables.
//
// The flags are atomics: the cancel flag is written by the UI thread and polled by the runables
// while data flows.
class TRcMailSendReceiveObservable : public TRcObservable<IMailSendReciveObserver>
{
public:
    explicit TRcMailSendReceiveObservable(TServerClock aClock = SystemServerClock());

    // Notices below the throttle window: a repeat of the last values is dropped, other values
    // pass only when they start (0) or complete (equal to the maximum).
    static constexpr int64_t ProgressThrottleMs = 100;

    void NotifyProcessBegin();
    void NotifyProcessEnd();
    void NotifyTaskBegin(int aTaskId, const std::string& aCaption);
    void NotifyTaskEnd(int aTaskId);
    void NotifyActivityBegin(int aTaskId, const std::string& aCaption, TRcResId* aAccountId);
    void NotifyActivityEnd(int aTaskId);
    void NotifyMailSwitch(int aTaskId, int aMailCount, int aDirection, int aPosition);
    void NotifyMailUpdateDesc(int aTaskId, const std::string& aDescription);
    // Returns whether the notice went out.
    bool NotifyMailProgress(int aTaskId, const std::string& aText, int64_t aCurrent, int64_t aMaximum);
    void NotifyTaskUpdateInfo(int aTaskId, const std::string& aText);
    void NotifyTaskUpdateSubject(int aTaskId, const std::string& aText, const std::string& aKindText);
    // Also sets the error flag, so the scheduler marks the job failed.
    void NotifyTaskOccurError(int aTaskId, const std::string& aMessage);
    void NotifyOccurError(const std::string& aMessage);

    // The next progress notice always goes out.
    void ResetProgressThrottle();

    bool IsCancelled() const { return FCancel.load(std::memory_order_acquire); }
    void SetCancelled(bool aValue) { FCancel.store(aValue, std::memory_order_release); }
    bool HasErrorOccur() const { return FHasErrorOccur.load(std::memory_order_acquire); }
    void SetHasErrorOccur(bool aValue) { FHasErrorOccur.store(aValue, std::memory_order_release); }
    bool ReceiveMorvekServerRejected() const
    {
        return FReceiveMorvekServerRejected.load(std::memory_order_acquire);
    }
    void SetReceiveMorvekServerRejected(bool aValue)
    {
        FReceiveMorvekServerRejected.store(aValue, std::memory_order_release);
    }
    // Runables register their cancel handle here for as long as they run.
    TRunableCancelList& CancelList() { return FCancelList; }

    void SetClock(TServerClock aClock);
    TDateTime Now() const;

protected:
    ~TRcMailSendReceiveObservable() override = default;

private:
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FHasErrorOccur{false};
    std::atomic<bool> FReceiveMorvekServerRejected{false};
    TRunableCancelList FCancelList;
    // The throttle's state, guarded by FThrottleLock. Values are kept in 64 bits so that transfers
    // beyond 2 GiB still compare correctly.
    mutable std::mutex FThrottleLock;
    bool FLastValid = false; // false: reset, the next notice goes out
    TDateTime FLastDate = 0;
    int64_t FLastCurr = INT64_MIN;
    int64_t FLastMax = INT64_MIN;
    TServerClock FClock;
};

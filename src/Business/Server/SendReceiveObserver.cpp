/*
 * Turns each notice of the send/receive engine into a log entry, except for progress, and a call
 * on every registered observer, and limits how often progress reaches them. The throttle keeps one
 * set of last values for the whole object, not one per task, so the begin, end and mail-switch
 * notices clear it to keep one unit of work from silencing the next. FThrottleLock guards that
 * state and the clock, and is released before observers are called.
 */
#include "Business/Server/SendReceiveObserver.h"

#include "Core/Log.h"
#include "Core/ResId.h"

#include <fmt/format.h>

namespace {
constexpr const char* ClassLabel = "TRcMailSendReceiveObservable.";

// Label("NotifyTaskEnd") gives "TRcMailSendReceiveObservable.NotifyTaskEnd", the name under which
// the log entry appears.
std::string Label(const char* aOperation)
{
    return std::string(ClassLabel) + aOperation;
}
} // namespace

TRcMailSendReceiveObservable::TRcMailSendReceiveObservable(TServerClock aClock) : FClock(std::move(aClock))
{
    // An empty clock is replaced here and in SetClock, so the places that call FClock need no
    // check of their own.
    if (!FClock)
        FClock = SystemServerClock();
}

void TRcMailSendReceiveObservable::SetClock(TServerClock aClock)
{
    std::lock_guard<std::mutex> lock(FThrottleLock);
    FClock = aClock ? std::move(aClock) : SystemServerClock();
}

TDateTime TRcMailSendReceiveObservable::Now() const
{
    // The clock is copied under the lock and called outside it, so a slow clock does not hold up
    // progress notices and SetClock may replace FClock meanwhile.
    TServerClock clock;
    {
        std::lock_guard<std::mutex> lock(FThrottleLock);
        clock = FClock;
    }
    return clock();
}

void TRcMailSendReceiveObservable::ResetProgressThrottle()
{
    std::lock_guard<std::mutex> lock(FThrottleLock);
    // This flag alone opens the throttle, because NotifyMailProgress skips its comparisons while
    // it is false. The other fields just return to their initial values.
    FLastValid = false;
    FLastDate = 0;
    FLastCurr = INT64_MIN;
    FLastMax = INT64_MIN;
}

void TRcMailSendReceiveObservable::NotifyProcessBegin()
{
    TLog::MEnter(lolInfo, Label("NotifyProcessBegin"));
    ResetProgressThrottle();
    Notify([](IMailSendReciveObserver* aObserver) { aObserver->ProcessBegin(); });
}

void TRcMailSendReceiveObservable::NotifyProcessEnd()
{
    Notify([](IMailSendReciveObserver* aObserver) { aObserver->ProcessEnd(); });
    // Clearing after the observers have run also discards progress they may have caused during the
    // callback.
    ResetProgressThrottle();
    TLog::MExit(lolInfo, Label("NotifyProcessEnd"));
}

void TRcMailSendReceiveObservable::NotifyTaskBegin(int aTaskId, const std::string& aCaption)
{
    TLog::AddSeparator(lolInfo);
    TLog::OValue(lolInfo, Label("NotifyTaskBegin"),
                 fmt::format("TaskId: {}; Caption: {}", aTaskId, aCaption));
    ResetProgressThrottle();
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->TaskBegin(aTaskId, aCaption); });
}

void TRcMailSendReceiveObservable::NotifyTaskEnd(int aTaskId)
{
    TLog::AddSeparator(lolInfo);
    TLog::OValue(lolInfo, Label("NotifyTaskEnd"), fmt::format("TaskId: {}", aTaskId));
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->TaskEnd(aTaskId); });
    ResetProgressThrottle();
}

void TRcMailSendReceiveObservable::NotifyActivityBegin(int aTaskId, const std::string& aCaption,
                                                       TRcResId* aAccountId)
{
    TLog::AddSeparator(lolInfo);
    TLog::OValue(lolInfo, Label("NotifyActivityBegin"),
                 fmt::format("TaskId: {}; Caption: {}", aTaskId, aCaption));
    ResetProgressThrottle();
    Notify(
        [&](IMailSendReciveObserver* aObserver) { aObserver->ActivityBegin(aTaskId, aCaption, aAccountId); });
}

void TRcMailSendReceiveObservable::NotifyActivityEnd(int aTaskId)
{
    TLog::OValue(lolInfo, Label("NotifyActivityEnd"), fmt::format("TaskId: {}", aTaskId));
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->ActivityEnd(aTaskId); });
    ResetProgressThrottle();
}

void TRcMailSendReceiveObservable::NotifyMailSwitch(int aTaskId, int aMailCount, int aDirection,
                                                    int aPosition)
{
    TLog::OValue(lolInfo, Label("NotifyMailSwitch"),
                 fmt::format("aTaskId: {}; Mails: {} / {}", aTaskId, aPosition, aMailCount));
    // Without this, a second mail whose first notice is 200 of 500 would be dropped when it comes
    // within 100 ms of the previous mail's last one.
    ResetProgressThrottle();
    Notify([&](IMailSendReciveObserver* aObserver) {
        aObserver->MailSwitch(aTaskId, aMailCount, aDirection, aPosition);
    });
}

// Leaves the throttle as it is, so a description arriving in the middle of a mail does not let an
// extra progress notice through.
void TRcMailSendReceiveObservable::NotifyMailUpdateDesc(int aTaskId, const std::string& aDescription)
{
    TLog::OValue(lolWorn, Label("NotifyMailUpdateDesc"),
                 fmt::format("aTaskId: {}; MailDesc: {}", aTaskId, aDescription));
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->MailUpdateDesc(aTaskId, aDescription); });
}

bool TRcMailSendReceiveObservable::NotifyMailProgress(int aTaskId, const std::string& aText, int64_t aCurrent,
                                                      int64_t aMaximum)
{
    {
        // Check and update share one lock, so two threads reporting the same values at once cannot
        // both pass. The clock is called with the lock held and therefore must not call back into
        // Now or SetClock.
        std::lock_guard<std::mutex> lock(FThrottleLock);
        const TDateTime now = FClock();
        // Dropped notices do not move FLastDate, so the window runs from the last notice sent.
        // After 0/1000 at 0 ms, 400/1000 at 50 ms is dropped, 1000/1000 at 60 ms passes, its
        // repeat at 70 ms is dropped, and at 160 ms any values pass again.
        if (FLastValid && MillisecondsBetween(FLastDate, now) < ProgressThrottleMs) {
            if (aCurrent == FLastCurr && aMaximum == FLastMax)
                return false;
            if (aCurrent != 0 && aCurrent != aMaximum)
                return false;
        }
        FLastValid = true;
        FLastDate = now;
        FLastCurr = aCurrent;
        FLastMax = aMaximum;
    }
    // The lock is already free here, so an observer may call Now or ResetProgressThrottle without
    // blocking on its own thread.
    Notify([&](IMailSendReciveObserver* aObserver) {
        aObserver->MailProgress(aTaskId, aText, aCurrent, aMaximum);
    });
    return true;
}

void TRcMailSendReceiveObservable::NotifyTaskUpdateInfo(int aTaskId, const std::string& aText)
{
    TLog::OValue(lolInfo, Label("NotifyTaskUpdateInfo"),
                 fmt::format("TaskId: {}; Message: {}", aTaskId, aText));
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->TaskUpdateInfo(aTaskId, aText); });
}

void TRcMailSendReceiveObservable::NotifyTaskUpdateSubject(int aTaskId, const std::string& aText,
                                                           const std::string& aKindText)
{
    TLog::OValue(lolInfo, Label("NotifyTaskUpdateSubject"),
                 fmt::format("TaskId: {}; Message: {}", aTaskId, aText));
    Notify(
        [&](IMailSendReciveObserver* aObserver) { aObserver->TaskUpdateSubject(aTaskId, aText, aKindText); });
}

void TRcMailSendReceiveObservable::NotifyTaskOccurError(int aTaskId, const std::string& aMessage)
{
    // Set before the observers run, so an observer that raises cannot hide the failure.
    SetHasErrorOccur(true);
    TLog::OValue(lolWorn, Label("NotifyTaskOccurError"),
                 fmt::format("TaskId: {}; Message: {}", aTaskId, aMessage));
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->TaskOccurError(aTaskId, aMessage); });
}

void TRcMailSendReceiveObservable::NotifyOccurError(const std::string& aMessage)
{
    // An error without a task id raises the same flag as a task error, so HasErrorOccur does not
    // tell the two apart.
    SetHasErrorOccur(true);
    TLog::OValue(lolWorn, Label("NotifyOccurError"), aMessage);
    Notify([&](IMailSendReciveObserver* aObserver) { aObserver->OccurError(aMessage); });
}

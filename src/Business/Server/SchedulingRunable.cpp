/*
 * Runs mail jobs one after another on a thread that sleeps until a job is queued or falls due.
 * Queue and UpdateAutoReceiveSendState put workers into FOuterWorkList and set the event;
 * ProcessWorkList moves them all to FInnerRunWorkerList, runs those that are due, puts back those
 * to keep and returns the time until the next one. The transfers are callbacks in
 * TSendReceiveRunners, called without FLock so that others can queue or cancel meanwhile. They
 * share the observable, whose cancel and error flags decide how a job ended.
 */
#include "Business/Server/SchedulingRunable.h"

#include "Core/Log.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

constexpr const char* Pop3NoTranslateCaption = "收 POP3 邮件且不翻译";

std::string Demangle(const char* aName)
{
    int status = 0;
    // The demangler allocates its result with malloc, so it is released with free. When demangling
    // fails the raw name is returned.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(aName, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(aName);
}

// Observer calls from the scheduler's own bookkeeping must not end the pass.
template <class F> void Guarded(const char* aWhat, F&& aCall) noexcept
{
    try {
        aCall();
    } catch (const std::exception& e) {
        TLog::O(lolError, "TSchedulingRunable {}: 异常({})：{}", aWhat, Demangle(typeid(e).name()), e.what());
    } catch (...) {
        TLog::O(lolError, "TSchedulingRunable {}: 未知异常", aWhat);
    }
}

} // namespace

// --- TAutoResetEvent

void TAutoResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Several calls before the next wait merge into one wake-up. That is enough here, because
        // a pass takes the whole queue.
        FSet = true;
    }
    FCondition.notify_all();
}

// A negative time waits without limit and 0 just tests the flag. True means the event was set and
// has been consumed by this caller; after a timeout the flag is left alone.
bool TAutoResetEvent::WaitFor(int64_t aMilliseconds)
{
    std::unique_lock<std::mutex> lock(FLock);
    if (aMilliseconds < 0)
        FCondition.wait(lock, [this] { return FSet; });
    else if (!FCondition.wait_for(lock, std::chrono::milliseconds(aMilliseconds), [this] { return FSet; }))
        return false;
    // The flag is cleared under the lock that saw it set, so one Set lets a single waiter through
    // although all are notified.
    FSet = false;
    return true;
}

bool TAutoResetEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FSet;
}

// --- helpers

TRcPtr<TRcResPath> AccountPartOf(TRcResPath* aResPath)
{
    CheckAccountRootedPath(aResPath);
    // A path that is just the account is returned itself; a longer one, such as account, folder
    // and mail, is cut to its first element. Workers can then be compared by account.
    if (aResPath->Count() == 1)
        return TRcPtr<TRcResPath>(aResPath);
    return MakeRc<TRcResPath>(std::vector<TRcResId*>{aResPath->First()});
}

// --- TSchedulingRunable

TSchedulingRunable::TSchedulingRunable(TServerClock aClock)
    : FOuterWorkList(MakeRc<TRcWorkerList>()), FOuterDeleteAccountResPathList(MakeRc<TRcResPathList>()),
      FInnerRunWorkerList(MakeRc<TRcWorkerList>()), FObservable(MakeRc<TRcMailSendReceiveObservable>(aClock)),
      FClock(aClock ? std::move(aClock) : SystemServerClock())
{
}

void TSchedulingRunable::SetClock(TServerClock aClock)
{
    // An empty clock is replaced here, so Now can call its copy without a test.
    if (!aClock)
        aClock = SystemServerClock();
    FObservable->SetClock(aClock);
    std::lock_guard<std::mutex> lock(FRunnersLock);
    FClock = std::move(aClock);
}

TDateTime TSchedulingRunable::Now() const
{
    TServerClock clock;
    {
        std::lock_guard<std::mutex> lock(FRunnersLock);
        // The clock is copied under the lock and called outside it, so a clock that calls back
        // into SetClock does not deadlock.
        clock = FClock;
    }
    return clock();
}

void TSchedulingRunable::SetRunners(TSendReceiveRunners aRunners)
{
    std::lock_guard<std::mutex> lock(FRunnersLock);
    FRunners = std::move(aRunners);
}

// aEdit runs with FRunnersLock held and must not call Runners, SetRunners or Now, which take the
// same lock. It must not queue work either: other paths take FLock first and FRunnersLock second,
// and the reverse order could deadlock.
void TSchedulingRunable::UpdateRunners(const std::function<void(TSendReceiveRunners&)>& aEdit)
{
    std::lock_guard<std::mutex> lock(FRunnersLock);
    aEdit(FRunners);
}

TSendReceiveRunners TSchedulingRunable::Runners() const
{
    std::lock_guard<std::mutex> lock(FRunnersLock);
    // The caller gets a copy, so a pass keeps one set of callbacks to its end and a replacement
    // takes effect with the next pass.
    return FRunners;
}

int64_t TSchedulingRunable::ClampWaitTime(int64_t aMilliseconds)
{
    // A result of 0 for overdue work is raised to at least MinWaitMs. A distant due time is cut to
    // MaxWaitMs; the loop then wakes early, finds nothing due and computes the wait anew.
    return std::clamp(aMilliseconds, MinWaitMs, MaxWaitMs);
}

std::vector<TRcPtr<TRcWorker>> TSchedulingRunable::QueueSnapshot() const
{
    // The result holds its own references, so the workers outlive a later change of the queue.
    // Jobs of a pass in progress are in the inner list and do not appear here.
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TRcPtr<TRcWorker>> result;
    for (TRcWorker* worker : *FOuterWorkList)
        result.emplace_back(worker);
    return result;
}

bool TSchedulingRunable::WaitForLoopEnd(int64_t aMilliseconds)
{
    std::unique_lock<std::mutex> lock(FLoopEndLock);
    return FLoopEndCondition.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, aMilliseconds)),
                                      [this] { return FLoopEnded; });
}

void TSchedulingRunable::Run()
{
    // The destructor reports the end on every way out of Run, an exception included, so
    // WaitForLoopEnd is not left waiting for its full time.
    struct TLoopEnd
    {
        TSchedulingRunable* Owner;
        ~TLoopEnd()
        {
            {
                std::lock_guard<std::mutex> lock(Owner->FLoopEndLock);
                Owner->FLoopEnded = true;
            }
            Owner->FLoopEndCondition.notify_all();
        }
    } loopEnd{this};
    TLog::UpdateCurrentThreadName("收发邮件调度执行器");
    // There is no due time yet, so the first sleep lasts until something sets the event.
    int64_t waitTime = InfiniteWait;
    while (!Terminated()) {
        TLog::O(lolDebug, "TSchedulingRunable.Run 休眠 {:.2f}s 等待被唤醒",
                waitTime < 0 ? 4294967.295 : static_cast<double>(waitTime) / 1000.0);
        // An event set while a pass was running is still set here, so a job queued meanwhile
        // starts a new pass without a sleep.
        const bool signaled = FEvent.WaitFor(waitTime);
        TLog::O(lolDebug, "TSchedulingRunable.Run 因为 \"{}\" 被唤醒", signaled ? "wrSignaled" : "wrTimeout");
        if (Terminated())
            break;
        bool hasJobs = false;
        {
            std::lock_guard<std::mutex> lock(FLock);
            hasJobs = !FOuterWorkList->IsEmpty();
        }
        // With an empty queue the previous waitTime stays in force and no pass is counted.
        if (!hasJobs)
            continue;
        try {
            waitTime = ClampWaitTime(ProcessWorkList());
        } catch (const std::exception& e) {
            // ProcessWorkList keeps its jobs on every way out; this only keeps the thread alive.
            TLog::O(lolError, "异常({})：{}", Demangle(typeid(e).name()), e.what());
            waitTime = MinWaitMs;
        } catch (...) {
            TLog::O(lolError, "TSchedulingRunable.Run 未知异常");
            waitTime = MinWaitMs;
        }
        FLastWaitTime.store(waitTime, std::memory_order_release);
    }
    TLog::O(lolInfo, "TSchedulingRunable.Run 执行器被终止，跳出循环");
}

// The caller must hold FLock. ProcessWorkList clears the cancelled flag under the same lock, so a
// cancel falls clearly before or after the start of a pass.
void TSchedulingRunable::CancelRunning()
{
    // The flag goes up before the running operations are broken off, so a runner that returns
    // early already finds it set.
    FObservable->SetCancelled(true);
    FObservable->CancelList().Cancel();
}

void TSchedulingRunable::Cancel()
{
    // A cancel while no pass is running leaves the queued jobs alone, since the next pass clears
    // the flag as it starts.
    std::lock_guard<std::mutex> lock(FLock);
    CancelRunning();
}

void TSchedulingRunable::Terminate()
{
    // The flag is set before the lock is taken: a pass that starts now either sees it and leaves
    // the cancelled flag alone, or has cleared that flag before CancelRunning sets it again.
    FTerminated.store(true, std::memory_order_release);
    // Shut-down must not wait for a whole transfer that started after the caller's Cancel.
    Guarded("Terminate", [this] {
        std::lock_guard<std::mutex> lock(FLock);
        CancelRunning();
    });
    // This stands outside the guarded call, so the loop is woken even if cancelling raised an
    // exception.
    FEvent.Set();
}

void TSchedulingRunable::Queue(TAction aAction, TRcResPath* aResPath, IWorkerOpertion* aOpertion)
{
    TRcPtr<TRcResPath> account = AccountPartOf(aResPath);
    // Interval 0 and due time 0.0 make a one-shot job that is due at once. Equal jobs are not
    // merged, so queueing a receive twice runs it twice.
    TRcPtr<TRcWorker> worker = MakeRc<TRcWorker>(NextWorkerId(), aAction, account.Get(), 0, 0.0, aOpertion);
    {
        std::lock_guard<std::mutex> lock(FLock);
        // New jobs go to the front: when A and then B are queued before a pass starts, B runs
        // first. A job queued during a pass waits for the next one.
        FOuterWorkList->Insert(0, worker.Get());
    }
    TLog::OValue(lolInfo, "TSchedulingRunable 加入工作", worker->ToString());
    FEvent.Set();
}

void TSchedulingRunable::PriorityReceive(TRcResPath* aResPath)
{
    Queue(waReceive, aResPath, nullptr);
}

void TSchedulingRunable::PrioritySend(TRcResPath* aResPath)
{
    Queue(waSend, aResPath, nullptr);
}

void TSchedulingRunable::PriorityReceivePop3AndNoTranslate(TRcResPath* aResPath, TDateTime aEndDate,
                                                           TDateTime aBeginDate)
{
    TRcPtr<TRcResPath> account = AccountPartOf(aResPath);
    // The begin date is saved on the caller's thread before the job is queued, so an exception
    // from the callback reaches the caller and nothing is queued.
    const TSendReceiveRunners runners = Runners();
    if (runners.SaveAutoReceiveBeginDate)
        runners.SaveAutoReceiveBeginDate(account.Get(), aBeginDate);
    else
        TLog::O(lolWorn, "TSchedulingRunable: 没有保存账户最早收信日期的实现");
    TRcPtr<TRcPop3NoTranslateOpertionImpl> opertion =
        MakeRc<TRcPop3NoTranslateOpertionImpl>(aBeginDate, aEndDate);
    Queue(waPop3NoTranslate, account.Get(), opertion.Get());
}

void TSchedulingRunable::UpdateAutoReceiveSendState(TRcResPath* aResPath)
{
    TRcPtr<TRcResPath> account = AccountPartOf(aResPath);
    const TSendReceiveRunners runners = Runners();
    std::optional<TSchedulerAccountSettings> settings;
    if (runners.AccountSettings)
        settings = runners.AccountSettings(account.Get());
    // A missing callback or an account without settings counts as switched off, which still
    // removes the account's periodic jobs below.
    const bool armed = settings && settings->AutoReceiveSend;
    // A stored interval below one minute would make a one-shot job (0) or one due in the past.
    const int interval = armed ? std::max(1, settings->AutoReceiveSendInterval) : 0;

    std::lock_guard<std::mutex> lock(FLock);
    // Going backwards keeps the remaining indexes valid when an item is deleted. One-shot jobs of
    // the account are left in the queue.
    for (int i = FOuterWorkList->Count() - 1; i >= 0; --i) {
        const TRcWorker* worker = FOuterWorkList->GetItem(i);
        if (worker->IsPeriodic() && RcObjectEquals(worker->ResPath(), account.Get()))
            FOuterWorkList->Delete(i);
    }
    // Whether switched off or re-armed, a periodic job of the account that runs in the current
    // pass is superseded and is dropped at the end of that pass.
    if (!FOuterDeleteAccountResPathList->Contains(account.Get()))
        FOuterDeleteAccountResPathList->Add(account.Get());
    if (!armed)
        return;
    // The first run comes one full interval from now: 5 minutes give 300000 ms. The interval is
    // widened before the multiplication because 40000 minutes would already overflow an int.
    const TDateTime due = AddMilliseconds(Now(), static_cast<int64_t>(interval) * 60000);
    TRcPtr<TRcWorker> worker = MakeRc<TRcWorker>(NextWorkerId(), waReceiveSend, account.Get(), interval, due);
    FOuterWorkList->Add(worker.Get());
    TLog::OValue(lolInfo, "TSchedulingRunable 加入周期工作", worker->ToString());
    // The job is not due yet, but the loop must wake to shorten its sleep to the new due time.
    FEvent.Set();
}

// One pass, run on the loop's thread; returns the milliseconds until the next job is due, 0 when
// one is overdue. The steps are guarded one by one, so a failure while jobs run does not keep them
// from being put back.
int64_t TSchedulingRunable::ProcessWorkList()
{
    FPassCount.fetch_add(1, std::memory_order_acq_rel);
    const TSendReceiveRunners runners = Runners();
    {
        // Taking the queue and clearing the flags is one step: a cancel that waits for the lock
        // meanwhile lands after it and applies to this pass.
        std::lock_guard<std::mutex> lock(FLock);
        FInnerRunWorkerList->AddList(FOuterWorkList.Get());
        FOuterWorkList->Clear();
        // Earlier entries were already applied to the queue when they were made. From here on the
        // list collects the accounts whose settings change during this pass.
        FOuterDeleteAccountResPathList->Clear();
        if (!Terminated())
            FObservable->SetCancelled(false);
        FObservable->SetHasErrorOccur(false);
        const TDateTime now = Now();
        // States are assigned afresh, so a job that failed in an earlier pass can run again. A job
        // whose time equals now is due.
        for (TRcWorker* worker : *FInnerRunWorkerList)
            worker->SetRunState(worker->AtTime() > now ? wrsNoToTime : wrsWaitRun);
    }
    LogWorkerList("内部工作列表", *FInnerRunWorkerList);
    Guarded("NotifyProcessBegin", [this] { FObservable->NotifyProcessBegin(); });
    Guarded("RunJobs", [&] { RunJobs(runners); });
    int64_t next = 0;
    Guarded("PutBack", [&] { next = PutBackAndNextDue(); });
    // The end is announced after the jobs are back, so an observer that takes a snapshot now sees
    // the queue complete.
    Guarded("NotifyProcessEnd", [this] { FObservable->NotifyProcessEnd(); });
    return next;
}

void TSchedulingRunable::RunJobs(const TSendReceiveRunners& aRunners)
{
    // The inner list is used by the loop's thread alone, so it is walked without a lock while
    // other threads fill the outer one.
    for (TRcWorker* worker : *FInnerRunWorkerList) {
        if (worker->RunState() != wrsWaitRun)
            continue;
        // Jobs not reached keep wrsWaitRun, which makes PutBackAndNextDue return them to the
        // queue.
        if (Terminated())
            break;
        if (FObservable->IsCancelled()) {
            // The user cancelled before this job began: it counts as the cancelled one.
            worker->SetRunState(wrsCancel);
            break;
        }
        // Each job answers for its own errors, so one failing account does not stop the others.
        FObservable->SetHasErrorOccur(false);
        // This action has no steps here; it is marked as done without notifying observers, and a
        // one-shot worker is then dropped.
        if (worker->Action() == waSendOne) {
            worker->SetRunState(wrsRunOk);
            continue;
        }
        TLog::OValue(lolInfo, "TSchedulingRunable 执行工作", worker->ToString());
        RunTask(worker, aRunners);
        // Cancelling is tested first because a transfer broken off may report an error too. The
        // difference counts for one-shot jobs: a failed one is tried again, a cancelled one is
        // dropped.
        if (FObservable->IsCancelled())
            worker->SetRunState(wrsCancel);
        else if (FObservable->HasErrorOccur())
            worker->SetRunState(wrsFail);
        else
            worker->SetRunState(wrsRunOk);
        TLog::OValue(lolInfo, "TSchedulingRunable 工作结束", worker->ToString());
        // If B is cancelled among A, B and C, then C has not run and is put back for a later pass.
        if (worker->RunState() == wrsCancel)
            break;
    }
}

void TSchedulingRunable::ReportJobException(TRcWorker* aWorker, const std::string& aClassName,
                                            const std::string& aMessage)
{
    TLog::O(lolError, "异常({})：{}", aClassName, aMessage);
    // RunJobs learns of the failure through this flag, so it is set before the observers are told
    // and does not depend on them.
    FObservable->SetHasErrorOccur(true);
    Guarded("NotifyTaskOccurError", [&] { FObservable->NotifyTaskOccurError(aWorker->Id(), aMessage); });
}

void TSchedulingRunable::RunTask(TRcWorker* aWorker, const TSendReceiveRunners& aRunners)
{
    Guarded("NotifyTaskBegin",
            [&] { FObservable->NotifyTaskBegin(aWorker->Id(), CaptionOf(aWorker->Action(), aRunners)); });
    // Exceptions end here, so each begin notice is followed by an end notice. If reloading the
    // filters fails, the job's steps are skipped and it counts as failed.
    try {
        if (aRunners.ReloadFilters)
            aRunners.ReloadFilters(aWorker->ResPath());
        RunActionSteps(aWorker, aRunners);
    } catch (const std::exception& e) {
        ReportJobException(aWorker, Demangle(typeid(e).name()), e.what());
    } catch (...) {
        ReportJobException(aWorker, "unknown", "未知异常");
    }
    Guarded("NotifyTaskEnd", [&] { FObservable->NotifyTaskEnd(aWorker->Id()); });
}

std::string TSchedulingRunable::CaptionOf(TAction aAction, const TSendReceiveRunners& aRunners) const
{
    const char* key = nullptr;
    switch (aAction) {
    case waPop3NoTranslate:
        return Pop3NoTranslateCaption;
    case waReceive:
        key = "ReceiveMail";
        break;
    case waSend:
        key = "SendMail";
        break;
    case waReceiveSend:
        key = "AutoReceiveAndSendMail";
        break;
    case waSendOne:
        return std::string();
    }
    if (!key)
        return std::string();
    // Without a MessageText callback the key itself serves as the caption.
    return aRunners.MessageText ? aRunners.MessageText(key) : std::string(key);
}

TSendReceiveActivityArgs TSchedulingRunable::ArgsFor(const TRcWorker* aWorker) const
{
    TSendReceiveActivityArgs args;
    args.TaskId = aWorker->Id();
    args.AccountPath = aWorker->ResPath();
    args.Observable = FObservable.Get();
    return args;
}

void TSchedulingRunable::RunActivity(const char* aName,
                                     const std::function<void(const TSendReceiveActivityArgs&)>& aRunner,
                                     const TSendReceiveActivityArgs& aArgs)
{
    // A missing runner is logged but is no error, so the remaining steps go on and the job can
    // still end as done.
    if (!aRunner) {
        TLog::O(lolWorn, "TSchedulingRunable: 没有 {} 的实现，跳过", aName);
        return;
    }
    aRunner(aArgs);
}

void TSchedulingRunable::RunActionSteps(TRcWorker* aWorker, const TSendReceiveRunners& aRunners)
{
    TSendReceiveActivityArgs args = ArgsFor(aWorker);
    switch (aWorker->Action()) {
    case waPop3NoTranslate: {
        args.Pop3Mode = prmPop3NoTranslate;
        // The whole date range is the default for a job that carries no operation with dates; the
        // cast yields null for such a job.
        args.BeginDate = AllDatesBegin();
        args.EndDate = AllDatesEnd();
        if (const auto* range = dynamic_cast<const IPop3NoTranslateWorkerOpertion*>(aWorker->Opertion())) {
            args.BeginDate = range->BeginDate();
            args.EndDate = range->EndDate();
        }
        // A begin date after the end date skips the download, but mails already waiting in the
        // receiving folder are still moved.
        if (args.BeginDate <= args.EndDate)
            RunActivity("Pop3Receive", aRunners.Pop3Receive, args);
        MoveReceivedMails(aWorker, aRunners);
        break;
    }
    case waReceive: {
        RunActivity("MorvekReceive", aRunners.MorvekReceive, args);
        // POP3 steps in when the service has refused the account, unless the user cancelled. The
        // begin date comes from the account's settings and stays at the earliest date without
        // them.
        if (!FObservable->IsCancelled() && FObservable->ReceiveMorvekServerRejected()) {
            args.Pop3Mode = prmPop3Translate;
            args.BeginDate = AllDatesBegin();
            if (aRunners.AccountSettings) {
                if (auto settings = aRunners.AccountSettings(aWorker->ResPath()))
                    args.BeginDate = DateOf(settings->AutoReceiveBeginDate);
            }
            args.EndDate = AllDatesEnd();
            RunActivity("Pop3Receive", aRunners.Pop3Receive, args);
        }
        // The move runs after a cancel as well, so mails stored before it still reach the inbox.
        // An exception in a step above skips it.
        MoveReceivedMails(aWorker, aRunners);
        break;
    }
    case waSend:
        RunActivity("SmtpSend", aRunners.SmtpSend, args);
        // After a cancel the second way of sending is left out, but the move below still files
        // what has been sent.
        if (!FObservable->IsCancelled()) {
            args.MorvekSendMode = MorvekSendModeSendingFolder;
            RunActivity("MorvekSend", aRunners.MorvekSend, args);
        }
        MoveSentMails(aWorker, aRunners);
        break;
    case waReceiveSend:
        RunActivity("SmtpSend", aRunners.SmtpSend, args);
        if (!FObservable->IsCancelled()) {
            args.MorvekSendMode = MorvekSendModeSendingFolder;
            RunActivity("MorvekSend", aRunners.MorvekSend, args);
        }
        MoveSentMails(aWorker, aRunners);
        // Receiving follows sending and is left out after a cancel. Unlike waReceive, this action
        // does not turn to POP3 after a refusal.
        if (!FObservable->IsCancelled())
            RunActivity("MorvekReceive", aRunners.MorvekReceive, args);
        MoveReceivedMails(aWorker, aRunners);
        break;
    case waSendOne:
        break;
    }
}

void TSchedulingRunable::MoveReceivedMails(TRcWorker* aWorker, const TSendReceiveRunners& aRunners)
{
    TMailMoveRequest request;
    request.TaskId = aWorker->Id();
    request.AccountPath = aWorker->ResPath();
    request.FromFolder = aftReceiving;
    // The POP3 fallback of a receive stores mails to be translated; the service has just refused
    // the account, so they go to the inbox too rather than stay in the hidden receiving folder.
    request.States = TMailSendReceiveStates::FromMask(MailStatesReceivedToInBox.Mask() |
                                                      MailStatesReceivedToMorvek.Mask());
    request.ToFolder = aftInBox;
    request.NewState = msarsNoneUser;
    request.AddToNotReadNewMailList = true;
    request.JobText = aWorker->ToString();
    TLog::OValue(lolInfo, "TSchedulingRunable 移动收到的邮件到收件箱", request.JobText);
    if (!aRunners.MoveMails) {
        TLog::O(lolWorn, "TSchedulingRunable: 没有 MoveMails 的实现，跳过");
        return;
    }
    aRunners.MoveMails(request);
}

void TSchedulingRunable::MoveSentMails(TRcWorker* aWorker, const TSendReceiveRunners& aRunners)
{
    TMailMoveRequest request;
    request.TaskId = aWorker->Id();
    request.AccountPath = aWorker->ResPath();
    request.FromFolder = aftSending;
    // The states select which mails move, so one that could not be sent is not filed as sent just
    // because the job ran.
    request.States = MailStatesSentToOutBox;
    request.ToFolder = aftOutBox;
    request.NewState = msarsNoneUser;
    request.AddToNotReadNewMailList = false;
    request.JobText = aWorker->ToString();
    TLog::OValue(lolInfo, "TSchedulingRunable 移动已发送的邮件到已发送", request.JobText);
    if (!aRunners.MoveMails) {
        TLog::O(lolWorn, "TSchedulingRunable: 没有 MoveMails 的实现，跳过");
        return;
    }
    aRunners.MoveMails(request);
}

int64_t TSchedulingRunable::PutBackAndNextDue()
{
    // The lock covers the whole step, so a change of settings comes either before it and is seen
    // in the delete list, or after it and finds the job back in the queue.
    std::lock_guard<std::mutex> lock(FLock);
    const TDateTime now = Now();
    for (TRcWorker* worker : *FInnerRunWorkerList) {
        const TRunState state = worker->RunState();
        bool keep;
        // A periodic job outlives failure and cancelling; it goes when its account was switched
        // off or re-armed during the pass. Without that test a re-armed account would end up with
        // two periodic jobs.
        if (worker->IsPeriodic())
            keep = !FOuterDeleteAccountResPathList->Contains(worker->ResPath());
        else
            keep = state != wrsRunOk && state != wrsCancel;
        if (!keep)
            continue;
        if (worker->IsPeriodic()) {
            // The interval counts from the end of the pass: with 10 minutes, a job due at 12:00 in
            // a pass ending at 12:03 is next due at 12:13. A job that was not due keeps its time.
            if (state != wrsNoToTime && state != wrsNew)
                worker->SetAtTime(AddMilliseconds(now, static_cast<int64_t>(worker->Interval()) * 60000));
        } else if (state == wrsWaitRun || state == wrsFail) {
            // A one-shot job that failed or was not reached waits for RetryDelayMs, so a lasting
            // error does not make the loop spin.
            worker->SetAtTime(AddMilliseconds(now, RetryDelayMs));
        }
        // Kept jobs go behind those queued during the pass, which therefore run first.
        FOuterWorkList->Add(worker);
    }
    FInnerRunWorkerList->Clear();

    // With an empty queue this far date remains, and Run cuts the resulting wait to MaxWaitMs.
    TDateTime earliest = AllDatesEnd();
    for (const TRcWorker* worker : *FOuterWorkList)
        earliest = std::min(earliest, worker->AtTime());
    if (TLog::Enabled(lolDebug))
        TLog::OutDateTime(lolDebug, "时间基础", now);
    LogWorkerList("对外工作列表", *FOuterWorkList);
    const int64_t ms = MillisecondsBetween(now, earliest);
    // A job queued during the pass has due time 0.0 and gives a negative difference, which is
    // returned as 0.
    return ms > 0 ? ms : 0;
}

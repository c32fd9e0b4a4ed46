/*
 * Ties a running send or receive task to its observers and to the cancel list. The scope registers
 * the task's handle and then announces the activity, and its destructor undoes both. While the
 * task runs, the base class watches two cancel sources, its own flag and the shared observable,
 * and passes information, errors and progress on under the task id.
 */
#include "Business/Server/TaskRunable.h"

#include "Core/ConfigManager.h"
#include "Core/Log.h"

#include <algorithm>

TTaskActivityScope::TTaskActivityScope(TRcMailSendReceiveObservable* aObservable, IRunableCancel* aHandle,
                                       int aTaskId, const std::string& aCaption, TRcResId* aAccountId)
    : FObservable(aObservable), FHandle(aHandle), FTaskId(aTaskId)
{
    FObservable->CancelList().Register(FHandle);
    try {
        FObservable->NotifyActivityBegin(FTaskId, aCaption, aAccountId);
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the handle has to leave the
        // list here or it would dangle there.
        FObservable->CancelList().UnRegister(FHandle);
        throw;
    }
}

TTaskActivityScope::~TTaskActivityScope()
{
    // Each step has its own try, so a failed end notice still lets the handle leave the list.
    try {
        FObservable->NotifyActivityEnd(FTaskId);
    } catch (...) {
        TLog::Caught(lolError, "the end-of-activity notice");
    }
    try {
        FObservable->CancelList().UnRegister(FHandle);
    } catch (...) {
        TLog::Caught(lolError, "leaving the cancel list");
    }
}

TRcTaskRunable::TRcTaskRunable(int aTaskId, TRcMailSendReceiveObservable* aObservable, TRcResPath* aResPath,
                               const char* aName)
    : FId(aTaskId), FObservable(aObservable), FResPath(aResPath), FName(aName)
{
}

TRcTaskRunable::~TRcTaskRunable() = default;

bool TRcTaskRunable::Cancelling() const
{
    return FNeedCancel.load(std::memory_order_acquire) || (FObservable && FObservable->IsCancelled());
}

void TRcTaskRunable::FollowTaskCancel()
{
    // Testing the own flag as well keeps repeated calls from cancelling again once Cancel has set
    // it.
    if (FObservable && FObservable->IsCancelled() && !FNeedCancel.load(std::memory_order_acquire))
        Cancel();
}

void TRcTaskRunable::Info(const std::string& aText)
{
    if (FObservable)
        FObservable->NotifyTaskUpdateInfo(FId, aText);
}

void TRcTaskRunable::OccurError(const std::string& aMessage)
{
    if (Cancelling()) {
        TLog::O(lolWorn, "{}.OccurError 取消: Id: {}: {}", FName, FId, aMessage);
        return;
    }
    TLog::O(lolWorn, "{}.OccurError: Id: {}: {}", FName, FId, aMessage);
    if (FObservable)
        FObservable->NotifyTaskOccurError(FId, aMessage);
}

void TRcTaskRunable::Progress(std::int64_t aDone, std::int64_t aTotal, std::int64_t& aMax)
{
    // With aMax at 100, a done count of 120 raises it to 120, so the reported count never passes
    // its maximum.
    aMax = std::max({aMax, aDone, aTotal});
    if (FObservable)
        FObservable->NotifyMailProgress(FId, "", aDone, aMax);
}

std::string TRcTaskRunable::Text(std::string_view aKey) const
{
    TConfigManager* config = TConfigManager::ConfigManager();
    std::string text = config ? config->Msg(aKey) : std::string();
    return text.empty() ? std::string(aKey) : text;
}

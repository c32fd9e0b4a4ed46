#pragma once

#include "Business/Server/SendReceiveObserver.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/Runable.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// Announces a task's activity and keeps its cancel handle registered for as long as it runs, so a
// cancel reaches it from its first step to its last, and the activity ends however the run does.
class TTaskActivityScope
{
public:
    TTaskActivityScope(TRcMailSendReceiveObservable* aObservable, IRunableCancel* aHandle, int aTaskId,
                       const std::string& aCaption, TRcResId* aAccountId);
    ~TTaskActivityScope();
    TTaskActivityScope(const TTaskActivityScope&) = delete;
    TTaskActivityScope& operator=(const TTaskActivityScope&) = delete;

private:
    TRcMailSendReceiveObservable* FObservable;
    IRunableCancel* FHandle;
    int FTaskId;
};

// What every send and receive runable shares: its task id, the task's observable and account path,
// the cancel flag, and how it reports. Progress and information go to the task's window; so do
// errors, unless the task is being cancelled, when they are only logged (a cancel breaks every
// command in flight, and those failures are no news to the user).
class TRcTaskRunable : public TRcObject, public IRunable, public IRunableCancel
{
protected:
    // aName labels the runable's log lines.
    TRcTaskRunable(int aTaskId, TRcMailSendReceiveObservable* aObservable, TRcResPath* aResPath,
                   const char* aName);
    ~TRcTaskRunable() override;

    // The runable was cancelled, or the whole task was.
    bool Cancelling() const;
    // Cancels the runable when the whole task was cancelled and it has not acted on that yet (the
    // task's cancel may come before the handle is registered).
    void FollowTaskCancel();

    void Info(const std::string& aText);
    void OccurError(const std::string& aMessage);
    // Progress of aDone out of the largest total seen so far (kept in aMax).
    void Progress(std::int64_t aDone, std::int64_t aTotal, std::int64_t& aMax);
    // The user's text for aKey; by default the configuration's, the key itself without one.
    virtual std::string Text(std::string_view aKey) const;

    const int FId;
    const TRcPtr<TRcMailSendReceiveObservable> FObservable;
    TRcPtr<TRcResPath> FResPath;
    std::atomic<bool> FNeedCancel{false};

private:
    const char* FName;
};

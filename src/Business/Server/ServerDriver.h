#pragma once

#include "Business/Server/Morvek/MorvekPlatform.h"
#include "Business/Server/SchedulingRunable.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Business/Server/SendReceiveRunners.h"
#include "Core/Runable.h"
#include "Core/Singleton.h"

#include <functional>
#include <memory>
#include <mutex>

// The facade of the send/receive engine: owns the scheduler and the thread it runs on. Requests
// come from the UI thread and return at once.
class TServerDriver : public TSingletonOf<TServerDriver>
{
public:
    TServerDriver();
    // Runs UnInit when it was not called, then waits for the scheduler thread to end.
    ~TServerDriver() override;

    static TServerDriver* ServerDriver() { return Instance(); }

    // Starts the scheduler thread (once; later calls do nothing).
    void Init();
    // Ends the scheduler loop, cancels what runs and waits for the thread. A cancel handle that
    // raises does not keep the loop from ending.
    void UnInit();

    void PriorityReceive(TRcResPath* aResPath) { FScheduler->PriorityReceive(aResPath); }
    void PrioritySend(TRcResPath* aResPath) { FScheduler->PrioritySend(aResPath); }
    void PriorityReceivePop3AndNoTranslate(TRcResPath* aResPath, TDateTime aEndDate, TDateTime aBeginDate)
    {
        FScheduler->PriorityReceivePop3AndNoTranslate(aResPath, aEndDate, aBeginDate);
    }
    void UpdateAutoReceiveSendState(TRcResPath* aResPath)
    {
        FScheduler->UpdateAutoReceiveSendState(aResPath);
    }
    void Cancel() { FScheduler->Cancel(); }

    void RegisterObserver(IMailSendReciveObserver* aObserver)
    {
        FScheduler->Observable()->RegisterObserver(aObserver);
    }
    void UnRegisterObserver(IMailSendReciveObserver* aObserver)
    {
        FScheduler->Observable()->UnRegisterObserver(aObserver);
    }

    // The seam through which the engine's runables, the mail store's moves and the account
    // settings plug in (see TSendReceiveRunners).
    void SetRunners(TSendReceiveRunners aRunners) { FScheduler->SetRunners(std::move(aRunners)); }
    void UpdateRunners(const std::function<void(TSendReceiveRunners&)>& aEdit)
    {
        FScheduler->UpdateRunners(aEdit);
    }

    // The platform requests (client report, server settings, receive type, name lists,
    // re-translation) go through a client made from these settings at each call, on the calling
    // thread. Start-up installs the configuration's.
    void SetPlatformSettings(std::function<TMorvekSettings()> aSettings);
    // Raises EQuendleError when no settings are installed.
    TMorvekPlatform Platform() const;

    TSchedulingRunable* Scheduler() const { return FScheduler.Get(); }
    TRcMailSendReceiveObservable* Observable() const { return FScheduler->Observable(); }
    bool Running() const;

private:
    TRcPtr<TSchedulingRunable> FScheduler;
    std::unique_ptr<TThreadForRunable> FThread;
    bool FUnInitDone = false;
    mutable std::mutex FPlatformLock;
    std::function<TMorvekSettings()> FPlatformSettings;
};

// The same instance as TServerDriver::ServerDriver(); nil outside Init..UnInit of the business.
inline TServerDriver* ServerDriver()
{
    return TServerDriver::ServerDriver();
}

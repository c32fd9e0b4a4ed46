#include "Business/Server/ServerDriver.h"

#include "Core/Log.h"

TServerDriver::TServerDriver()
    : FScheduler(MakeRc<TSchedulingRunable>()),
      FThread(std::make_unique<TThreadForRunable>(FScheduler.Get(), true))
{
    FScheduler->SetRunners(StandardSendReceiveRunners());
}

TServerDriver::~TServerDriver()
{
    try {
        UnInit();
    } catch (...) {
        // UnInit already logs; a destructor never throws.
        TLog::Caught(lolError, "ending the server driver");
    }
    FThread.reset();
    FScheduler.Reset();
}

void TServerDriver::Init()
{
    FThread->Start();
}

bool TServerDriver::Running() const
{
    return FThread && FThread->Started() && !FThread->Finished();
}

void TServerDriver::UnInit()
{
    if (FUnInitDone)
        return;
    FUnInitDone = true;
    // Terminate marks the loop ended before it cancels what runs: a cancel first would leave a
    // moment in which the scheduler starts its next pass with the flag cleared.
    FScheduler->Terminate();
    FThread->Terminate();
    if (FThread->Started()) {
        // A runable that registered its cancel handle just after the first cancel would otherwise
        // run its whole transfer (or connect time-out) before the thread can end.
        for (int step = 1; !FScheduler->WaitForLoopEnd(100); ++step) {
            FScheduler->Terminate();
            if (step % 100 == 0)
                TLog::O(lolWorn, "TServerDriver.UnInit 等待正在运行的工作结束（{}s）", step / 10);
        }
    }
    FThread->WaitFor();
}

void TServerDriver::SetPlatformSettings(std::function<TMorvekSettings()> aSettings)
{
    std::lock_guard<std::mutex> lock(FPlatformLock);
    FPlatformSettings = std::move(aSettings);
}

TMorvekPlatform TServerDriver::Platform() const
{
    std::function<TMorvekSettings()> settings;
    {
        std::lock_guard<std::mutex> lock(FPlatformLock);
        settings = FPlatformSettings;
    }
    if (!settings)
        throw EQuendleError("平台设置还没有安装");
    return TMorvekPlatform(settings());
}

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
    FThread->WaitFor();
}

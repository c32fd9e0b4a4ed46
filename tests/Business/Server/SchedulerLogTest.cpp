// The scheduler's own log lines, as someone reading the log after a failed receive sees them.
#include "Business/Server/ServerDriver.h"
#include "Business/Server/ServerTestSupport.h"
#include "Core/Log.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace servertest;

namespace {

TEST(SchedulerLogTest, ThreadNameJobsAndJobFailuresAreLogged)
{
    // Capturing starts before the driver is built, so lines written while the scheduler starts up
    // are in the text too.
    testsupport::TLogCapture logs;

    FakeClock clock;
    FakeRunners fake;
    fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::Raise;
    TServerDriver::BuildInstance();
    // The fake clock and runners go in before Init and the first request, so the requested job
    // meets no real ones.
    ServerDriver()->Scheduler()->SetClock(clock.Function());
    ServerDriver()->SetRunners(fake.Make());
    RecordingObserver observer;
    ServerDriver()->RegisterObserver(&observer);
    TRcPtr<TRcResPath> account = AccountPath("A");
    ServerDriver()->Init();
    ServerDriver()->PriorityReceive(account.Get());
    // The pass does not run on this thread. Releasing the driver before ProcessEnd could cut off
    // the lines about the failure.
    ASSERT_TRUE(observer.WaitFor("ProcessEnd"));
    ServerDriver()->UnRegisterObserver(&observer);
    TServerDriver::ReleaseInstance();

    // Read after ReleaseInstance, because the last expected line, about leaving the loop, is
    // written during shutdown.
    const std::string log = logs.Text();
    // Each piece is searched for on its own, so the order of the lines is not checked. Spelling
    // counts to the letter, Wrok[0] included.
    for (const char* expected :
         {"收发邮件调度执行器", "TSchedulingRunable.Run 休眠 4294967.2",
          "TSchedulingRunable.Run 因为 \"wrSignaled\" 被唤醒",
          "Work{ ID: 1; 动作: waReceive, 间隔: 0, 执行时间: 1899-12-30 00:00:00", "Wrok[0]",
          "异常(std::runtime_error)：MorvekReceive raised", "TRcMailSendReceiveObservable.NotifyTaskBegin",
          "TaskId: 1; Caption: <ReceiveMail>", "TRcMailSendReceiveObservable.NotifyTaskOccurError",
          "TSchedulingRunable.Run 执行器被终止，跳出循环"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
}

} // namespace

// The driver with its real scheduler thread; fake runables, a fake clock, bounded waits only.
#include "Business/Server/ServerDriver.h"

#include "Business/Server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace servertest;

namespace {

// Polls a condition for at most ten seconds.
template <class F> bool WaitUntil(F&& aCondition)
{
    // The limit runs on the real steady clock, because the fixture's fake clock stands still
    // unless a test moves it. The condition is tested before the limit, so it is evaluated at
    // least once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test gets its own driver singleton, wired to the fixture's clock, runners and observer. The
// driver reaches those fixture members by pointer, so it has to be released in TearDown, before
// they are destroyed.
class ServerDriverTest : public ::testing::Test
{
protected:
    FakeClock Clock;
    FakeRunners Fake;
    RecordingObserver Observer;
    TRcPtr<TRcResPath> A = AccountPath("A");
    TRcPtr<TRcResPath> B = AccountPath("B");
    TServerDriver* Driver = nullptr;

    void SetUp() override
    {
        TServerDriver::BuildInstance();
        Driver = ServerDriver();
        // Clock, runners and observer go in before a test calls Init, so they are in place when
        // the scheduler thread starts.
        Driver->Scheduler()->SetClock(Clock.Function());
        Driver->SetRunners(Fake.Make());
        Driver->RegisterObserver(&Observer);
    }
    void TearDown() override
    {
        // Null when the test has already released the singleton itself.
        if (Driver) {
            Driver->UnRegisterObserver(&Observer);
            TServerDriver::ReleaseInstance();
        }
    }
};

TEST_F(ServerDriverTest, IsASingleton)
{
    EXPECT_EQ(TServerDriver::ServerDriver(), Driver);
    try {
        TServerDriver::BuildInstance();
        FAIL() << "a second build must raise";
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "单例实例已经创建！");
    }
    Driver->UnRegisterObserver(&Observer);
    TServerDriver::ReleaseInstance();
    Driver = nullptr;
    EXPECT_EQ(ServerDriver(), nullptr);
}

TEST_F(ServerDriverTest, WithoutRequestsTheThreadSleepsUntilShutDown)
{
    Fake.SetAccount("A", false, 5);
    Driver->UpdateAutoReceiveSendState(A.Get());
    Driver->Init();
    ASSERT_TRUE(WaitUntil([&] { return Driver->Running(); }));
    Driver->UnInit();
    EXPECT_FALSE(Driver->Running());
    // An account with automatic send and receive off leaves nothing to schedule, so the thread
    // went into its unbounded wait without a single pass.
    EXPECT_EQ(Driver->Scheduler()->PassCount(), 0);
    EXPECT_EQ(Driver->Scheduler()->LastWaitTime(), TSchedulingRunable::InfiniteWait);
}

TEST_F(ServerDriverTest, APriorityRequestRunsOnTheSchedulerThreadAtOnce)
{
    Driver->Init();
    Driver->PriorityReceive(A.Get());
    ASSERT_TRUE(Observer.WaitFor("ProcessEnd"));
    EXPECT_EQ(Fake.Calls(),
              (std::vector<std::string>{"Reload A", "MorvekReceive A #1", "Move A 0->2 mask 54 new"}));
    // The wait time can still be InfiniteWait when the ProcessEnd notice arrives, so it is polled
    // instead of read once.
    ASSERT_TRUE(
        WaitUntil([&] { return Driver->Scheduler()->LastWaitTime() != TSchedulingRunable::InfiniteWait; }));
    EXPECT_EQ(Driver->Scheduler()->LastWaitTime(), TSchedulingRunable::MaxWaitMs)
        << "nothing left: the longest sleep";
}

TEST_F(ServerDriverTest, APeriodicJobRunsWhenDueAndSetsTheWait)
{
    Fake.SetAccount("A", true, 1);
    Driver->UpdateAutoReceiveSendState(A.Get()); // wakes the thread: a first pass finds nothing due
    Driver->Init();
    ASSERT_TRUE(Observer.WaitFor("ProcessEnd"));
    EXPECT_TRUE(Fake.Calls().empty());
    Clock.AdvanceMinutes(1);
    Driver->Scheduler()->WakeUp();
    ASSERT_TRUE(Observer.WaitFor("TaskEnd 1"));
    // The recorder counts from the start, so the first pass's ProcessEnd is included and the
    // second pass needs a count of 2. After the run the next one is due in one minute, hence a
    // wait of 60000 ms.
    ASSERT_TRUE(Observer.WaitFor("ProcessEnd", 2));
    ASSERT_TRUE(WaitUntil([&] {
        return Driver->Scheduler()->PassCount() == 2 && Driver->Scheduler()->LastWaitTime() == 60000;
    }));
}

TEST_F(ServerDriverTest, CancelStopsTheRunningJobAndItIsNotRetried)
{
    Fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::BlockUntilCancel;
    Driver->PriorityReceive(B.Get()); // runs after A: the cancel stops the pass before it
    Driver->PriorityReceive(A.Get());
    Driver->Init();
    ASSERT_TRUE(WaitUntil([&] { return Fake.BlockedNow.load() == 1; }));
    Driver->Cancel();
    ASSERT_TRUE(Observer.WaitFor("ProcessEnd"));
    EXPECT_EQ(Fake.CancelHonoured.load(), 1);
    // Task ids follow the order of the requests and not of the runs: B got 1 and A got 2, so the
    // job that was cancelled is task 2. A is gone from the queue while B still waits to run.
    EXPECT_EQ(QueueLines(*Driver->Scheduler()), std::vector<std::string>{"B:waReceive:wrsWaitRun"});
    EXPECT_EQ(Observer.CountOf("TaskEnd 2"), 1) << "the task end follows also after a cancel";
}

TEST_F(ServerDriverTest, ShutDownWhileAJobRunsCancelsItAndEnds)
{
    Fake.Outcomes[{"SmtpSend", "A"}] = FakeOutcome::BlockUntilCancel;
    Driver->Init();
    Driver->PrioritySend(A.Get());
    ASSERT_TRUE(WaitUntil([&] { return Fake.BlockedNow.load() == 1; }));
    // Queued while the job runs: shut-down must not start another pass for them.
    Driver->PriorityReceive(B.Get());
    Driver->PrioritySend(B.Get());
    // The thread has ended when UnInit returns, so the checks below need no waiting.
    Driver->UnInit();
    EXPECT_FALSE(Driver->Running());
    EXPECT_EQ(Fake.CancelHonoured.load(), 1);
    for (const std::string& call : Fake.Calls())
        EXPECT_EQ(call.find("B"), std::string::npos) << call;
    EXPECT_EQ(Observer.CountOf("ProcessEnd"), 1);
}

TEST_F(ServerDriverTest, ShutDownCancelsARunableThatRegisteredAfterTheFirstCancel)
{
    Fake.Outcomes[{"SmtpSend", "A"}] = FakeOutcome::BlockIgnoringFlag;
    // The runable starts its work only once shut-down has begun, after the first cancel went out.
    Fake.OnStep = [this](const std::string&) {
        // Holds the step until shut-down is under way, and the pause lets the first cancel pass
        // before the handle is registered. The outcome ignores the flag, so only a later call of
        // the handle can end the wait; without one it would run out and count as CancelMissed.
        WaitUntil([this] { return Driver->Scheduler()->Terminated(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    Driver->Init();
    Driver->PrioritySend(A.Get());
    ASSERT_TRUE(Observer.WaitFor("TaskBegin 1 <SendMail>"));
    Driver->UnInit();
    EXPECT_FALSE(Driver->Running());
    EXPECT_EQ(Fake.CancelHonoured.load(), 1);
    EXPECT_EQ(Fake.CancelMissed.load(), 0);
}

TEST_F(ServerDriverTest, ShutDownEndsEvenWhenACancelHandleRaises)
{
    struct RaisingHandle : IRunableCancel
    {
        void Cancel() override { throw std::runtime_error("disconnect failed"); }
    } raising;
    Driver->Init();
    ASSERT_TRUE(WaitUntil([&] { return Driver->Running(); }));
    Driver->Observable()->CancelList().Register(&raising);
    EXPECT_THROW(Driver->Cancel(), std::runtime_error) << "the UI's cancel reports the failure";
    Driver->UnInit();
    EXPECT_FALSE(Driver->Running());
    // The handle is a local object, so it leaves the list before the test returns.
    Driver->Observable()->CancelList().UnRegister(&raising);
}

TEST_F(ServerDriverTest, RequestsQueuedDuringAPassRunInTheNextOneLaterFirst)
{
    Fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::BlockUntilCancel;
    Driver->Init();
    Driver->PriorityReceive(A.Get()); // 1
    ASSERT_TRUE(WaitUntil([&] { return Fake.BlockedNow.load() == 1; }));
    Driver->PrioritySend(B.Get());    // 2
    Driver->PriorityReceive(B.Get()); // 3
    Driver->Cancel();
    ASSERT_TRUE(Observer.WaitFor("ProcessEnd", 2));
    std::vector<std::string> tasks;
    for (const std::string& line : Observer.Lines())
        if (line.rfind("TaskBegin", 0) == 0)
            tasks.push_back(line);
    // The cancel ends only the first pass: both requests for B still run in the second, and the
    // one queued last, id 3, comes before id 2.
    EXPECT_EQ(tasks, (std::vector<std::string>{"TaskBegin 1 <ReceiveMail>", "TaskBegin 3 <ReceiveMail>",
                                               "TaskBegin 2 <SendMail>"}));
}

} // namespace

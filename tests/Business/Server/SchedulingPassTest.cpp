// Passes of the scheduler run directly on the test thread, with a clock that moves only when told.
#include "Business/Server/SchedulingRunable.h"

#include "Business/Server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace servertest;

namespace {

// Each test gets a fresh scheduler, so job ids start at 1 and the expected strings can name them.
// ProcessWorkList is called directly instead of through the waiting loop, which makes the order of
// calls and notices repeatable.
class SchedulingPassTest : public ::testing::Test
{
protected:
    FakeClock Clock;
    FakeRunners Fake;
    // Has to stay below Clock, because its initializer already asks Clock for the function.
    TRcPtr<TSchedulingRunable> Scheduler = MakeRc<TSchedulingRunable>(Clock.Function());
    RecordingObserver Observer;
    TRcPtr<TRcResPath> A = AccountPath("A");
    TRcPtr<TRcResPath> B = AccountPath("B");
    TRcPtr<TRcResPath> C = AccountPath("C");

    void SetUp() override
    {
        Scheduler->SetRunners(Fake.Make());
        Scheduler->Observable()->RegisterObserver(&Observer);
    }
    // Observer is declared after Scheduler and is therefore destroyed first. Unregistering here
    // keeps the scheduler from holding a pointer to a dead observer.
    void TearDown() override { Scheduler->Observable()->UnRegisterAll(); }

    // Stores the setting in the fake first, because UpdateAutoReceiveSendState decides from the
    // stored account whether to queue a periodic job and how often it runs. Arm(A, 5) gives a job
    // that is first due five minutes from the clock's present reading.
    void Arm(const TRcPtr<TRcResPath>& aAccount, int aInterval)
    {
        Fake.SetAccount(aAccount->First()->Id(), true, aInterval);
        Scheduler->UpdateAutoReceiveSendState(aAccount.Get());
    }
    // The fake runners' calls of the next pass, and its return value.
    std::vector<std::string> Pass(int64_t* aNext = nullptr)
    {
        // Drops what was recorded while jobs were being queued, such as SaveBeginDate, so the
        // result holds the calls of this pass alone.
        Fake.ClearCalls();
        const int64_t next = Scheduler->ProcessWorkList();
        if (aNext)
            *aNext = next;
        return Fake.Calls();
    }
};

// Ids follow the order of queueing while the run order is 3, 2, 1: each priority request goes to
// the front. The periodic job sends before it receives, and a move follows each half.
TEST_F(SchedulingPassTest, PriorityRequestsGoFirstTheLaterOneFirst)
{
    Arm(A, 5);                           // job 1
    Scheduler->PriorityReceive(B.Get()); // job 2
    Scheduler->PrioritySend(C.Get());    // job 3
    // Makes job 1 due in the same pass. The two priority jobs would run without it.
    Clock.AdvanceMinutes(5);
    int64_t next = 0;
    EXPECT_EQ(Pass(&next), (std::vector<std::string>{"Reload C", "SmtpSend C #3", "MorvekSend C #3 mode 1",
                                                     "Move C 1->4 mask 512", "Reload B", "MorvekReceive B #2",
                                                     "Move B 0->2 mask 54 new", "Reload A", "SmtpSend A #1",
                                                     "MorvekSend A #1 mode 1", "Move A 1->4 mask 512",
                                                     "MorvekReceive A #1", "Move A 0->2 mask 54 new"}));
    EXPECT_EQ(Observer.Lines(),
              (std::vector<std::string>{"ProcessBegin", "TaskBegin 3 <SendMail>", "TaskEnd 3",
                                        "TaskBegin 2 <ReceiveMail>", "TaskEnd 2",
                                        "TaskBegin 1 <AutoReceiveAndSendMail>", "TaskEnd 1", "ProcessEnd"}));
    // The one-shot jobs are done; the periodic one is due again one interval later.
    EXPECT_EQ(QueueLines(*Scheduler), std::vector<std::string>{"A:waReceiveSend:wrsRunOk"});
    // Five minutes of 60000 ms each, counted from the clock reading of this pass, as the fake
    // clock stands still while jobs run.
    EXPECT_EQ(next, 300000);
}

struct PeriodicCase
{
    // In minutes, while the two waits below are in milliseconds.
    int Interval;
    int64_t FirstReturn; // the pass right after arming: nothing is due
    int64_t FirstWait;   // the loop's wait after it
};

// Plays the loop by hand: ask for the wait, clamp it, move the clock by that much and run the next
// pass. The three cases share one scheduler, so each one disarms its job at the end.
TEST_F(SchedulingPassTest, PeriodicJobsRunWhenTheClockSaysSo)
{
    // 300 minutes are 18000000 ms, more than the longest sleep of 7200000 ms, so that case wakes
    // up early once. The other two waits pass the clamp unchanged.
    const PeriodicCase cases[] = {{1, 60000, 60000}, {5, 300000, 300000}, {300, 18000000, 7200000}};
    for (const PeriodicCase& c : cases) {
        SCOPED_TRACE(c.Interval);
        Arm(A, c.Interval);
        int64_t next = 0;
        EXPECT_TRUE(Pass(&next).empty()) << "not due yet";
        EXPECT_EQ(next, c.FirstReturn);
        EXPECT_EQ(TSchedulingRunable::ClampWaitTime(next), c.FirstWait);
        Clock.Advance(c.FirstWait);
        const std::vector<std::string> calls = Pass(&next);
        if (c.FirstWait < c.FirstReturn) {
            // Woken after the longest sleep, the job is still not due.
            EXPECT_TRUE(calls.empty());
            // The due time must not move because of the early wake-up: 18000000 - 7200000 leaves
            // 10800000 ms to go.
            EXPECT_EQ(next, c.FirstReturn - c.FirstWait);
        } else {
            EXPECT_FALSE(calls.empty());
            EXPECT_EQ(next, int64_t{c.Interval} * 60000);
        }
        // Switching the automatic receive off takes the periodic job out of the queue, so the next
        // interval starts from an empty one.
        Fake.SetAccount("A", false, 0);
        Scheduler->UpdateAutoReceiveSendState(A.Get());
        EXPECT_TRUE(QueueLines(*Scheduler).empty());
    }
}

TEST_F(SchedulingPassTest, ClampWaitTimeTable)
{
    // The wait is held between one minute and two hours, both ends included. Zero and negative
    // values, which an overdue job could give, become one minute, so the loop cannot spin.
    const std::pair<int64_t, int64_t> cases[] = {{0, 60000},        {-5, 60000},      {59999, 60000},
                                                 {60000, 60000},    {300000, 300000}, {7200000, 7200000},
                                                 {7200001, 7200000}};
    for (const auto& [ms, wait] : cases)
        EXPECT_EQ(TSchedulingRunable::ClampWaitTime(ms), wait) << ms;
}

// How the one-shot receive is made to end. The first three are results of the fake runner;
// CancelDuring has no such result and is brought about by a Cancel from the step hook.
enum class Ending
{
    Ok,
    TaskError,
    Raise,
    CancelDuring
};

struct OutcomeCase
{
    const char* Name;
    Ending How;
    TRunState State;
    // Whether the job is kept for a retry. A cancelled job is dropped like a successful one; a
    // failed one stays.
    bool StaysQueued;
    int64_t Wait; // the loop's wait after the pass (an empty queue sleeps the longest)
};

// A reported task error and a raised exception are treated alike: the job becomes wrsFail, stays
// queued and is due again after 180000 ms. Success and cancel both end a one-shot job for good.
TEST_F(SchedulingPassTest, OneShotOutcomesAndTheRetryAfterThreeMinutes)
{
    const OutcomeCase cases[] = {
        {"ok", Ending::Ok, wrsRunOk, false, 7200000},
        {"task error", Ending::TaskError, wrsFail, true, 180000},
        {"raise", Ending::Raise, wrsFail, true, 180000},
        {"cancelled", Ending::CancelDuring, wrsCancel, false, 7200000},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The scheduler and the fake are shared by all cases, so the outcome and hook of the
        // previous case have to go first.
        Fake.Outcomes.clear();
        Fake.OnStep = nullptr;
        if (c.How == Ending::TaskError)
            Fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::TaskError;
        if (c.How == Ending::Raise)
            Fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::Raise;
        if (c.How == Ending::CancelDuring)
            Fake.OnStep = [this](const std::string&) { Scheduler->Cancel(); };
        Scheduler->PriorityReceive(A.Get());
        const int id = Scheduler->QueueSnapshot().front()->Id();
        // The counted reference keeps the job readable after the pass has removed it from the
        // queue, which is where the ok and cancelled cases end.
        TRcPtr<TRcWorker> job = Scheduler->QueueSnapshot().front();
        int64_t next = -1;
        Pass(&next);
        EXPECT_EQ(job->RunState(), c.State);
        EXPECT_EQ(!QueueLines(*Scheduler).empty(), c.StaysQueued);
        EXPECT_EQ(TSchedulingRunable::ClampWaitTime(next), c.Wait);
        // The text of the exception reaches the observer, together with the id of the job that
        // raised it.
        if (c.How == Ending::Raise) {
            EXPECT_EQ(Observer.CountOf("TaskOccurError " + std::to_string(id) + " MorvekReceive raised"), 1);
        }
        if (!c.StaysQueued)
            continue;
        // Not before three minutes...
        Fake.Outcomes.clear();
        // One second short of the 180000 ms. The pass looks at the job without running it and
        // marks it wrsNoToTime in place of wrsFail.
        Clock.Advance(179000);
        EXPECT_TRUE(Pass().empty());
        EXPECT_EQ(job->RunState(), wrsNoToTime);
        // ...then it runs again and leaves the queue.
        Clock.Advance(1000);
        // Entry 0 is the reload of the account, so the receive is entry 1. The unchanged id shows
        // that the failed job itself is retried, not a copy queued anew.
        EXPECT_EQ(Pass().at(1), "MorvekReceive A #" + std::to_string(id));
        EXPECT_EQ(job->RunState(), wrsRunOk);
        EXPECT_TRUE(QueueLines(*Scheduler).empty());
    }
}

// Job 1 for A fails in each pass, yet job 2 for B still sends and receives in the same pass.
// Unlike a one-shot job, a periodic one stays queued after success as well, so both remain listed.
TEST_F(SchedulingPassTest, AFailingAccountDoesNotStarveTheOthers)
{
    Arm(A, 5);
    Arm(B, 5);
    Fake.Outcomes[{"SmtpSend", "A"}] = FakeOutcome::Raise;
    Fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::TaskError;
    // Repeated because a failure could also do its harm later, through a lost job or a wrong next
    // time. The order of the queue has to stay A, B as well.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        Clock.AdvanceMinutes(5);
        const std::vector<std::string> calls = Pass();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SmtpSend B #2"), calls.end());
        EXPECT_NE(std::find(calls.begin(), calls.end(), "MorvekReceive B #2"), calls.end());
        EXPECT_EQ(QueueLines(*Scheduler),
                  (std::vector<std::string>{"A:waReceiveSend:wrsFail", "B:waReceiveSend:wrsRunOk"}));
    }
    // One report per pass, all under id 1: the failing periodic job is kept and not replaced.
    EXPECT_EQ(Observer.CountOf("TaskOccurError 1 SmtpSend raised"), 3);
}

TEST_F(SchedulingPassTest, ARaisingJobIsReportedInsideItsTaskAndThePassGoesOn)
{
    Fake.Outcomes[{"MorvekReceive", "B"}] = FakeOutcome::Raise;
    Scheduler->PriorityReceive(A.Get()); // 1
    Scheduler->PriorityReceive(B.Get()); // 2, runs first
    Pass();
    // TaskEnd 2 still follows the error, so an observer can rely on each TaskBegin here being
    // closed, and the error arrives between the two. Only then does job 1 begin.
    EXPECT_EQ(Observer.Lines(),
              (std::vector<std::string>{"ProcessBegin", "TaskBegin 2 <ReceiveMail>",
                                        "TaskOccurError 2 MorvekReceive raised", "TaskEnd 2",
                                        "TaskBegin 1 <ReceiveMail>", "TaskEnd 1", "ProcessEnd"}));
    EXPECT_EQ(QueueLines(*Scheduler), std::vector<std::string>{"B:waReceive:wrsFail"});
}

// Exceptions from an observer must not leave the pass or count as a failure of the job. Both jobs
// run, the one-shot job leaves the queue and the periodic one ends as wrsRunOk.
TEST_F(SchedulingPassTest, AnObserverThatRaisesLosesNoJob)
{
    struct RaisingObserver : RecordingObserver
    {
        void ProcessBegin() override { throw std::runtime_error("observer broke"); }
        void TaskBegin(int, const std::string&) override { throw std::runtime_error("observer broke"); }
    } raising;
    Scheduler->Observable()->UnRegisterAll();
    Scheduler->Observable()->RegisterObserver(&raising);
    Arm(A, 5);
    Scheduler->PriorityReceive(B.Get());
    Clock.AdvanceMinutes(5);
    const std::vector<std::string> calls = Pass();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "MorvekReceive B #2"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SmtpSend A #1"), calls.end());
    EXPECT_EQ(QueueLines(*Scheduler), std::vector<std::string>{"A:waReceiveSend:wrsRunOk"});
    // The raising observer is a local of this test and is gone before TearDown runs, so it has to
    // be taken off here.
    Scheduler->Observable()->UnRegisterAll();
}

// The running job finishes its step and still moves what it received, but the pass starts no
// further job. A was running and counts as cancelled, so it leaves the queue. B never began, so it
// is kept as wrsWaitRun and tried again after 180000 ms.
TEST_F(SchedulingPassTest, ACancelStopsThePassAndTheSkippedOneShotRetriesInThreeMinutes)
{
    Scheduler->PriorityReceive(B.Get()); // 1
    Scheduler->PriorityReceive(A.Get()); // 2, runs first
    Fake.OnStep = [this](const std::string&) { Scheduler->Cancel(); };
    int64_t next = 0;
    EXPECT_EQ(Pass(&next),
              (std::vector<std::string>{"Reload A", "MorvekReceive A #2", "Move A 0->2 mask 54 new"}));
    EXPECT_EQ(QueueLines(*Scheduler), std::vector<std::string>{"B:waReceive:wrsWaitRun"});
    EXPECT_EQ(next, 180000);
    // The next pass starts with the flag cleared.
    Fake.OnStep = nullptr;
    // Exactly the returned wait, after which the skipped job has to be due.
    Clock.Advance(180000);
    EXPECT_EQ(Pass().at(1), "MorvekReceive B #1");
    EXPECT_TRUE(QueueLines(*Scheduler).empty());
}

// The cancel comes while the first of the two ways of sending runs. MorvekSend is left out, but
// the move must still happen, or mails already sent would stay where they were.
TEST_F(SchedulingPassTest, ACancelDuringASendSkipsTheServiceSendButMovesWhatWasSent)
{
    Scheduler->PrioritySend(A.Get());
    Fake.OnStep = [this](const std::string& aStep) {
        if (aStep == "SmtpSend")
            Scheduler->Cancel();
    };
    EXPECT_EQ(Pass(), (std::vector<std::string>{"Reload A", "SmtpSend A #1", "Move A 1->4 mask 512"}));
    EXPECT_TRUE(QueueLines(*Scheduler).empty());
}

struct ReceiveCase
{
    const char* Name;
    bool Periodic;
    // What MorvekReceive answers. Reject stands for an account the service does not accept, which
    // is different from a task error.
    FakeOutcome Service;
    bool CancelInService;
    std::vector<std::string> Calls;
};

// The fallback needs three things at once: a refusal, a one-shot job and no cancel. The cases
// share one scheduler, so the ids run from 1 to 4 and the order of the table is part of the
// expected strings.
TEST_F(SchedulingPassTest, ReceiveFallsBackToPop3OnlyWhenTheServiceRefusesTheAccount)
{
    // Becomes the start of the POP3 range in the refused case. The end is left open there, which
    // shows as 9999-12-31.
    Fake.Accounts["A"].BeginDate = EncodeDateTime({2026, 1, 5, 12, 0, 0, 0});
    const ReceiveCase cases[] = {
        {"accepted",
         false,
         FakeOutcome::Ok,
         false,
         {"Reload A", "MorvekReceive A #1", "Move A 0->2 mask 54 new"}},
        {"refused",
         false,
         FakeOutcome::Reject,
         false,
         {"Reload A", "MorvekReceive A #2", "Pop3Receive A #2 Translate 2026-01-05..9999-12-31",
          "Move A 0->2 mask 54 new"}},
        {"refused and cancelled",
         false,
         FakeOutcome::Reject,
         true,
         {"Reload A", "MorvekReceive A #3", "Move A 0->2 mask 54 new"}},
        {"refused in the periodic job",
         true,
         FakeOutcome::Reject,
         false,
         {"Reload A", "SmtpSend A #4", "MorvekSend A #4 mode 1", "Move A 1->4 mask 512", "MorvekReceive A #4",
          "Move A 0->2 mask 54 new"}},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake.Outcomes[{"MorvekReceive", "A"}] = c.Service;
        Fake.OnStep = nullptr;
        if (c.CancelInService)
            Fake.OnStep = [this](const std::string& aStep) {
                if (aStep == "MorvekReceive")
                    Scheduler->Cancel();
            };
        // The periodic job has to become due first, so the clock moves by its one minute. A
        // priority job needs no such step.
        if (c.Periodic) {
            Arm(A, 1);
            Clock.AdvanceMinutes(1);
        } else {
            Scheduler->PriorityReceive(A.Get());
        }
        EXPECT_EQ(Pass(), c.Calls);
    }
}

// This request goes straight to POP3 without asking the service first, and it has a caption of its
// own.
TEST_F(SchedulingPassTest, Pop3WithoutTranslationSavesTheBeginDateAndUsesTheRange)
{
    const TDateTime begin = EncodeDateTime({2026, 3, 1, 10, 0, 0, 0});
    const TDateTime end = EncodeDateTime({2026, 3, 10, 15, 0, 0, 0});
    // The end date comes before the begin date in the argument list, and both have the same type,
    // so swapped dates compile without a word.
    Scheduler->PriorityReceivePop3AndNoTranslate(A.Get(), end, begin);
    // No pass has run yet: the begin date is stored when the request is made, not when the job
    // runs.
    EXPECT_EQ(Fake.Calls(), std::vector<std::string>{"SaveBeginDate A 2026-03-01"});
    EXPECT_EQ(Pass(),
              (std::vector<std::string>{"Reload A", "Pop3Receive A #1 NoTranslate 2026-03-01..2026-03-10",
                                        "Move A 0->2 mask 54 new"}));
    EXPECT_EQ(Observer.Lines().at(1), "TaskBegin 1 收 POP3 邮件且不翻译");

    // A begin date after the end date receives nothing.
    Scheduler->PriorityReceivePop3AndNoTranslate(A.Get(), begin, end);
    // The end is now March 1 and the begin March 10. Only the POP3 call is left out; the reload
    // and the move still take place.
    EXPECT_EQ(Pass(), (std::vector<std::string>{"Reload A", "Move A 0->2 mask 54 new"}));
}

struct ArmCase
{
    const char* Name;
    // Whether the setting changes while the job is in its SmtpSend step. AutoAfter is the setting
    // it changes to.
    bool SwitchDuringPass;
    bool AutoAfter;
    std::vector<std::string> QueueAfter;
};

// A running periodic job would normally be put back at the end of the pass. If the account was
// changed meanwhile, putting it back would revive a job that was switched off, or add a second one
// beside the new job.
TEST_F(SchedulingPassTest, ChangingTheAutomaticReceiveWhileItsJobRuns)
{
    const ArmCase cases[] = {
        {"untouched", false, true, {"A:waReceiveSend:wrsRunOk"}},
        {"switched off", true, false, {}},
        // The new periodic job replaces the running one: never two for one account.
        {"re-armed", true, true, {"A:waReceiveSend:wrsNew"}},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Arm(A, 5);
        Clock.AdvanceMinutes(5);
        Fake.OnStep = nullptr;
        // The change is made from inside the running job, on the same thread, so
        // UpdateAutoReceiveSendState must be able to work in the middle of a pass.
        if (c.SwitchDuringPass)
            Fake.OnStep = [&](const std::string& aStep) {
                if (aStep != "SmtpSend")
                    return;
                Fake.SetAccount("A", c.AutoAfter, 5);
                Scheduler->UpdateAutoReceiveSendState(A.Get());
            };
        EXPECT_FALSE(Pass().empty());
        // The state tells the two jobs apart: wrsRunOk is the old job put back, wrsNew is the
        // replacement that has not run yet.
        EXPECT_EQ(QueueLines(*Scheduler), c.QueueAfter);
        // The account's list entry does not outlive the pass: a job armed now is kept.
        Fake.OnStep = nullptr;
        Fake.SetAccount("A", false, 0);
        Scheduler->UpdateAutoReceiveSendState(A.Get());
        Arm(A, 5);
        Clock.AdvanceMinutes(5);
        EXPECT_FALSE(Pass().empty());
        EXPECT_EQ(QueueLines(*Scheduler).size(), 1u);
        // Leaves an empty queue, so the next case again has just the job it arms.
        Fake.SetAccount("A", false, 0);
        Scheduler->UpdateAutoReceiveSendState(A.Get());
    }
}

TEST_F(SchedulingPassTest, ArmingRules)
{
    // A path that does not start at an account raises the path check's reason and queues nothing.
    TRcPtr<TRcResId> folder = MakeRc<TRcResId>(rtAccountMailFolder, "F");
    // The same folder id is refused as the start of a path here, but accepted further down when it
    // follows an account.
    TRcPtr<TRcResPath> notAccount = MakeRc<TRcResPath>(std::vector<TRcResId*>{folder.Get()});
    EXPECT_THROW(Scheduler->UpdateAutoReceiveSendState(notAccount.Get()), EQuendleError);
    EXPECT_THROW(Scheduler->PriorityReceive(nullptr), EQuendleError);
    EXPECT_THROW(Scheduler->PrioritySend(notAccount.Get()), EQuendleError);

    // An unknown account, or one without automatic receive, gets no periodic job.
    Scheduler->UpdateAutoReceiveSendState(C.Get());
    // The switch decides, not the interval: five minutes with the automatic receive off still give
    // no job. C was never stored in the fake at all.
    Fake.SetAccount("B", false, 5);
    Scheduler->UpdateAutoReceiveSendState(B.Get());
    EXPECT_TRUE(QueueLines(*Scheduler).empty());

    // A stored interval of 0 still makes a periodic job, one minute apart.
    Arm(A, 0);
    ASSERT_EQ(Scheduler->QueueSnapshot().size(), 1u);
    // Raised from 0 to 1, because an interval of 0 is what a one-shot job carries and the account
    // would then be served just once.
    EXPECT_EQ(Scheduler->QueueSnapshot().front()->Interval(), 1);
    EXPECT_TRUE(Scheduler->QueueSnapshot().front()->IsPeriodic());

    // A longer path is reduced to its account; re-arming replaces, never adds.
    TRcPtr<TRcResPath> mailFolder = MakeRc<TRcResPath>(A.Get(), std::vector<TRcResId*>{folder.Get()});
    Scheduler->UpdateAutoReceiveSendState(mailFolder.Get());
    ASSERT_EQ(Scheduler->QueueSnapshot().size(), 1u);
    EXPECT_TRUE(RcObjectEquals(Scheduler->QueueSnapshot().front()->ResPath(), A.Get()));
}

// The pass clears the cancel flag when it starts. If it did so after giving up the lock, this
// cancel could be wiped out and the blocked receive would wait for it in vain.
TEST_F(SchedulingPassTest, ACancelThatWaitsWhileTheQueueIsTakenIsNotLost)
{
    // The fake receive returns when it sees the cancel; CancelMissed counts the times it gave up
    // waiting.
    Fake.Outcomes[{"MorvekReceive", "A"}] = FakeOutcome::BlockUntilCancel;
    Scheduler->PriorityReceive(A.Get());
    TRcPtr<TRcWorker> job = Scheduler->QueueSnapshot().front();
    std::thread canceller;
    // The first reading of the clock in the pass happens while the queue is taken, under the
    // scheduler's lock: the cancel starts there and has to wait for the lock.
    Clock.OnNextReading([&] { canceller = std::thread([this] { Scheduler->Cancel(); }); });
    Pass();
    // Joined before anything is checked, so Cancel has returned. A thread still joinable at the
    // end of its scope would also end the program.
    canceller.join();
    // Whether it landed before the job began or while it ran, the job counts as cancelled.
    EXPECT_EQ(job->RunState(), wrsCancel);
    EXPECT_EQ(Fake.CancelMissed.load(), 0) << "a runable waited in vain for the cancel";
    EXPECT_TRUE(QueueLines(*Scheduler).empty()) << "a cancelled one-shot job is not retried";
}

// Nothing runs, not even the reload, yet the two jobs end differently. A is first in line, takes
// the cancel and is dropped; B is merely skipped and stays for a later pass.
TEST_F(SchedulingPassTest, ACancelRightAfterThePassBeganCancelsItsFirstJob)
{
    Scheduler->PriorityReceive(B.Get());
    Scheduler->PriorityReceive(A.Get());
    // The notice comes after the flag was cleared for this pass. Clearing it later would lose a
    // cancel given by an observer.
    Observer.OnProcessBegin = [this] { Scheduler->Cancel(); };
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(QueueLines(*Scheduler), std::vector<std::string>{"B:waReceive:wrsWaitRun"});
    Observer.OnProcessBegin = nullptr;
}

// With no runner set, a job has nothing to do and counts as done, so both one-shot jobs leave the
// queue.
TEST_F(SchedulingPassTest, EmptySlotsAreSkipped)
{
    Scheduler->SetRunners(TSendReceiveRunners{});
    Scheduler->PrioritySend(A.Get());
    Scheduler->PriorityReceive(A.Get());
    EXPECT_NO_THROW(Scheduler->ProcessWorkList());
    EXPECT_TRUE(QueueLines(*Scheduler).empty());
    // The fake's message texts put the key in angle brackets, as in the other tests; without a
    // text slot the bare key is the caption.
    EXPECT_EQ(Observer.CountOf("TaskBegin 2 ReceiveMail"), 1)
        << "the key stands in for a missing message text";
}

} // namespace

/*
 * Tests how work is brought onto the UI thread: the form's queue of delayed runables, the
 * dispatcher that posts closures and messages, and the handling of exceptions raised on the way.
 * An append stores the work in the form and posts a drain to the current dispatcher, and the drain
 * runs the stored items in order. UiFormTest installs a plain queue so that the test decides when
 * drains happen; tests that need real event delivery use the Qt dispatcher and pump events.
 */
#include "UtilsTestFixture.h"

#include "Support/TestUtil.h"

#include <QThread>
#include <QTimer>

#include <set>

#include <atomic>
#include <thread>

namespace {

// A reference-counted runable that records its run and may raise.
class TRecordRunable : public TRcObject, public IRunable
{
public:
    // The log is held by reference and has to outlive the runable.
    TRecordRunable(std::vector<std::string>& aLog, std::string aName, bool aRaise = false)
        : FLog(aLog), FName(std::move(aName)), FRaise(aRaise)
    {
    }
    void Run() override
    {
        // Logged before raising, so a failed run still shows up in the log.
        FLog.push_back(FName);
        if (FRaise)
            throw EQuendleError(FName + " 失败");
    }

private:
    std::vector<std::string>& FLog;
    std::string FName;
    bool FRaise;
};

// The form with the plain-queue dispatcher, so every drain is explicit.
class UiFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dispatcher is global state, so the previous one is kept and put back in TearDown.
        FOld = UiDispatcher();
        SetUiDispatcher(&FQueue);
    }
    void TearDown() override
    {
        // Closures still waiting run while this queue is the current dispatcher, and only then is
        // the old one restored.
        FQueue.Drain();
        SetUiDispatcher(FOld);
    }
    TRcPtr<TRecordRunable> Make(const std::string& aName, bool aRaise = false)
    {
        // Adopt takes over the reference the object is created with, so the count starts at 1.
        return TRcPtr<TRecordRunable>::Adopt(new TRecordRunable(FLog, aName, aRaise));
    }

    IUiDispatcher* FOld = nullptr;
    TQueueUiDispatcher FQueue;
    std::vector<std::string> FLog;
};

TEST_F(UiFormTest, EachAppendPostsOneDrainAndTheDrainRunsInOrder)
{
    TUiForm form;
    auto a = Make("a");
    form.AppendDelayRunable(a.Get());
    form.AppendDelayBlock([this] { FLog.push_back("block"); });
    // Two appends mean two posted drains. The form holds its own reference to a, hence the count
    // of 2, and gives it up once a has run.
    EXPECT_EQ(FQueue.Pending(), 2);
    EXPECT_EQ(a->RetainCount(), 2);
    FQueue.Drain();
    EXPECT_EQ(FLog, (std::vector<std::string>{"a", "block"}));
    EXPECT_EQ(a->RetainCount(), 1);
}

TEST_F(UiFormTest, ARunableThatRaisesIsDroppedAndTheLaterOnesRunFirstNextTime)
{
    TUiForm form;
    auto failing = Make("b", true);
    // The temporary pointer lets go at the end of the statement, so from then on only the form's
    // reference keeps the runable alive.
    form.AppendDelayRunable(Make("a").Get());
    form.AppendDelayRunable(failing.Get());
    form.AppendDelayRunable(Make("c").Get());
    form.AppendDelayRunable(Make("d").Get());
    // Drained directly, so the exception reaches the test. The run stops at b, leaving c and d
    // queued.
    EXPECT_EQ(testsupport::ErrorOf<EQuendleError>([&] { form.DrainDelayRunables(); }), "b 失败");
    EXPECT_EQ(FLog, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(failing->RetainCount(), 1); // dropped
    EXPECT_EQ(form.DelayRunableCount(), 2);
    // Joins the queue behind c and d, which is why e runs last.
    form.AppendDelayRunable(Make("e").Get());
    form.DrainDelayRunables();
    EXPECT_EQ(FLog, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(UiFormTest, TheFailureReachesTheCatchAllThroughTheMessage)
{
    TReportedErrors reported;
    TQtUiDispatcher qt;
    SetUiDispatcher(&qt);
    {
        // The scope ends the form's life while the Qt dispatcher is still the current one.
        TUiForm form;
        form.AppendDelayRunable(Make("x", true).Get());
        form.AppendDelayRunable(Make("y").Get());
        testsupport::PumpUntil([this] { return FLog.size() == 2; }, 5000);
        EXPECT_EQ(FLog, (std::vector<std::string>{"x", "y"})); // y ran on the drain posted after the failure
    }
    EXPECT_EQ(reported.Errors(), (std::vector<std::string>{"x 失败"}));
    // qt is local to this test, so the global pointer must stop referring to it before it is
    // destroyed.
    SetUiDispatcher(&FQueue);
}

TEST_F(UiFormTest, RunablesFromOtherThreadsRunOnTheUiThread)
{
    TQtUiDispatcher qt;
    SetUiDispatcher(&qt);
    TUiForm form;
    // Atomic so that the checks still hold if a block were to run on a wrong thread.
    std::atomic<int> ran{0};
    std::atomic<bool> offThread{false};
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                form.AppendDelayBlock([&] {
                    if (std::this_thread::get_id() != ui)
                        offThread = true;
                    ++ran;
                });
        });
    // The UI thread is busy joining and handles no events meanwhile, so the blocks run later, in
    // PumpUntil. The target is 4 threads x 100 blocks = 400.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ran == 400; }, 5000));
    EXPECT_FALSE(offThread);
    SetUiDispatcher(&FQueue);
}

TEST_F(UiFormTest, BlockRunablesCallTheProcedureOfTheirCount)
{
    std::vector<int> seen;
    // The number of values passed decides which procedure runs, from none to three. The results
    // are 0, 1, 1 + 2 = 3 and 1 + 2 + 3 = 6.
    TRcBlockDelayRunable<int, int, int>([&] { seen.push_back(0); }).Run();
    TRcBlockDelayRunable<int, int, int>(std::function<void(int)>([&](int a) { seen.push_back(a); }), 1).Run();
    TRcBlockDelayRunable<int, int, int>(
        std::function<void(int, int)>([&](int a, int b) { seen.push_back(a + b); }), 1, 2)
        .Run();
    TRcBlockDelayRunable<int, int, int>(
        std::function<void(int, int, int)>([&](int a, int b, int c) { seen.push_back(a + b + c); }), 1, 2, 3)
        .Run();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 6}));
}

TEST(QtUiDispatcherTest, EachMeaningHasItsOwnEventType)
{
    // A set drops duplicates, so two meanings sharing an event type would lower the count. The
    // closure type plus nine messages make 10.
    std::set<int> types{TQtUiDispatcher::ClosureEventType()};
    for (int m = 0; m <= static_cast<int>(TUiMessage::NotReadedNewMailListChanged); ++m)
        types.insert(TQtUiDispatcher::EventType(static_cast<TUiMessage>(m)));
    EXPECT_EQ(types.size(), 10u);
}

TEST(QtUiDispatcherTest, MessagesToAForgottenReceiverAreDropped)
{
    struct TReceiver : IUiMessageReceiver
    {
        std::vector<TUiMessage> Seen;
        void UiMessage(TUiMessage aMessage, std::intptr_t, std::intptr_t) override
        {
            Seen.push_back(aMessage);
        }
    };
    TQtUiDispatcher qt;
    TReceiver kept, gone;
    qt.PostMessage(&kept, TUiMessage::FormShow, 1, 2);
    qt.PostMessage(&gone, TUiMessage::FormShow);
    qt.PostMessage(&kept, TUiMessage::FormRestore);
    // Called while the messages are still queued: those for gone are discarded, and those for kept
    // arrive in their original order.
    qt.Forget(&gone);
    testsupport::PumpEvents();
    EXPECT_EQ(kept.Seen, (std::vector<TUiMessage>{TUiMessage::FormShow, TUiMessage::FormRestore}));
    EXPECT_TRUE(gone.Seen.empty());
}

TEST(QtUiDispatcherTest, AClosureThatRaisesIsCaught)
{
    TReportedErrors reported;
    TQtUiDispatcher qt;
    bool after = false;
    // Both closures are posted from another thread, which has ended before the events are pumped.
    // The second one shows that a raising closure does not stop those behind it.
    std::thread([&] {
        qt.Post([] { throw EQuendleError("后台回调失败"); });
        qt.Post([&] { after = true; });
    }).join();
    testsupport::PumpUntil([&] { return after; }, 5000);
    EXPECT_TRUE(after);
    EXPECT_EQ(reported.Errors(), (std::vector<std::string>{"后台回调失败"}));
}

} // namespace

namespace {

TEST(CatchAllTest, ATimerSlotThatRaisesIsCaughtByTheApplication)
{
    TReportedErrors reported;
    bool later = false;
    // The exception leaves a timer slot and not a posted closure, so no dispatcher is there to
    // catch it and the application itself has to.
    QTimer::singleShot(0, [] { throw EQuendleError("定时器失败"); });
    // Fires after the failing timer, which shows that the event loop goes on.
    QTimer::singleShot(5, [&later] { later = true; });
    testsupport::PumpUntil([&] { return later; }, 5000);
    EXPECT_TRUE(later);
    EXPECT_EQ(reported.Errors(), (std::vector<std::string>{"定时器失败"}));
}

} // namespace

/*
 * Checks how notices about sending and receiving are passed from one observable to its registered
 * observers. Most notices go straight through, while mail progress is throttled by a clock that
 * the tests move by hand. Other notices either reset that throttle or leave it alone, and the
 * error notices also set a flag. A recording observer turns each notice into a line of text, which
 * the tests compare in order.
 */
#include "Business/Server/SendReceiveObserver.h"

#include "Business/Server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace servertest;

namespace {

// Observable takes its time from Clock and so has to be declared after it. Observer is destroyed
// before Observable, which is why TearDown unregisters it.
class ObservableTest : public ::testing::Test
{
protected:
    FakeClock Clock;
    TRcPtr<TRcMailSendReceiveObservable> Observable = MakeRc<TRcMailSendReceiveObservable>(Clock.Function());
    RecordingObserver Observer;

    void SetUp() override { Observable->RegisterObserver(&Observer); }
    void TearDown() override { Observable->UnRegisterAll(); }

    std::vector<std::string> Progress() const { return Observer.LinesOf("MailProgress"); }
};

// The values 0 to 190 in steps of 10 make twenty notices at 0, 2, up to 38 ms. The start 0/190 and
// the completion 190/190 go out at once; the eighteen between them fall within 100 ms of the last
// one sent and are dropped.
TEST_F(ObservableTest, TwentyNoticesWithinFiftyMsPassAsFirstAndLast)
{
    Observable->NotifyMailSwitch(7, 3, MailSwitchDirectionReceive, 1);
    for (int value = 0; value <= 190; value += 10) {
        Observable->NotifyMailProgress(7, "", value, 190);
        Clock.Advance(2); // twenty notices over 40 ms
    }
    EXPECT_EQ(Progress(), (std::vector<std::string>{"MailProgress 7 [] 0/190", "MailProgress 7 [] 190/190"}));

    // The last one went out at 38 ms; 100 ms after it the next one passes again.
    Clock.Advance(100 - 2);
    // The loop left the clock at 40 ms, so adding 98 gives 138, exactly 100 after the completion
    // at 38. Even a middle value passes then.
    EXPECT_TRUE(Observable->NotifyMailProgress(7, "", 50, 400));
}

struct ThrottleCase
{
    const char* Name;
    int64_t FirstCurr, FirstMax;
    // Time between the two notices. The limit is inclusive: 100 ms is enough, 99 is not.
    int64_t DelayMs;
    int64_t SecondCurr, SecondMax;
    bool SecondPasses;
};

// Within 100 ms a second notice passes only if it is a start (0 of max) or a completion (max of
// max) that differs from the last one sent. From 100 ms on, even unchanged values pass.
TEST_F(ObservableTest, ThrottleTable)
{
    // The lower 32 bits of 1 << 33 are all zero, so a stored value cut to 32 bits would turn into
    // 0 and no longer match the repeated one.
    const int64_t big = int64_t{1} << 33; // beyond 32 bits: still compared as the value it is
    const ThrottleCase cases[] = {
        {"same values 200 ms later", 10, 100, 200, 10, 100, true},
        {"same values 99 ms later", 10, 100, 99, 10, 100, false},
        {"same values exactly 100 ms later", 10, 100, 100, 10, 100, true},
        {"a middle value soon after", 10, 100, 20, 20, 100, false},
        {"a start soon after", 50, 100, 20, 0, 100, true},
        {"a completion soon after", 10, 100, 20, 100, 100, true},
        {"a repeated completion soon after", 100, 100, 20, 100, 100, false},
        {"a repeated start soon after", 0, 100, 20, 0, 100, false},
        {"a middle value 150 ms later", 10, 100, 150, 20, 100, true},
        // Kept in 32 bits the repeat would read as a new completion and pass.
        {"a repeated completion beyond 32 bits", big * 2, big * 2, 20, big * 2, big * 2, false},
        {"a completion beyond 32 bits", big, big * 2, 20, big * 2, big * 2, true},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Forgets the last notice of the previous case, so the first notice here goes out whatever
        // its values are.
        Observable->ResetProgressThrottle();
        EXPECT_TRUE(Observable->NotifyMailProgress(1, "", c.FirstCurr, c.FirstMax)) << "after a reset";
        Clock.Advance(c.DelayMs);
        EXPECT_EQ(Observable->NotifyMailProgress(1, "", c.SecondCurr, c.SecondMax), c.SecondPasses);
        Clock.Advance(1000);
    }
}

// Progress belongs to the mail and task being shown. When one of those begins, ends or changes,
// the first progress after it must not be held back by what was sent for the one before.
TEST_F(ObservableTest, NoticesThatResetTheThrottleLetTheNextProgressOut)
{
    using TNotice = std::function<void(TRcMailSendReceiveObservable&)>;
    TRcPtr<TRcResId> account = MakeRc<TRcResId>(rtAccount, "A");
    const std::vector<std::pair<const char*, TNotice>> resetting = {
        {"process begin", [](auto& o) { o.NotifyProcessBegin(); }},
        {"process end", [](auto& o) { o.NotifyProcessEnd(); }},
        {"task begin", [](auto& o) { o.NotifyTaskBegin(1, "c"); }},
        {"task end", [](auto& o) { o.NotifyTaskEnd(1); }},
        {"activity begin", [&](auto& o) { o.NotifyActivityBegin(1, "c", account.Get()); }},
        {"activity end", [](auto& o) { o.NotifyActivityEnd(1); }},
        {"mail switch", [](auto& o) { o.NotifyMailSwitch(1, 2, 1, 1); }},
    };
    // These only change texts of the same task or mail, so the throttle goes on counting through
    // them.
    const std::vector<std::pair<const char*, TNotice>> keeping = {
        {"mail description", [](auto& o) { o.NotifyMailUpdateDesc(1, "d"); }},
        {"task information", [](auto& o) { o.NotifyTaskUpdateInfo(1, "i"); }},
        {"task subject", [](auto& o) { o.NotifyTaskUpdateSubject(1, "s", "k"); }},
    };
    for (const auto& [name, notice] : resetting) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Observable->NotifyMailProgress(1, "", 5, 100));
        notice(*Observable);
        // The clock has not moved and the values are the same, so this can pass only because the
        // notice reset the throttle.
        EXPECT_TRUE(Observable->NotifyMailProgress(1, "", 5, 100));
        // More than the 100 ms limit, so the first progress of the next round passes through time
        // alone.
        Clock.Advance(1000);
    }
    for (const auto& [name, notice] : keeping) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Observable->NotifyMailProgress(1, "", 5, 100));
        notice(*Observable);
        // The same repeat as above is dropped here, which shows that the notice in between changed
        // nothing.
        EXPECT_FALSE(Observable->NotifyMailProgress(1, "", 5, 100));
        Clock.Advance(1000);
    }
}

TEST_F(ObservableTest, OnlyErrorNoticesSetTheErrorFlag)
{
    using TNotice = std::function<void(TRcMailSendReceiveObservable&)>;
    const std::vector<std::tuple<const char*, TNotice, bool>> cases = {
        {"task error", [](auto& o) { o.NotifyTaskOccurError(3, "boom"); }, true},
        {"general error", [](auto& o) { o.NotifyOccurError("boom"); }, true},
        {"task information", [](auto& o) { o.NotifyTaskUpdateInfo(3, "i"); }, false},
        {"task subject", [](auto& o) { o.NotifyTaskUpdateSubject(3, "s", ""); }, false},
        {"mail description", [](auto& o) { o.NotifyMailUpdateDesc(3, "d"); }, false},
        {"mail progress", [](auto& o) { o.NotifyMailProgress(3, "", 0, 1); }, false},
    };
    for (const auto& [name, notice, setsFlag] : cases) {
        SCOPED_TRACE(name);
        // A notice that sets the flag does not clear it again, so without this the error cases at
        // the top would make the later ones look like errors too.
        Observable->SetHasErrorOccur(false);
        notice(*Observable);
        EXPECT_EQ(Observable->HasErrorOccur(), setsFlag);
    }
}

TEST_F(ObservableTest, EveryNoticeReachesObserversInOrderWithItsArguments)
{
    RecordingObserver second;
    Observable->RegisterObserver(&second);
    TRcPtr<TRcResId> account = MakeRc<TRcResId>(rtAccount, "ACC");
    Observable->NotifyProcessBegin();
    Observable->NotifyTaskBegin(4, "收信");
    Observable->NotifyActivityBegin(4, "接收", account.Get());
    Observable->NotifyMailSwitch(4, 9, MailSwitchDirectionSend, 2);
    Observable->NotifyMailUpdateDesc(4, "主题");
    // Passes although progress is throttled, because nothing was sent before it and it is a start.
    // The two spaces have to arrive untrimmed, as the brackets in the expected line show.
    Observable->NotifyMailProgress(4, "  ", 0, 10);
    Observable->NotifyTaskUpdateInfo(4, "info");
    Observable->NotifyTaskUpdateSubject(4, "title", "kind");
    Observable->NotifyTaskOccurError(4, "bad");
    Observable->NotifyOccurError("general");
    Observable->NotifyActivityEnd(4);
    Observable->NotifyTaskEnd(4);
    Observable->NotifyProcessEnd();
    const std::vector<std::string> expected = {"ProcessBegin",
                                               "TaskBegin 4 收信",
                                               "ActivityBegin 4 接收 ACC",
                                               "MailSwitch 4 9 1 2",
                                               "MailUpdateDesc 4 主题",
                                               "MailProgress 4 [  ] 0/10",
                                               "TaskUpdateInfo 4 info",
                                               "TaskUpdateSubject 4 title kind",
                                               "TaskOccurError 4 bad",
                                               "OccurError general",
                                               "ActivityEnd 4",
                                               "TaskEnd 4",
                                               "ProcessEnd"};
    // Both observers must have the full list in the same order, so neither registration replaces
    // or delays the other.
    EXPECT_EQ(Observer.Lines(), expected);
    EXPECT_EQ(second.Lines(), expected);
}

// Registration mistakes raise instead of being ignored: adding an observer twice, removing one
// that was never added, and adding null.
TEST_F(ObservableTest, RegistrationRules)
{
    try {
        Observable->RegisterObserver(&Observer);
        FAIL() << "a second registration must raise";
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "观察者已经注册");
    }
    // The refused second registration left no entry behind; otherwise each notice would reach the
    // observer twice.
    EXPECT_EQ(Observable->ObserverCount(), 1);
    RecordingObserver stranger;
    EXPECT_THROW(Observable->UnRegisterObserver(&stranger), EQuendleError);
    EXPECT_THROW(Observable->RegisterObserver(nullptr), EQuendleError);
}

} // namespace

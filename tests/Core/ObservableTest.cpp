/*
 * Checks how an observable keeps its list of observers and delivers notices to them, including
 * when several threads take part. A recording observer appends each call to a shared call log, so
 * most tests compare that log with the expected sequence. Its hook runs inside OnChanged, which
 * lets a test register, unregister, notify or block in the middle of a pass. The threaded tests
 * use promises, joins and short sleeps to bring about the interleaving they need.
 */
#include "Core/Observable.h"

#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testsupport::ErrorOf;

namespace {

// One log is shared by the observers of a test, so the order of entries shows the order of calls
// across them.
struct TCallLog
{
    std::vector<std::string> Calls;
};

// Records every call with its own name; optionally raises from OnChanged.
class TRecordingObserver : public IConfigObserver
{
public:
    TRecordingObserver(std::string aName, TCallLog* aLog, bool aRaises = false)
        : FName(std::move(aName)), FLog(aLog), FRaises(aRaises)
    {
    }
    void OnContentChanged(TRcResId* aResId) override
    {
        FLog->Calls.push_back(FName + ":content");
        // Kept for comparing addresses only; the pointer is not dereferenced here.
        LastResId = aResId;
    }
    void OnChanged() override
    {
        FLog->Calls.push_back(FName + ":changed");
        // The call is recorded before the hook runs and before any raise, so an observer that
        // fails or blocks still appears in the log.
        if (OnChangedHook)
            OnChangedHook();
        if (FRaises)
            throw std::runtime_error("observer failed");
    }
    TRcResId* LastResId = nullptr;
    std::function<void()> OnChangedHook;

private:
    std::string FName;
    // Not owned. The log must outlive the observer, which is why the tests declare it first.
    TCallLog* FLog;
    bool FRaises;
};

} // namespace

TEST(Observable, RegistrationErrorsLeaveTheListUnchanged)
{
    TCallLog log;
    TRecordingObserver a("a", &log), never("never", &log);
    auto observable = MakeRc<TConfigObservable>();
    observable->RegisterObserver(&a);

    const struct
    {
        const char* Name;
        std::function<void()> Call;
        const char* Text;
    } cases[] = {
        {"register nil", [&] { observable->RegisterObserver(nullptr); }, "观察者无效"},
        {"register twice", [&] { observable->RegisterObserver(&a); }, "观察者已经注册"},
        {"unregister nil", [&] { observable->UnRegisterObserver(nullptr); }, "观察者无效"},
        {"unregister unknown", [&] { observable->UnRegisterObserver(&never); }, "观察者没有注册"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each failing call must raise the given text and leave exactly one observer, a, so the
        // cases can run in sequence on the same observable.
        EXPECT_EQ(ErrorOf<EQuendleError>(c.Call), c.Text);
        EXPECT_EQ(observable->ObserverCount(), 1);
        EXPECT_TRUE(observable->IsRegistered(&a));
    }
    observable->UnRegisterObserver(&a);
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { observable->UnRegisterObserver(&a); }), "观察者没有注册");
}

TEST(Observable, NotifiesInRegistrationOrderWithTheNoticesArguments)
{
    TCallLog log;
    TRecordingObserver a("a", &log), b("b", &log), c("c", &log);
    auto observable = MakeRc<TConfigObservable>();
    // Registered as b, a, c, unlike the declaration order, so the expected calls can only come
    // from registration order. Removing a from the middle must keep b before c.
    for (auto* o : {&b, &a, &c})
        observable->RegisterObserver(o);
    observable->UnRegisterObserver(&a);

    int token = 0;
    // Just a distinct address to recognise the argument by; no TRcResId object exists behind it.
    auto* resId = reinterpret_cast<TRcResId*>(&token);
    observable->NotifyContentChanged(resId);
    observable->NotifyChanged();
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"b:content", "c:content", "b:changed", "c:changed"}));
    EXPECT_EQ(b.LastResId, resId);

    observable->UnRegisterAll();
    observable->NotifyChanged();
    // The four earlier entries remain and nothing is added, because the list is empty now.
    EXPECT_EQ(log.Calls.size(), 4u);
}

TEST(Observable, ARaisingObserverIsLoggedAndTheOthersAreStillCalled)
{
    TCallLog log;
    TRecordingObserver a("a", &log), bad("bad", &log, true), c("c", &log);
    auto observable = MakeRc<TConfigObservable>();
    for (auto* o : {&a, &bad, &c})
        observable->RegisterObserver(o);

    EXPECT_NO_THROW(observable->NotifyChanged());
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"a:changed", "bad:changed", "c:changed"}));

    // Another thread can take the lock, so the pass released it.
    std::thread other([&] { observable->UnRegisterObserver(&bad); });
    // If the pass had kept the lock after the exception, the other thread would block and this
    // join would not return.
    other.join();
    EXPECT_EQ(observable->ObserverCount(), 2);
}

// A notice is delivered on the thread that raises it, with no lock held: an observer that waits for
// another thread which notifies the same observable does not deadlock, and that thread's notice is
// delivered on that thread.
TEST(Observable, NoticesAreDeliveredOnTheRaisingThreadWithNoLockHeld)
{
    TCallLog log;
    TRecordingObserver a("a", &log);
    auto observable = MakeRc<TConfigObservable>();
    observable->RegisterObserver(&a);
    std::vector<std::thread::id> threads;
    std::thread::id other;
    // The first call runs on the test thread and starts a second notice on a new thread, whose
    // call returns early at size 2, ending the recursion. The vector needs no mutex, because the
    // outer call only waits in join while the inner one appends.
    a.OnChangedHook = [&] {
        threads.push_back(std::this_thread::get_id());
        if (threads.size() > 1)
            return;
        std::thread t([&] { observable->NotifyChanged(); });
        // The id has to be taken before join, since a joined thread object no longer reports it.
        other = t.get_id();
        t.join();
    };
    observable->NotifyChanged();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], other);
}

// UnRegisterObserver returns only once no other thread is still calling the observer, and an
// unregistered observer is not called again.
TEST(Observable, UnregisteringWaitsForACallOnAnotherThread)
{
    TCallLog log;
    TRecordingObserver a("a", &log);
    auto observable = MakeRc<TConfigObservable>();
    observable->RegisterObserver(&a);
    // The first promise tells the test that the observer is inside its call; the second keeps it
    // there until the test lets go.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> leaving{false};
    a.OnChangedHook = [&] {
        entered.set_value();
        released.wait();
        // Set as the last step of the hook, so an unregister that returned too early would find it
        // still false.
        leaving = true;
    };
    std::thread notifier([&] { observable->NotifyChanged(); });
    // Without this wait the unregister thread could run first, and the observer might not be
    // called at all.
    entered.get_future().wait();
    std::thread unregister([&] {
        observable->UnRegisterObserver(&a);
        EXPECT_TRUE(leaving.load()) << "returned while the observer was still running";
    });
    // Gives the unregister thread time to reach its wait while the observer is still held. If that
    // thread is slow, the test still passes but shows less.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    unregister.join();
    notifier.join();
    // The hook is dropped because a second set_value on the same promise would throw; an unwanted
    // call would now simply show as a second log entry.
    a.OnChangedHook = nullptr;
    observable->NotifyChanged();
    EXPECT_EQ(log.Calls, std::vector<std::string>{"a:changed"});
}

// A pass calls the observers registered when it starts: one registered meanwhile gets the next
// notice, one unregistered meanwhile is skipped.
TEST(Observable, APassCallsTheObserversRegisteredAtItsStartThatAreStillRegistered)
{
    TCallLog log;
    TRecordingObserver a("a", &log), gone("gone", &log), late("late", &log);
    auto observable = MakeRc<TConfigObservable>();
    observable->RegisterObserver(&a);
    observable->RegisterObserver(&gone);
    a.OnChangedHook = [&] {
        // The check makes the change happen once. On the second pass late is already registered,
        // and registering it again would raise an error.
        if (!observable->IsRegistered(&late)) {
            observable->RegisterObserver(&late);
            observable->UnRegisterObserver(&gone);
        }
    };
    observable->NotifyChanged();
    // late joined after the pass began and gone left before its turn, so only a is called.
    EXPECT_EQ(log.Calls, std::vector<std::string>{"a:changed"});
    observable->NotifyChanged();
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"a:changed", "a:changed", "late:changed"}));
}

// A notifier waits for whoever holds the lock, even with no observers to call.
TEST(Observable, NotifyTakesTheLockEvenWithoutObservers)
{
    auto observable = MakeRc<TConfigObservable>();
    // Guards the vector, which both the notifier and the test thread append to.
    std::mutex logLock;
    std::vector<std::string> order;
    auto record = [&](const char* aWhat) {
        std::lock_guard<std::mutex> guard(logLock);
        order.push_back(aWhat);
    };

    // Taken before the notifier starts, so NotifyChanged is sure to find the lock held.
    observable->Lock();
    std::thread notifier([&] {
        observable->NotifyChanged();
        record("notified");
    });
    // Leaves time for a notifier that ignored the lock to record itself first, which would reverse
    // the expected order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Recorded while the lock is still held. After Unlock, the notifier could get its entry in
    // first.
    record("unlocking");
    observable->Unlock();
    notifier.join();
    EXPECT_EQ(order, (std::vector<std::string>{"unlocking", "notified"}));
}

/*
 * Checks the reference counting base class, the TRcPtr handle and the autorelease pools built on
 * them. Tracked objects log their name when destroyed, so the tests can tell when and in what
 * order references ran out. A new object starts with one reference; a raw release, a handle or a
 * pool must give it up exactly once. Pools form a stack per thread: an autoreleased object goes to
 * the newest pool of its thread, and ending that pool drops the reference. The last test lets
 * several threads mix all three ways on shared objects.
 */
#include "Core/RcObject.h"

#include "Core/RcTestObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

using rctest::TCounted;
using rctest::TKey;
using rctest::TTracked;

namespace {

using TLog = std::vector<std::string>;
using TPool = TRetainCountObjectAutoReleasePool;

// The caller owns the one reference and has to release it, hand it to a pool, or adopt it in a
// handle; adopting doesn't retain, so the count stays at 1.
TTracked* NewTracked(const char* aName, TLog* aLog)
{
    return new TTracked(aName, aLog);
}

// Runs a hook from its destructor (to look at the world while an object is being destroyed).
class THooked : public TRcObject
{
public:
    explicit THooked(std::function<void()> aHook) : FHook(std::move(aHook)) {}

protected:
    // Protected, so an instance can't live on the stack or be deleted from outside; it ends
    // through its last release.
    ~THooked() override { FHook(); }

private:
    std::function<void()> FHook;
};

// Unrelated to TTracked, which makes casts between the two fail, and it adds no equality of its
// own.
class TOtherClass : public TRcObject
{
};

// A thread may have no manager at all, which counts as depth 0.
int PoolDepth()
{
    auto* manager = TAutoReleasePoolManager::Current();
    return manager ? static_cast<int>(manager->Depth()) : 0;
}

} // namespace

TEST(RcObject, CountStartsAtOneAndTheLastReleaseDestroys)
{
    TLog log;
    TTracked* object = NewTracked("a", &log);
    EXPECT_EQ(object->RetainCount(), 1);
    EXPECT_EQ(Retain(object), object);
    EXPECT_EQ(object->RetainCount(), 2);
    object->Release();
    EXPECT_TRUE(log.empty());
    object->Release();
    EXPECT_EQ(log, TLog{"a"});
    // The type has to be spelled out, as it can't be deduced from nullptr.
    EXPECT_EQ(Retain<TTracked>(nullptr), nullptr);
}

TEST(RcObject, FreeRaisesAndChangesNothing)
{
    TLog log;
    auto object = TRcPtr<TTracked>::Adopt(NewTracked("a", &log));
    EXPECT_THROW(object->Free(), EInvalidPointer);
    EXPECT_EQ(object->RetainCount(), 1);
    EXPECT_TRUE(log.empty());
}

TEST(RcObject, RetainAsAndAutoReleaseAs)
{
    TLog log;
    auto object = TRcPtr<TTracked>::Adopt(NewTracked("a", &log));
    TRcObject* base = object.Get();

    EXPECT_EQ(RetainAs<TTracked>(nullptr), nullptr);
    EXPECT_THROW(RetainAs<TOtherClass>(base), EInvalidCast);
    EXPECT_EQ(object->RetainCount(), 1) << "a failed cast must not keep the retain";

    EXPECT_EQ(RetainAs<TTracked>(base), object.Get());
    EXPECT_EQ(object->RetainCount(), 2);
    // Gives back the reference that the successful RetainAs added.
    object->Release();

    TPool::DoProc([&] {
        EXPECT_THROW(AutoReleaseAs<TOtherClass>(base), EInvalidCast);
        // A failed cast must leave nothing in the pool, or draining it would drop the reference
        // that the handle still owns.
        EXPECT_EQ(TAutoReleasePoolManager::Current()->PeekPool()->Count(), 0u);
        // AutoReleaseAs hands over a reference without taking one. This retain supplies it: the
        // count rises to 2 and is back at 1 once the pool has drained.
        object->Retain();
        EXPECT_EQ(AutoReleaseAs<TTracked>(base), object.Get());
    });
    EXPECT_EQ(object->RetainCount(), 1);
    EXPECT_TRUE(log.empty());
}

TEST(RcObject, ReleaseAndNilClearsTheVariableBeforeReleasing)
{
    TRcObject* variable = nullptr;
    // A null variable is accepted and nothing is released.
    ReleaseAndNil(variable);
    bool clearedFirst = false;
    // The hook runs inside the destructor, so it sees whether the variable was already null at
    // that moment. Clearing it afterwards would let code called from a destructor reach a dying
    // object.
    variable = new THooked([&] { clearedFirst = variable == nullptr; });
    ReleaseAndNil(variable);
    EXPECT_TRUE(clearedFirst);
}

TEST(RcObject, RcObjectEqualsTable)
{
    // All three keys share hash code 1, so the text decides which are equal.
    auto a = MakeRc<TKey>(1, "a");
    auto sameAsA = MakeRc<TKey>(1, "a");
    auto b = MakeRc<TKey>(1, "b");
    auto plain = MakeRc<TOtherClass>();
    const struct
    {
        const char* Name;
        const TRcObject* Left;
        const TRcObject* Right;
        bool Expected;
    } cases[] = {
        {"nil, nil", nullptr, nullptr, true},
        {"nil, object", nullptr, a.Get(), false},
        {"object, nil", a.Get(), nullptr, false},
        {"itself", a.Get(), a.Get(), true},
        {"equal other object", a.Get(), sameAsA.Get(), true},
        {"same hash, different text", a.Get(), b.Get(), false},
        {"plain object is identity", plain.Get(), a.Get(), false},
        {"plain object itself", plain.Get(), plain.Get(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RcObjectEquals(c.Left, c.Right), c.Expected) << c.Name;
}

TEST(RcObject, ToStringGivesClassNameAndAddress)
{
    auto plain = MakeRc<TOtherClass>();
    const std::string text = plain->ToString();
    // Searched from the end because the class name may itself contain colons, as a namespace
    // qualifier does; the address follows the last one.
    const auto colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_NE(text.substr(0, colon).find("TOtherClass"), std::string::npos) << text;
    EXPECT_EQ(std::stoull(text.substr(colon + 1), nullptr, 16), reinterpret_cast<uintptr_t>(plain.Get()));
}

// A raw pointer becomes a handle only by saying so, and a handle lends its object only by Get().
static_assert(!std::is_convertible_v<TTracked*, TRcPtr<TTracked>>);
static_assert(std::is_constructible_v<TRcPtr<TTracked>, TTracked*>);
static_assert(!std::is_convertible_v<TRcPtr<TTracked>, TTracked*>);
// Going from a derived handle to a base handle stays implicit.
static_assert(std::is_convertible_v<TRcPtr<TTracked>, TRcPtr<TRcObject>>);

// AutoRelease of a handle gives its reference to the pool.
TEST(RcPtr, AutoReleaseHandsTheHandlesReferenceToThePool)
{
    TLog log;
    TTracked* lent = nullptr;
    TPool::DoProc([&] {
        lent = AutoRelease(TRcPtr<TTracked>::Adopt(NewTracked("a", &log)));
        // The handle's reference went to the pool as it was, so the count is still 1 and the
        // pointer can be used until DoProc ends.
        EXPECT_EQ(lent->RetainCount(), 1);
        EXPECT_TRUE(log.empty());
    });
    EXPECT_EQ(log, TLog{"a"});
}

TEST(RcPtr, PairsRetainAndReleaseByConstruction)
{
    TLog log;
    TTracked* raw = NewTracked("a", &log);
    {
        TRcPtr<TTracked> borrowed(raw); // retains
        EXPECT_EQ(raw->RetainCount(), 2);
        TRcPtr<TTracked> copy = borrowed;
        EXPECT_EQ(raw->RetainCount(), 3);
        TRcPtr<TTracked> moved = std::move(copy);
        // The move took over the reference of the copy: the count is made up of the raw one,
        // "borrowed" and "moved".
        EXPECT_EQ(raw->RetainCount(), 3);
        EXPECT_FALSE(copy);
        moved = moved;                            // self-assignment keeps the object
        moved = TRcPtr<TTracked>(borrowed.Get()); // retains the new one, releases the old
        // The temporary handle raised the count to 4, and dropping the old reference of "moved"
        // brought it back to 3.
        EXPECT_EQ(raw->RetainCount(), 3);
        TRcPtr<TRcObject> base = moved;
        EXPECT_EQ(raw->RetainCount(), 4);
    }
    EXPECT_EQ(raw->RetainCount(), 1);
    auto adopted = TRcPtr<TTracked>::Adopt(raw);
    EXPECT_EQ(raw->RetainCount(), 1);
    // Detach gives up the reference without releasing it, so the raw Release that follows is the
    // one that destroys the object.
    EXPECT_EQ(adopted.Detach(), raw);
    raw->Release();
    EXPECT_EQ(log, TLog{"a"});
}

// The pool releases what it was given, newest first, once per AutoRelease.
TEST(AutoReleasePool, ReleasesNewestFirstAndOncePerAutoRelease)
{
    TLog log;
    TTracked* twice = nullptr;
    TPool::DoProc([&] {
        AutoRelease(NewTracked("first", &log));
        twice = NewTracked("twice", &log);
        // Two AutoRelease calls need two references. Draining from the newest, the count goes from
        // 2 to 1, then "third" dies, then the older entry takes "twice" to 0, and "first" comes
        // last.
        twice->Retain();
        twice->AutoRelease();
        AutoRelease(NewTracked("third", &log));
        twice->AutoRelease();
        EXPECT_TRUE(log.empty());
    });
    EXPECT_EQ(log, (TLog{"third", "twice", "first"}));
    EXPECT_EQ(PoolDepth(), 0);
}

TEST(AutoReleasePool, ARetainedObjectOutlivesItsPool)
{
    TLog log;
    TTracked* kept = nullptr;
    // The object has two references when DoProc ends, the pool's and the one from Retain; the pool
    // drops only its own.
    TPool::DoProc([&] { kept = Retain(CreateAndAutoRelease<TTracked>("kept", &log)); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(kept->RetainCount(), 1);
    kept->Release();
    EXPECT_EQ(log, TLog{"kept"});
}

TEST(AutoReleasePool, NestedPoolsReleaseTheirOwnObjects)
{
    TLog log;
    TPool outer;
    AutoRelease(NewTracked("outer", &log));
    {
        TPool inner;
        EXPECT_EQ(PoolDepth(), 2);
        AutoRelease(NewTracked("inner", &log));
        // Ends the pool before its scope does, so the next AutoRelease finds the outer pool on
        // top. The destructor then meets a pool that has already ended.
        inner.End();
        EXPECT_EQ(log, TLog{"inner"});
        AutoRelease(NewTracked("after inner", &log)); // goes to the outer pool
    }
    EXPECT_EQ(log, TLog{"inner"});
    outer.End();
    EXPECT_EQ(log, (TLog{"inner", "after inner", "outer"}));
    EXPECT_EQ(PoolDepth(), 0);
    outer.End(); // a second end does nothing
}

TEST(AutoReleasePool, EndingOutOfOrderRaisesAndReleasesNothing)
{
    TLog log;
    TPool outer;
    AutoRelease(NewTracked("outer", &log));
    TPool inner;
    AutoRelease(NewTracked("inner", &log));
    // The inner pool is on top of the stack, so the outer one may not end yet. The refusal leaves
    // both on the stack with their objects, and they can still be ended in the right order.
    EXPECT_THROW(outer.End(), EInvalidPointer);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(PoolDepth(), 2);
    inner.End();
    outer.End();
    EXPECT_EQ(log, (TLog{"inner", "outer"}));
}

TEST(AutoReleasePool, EndingOnAThreadWithoutPoolsRaises)
{
    TLog log;
    TPool pool;
    AutoRelease(NewTracked("a", &log));
    // The new thread has no pool stack of its own, so it can't end a pool that belongs to another
    // thread.
    std::thread other([&] { EXPECT_THROW(pool.End(), EInvalidPointer); });
    other.join();
    EXPECT_TRUE(log.empty());
    pool.End();
    EXPECT_EQ(log, TLog{"a"});
}

// A destructor never throws: a pool destroyed under a newer one is still ended and taken off the
// stack, and the newer one ends normally afterwards.
TEST(AutoReleasePool, DestroyingAPoolOutOfOrderStillEndsIt)
{
    TLog log;
    // Created on the heap so that it can be destroyed before the inner pool, which scope order
    // would not allow.
    auto* outer = new TPool;
    AutoRelease(NewTracked("outer", &log));
    TPool inner;
    AutoRelease(NewTracked("inner", &log));
    delete outer;
    EXPECT_EQ(log, TLog{"outer"});
    EXPECT_EQ(PoolDepth(), 1);
    inner.End();
    EXPECT_EQ(log, (TLog{"outer", "inner"}));
    EXPECT_EQ(PoolDepth(), 0);
}

TEST(AutoReleasePool, AnExceptionInDoProcStillEndsThePool)
{
    TLog log;
    try {
        TPool::DoProc([&] {
            AutoRelease(NewTracked("a", &log));
            throw std::runtime_error("failed");
        });
        // Reached only if DoProc swallowed the exception.
        ADD_FAILURE() << "exception lost";
    } catch (const std::runtime_error&) {
        EXPECT_EQ(log, TLog{"a"}) << "released before the exception arrived";
        EXPECT_EQ(PoolDepth(), 0);
    }
}

// What destructors do while a pool drains lands in the same pool, and pools they open nest above.
TEST(AutoReleasePool, DestructorsMayAutoreleaseAndOpenPoolsWhileAPoolDrains)
{
    TLog log;
    TPool::DoProc([&] {
        // The hook runs while the outer pool drains. Its first object joins that same pool, so
        // draining has to go on until the pool is empty; a number of entries fixed at the start
        // would miss it. The nested pool ends inside the hook, which is why its object is logged
        // first.
        AutoRelease(new THooked([&] {
            AutoRelease(NewTracked("from destructor", &log));
            TPool::DoProc([&] { AutoRelease(NewTracked("nested in destructor", &log)); });
        }));
    });
    EXPECT_EQ(log, (TLog{"nested in destructor", "from destructor"}));
    EXPECT_EQ(PoolDepth(), 0);
}

TEST(AutoReleasePool, PoolsAreStrictlyPerThread)
{
    TLog mainLog, workerLog;
    TPool pool;
    std::thread worker([&] {
        // The pool that the main thread has open is not visible here.
        EXPECT_EQ(PoolDepth(), 0);
        TPool::DoProc([&] { AutoRelease(NewTracked("worker", &workerLog)); });
        EXPECT_EQ(workerLog, TLog{"worker"});
    });
    worker.join();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_EQ(PoolDepth(), 1);
}

// Without a pool the object is kept until its thread ends rather than released while in use.
TEST(AutoReleasePool, WithoutAPoolTheObjectLivesUntilTheThreadEnds)
{
    std::atomic<int> alive{0};
    std::thread worker([&] {
        AutoRelease(new TCounted(&alive));
        EXPECT_EQ(alive, 1);
    });
    worker.join();
    // The join has to come first, as the object is released only while the thread is ending.
    EXPECT_EQ(alive, 0);
}

// Objects shared by threads that retain, autorelease and release them concurrently are destroyed
// exactly once, by whichever thread drops the last reference (the sanitizers watch the frees).
TEST(RcObjectStress, CrossThreadRetainAndReleaseDestroyEachObjectOnce)
{
    constexpr int kObjects = 64;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> alive{0};
    std::vector<TCounted*> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(new TCounted(&alive));
    // One reference per thread, taken here and dropped by that thread at its end.
    for (TCounted* o : objects)
        for (int t = 0; t < kThreads; ++t)
            o->Retain();

    // Holds the threads back until all of them can start together, so that their work on the
    // objects overlaps.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread's number makes each thread's choices repeatable, though not
            // the way the threads interleave.
            std::mt19937 random(static_cast<unsigned>(t));
            while (!go)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Safe to use without a lock for the whole loop, because this thread's own
                // reference is not dropped before the loop is over.
                TCounted* o = objects[random() % kObjects];
                switch (random() % 3) {
                case 0:
                    o->Retain();
                    o->Release();
                    break;
                case 1:
                    // Retain supplies the reference that the pool drops, and a pool per round
                    // drains at once, so the count is balanced again after each round.
                    TPool::DoProc([&] { AutoRelease(Retain(o)); });
                    break;
                default: {
                    // The two handles add two references and drop both at the end of the block.
                    TRcPtr<TCounted> held(o);
                    TRcPtr<TCounted> copy = held;
                    break;
                }
                }
            }
            // After this loop the thread must not touch the objects again, since any of them may
            // be gone.
            for (TCounted* o : objects)
                o->Release();
        });
    }
    // Drop the creator's references while the threads run.
    go = true;
    // The workers still read the pointers in the vector, which stays valid for them through their
    // own references even if this loop is done first.
    for (TCounted* o : objects)
        o->Release();
    for (auto& thread : threads)
        thread.join();
    // A leaked object would leave the count above zero, and one destroyed twice could push it
    // below.
    EXPECT_EQ(alive, 0);
}

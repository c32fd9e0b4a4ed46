#pragma once

#include "Core/Log.h"
#include "Core/RcObject.h"
#include "Core/ThreadBatches.h"
#include "Platform/Exceptions.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class TRcResId;
class TRcResPath;

// The one observable of every kind: a list of observers of interface type I, called one after the
// other in registration order.
//
// Threads: a notice is delivered on the thread that raises it, before the notify call returns; a
// notice held in a batch is delivered on the thread that opened the batch, when its outermost
// EndUpdate runs. No lock of the observable is held while an observer runs, so a notifier never
// waits for another thread's observers (and no observer can deadlock a thread that notifies).
// Observers of one observable may therefore run on two threads at once: they guard their own state
// and hand window work to the UI thread. An observer is called only while it is registered:
// UnRegisterObserver returns once no other thread is still calling it.
//
// A pass calls the observers registered when it starts; one registered meanwhile gets the next
// notice, one unregistered meanwhile is skipped.
//
// Failures: an observer that raises is logged; the other observers and the other notices are still
// served, and the notifier does not see it.
//
// Transactions: managers notify after their transaction has ended, never inside one, so an observer
// may read what changed, also through another thread.
//
// Observers are held as raw borrowed pointers, not owned: an observer registers itself when it
// starts watching and must unregister before it is destroyed (windows do so when they are
// uninitialized). Owning them would keep a closed window alive through its manager and would force
// every observer interface to be reference counted.
template <class I> class TRcObservable : public TRcObject
{
public:
    TRcObservable() = default;

    // Nil raises "观察者无效" before the lock is taken; a second registration of the same observer
    // raises "观察者已经注册".
    void RegisterObserver(I* aObserver)
    {
        if (!aObserver)
            throw EQuendleError("观察者无效");
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        if (Registered(aObserver))
            throw EQuendleError("观察者已经注册");
        FObserverList.push_back(aObserver);
    }

    // Nil raises "观察者无效"; an observer that is not registered raises "观察者没有注册". Waits
    // while another thread is calling the observer.
    void UnRegisterObserver(I* aObserver)
    {
        if (!aObserver)
            throw EQuendleError("观察者无效");
        std::unique_lock<std::recursive_mutex> lock(FCriticalSection);
        auto it = std::find(FObserverList.begin(), FObserverList.end(), aObserver);
        if (it == FObserverList.end())
            throw EQuendleError("观察者没有注册");
        FObserverList.erase(it);
        const std::thread::id self = std::this_thread::get_id();
        FCallDone.wait(lock, [&] {
            return std::none_of(FCalling.begin(), FCalling.end(),
                                [&](const TCall& c) { return c.Observer == aObserver && c.Thread != self; });
        });
    }

    void UnRegisterAll()
    {
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        FObserverList.clear();
    }

    // The lock of the observer list and the batches; never held while an observer runs.
    void Lock() { FCriticalSection.lock(); }
    void Unlock() { FCriticalSection.unlock(); }

    int ObserverCount() const
    {
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        return static_cast<int>(FObserverList.size());
    }

    bool IsRegistered(const I* aObserver) const
    {
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        return Registered(aObserver);
    }

    // One pass on the calling thread: aCall(observer) for each observer, as described above.
    template <class F> void Notify(F&& aCall)
    {
        std::vector<I*> observers;
        {
            std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
            observers = FObserverList;
        }
        const std::thread::id self = std::this_thread::get_id();
        for (I* observer : observers) {
            {
                std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
                if (!Registered(observer))
                    continue;
                FCalling.push_back({observer, self});
            }
            try {
                aCall(observer);
            } catch (const std::exception& e) {
                TLog::O(lolError, "观察者处理通知失败: {}", e.what());
            } catch (...) {
                TLog::O(lolError, std::string_view("观察者处理通知失败"));
            }
            {
                std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
                auto it = std::find_if(FCalling.begin(), FCalling.end(), [&](const TCall& c) {
                    return c.Observer == observer && c.Thread == self;
                });
                FCalling.erase(it);
            }
            FCallDone.notify_all();
        }
    }

protected:
    ~TRcObservable() override = default;

    mutable std::recursive_mutex FCriticalSection;

private:
    struct TCall
    {
        I* Observer;
        std::thread::id Thread;
    };

    bool Registered(const I* aObserver) const
    {
        return std::find(FObserverList.begin(), FObserverList.end(), aObserver) != FObserverList.end();
    }

    std::vector<I*> FObserverList;
    // The observers being called right now, with the thread that calls each.
    std::vector<TCall> FCalling;
    std::condition_variable_any FCallDone;
};

// An observable with batches. Its notices are of a few kinds (numbered from 0 by the derived
// class), each with one argument that may be nil. Between a thread's outermost BeginUpdate and its
// EndUpdate the notices raised on that thread are held, each kind and equal argument once (Equals),
// and then sent on that thread: kind 0 first, then kind 1 and so on, each kind in the order first
// held. A batch belongs to the thread that opens it (TThreadBatches): a notice raised on another
// thread meanwhile goes out at once, and not again when the batch ends. An EndUpdate without a
// BeginUpdate on the same thread is ignored. The held notices are taken out before they are sent,
// so an observer that notifies or opens a batch of its own meanwhile is served at once or by its own
// batch.
template <class I, class TArg = TRcResPath> class TRcBatchedObservable : public TRcObservable<I>
{
public:
    void BeginUpdate()
    {
        std::lock_guard<std::recursive_mutex> lock(this->FCriticalSection);
        FBatches.Begin();
    }

    void EndUpdate()
    {
        std::optional<THeld> held;
        {
            std::lock_guard<std::recursive_mutex> lock(this->FCriticalSection);
            held = FBatches.End();
        }
        if (!held)
            return;
        std::stable_sort(held->begin(), held->end(),
                         [](const TNotice& a, const TNotice& b) { return a.Kind < b.Kind; });
        const int lastKind = held->empty() ? 0 : held->back().Kind;
        for (const TNotice& notice : *held) {
            bool superseded = false;
            for (int other = 0; other <= lastKind && !superseded; ++other)
                superseded = Supersedes(other, notice.Kind) &&
                             std::any_of(held->begin(), held->end(), [&](const TNotice& n) {
                                 return n.Kind == other && RcObjectEquals(n.Arg.Get(), notice.Arg.Get());
                             });
            if (!superseded)
                Send(notice.Kind, notice.Arg.Get());
        }
    }

    // The calling thread's batch depth.
    int UpdateCount() const
    {
        std::lock_guard<std::recursive_mutex> lock(this->FCriticalSection);
        return FBatches.Depth();
    }

protected:
    ~TRcBatchedObservable() override = default;

    // Sends the notice at once, or holds it in the calling thread's open batch.
    void Raise(int aKind, TArg* aArg)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(this->FCriticalSection);
            if (THeld* held = FBatches.Open()) {
                if (std::none_of(held->begin(), held->end(), [&](const TNotice& n) {
                        return n.Kind == aKind && RcObjectEquals(n.Arg.Get(), aArg);
                    }))
                    held->push_back({aKind, TRcPtr<TArg>(aArg)});
                return;
            }
        }
        Send(aKind, aArg);
    }

    // Calls the observer's operation of the kind.
    virtual void Call(I* aObserver, int aKind, TArg* aArg) = 0;
    // Whether a held notice of aKind is left out because one of aOther with an equal argument is
    // held too (none by default).
    virtual bool Supersedes(int aOther, int aKind) const
    {
        (void)aOther;
        (void)aKind;
        return false;
    }

private:
    struct TNotice
    {
        int Kind;
        TRcPtr<TArg> Arg;
    };
    using THeld = std::vector<TNotice>;

    void Send(int aKind, TArg* aArg)
    {
        this->Notify([&](I* aObserver) { Call(aObserver, aKind, aArg); });
    }

    TThreadBatches<THeld> FBatches;
};

// Pairs BeginUpdate with EndUpdate for one scope, also when the scope is left by an exception.
template <class TObservable> class TUpdateGuard
{
public:
    explicit TUpdateGuard(TObservable* aObservable) : FObservable(aObservable) { FObservable->BeginUpdate(); }
    ~TUpdateGuard() { FObservable->EndUpdate(); }
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
    TObservable* FObservable;
};

// Told about changes of the configuration.
class IConfigObserver
{
public:
    virtual void OnContentChanged(TRcResId* aResId) = 0;
    virtual void OnChanged() = 0;

protected:
    ~IConfigObserver() = default;
};

class TConfigObservable : public TRcObservable<IConfigObserver>
{
public:
    void NotifyContentChanged(TRcResId* aResId)
    {
        Notify([aResId](IConfigObserver* aObserver) { aObserver->OnContentChanged(aResId); });
    }
    void NotifyChanged()
    {
        Notify([](IConfigObserver* aObserver) { aObserver->OnChanged(); });
    }

protected:
    ~TConfigObservable() override = default;
};

#pragma once

#include "Core/RcObject.h"
#include "Platform/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

class TRcResId;

// A list of observers of interface type I, called one after the other under the observable's lock.
//
// Observers are held as raw borrowed pointers, not owned: an observer registers itself when it
// starts watching and must unregister before it is destroyed (windows do so when they are
// uninitialized). Owning them would keep a closed window alive through its manager and would force
// every observer interface to be reference counted.
//
// The lock is recursive, so an observer may call back into its observable's read operations during
// a notification; it must not register or unregister observers of the same observable from there.
template <class I>
class TRcObservable : public TRcObject
{
public:
    TRcObservable() = default;

    // Nil raises "观察者无效" before the lock is taken; a second registration of the same observer
    // raises "观察者已经注册". Observers are called in registration order.
    void RegisterObserver(I* aObserver)
    {
        if (!aObserver)
            throw EQuendleError("观察者无效");
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        if (std::find(FObserverList.begin(), FObserverList.end(), aObserver) != FObserverList.end())
            throw EQuendleError("观察者已经注册");
        FObserverList.push_back(aObserver);
    }

    // Nil raises "观察者无效"; an observer that is not registered raises "观察者没有注册".
    void UnRegisterObserver(I* aObserver)
    {
        if (!aObserver)
            throw EQuendleError("观察者无效");
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        auto it = std::find(FObserverList.begin(), FObserverList.end(), aObserver);
        if (it == FObserverList.end())
            throw EQuendleError("观察者没有注册");
        FObserverList.erase(it);
    }

    void UnRegisterAll()
    {
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        FObserverList.clear();
    }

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
        return std::find(FObserverList.begin(), FObserverList.end(), aObserver) != FObserverList.end();
    }

    // One notification pass: under the lock, calls aCall(observer) for each observer counted at the
    // start, in registration order. An exception from an observer ends the pass (the rest are not
    // called), unlocks, and reaches the notifier.
    template <class F>
    void Notify(F&& aCall)
    {
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        const std::size_t count = FObserverList.size();
        // The second bound only guards against an observer that broke the rule and unregistered.
        for (std::size_t i = 0; i < count && i < FObserverList.size(); ++i)
            aCall(FObserverList[i]);
    }

protected:
    ~TRcObservable() override = default;

private:
    mutable std::recursive_mutex FCriticalSection;
    std::vector<I*> FObserverList;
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

#pragma once

#include "Platform/Exceptions.h"

#include <atomic>
#include <utility>

// Base of every manager that exists once, from its BuildInstance at start-up to its ReleaseInstance
// at shut-down. Build and release run on the start-up thread only and take no lock; reading the
// instance is safe from any thread.
class TSingleton
{
public:
    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;
    virtual ~TSingleton();

    // Only a concrete manager can be built: on the base these raise EAbstractError.
    static void BuildInstance();
    static void ReleaseInstance();

protected:
    TSingleton() = default;
};

// A manager derives from TSingletonOf<itself> and writes nothing but its constructor (and, by
// custom, a class function named after it that returns Instance()):
//
//     class TConfigManager : public TSingletonOf<TConfigManager> {
//     public:
//         TConfigManager();
//         static TConfigManager* ConfigManager() { return Instance(); }
//     };
//
// The constructor must be reachable from TSingletonOf<TDerived> (public, or befriend the base).
template <class TDerived>
class TSingletonOf : public TSingleton
{
public:
    // Nil before BuildInstance and after ReleaseInstance.
    static TDerived* Instance() { return FInstance.load(std::memory_order_acquire); }

    // Raises "单例实例已经创建！" when the instance exists. A constructor that raises leaves none.
    // Arguments go to the constructor (a test's or start-up's environment).
    template <class... TArgs>
    static void BuildInstance(TArgs&&... aArgs)
    {
        if (Instance())
            throw EQuendleError("单例实例已经创建！");
        FInstance.store(new TDerived(std::forward<TArgs>(aArgs)...), std::memory_order_release);
    }

    // Clears the instance, then destroys it; nothing when there is none.
    static void ReleaseInstance()
    {
        TDerived* instance = FInstance.exchange(nullptr, std::memory_order_acq_rel);
        delete instance;
    }

protected:
    TSingletonOf() = default;

private:
    static inline std::atomic<TDerived*> FInstance{nullptr};
};

// Builds and releases singletons by class; base of the start-up and shut-down code.
class TSingletonManager
{
public:
    template <class T>
    static void BuildInstance()
    {
        T::BuildInstance();
    }

    template <class T>
    static void ReleaseInstance()
    {
        T::ReleaseInstance();
    }
};

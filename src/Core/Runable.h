#pragma once

#include "Core/RcObject.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One unit of background work. Runables are usually TRcObjects that implement this interface
// (and often IRunableCancel too).
class IRunable
{
public:
    virtual void Run() = 0;

protected:
    ~IRunable() = default;
};

// The handle that stops a running piece of work from another thread. Cancel runs on the cancelling
// thread, so it may only do what is safe across threads (shut a socket down, set a flag).
class IRunableCancel
{
public:
    virtual void Cancel() = 0;

protected:
    ~IRunableCancel() = default;
};

// Every exception that escapes a runable ends up here, once: it is reported at error level and
// never ends the process. Until a reporter is set the report goes to stderr.
void ReportRunableFailure(const std::string& aWhat);
// Replaces the reporter (an empty function restores stderr); returns the previous one.
std::function<void(const std::string&)> SetRunableFailureReporter(std::function<void(const std::string&)> aReporter);

// Runs one runable on its own thread, inside the thread's own autorelease pool. A TRcObject
// runable is retained from construction until the thread body ends, and released on the worker
// thread. An exception from Run is caught, reported through ReportRunableFailure and kept as the
// thread's fatal exception.
//
// Destroying the object asks the thread to terminate and waits for it to end; a thread that was
// never started does not run its runable.
class TThreadForRunable
{
public:
    explicit TThreadForRunable(IRunable* aRunable, bool aCreateSuspended = true);
    ~TThreadForRunable();
    TThreadForRunable(const TThreadForRunable&) = delete;
    TThreadForRunable& operator=(const TThreadForRunable&) = delete;

    // Starts a suspended thread; a thread that is already started is left alone.
    void Start();
    // Only sets the flag: runables that want to honour it poll Terminated().
    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // Waits until the thread body has ended (at once when never started). Not from the thread itself.
    void WaitFor();

    bool Started() const { return FStarted.load(std::memory_order_acquire); }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // The TThreadForRunable whose body runs on the calling thread; nil elsewhere.
    static TThreadForRunable* Current();

    // What escaped the runable, valid once Finished(); nil when it ended normally.
    std::exception_ptr FatalException() const;
    std::string FatalMessage() const;

private:
    void Execute() noexcept;
    void DropRunable() noexcept;

    IRunable* FRunable = nullptr;
    TRcObject* FRcRunable = nullptr; // the retained TRcObject behind FRunable, if it is one
    std::thread FThread;
    std::mutex FJoinLock;    // guards FThread: starting and joining
    mutable std::mutex FLock; // guards the fatal exception
    std::exception_ptr FFatalException;
    std::string FFatalMessage;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
};

// The cancel handles of the work that is running. Handles that are TRcObjects are retained while
// registered.
class TRunableCancelList
{
public:
    TRunableCancelList() = default;
    ~TRunableCancelList();
    TRunableCancelList(const TRunableCancelList&) = delete;
    TRunableCancelList& operator=(const TRunableCancelList&) = delete;

    // Nil raises "可运行取消接口无效"; a handle already registered raises "可运行取消接口已经注册".
    void Register(IRunableCancel* aHandle);
    // Nil raises "可运行取消接口无效"; a handle not registered raises "可运行取消接口没有注册".
    void UnRegister(IRunableCancel* aHandle);
    // Calls Cancel on every handle registered when it starts, in registration order, under the lock.
    // A handle that raises ends the pass and the exception reaches the caller.
    void Cancel();

    int Count() const;
    bool IsRegistered(const IRunableCancel* aHandle) const;

private:
    struct TEntry
    {
        IRunableCancel* Handle;
        TRcObject* RcObject; // retained; nil for a handle that is not reference counted
    };
    std::vector<TEntry>::iterator Find(const IRunableCancel* aHandle);
    static void ReleaseQuietly(TRcObject* aObject) noexcept;

    mutable std::recursive_mutex FCriticalSection;
    std::vector<TEntry> FList;
};

// Registers a handle for the lifetime of a scope (around a connection or an upload), so it is
// unregistered on every way out.
class TRunableCancelRegistration
{
public:
    TRunableCancelRegistration(TRunableCancelList& aList, IRunableCancel* aHandle);
    ~TRunableCancelRegistration();
    TRunableCancelRegistration(const TRunableCancelRegistration&) = delete;
    TRunableCancelRegistration& operator=(const TRunableCancelRegistration&) = delete;

private:
    TRunableCancelList& FList;
    IRunableCancel* FHandle;
};

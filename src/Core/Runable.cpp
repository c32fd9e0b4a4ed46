/*
 * Runs a runable on its own thread and keeps a list of handles through which running work can be
 * cancelled. The thread object retains a reference-counted runable, runs it inside an autorelease
 * pool, records and reports an exception, marks itself finished and then drops the runable.
 * Destruction asks the run to terminate and joins it, except on the worker itself, which detaches.
 * Failures that cannot be thrown to a caller go to one process-wide reporter, or to stderr if none
 * is set.
 */
#include "Core/Runable.h"

#include "Platform/Exceptions.h"

#include <algorithm>
#include <cstdio>

namespace {

std::mutex gReporterLock;
std::function<void(const std::string&)> gReporter;

void WriteToStderr(const std::string& aWhat)
{
    std::fprintf(stderr, "[error] runable failed: %s\n", aWhat.c_str());
    std::fflush(stderr);
}

// The TRcObject behind an interface pointer, if the object is one.
template <class I>
TRcObject* RcObjectOf(I* aInterface)
{
    return dynamic_cast<TRcObject*>(aInterface);
}

} // namespace

void ReportRunableFailure(const std::string& aWhat)
{
    // The reporter is copied under the lock and called outside it, so it may itself call
    // SetRunableFailureReporter without deadlocking on the mutex.
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard<std::mutex> lock(gReporterLock);
        reporter = gReporter;
    }
    if (!reporter) {
        WriteToStderr(aWhat);
        return;
    }
    try {
        reporter(aWhat);
    } catch (...) {
        // A failing reporter must not take the report (or the thread) with it.
        WriteToStderr(aWhat);
    }
}

std::function<void(const std::string&)> SetRunableFailureReporter(std::function<void(const std::string&)> aReporter)
{
    std::lock_guard<std::mutex> lock(gReporterLock);
    // After the swap the parameter holds the previous reporter, which the caller can put back
    // later. Setting an empty function returns reporting to stderr.
    std::swap(gReporter, aReporter);
    return aReporter;
}

TThreadForRunable::TThreadForRunable(IRunable* aRunable, bool aCreateSuspended) : FRunable(aRunable)
{
    // Must precede Start, because the worker reads these fields. A runable that is not a TRcObject
    // casts to null, so no reference holds it and its owner must keep it alive until Run returns.
    FRcRunable = Retain(RcObjectOf(aRunable));
    if (!aCreateSuspended)
        Start();
}

namespace {
thread_local TThreadForRunable* tCurrentThread = nullptr;
}

TThreadForRunable* TThreadForRunable::Current()
{
    return tCurrentThread;
}

TThreadForRunable::~TThreadForRunable()
{
    // Comes before the join; afterwards the request would reach a run that had already ended.
    Terminate();
    {
        std::lock_guard<std::mutex> lock(FJoinLock);
        if (FThread.joinable()) {
            // The last owner may go away on the worker thread itself, which cannot wait for itself;
            // the thread body touches nothing of this object once it is dropping the runable.
            if (tCurrentThread == this)
                FThread.detach();
            else
                FThread.join();
        }
    }
    // A thread that never started has no Execute to release the runable, so it is done here.
    if (!Started())
        DropRunable();
}

void TThreadForRunable::Start()
{
    // The lock keeps the assignment to FThread apart from a join on another thread, and the
    // exchange turns a second Start into a no-op.
    std::lock_guard<std::mutex> lock(FJoinLock);
    if (FStarted.exchange(true, std::memory_order_acq_rel))
        return;
    FThread = std::thread([this] { Execute(); });
}

void TThreadForRunable::WaitFor()
{
    // Tested before taking the lock: another thread may hold it while joining this one, and both
    // would then wait forever.
    if (tCurrentThread == this)
        throw EQuendleError("TThreadForRunable.WaitFor: a thread cannot wait for itself");
    std::lock_guard<std::mutex> lock(FJoinLock);
    // Not joinable means never started or already joined, and the call returns at once. Several
    // waiters queue on the lock; the first joins and the rest find nothing left to join.
    if (FThread.joinable())
        FThread.join();
}

std::exception_ptr TThreadForRunable::FatalException() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FFatalException;
}

std::string TThreadForRunable::FatalMessage() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FFatalMessage;
}

void TThreadForRunable::Execute() noexcept
{
    // Set first, so that WaitFor and the destructor can recognise a call made from the worker
    // itself.
    tCurrentThread = this;
    if (!FRunable) {
        FFinished.store(true, std::memory_order_release);
        return;
    }
    std::exception_ptr fatal;
    std::string failure;
    try {
        TRetainCountObjectAutoReleasePool::DoProc([this] { FRunable->Run(); });
    } catch (const std::exception& e) {
        fatal = std::current_exception();
        failure = e.what();
    } catch (...) {
        fatal = std::current_exception();
        failure = "unknown exception";
    }
    if (fatal) {
        {
            // Stored before FFinished is set with release order, so a thread that sees the flag
            // with an acquire load also finds the exception and message.
            std::lock_guard<std::mutex> lock(FLock);
            FFatalException = fatal;
            FFatalMessage = failure;
        }
        ReportRunableFailure(failure);
    }
    // Has to come before DropRunable, which may destroy this object and the flag with it.
    FFinished.store(true, std::memory_order_release);
    DropRunable();
}

// Releasing the runable may end the last owner of this object, so nothing of it is touched after
// the release.
void TThreadForRunable::DropRunable() noexcept
{
    FRunable = nullptr;
    // The pointer moves to a local and the field is cleared before the release, so the rest of the
    // function, handlers included, works without this object.
    TRcObject* held = std::exchange(FRcRunable, nullptr);
    if (!held)
        return;
    try {
        held->Release();
    } catch (const std::exception& e) {
        ReportRunableFailure(e.what());
    } catch (...) {
        ReportRunableFailure("unknown exception while releasing the runable");
    }
}

TRunableCancelList::~TRunableCancelList()
{
    // Only the reference-counted handles are touched: a plain handle may already be gone.
    for (const TEntry& entry : FList)
        ReleaseQuietly(entry.RcObject);
}

void TRunableCancelList::ReleaseQuietly(TRcObject* aObject) noexcept
{
    if (!aObject)
        return;
    try {
        aObject->Release();
    } catch (const std::exception& e) {
        ReportRunableFailure(e.what());
    }
}

// Callers hold FCriticalSection, and the iterator is good only until the list changes.
std::vector<TRunableCancelList::TEntry>::iterator TRunableCancelList::Find(const IRunableCancel* aHandle)
{
    return std::find_if(FList.begin(), FList.end(), [aHandle](const TEntry& e) { return e.Handle == aHandle; });
}

void TRunableCancelList::Register(IRunableCancel* aHandle)
{
    if (!aHandle)
        throw EQuendleError("可运行取消接口无效");
    std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
    // Refusing duplicates keeps one entry and one reference per handle, so a single UnRegister
    // removes it completely.
    if (Find(aHandle) != FList.end())
        throw EQuendleError("可运行取消接口已经注册");
    // Room is made before Retain takes its reference; if growing the list failed afterwards, that
    // reference would never be released.
    FList.reserve(FList.size() + 1);
    FList.push_back({aHandle, Retain(RcObjectOf(aHandle))});
}

void TRunableCancelList::UnRegister(IRunableCancel* aHandle)
{
    if (!aHandle)
        throw EQuendleError("可运行取消接口无效");
    TRcObject* held = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
        auto it = Find(aHandle);
        if (it == FList.end())
            throw EQuendleError("可运行取消接口没有注册");
        // Copied out before the erase, which destroys the entry.
        held = it->RcObject;
        FList.erase(it);
    }
    // Outside the lock: this may be the handle's last reference.
    ReleaseQuietly(held);
}

void TRunableCancelList::Cancel()
{
    // Held through all the Cancel calls, so an UnRegister on another thread waits and its handle
    // stays registered meanwhile. The mutex is recursive, so a handle may call Count or Register
    // from within Cancel; with two handles at the start, a third added that way is not cancelled
    // in this pass.
    std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
    const std::size_t count = FList.size();
    // The second bound only guards against a handle that broke the rule and unregistered itself.
    for (std::size_t i = 0; i < count && i < FList.size(); ++i)
        FList[i].Handle->Cancel();
}

int TRunableCancelList::Count() const
{
    std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
    return static_cast<int>(FList.size());
}

bool TRunableCancelList::IsRegistered(const IRunableCancel* aHandle) const
{
    std::lock_guard<std::recursive_mutex> lock(FCriticalSection);
    // Compares addresses without dereferencing the handle, so asking about an object that is
    // already gone is allowed.
    return std::any_of(FList.begin(), FList.end(), [aHandle](const TEntry& e) { return e.Handle == aHandle; });
}

TRunableCancelRegistration::TRunableCancelRegistration(TRunableCancelList& aList, IRunableCancel* aHandle)
    : FList(aList), FHandle(aHandle)
{
    // If this throws, the object was never constructed and its destructor does not run, so no
    // unmatched UnRegister follows. The list is held by reference and must outlive the
    // registration.
    FList.Register(FHandle);
}

TRunableCancelRegistration::~TRunableCancelRegistration()
{
    // UnRegister raises if the handle was already removed by hand; an exception leaving a
    // destructor would end the process, so it is reported instead.
    try {
        FList.UnRegister(FHandle);
    } catch (const std::exception& e) {
        ReportRunableFailure(e.what());
    }
}

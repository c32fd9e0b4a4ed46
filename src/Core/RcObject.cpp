#include "Core/RcObject.h"

#include "Core/Log.h"

#include <algorithm>
#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

// The tag is cleared so that a release through a stale pointer is caught where the memory still
// holds the old object.
TRcObject::~TRcObject()
{
    FMagicTag = 0;
}

TRcObject* TRcObject::Retain()
{
    FRetainCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

int32_t TRcObject::InternalRelease()
{
    if (FMagicTag != MagicTagValue)
        throw EInvalidPointer();
    const int32_t count = FRetainCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        FNativeReleaseFlag = true;
        delete this;
    }
    return count;
}

void TRcObject::Release()
{
    InternalRelease();
}

TRcObject* TRcObject::AutoRelease()
{
    TRetainCountObjectAutoReleasePool::AddRcObjectToTopPool(this);
    return this;
}

void TRcObject::Free()
{
    // Only the last release may destroy an object; this path never can.
    if (!(FNativeReleaseFlag && RetainCount() == 0))
        throw EInvalidPointer();
}

int32_t TRcObject::HashCode() const
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(this));
}

bool TRcObject::Equals(const TRcObject* aOther) const
{
    return aOther == this;
}

std::string TRcObject::ClassName() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string TRcObject::ToString() const
{
    return fmt::format("{}:{:0{}X}", ClassName(), reinterpret_cast<uintptr_t>(this), sizeof(void*) * 2);
}

bool RcObjectEquals(const TRcObject* a, const TRcObject* b)
{
    if (!a)
        return b == nullptr;
    return a->Equals(b);
}

namespace {

thread_local std::unique_ptr<TAutoReleasePoolManager> tPoolManager;

// Objects autoreleased while the thread has no pool are kept until the thread ends rather than
// released at once (which would free what the caller is still using).
struct TOrphanAutoReleases
{
    std::vector<TRcObject*> Objects;
    ~TOrphanAutoReleases()
    {
        // A destructor run here may autorelease again, so take one at a time.
        while (!Objects.empty()) {
            TRcObject* object = Objects.back();
            Objects.pop_back();
            try {
                object->Release();
            } catch (...) {
                TLog::Caught(lolError, "releasing an autoreleased object");
            }
        }
    }
};
thread_local TOrphanAutoReleases tOrphans;

} // namespace

TAutoReleasePoolManager* TAutoReleasePoolManager::Current()
{
    return tPoolManager.get();
}

void TAutoReleasePoolManager::PushPool(TRetainCountObjectAutoReleasePool* aPool)
{
    FPoolList.push_back(aPool);
}

TRetainCountObjectAutoReleasePool* TAutoReleasePoolManager::PopPool()
{
    if (FPoolList.empty())
        return nullptr;
    auto* top = FPoolList.back();
    FPoolList.pop_back();
    return top;
}

TRetainCountObjectAutoReleasePool* TAutoReleasePoolManager::PeekPool() const
{
    return FPoolList.empty() ? nullptr : FPoolList.back();
}

TRetainCountObjectAutoReleasePool::TRetainCountObjectAutoReleasePool()
{
    if (!tPoolManager)
        tPoolManager = std::make_unique<TAutoReleasePoolManager>();
    tPoolManager->PushPool(this);
}

void TRetainCountObjectAutoReleasePool::End()
{
    if (FEnded)
        return;
    auto* manager = tPoolManager.get();
    if (!manager || manager->PeekPool() != this)
        throw EInvalidPointer();
    // Drained while still on top: what a destructor autoreleases meanwhile lands in this pool and is
    // released in the same pass, and pools a destructor opens nest above this one.
    FEnded = true;
    Drain();
    Unlink();
}

TRetainCountObjectAutoReleasePool::~TRetainCountObjectAutoReleasePool()
{
    if (FEnded)
        return;
    auto* manager = tPoolManager.get();
    if (manager && manager->PeekPool() == this) {
        End();
        return;
    }
    std::fputs("autorelease pool destroyed out of order\n", stderr);
    Unlink();
    FEnded = true;
    Drain();
}

// Takes this pool off the calling thread's stack; the last pool takes the manager with it.
void TRetainCountObjectAutoReleasePool::Unlink() noexcept
{
    auto* manager = tPoolManager.get();
    if (!manager)
        return;
    auto& pools = manager->FPoolList;
    pools.erase(std::remove(pools.begin(), pools.end(), this), pools.end());
    if (pools.empty())
        tPoolManager.reset();
}

void TRetainCountObjectAutoReleasePool::Drain() noexcept
{
    // Newest first; an object handed over twice is released twice.
    while (!FRcObjectList.empty()) {
        TRcObject* object = FRcObjectList.back();
        FRcObjectList.pop_back();
        try {
            object->Release();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "autorelease pool: %s\n", e.what());
        } catch (...) {
            std::fputs("autorelease pool: unknown exception\n", stderr);
        }
    }
    FRcObjectList.shrink_to_fit();
}

void TRetainCountObjectAutoReleasePool::DoProc(const std::function<void()>& aProc)
{
    TRetainCountObjectAutoReleasePool pool;
    try {
        aProc();
    } catch (...) {
        pool.End();
        throw;
    }
    pool.End();
}

void TRetainCountObjectAutoReleasePool::AddRcObjectToTopPool(TRcObject* aObject)
{
    auto* manager = tPoolManager.get();
    auto* top = manager ? manager->PeekPool() : nullptr;
    if (top)
        top->FRcObjectList.push_back(aObject);
    else
        tOrphans.Objects.push_back(aObject);
}

#pragma once

#include "Platform/Exceptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Base of every business object: an explicit, thread-safe reference count that starts at 1.
// Objects are destroyed only by the release that drops the count to 0; the destructor is protected
// so that nothing can delete one behind the count's back.
//
// Inside a subclass the member Retain/AutoRelease hide the free functions below: write
// ::Retain(p) / ::AutoRelease(p) there.
class TRcObject
{
public:
    static constexpr uint32_t MagicTagValue = 0x5512AA34;

    TRcObject(const TRcObject&) = delete;
    TRcObject& operator=(const TRcObject&) = delete;

    // Adds one reference; returns this object for chaining.
    TRcObject* Retain();
    // Drops one reference; the last one destroys the object. A stale pointer raises EInvalidPointer.
    void Release();
    // Hands one reference to the top autorelease pool of the calling thread.
    TRcObject* AutoRelease();
    // Destroying an object directly is always an error: it must be released.
    void Free();

    virtual int32_t HashCode() const;
    virtual bool Equals(const TRcObject* aOther) const;
    virtual std::string ToString() const;

    int32_t RetainCount() const { return FRetainCount.load(std::memory_order_acquire); }
    // The class name as the system shows it, e.g. "TRcResId".
    std::string ClassName() const;

protected:
    TRcObject() = default;
    virtual ~TRcObject();

private:
    // Returns the new count; 0 means the object is gone.
    int32_t InternalRelease();

    uint32_t FMagicTag = MagicTagValue;
    std::atomic<int32_t> FRetainCount{1};
    bool FNativeReleaseFlag = false;
};

// nil gives nil.
template <class T>
T* Retain(T* aObject)
{
    if (aObject)
        aObject->Retain();
    return aObject;
}

template <class T>
T* AutoRelease(T* aObject)
{
    if (aObject)
        aObject->AutoRelease();
    return aObject;
}

// Checked cast, then retain: a failed cast raises EInvalidCast without taking a reference, so
// nothing leaks.
template <class T>
T* RetainAs(TRcObject* aObject)
{
    if (!aObject)
        return nullptr;
    T* typed = dynamic_cast<T*>(aObject);
    if (!typed)
        throw EInvalidCast();
    aObject->Retain();
    return typed;
}

template <class T>
T* AutoReleaseAs(TRcObject* aObject)
{
    if (!aObject)
        return nullptr;
    T* typed = dynamic_cast<T*>(aObject);
    if (!typed)
        throw EInvalidCast();
    aObject->AutoRelease();
    return typed;
}

// Reads the variable, clears it, then releases what it held.
template <class T>
void ReleaseAndNil(T*& aVariable)
{
    T* held = aVariable;
    aVariable = nullptr;
    if (held)
        held->Release();
}

// nil equals only nil; otherwise a's own Equals decides.
bool RcObjectEquals(const TRcObject* a, const TRcObject* b);

// Constructs a T with count 1 and autoreleases it at once.
template <class T, class... Args>
T* CreateAndAutoRelease(Args&&... aArgs)
{
    T* object = new T(std::forward<Args>(aArgs)...);
    object->AutoRelease();
    return object;
}

// The one owning handle: retain and release pair by construction.
//
// Ownership reads from the signature: a function that hands its caller a reference returns
// TRcPtr<T>; a raw T* only lends the object (the lender, a pool or a cache keeps it alive). A raw
// pointer becomes a handle only by saying which it is:
//   TRcPtr<T>::Adopt(p)  takes over the reference p already carries (a fresh `new`, an extracted
//                        list item); nothing is retained;
//   TRcPtr<T>(p)         retains a borrowed p (an autoreleased result, a field of another owner).
// There is no conversion back: Get() lends the object, Detach() hands the reference on.
template <class T> class TRcPtr
{
public:
    TRcPtr() = default;
    TRcPtr(std::nullptr_t) {}
    // Borrowed pointer: takes a reference of its own.
    explicit TRcPtr(T* aObject) : FObject(aObject) { Retain(FObject); }
    TRcPtr(const TRcPtr& aOther) : FObject(aOther.FObject) { Retain(FObject); }
    TRcPtr(TRcPtr&& aOther) noexcept : FObject(std::exchange(aOther.FObject, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TRcPtr(const TRcPtr<U>& aOther) : FObject(aOther.Get())
    {
        Retain(FObject);
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TRcPtr(TRcPtr<U>&& aOther) noexcept : FObject(aOther.Detach())
    {
    }
    ~TRcPtr() { Reset(); }

    TRcPtr& operator=(TRcPtr aOther) noexcept
    {
        std::swap(FObject, aOther.FObject);
        return *this;
    }

    // Takes over a reference the caller already owns (a fresh `new`, an extracted item).
    static TRcPtr Adopt(T* aObject)
    {
        TRcPtr result;
        result.FObject = aObject;
        return result;
    }

    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(FObject, nullptr); }

    void Reset() noexcept
    {
        T* held = std::exchange(FObject, nullptr);
        if (held)
            held->Release();
    }

    T* Get() const noexcept { return FObject; }
    T* operator->() const noexcept { return FObject; }
    T& operator*() const noexcept { return *FObject; }
    explicit operator bool() const noexcept { return FObject != nullptr; }

    friend bool operator==(const TRcPtr& a, std::nullptr_t) noexcept { return a.FObject == nullptr; }
    template <class U> friend bool operator==(const TRcPtr& a, const TRcPtr<U>& b) noexcept
    {
        return a.Get() == b.Get();
    }

private:
    T* FObject = nullptr;
};

// Hands the handle's reference to the calling thread's top pool: the pointer lends the object until
// the pool ends (how a function returns an object autoreleased).
template <class T> T* AutoRelease(TRcPtr<T>&& aOwner)
{
    return ::AutoRelease(aOwner.Detach());
}

// Constructs a T owned by the returned handle.
template <class T, class... Args>
TRcPtr<T> MakeRc(Args&&... aArgs)
{
    return TRcPtr<T>::Adopt(new T(std::forward<Args>(aArgs)...));
}

// Objects handed to a pool are released, newest first, when the pool ends. Pools are strictly per
// thread and end last-in first-out.
class TRetainCountObjectAutoReleasePool
{
public:
    TRetainCountObjectAutoReleasePool();
    // Ends the pool if End was not called; never throws. A pool ended out of order here is taken off
    // the stack anyway (so no stale pool stays behind) and reported to stderr.
    ~TRetainCountObjectAutoReleasePool();
    TRetainCountObjectAutoReleasePool(const TRetainCountObjectAutoReleasePool&) = delete;
    TRetainCountObjectAutoReleasePool& operator=(const TRetainCountObjectAutoReleasePool&) = delete;

    // Ends the pool; raises EInvalidPointer (changing nothing) when it is not the top of its thread.
    void End();

    // Runs aProc inside a fresh pool, ended also when aProc raises.
    static void DoProc(const std::function<void()>& aProc);
    // The body of AutoRelease. On a thread without a pool the object is kept until the thread ends.
    static void AddRcObjectToTopPool(TRcObject* aObject);

    std::size_t Count() const { return FRcObjectList.size(); }

private:
    void Drain() noexcept;
    void Unlink() noexcept;

    std::vector<TRcObject*> FRcObjectList;
    bool FEnded = false;
};

// The calling thread's stack of open pools; exists while the thread has at least one pool.
class TAutoReleasePoolManager
{
public:
    // nil while the calling thread has no pool.
    static TAutoReleasePoolManager* Current();

    void PushPool(TRetainCountObjectAutoReleasePool* aPool);
    TRetainCountObjectAutoReleasePool* PopPool();
    TRetainCountObjectAutoReleasePool* PeekPool() const;
    std::size_t Depth() const { return FPoolList.size(); }

private:
    friend class TRetainCountObjectAutoReleasePool;
    std::vector<TRetainCountObjectAutoReleasePool*> FPoolList;
};

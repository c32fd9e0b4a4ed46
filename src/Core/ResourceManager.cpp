/*
 * Keeps one visitor factory per resource type and answers listing requests through it. The manager
 * looks up the factory for the wanted type, and the factory builds a visitor, a cursor over an id
 * list or over one fixed path. Registering, unregistering and lookup share one mutex-guarded
 * table, but the factories themselves run after the lock is released. An unregistered type yields
 * nil, while registering a type twice or unregistering an empty slot raises.
 */
#include "Core/ResourceManager.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

namespace {

struct TRegistry
{
    std::mutex Lock;
    std::array<TRcPtr<TResVisitorFactoryBase>, ResTypeCount> Slots;
};

TRegistry& Registry()
{
    // Constructed on first use, so registration does not depend on the order in which static
    // objects are initialized.
    static TRegistry registry;
    return registry;
}

bool InRange(TResType aType)
{
    // The underlying type is unsigned, so only the upper bound needs a test: 23 passes, 24 does
    // not. The slot array is indexed without a check of its own.
    return static_cast<int>(aType) < ResTypeCount;
}

} // namespace

TRcResId* TResVisitorBase::Current() const
{
    // The index is tested again because Remove can shrink the list after MoveTo: at index 2 of
    // three ids, removing one leaves Count 2 and Current nil.
    return FIndex >= 0 && FIndex < FResIdList->Count() ? FResIdList->GetItem(FIndex) : nullptr;
}

bool TResVisitorBase::MoveTo(int aIndex)
{
    if (aIndex < 0 || aIndex >= FResIdList->Count())
        return false;
    FIndex = aIndex;
    return true;
}

void TResVisitorBase::AddResidList(IResVisitor* aVisitor)
{
    if (!aVisitor)
        return;
    // Walks the source with its own cursor, so the source is left at the last position it reached.
    for (int i = 0; i < aVisitor->Count(); ++i)
        if (aVisitor->MoveTo(i))
            FResIdList->Add(aVisitor->Current());
}

TRcPtr<IResVisitor> TResVisitorFactoryBase::CreateVisitor(TRcResIdList*)
{
    throw EAbstractError();
}

TRcPtr<TRcResPath> TResVisitorFactoryBase::GetSingleton(TRcResPath*)
{
    return nullptr;
}

TRcPtr<IResVisitor> TResVisitorFunctionFactory::CreateVisitor(TRcResPath* aResPath, IListOpertion* aOpertion)
{
    // Without a list function the one fixed child is the list (a kind's single folder).
    if (!FList && FSingleton) {
        TRcPtr<TRcResPath> one = FSingleton(aResPath);
        return one ? TRcPtr<IResVisitor>(MakeRc<TSingleResPathVisitor>(one.Get())) : nullptr;
    }
    // With neither function set, this falls through to nil, as it does when the list function
    // refuses the path. The visitor retains the list, so the local handle may go.
    TRcPtr<TRcResIdList> ids = FList ? FList(aResPath, aOpertion) : nullptr;
    return ids ? TRcPtr<IResVisitor>(MakeRc<TResVisitorBase>(ids.Get())) : nullptr;
}

TRcPtr<IResVisitor> TResVisitorFunctionFactory::CreateVisitor(TRcResIdList* aIds)
{
    if (!FListOfIds)
        throw EAbstractError();
    return MakeRc<TResVisitorBase>(aIds);
}

TRcPtr<TRcResPath> TResVisitorFunctionFactory::GetSingleton(TRcResPath* aResPath)
{
    return FSingleton ? FSingleton(aResPath) : nullptr;
}

void RegisterResVisitorFactory(TResType aType, TResVisitorFactoryBase* aFactory)
{
    if (!aFactory)
        throw EQuendleError("资源工厂不能是 nil");
    if (!InRange(aType))
        throw EArgumentOutOfRange();
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // The test and the store sit under one lock, so two threads registering the same type cannot
    // both find the slot free.
    if (r.Slots[aType])
        throw EQuendleError(fmt::format("资源类型({}) 的资源工厂已经注册了", static_cast<int>(aType)));
    r.Slots[aType] = TRcPtr<TResVisitorFactoryBase>(aFactory);
}

void UnRegisterResVisitorFactory(TResType aType)
{
    if (!InRange(aType))
        throw EArgumentOutOfRange();
    TRegistry& r = Registry();
    // Declared before the guard and so destroyed after it: the factory's last release then happens
    // with the mutex free. Under the lock, a factory destructor that called the registry would
    // deadlock.
    TRcPtr<TResVisitorFactoryBase> dropped;
    std::lock_guard<std::mutex> guard(r.Lock);
    if (!r.Slots[aType])
        throw EQuendleError(fmt::format("资源类型({}) 的资源工厂没有注册", static_cast<int>(aType)));
    dropped = std::move(r.Slots[aType]);
    r.Slots[aType] = nullptr;
}

TRcPtr<TResVisitorFactoryBase> GetResVisitorFactory(TResType aType)
{
    if (!InRange(aType))
        return nullptr;
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // The handle is copied before the guard unlocks, so the caller's factory stays alive even if
    // another thread unregisters it meanwhile.
    return r.Slots[aType];
}

void CheckResVisitorFactoriesUnregistered()
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (int i = 0; i < ResTypeCount; ++i)
        if (r.Slots[static_cast<std::size_t>(i)])
            throw EQuendleError(fmt::format("资源类型({}) 的资源工厂没有被反注册了", i));
}

TRcPtr<IResVisitor> TRcResourceManager::List(TRcResPath* aResPath, TResType aType, IListOpertion* aOpertion)
{
    TRcPtr<TResVisitorFactoryBase> factory = GetResVisitorFactory(aType);
    return factory ? factory->CreateVisitor(aResPath, aOpertion) : nullptr;
}

TRcPtr<IResVisitor> TRcResourceManager::List(TResType aType, TRcResIdList* aIds, IListOpertion*)
{
    TRcPtr<TResVisitorFactoryBase> factory = GetResVisitorFactory(aType);
    return factory ? factory->CreateVisitor(aIds) : nullptr;
}

void TRcResourceManager::List(TRcResPath* aResPath, TResType aType,
                              const std::function<void(TRcResId*)>& aProc, IListOpertion* aOpertion)
{
    if (!aProc)
        return;
    TRcPtr<IResVisitor> visitor = List(aResPath, aType, aOpertion);
    if (!visitor)
        return;
    // The local visitor handle keeps the ids alive during the callbacks; aProc must retain an id
    // it wants to keep after this call.
    for (int i = 0; i < visitor->Count(); ++i)
        if (visitor->MoveTo(i))
            aProc(visitor->Current());
}

TRcPtr<TRcResPath> TRcResourceManager::GetOne(TRcResPath* aResPath, TResType aType)
{
    TRcPtr<TResVisitorFactoryBase> factory = GetResVisitorFactory(aType);
    return factory ? factory->GetSingleton(aResPath) : nullptr;
}

#include "Business/AccountMail/AccountMailObservable.h"

#include "Core/Log.h"
#include "Platform/Exceptions.h"

#include <algorithm>

void TAccountMailObservable::RegisterObserver(IAccountMailObserver* aObserver)
{
    if (!aObserver)
        throw EQuendleError("观察者无效");
    std::lock_guard<std::mutex> lock(FLock);
    if (std::find(FObservers.begin(), FObservers.end(), aObserver) != FObservers.end())
        throw EQuendleError("观察者已经注册");
    FObservers.push_back(aObserver);
}

void TAccountMailObservable::UnRegisterObserver(IAccountMailObserver* aObserver)
{
    if (!aObserver)
        throw EQuendleError("观察者无效");
    std::unique_lock<std::mutex> lock(FLock);
    auto it = std::find(FObservers.begin(), FObservers.end(), aObserver);
    if (it == FObservers.end())
        throw EQuendleError("观察者没有注册");
    FObservers.erase(it);
    // The notice in delivery may hold a copy of the old list: wait for it, unless it is this
    // thread that delivers (the observer unregisters itself from its own notice).
    if (FDelivering && FDeliverer != std::this_thread::get_id()) {
        const uint64_t seen = FDeliveredCount;
        FDelivered.wait(lock, [&] { return !FDelivering || FDeliveredCount != seen; });
    }
}

int TAccountMailObservable::ObserverCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FObservers.size());
}

void TAccountMailObservable::BeginUpdate()
{
    std::lock_guard<std::mutex> lock(FLock);
    FBatches.Begin();
}

void TAccountMailObservable::EndUpdate()
{
    std::unique_lock<std::mutex> lock(FLock);
    std::optional<THeld> held = FBatches.End();
    if (!held)
        return;
    std::vector<TNotice> replay = std::move(held->FNotifyContentChangedList);
    for (TNotice& notice : held->FNotifyReadedFlagChangedList)
        if (!Holds(replay, notice.Path.Get()))
            replay.push_back(std::move(notice));
    for (TNotice& notice : held->FNotifyChangedList)
        replay.push_back(std::move(notice));
    for (TNotice& notice : held->FNotifyReTranslation)
        replay.push_back(std::move(notice));
    if (held->FNotReadedListChanged)
        replay.push_back({nkNotReadedList, {}});
    Post(lock, std::move(replay));
}

int TAccountMailObservable::UpdateCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FBatches.Depth();
}

void TAccountMailObservable::NotifyContentChanged(TRcResPath* aMailPath)
{
    Raise(nkContent, aMailPath);
}

void TAccountMailObservable::NotifyReadedFlagChanged(TRcResPath* aMailPath)
{
    Raise(nkReadedFlag, aMailPath);
}

void TAccountMailObservable::NotifyChanged(TRcResPath* aFolderPath)
{
    Raise(nkChanged, aFolderPath);
}

void TAccountMailObservable::NotifyNotReadedNewReceiveMailListChanged()
{
    Raise(nkNotReadedList, nullptr);
}

void TAccountMailObservable::NotifyReTranslationChanged(TRcResPath* aMailPath)
{
    Raise(nkReTranslation, aMailPath);
}

bool TAccountMailObservable::Holds(const std::vector<TNotice>& aList, const TRcResPath* aPath)
{
    return std::any_of(aList.begin(), aList.end(),
                       [&](const TNotice& n) { return RcObjectEquals(n.Path.Get(), aPath); });
}

void TAccountMailObservable::Raise(TKind aKind, TRcResPath* aPath)
{
    std::unique_lock<std::mutex> lock(FLock);
    THeld* held = FBatches.Open();
    if (!held) {
        Post(lock, {TNotice{aKind, TRcPtr<TRcResPath>(aPath)}});
        return;
    }
    auto hold = [&](std::vector<TNotice>& aList) {
        if (!Holds(aList, aPath))
            aList.push_back({aKind, TRcPtr<TRcResPath>(aPath)});
    };
    switch (aKind) {
    case nkContent:
        hold(held->FNotifyContentChangedList);
        break;
    case nkReadedFlag:
        if (!Holds(held->FNotifyContentChangedList, aPath))
            hold(held->FNotifyReadedFlagChangedList);
        break;
    case nkChanged:
        hold(held->FNotifyChangedList);
        break;
    case nkReTranslation:
        hold(held->FNotifyReTranslation);
        break;
    case nkNotReadedList:
        held->FNotReadedListChanged = true;
        break;
    }
}

void TAccountMailObservable::Post(std::unique_lock<std::mutex>& aLock, std::vector<TNotice> aNotices)
{
    for (TNotice& notice : aNotices)
        FQueue.push_back(std::move(notice));
    if (FDelivering)
        return; // the delivering thread (this one, re-entered, or another) sends them in turn
    FDelivering = true;
    FDeliverer = std::this_thread::get_id();
    while (!FQueue.empty()) {
        TNotice notice = std::move(FQueue.front());
        FQueue.pop_front();
        const std::vector<IAccountMailObserver*> observers = FObservers;
        aLock.unlock();
        for (IAccountMailObserver* observer : observers)
            Call(observer, notice);
        aLock.lock();
        ++FDeliveredCount;
        FDelivered.notify_all();
    }
    FDelivering = false;
    FDelivered.notify_all();
}

void TAccountMailObservable::Call(IAccountMailObserver* aObserver, const TNotice& aNotice)
{
    try {
        switch (aNotice.Kind) {
        case nkContent:
            aObserver->OnContentChanged(aNotice.Path.Get());
            break;
        case nkReadedFlag:
            aObserver->OnReadedFlagChanged(aNotice.Path.Get());
            break;
        case nkChanged:
            aObserver->OnChanged(aNotice.Path.Get());
            break;
        case nkNotReadedList:
            aObserver->OnNotReadedNewReceiveMailListChanged();
            break;
        case nkReTranslation:
            aObserver->OnReTranslationChanged(aNotice.Path.Get());
            break;
        }
    } catch (const std::exception& e) {
        TLog::O(lolError, "邮件观察者处理通知失败: {}", e.what());
    } catch (...) {
        TLog::O(lolError, std::string_view("邮件观察者处理通知失败"));
    }
}

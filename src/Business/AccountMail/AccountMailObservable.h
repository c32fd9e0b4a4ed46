#pragma once

#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/ThreadBatches.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Told about changes of the stored mail, on the thread that delivers them (see below).
class IAccountMailObserver
{
public:
    // An existing mail's row was rewritten.
    virtual void OnContentChanged(TRcResPath* aMailPath) = 0;
    // Its read flag or receipt flag changed.
    virtual void OnReadedFlagChanged(TRcResPath* aMailPath) = 0;
    // A folder gained or lost mails.
    virtual void OnChanged(TRcResPath* aFolderPath) = 0;
    // The list of new, not yet read mails changed size.
    virtual void OnNotReadedNewReceiveMailListChanged() = 0;
    // The user asked for a re-translation.
    virtual void OnReTranslationChanged(TRcResPath* aMailPath) = 0;

protected:
    ~IAccountMailObserver() = default;
};

// The observers of the mail store with batches. A batch belongs to the thread that opens it:
// between that thread's outermost BeginUpdate and its EndUpdate the notices raised on that thread
// are held (each path once per kind; a read-flag notice is dropped for a path whose content notice
// is held) and then sent: contents, read flags, folders, re-translations, the not-read list. A
// notice raised on another thread goes out at once, so a window's own changes reach it while a
// receive keeps its notices for the end.
//
// No lock is held while an observer runs: notices go to a queue and the thread that finds nobody
// delivering drains it, so observers are still called one at a time, in order, and a thread that
// raises a notice while another delivers never waits for the other's observers (its notice is
// delivered by the other thread). UnRegisterObserver waits until a notice being delivered on
// another thread is done, so an observer is never called after it has been unregistered. An
// observer that raises is logged; the other observers and notices still go out.
class TAccountMailObservable : public TRcObject
{
public:
    TAccountMailObservable() = default;

    // Nil raises "观察者无效"; twice "观察者已经注册".
    void RegisterObserver(IAccountMailObserver* aObserver);
    // Nil raises "观察者无效"; unknown "观察者没有注册".
    void UnRegisterObserver(IAccountMailObserver* aObserver);
    int ObserverCount() const;

    // For the calling thread's notices.
    void BeginUpdate();
    // Without a matching BeginUpdate on this thread it does nothing.
    void EndUpdate();
    // The calling thread's batch depth.
    int UpdateCount() const;

    void NotifyContentChanged(TRcResPath* aMailPath);
    void NotifyReadedFlagChanged(TRcResPath* aMailPath);
    void NotifyChanged(TRcResPath* aFolderPath);
    void NotifyNotReadedNewReceiveMailListChanged();
    void NotifyReTranslationChanged(TRcResPath* aMailPath);

protected:
    ~TAccountMailObservable() override = default;

private:
    enum TKind
    {
        nkContent,
        nkReadedFlag,
        nkChanged,
        nkNotReadedList,
        nkReTranslation
    };
    struct TNotice
    {
        TKind Kind;
        TRcPtr<TRcResPath> Path;
    };
    // What one batch holds.
    struct THeld
    {
        std::vector<TNotice> FNotifyContentChangedList;
        std::vector<TNotice> FNotifyReadedFlagChangedList;
        std::vector<TNotice> FNotifyChangedList;
        std::vector<TNotice> FNotifyReTranslation;
        bool FNotReadedListChanged = false;
    };

    void Raise(TKind aKind, TRcResPath* aPath);
    // Queues the notices and, unless another thread is delivering, delivers the queue.
    void Post(std::unique_lock<std::mutex>& aLock, std::vector<TNotice> aNotices);
    static void Call(IAccountMailObserver* aObserver, const TNotice& aNotice);
    static bool Holds(const std::vector<TNotice>& aList, const TRcResPath* aPath);

    mutable std::mutex FLock;
    std::condition_variable FDelivered;
    std::vector<IAccountMailObserver*> FObservers;
    TThreadBatches<THeld> FBatches;
    std::deque<TNotice> FQueue;
    bool FDelivering = false;
    std::thread::id FDeliverer;
    uint64_t FDeliveredCount = 0;
};

#pragma once

// A batched two-operation observable that calls no observer while holding a lock.
//
// Notices go to a queue; the thread that finds nobody delivering drains it, so observers are still
// called one at a time and in order, but a thread that raises a notice while another delivers
// (the UI thread while the scheduler replays a batch) never waits for the other's observers: its
// notice is delivered in turn by the delivering thread. UnRegisterObserver waits for a notice in
// delivery on another thread, so an unregistered observer is not called afterwards. Batches as in
// the entity pattern (each thread's own; item notices, then list notices, each path once); an
// EndUpdate without a BeginUpdate is ignored. An observer that raises is logged and the other
// notices still go out.

#include "Core/Log.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/ThreadBatches.h"
#include "Platform/Exceptions.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

template <class I> class TRcQueuedBatchedObservable : public TRcObject
{
public:
    void RegisterObserver(I* aObserver)
    {
        if (!aObserver)
            throw EQuendleError("观察者无效");
        std::lock_guard<std::mutex> lock(FLock);
        if (std::find(FObservers.begin(), FObservers.end(), aObserver) != FObservers.end())
            throw EQuendleError("观察者已经注册");
        FObservers.push_back(aObserver);
    }

    void UnRegisterObserver(I* aObserver)
    {
        if (!aObserver)
            throw EQuendleError("观察者无效");
        std::unique_lock<std::mutex> lock(FLock);
        auto it = std::find(FObservers.begin(), FObservers.end(), aObserver);
        if (it == FObservers.end())
            throw EQuendleError("观察者没有注册");
        FObservers.erase(it);
        if (FDelivering && FDeliverer != std::this_thread::get_id()) {
            const uint64_t seen = FDeliveredCount;
            FDelivered.wait(lock, [&] { return !FDelivering || FDeliveredCount != seen; });
        }
    }

    void BeginUpdate()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FBatches.Begin();
    }

    void EndUpdate()
    {
        std::unique_lock<std::mutex> lock(FLock);
        std::optional<THeld> held = FBatches.End();
        if (!held)
            return;
        std::vector<TNotice> replay = std::move(held->Contents);
        for (TNotice& notice : held->Lists)
            replay.push_back(std::move(notice));
        Post(lock, std::move(replay));
    }

    // The calling thread's batch depth.
    int UpdateCount() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FBatches.Depth();
    }

    void NotifyContentChanged(TRcResPath* aPath) { Raise(true, aPath); }
    void NotifyChanged(TRcResPath* aPath) { Raise(false, aPath); }

protected:
    ~TRcQueuedBatchedObservable() override = default;

private:
    struct TNotice
    {
        bool Content;
        TRcPtr<TRcResPath> Path;
    };
    struct THeld
    {
        std::vector<TNotice> Contents;
        std::vector<TNotice> Lists;
    };

    void Raise(bool aContent, TRcResPath* aPath)
    {
        std::unique_lock<std::mutex> lock(FLock);
        THeld* batch = FBatches.Open();
        if (!batch) {
            Post(lock, {TNotice{aContent, TRcPtr<TRcResPath>(aPath)}});
            return;
        }
        std::vector<TNotice>& held = aContent ? batch->Contents : batch->Lists;
        if (std::none_of(held.begin(), held.end(),
                         [&](const TNotice& n) { return RcObjectEquals(n.Path.Get(), aPath); }))
            held.push_back({aContent, TRcPtr<TRcResPath>(aPath)});
    }

    void Post(std::unique_lock<std::mutex>& aLock, std::vector<TNotice> aNotices)
    {
        for (TNotice& notice : aNotices)
            FQueue.push_back(std::move(notice));
        if (FDelivering)
            return;
        FDelivering = true;
        FDeliverer = std::this_thread::get_id();
        while (!FQueue.empty()) {
            TNotice notice = std::move(FQueue.front());
            FQueue.pop_front();
            const std::vector<I*> observers = FObservers;
            aLock.unlock();
            for (I* observer : observers) {
                try {
                    if (notice.Content)
                        observer->OnContentChanged(notice.Path.Get());
                    else
                        observer->OnChanged(notice.Path.Get());
                } catch (const std::exception& e) {
                    TLog::O(lolError, "观察者处理通知失败: {}", e.what());
                } catch (...) {
                    TLog::O(lolError, std::string_view("观察者处理通知失败"));
                }
            }
            aLock.lock();
            ++FDeliveredCount;
            FDelivered.notify_all();
        }
        FDelivering = false;
        FDelivered.notify_all();
    }

    mutable std::mutex FLock;
    std::condition_variable FDelivered;
    std::vector<I*> FObservers;
    TThreadBatches<THeld> FBatches;
    std::deque<TNotice> FQueue;
    bool FDelivering = false;
    std::thread::id FDeliverer;
    uint64_t FDeliveredCount = 0;
};

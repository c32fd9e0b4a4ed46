#pragma once

#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

// The open notice batches of an observable, one per thread: a batch holds only the notices raised
// on the thread that opened it, so a change made on one thread is never kept waiting by a batch
// another thread has open (a window's own changes during a receive reach it at once). Nested
// batches of one thread count as one; an end without a begin on that thread is ignored. Not
// locked: the observable calls it under its own lock.
template <class THeld> class TThreadBatches
{
public:
    void Begin() { ++FBatches[std::this_thread::get_id()].Depth; }

    // What the calling thread's batch held, when this ends its outermost batch; nothing otherwise.
    std::optional<THeld> End()
    {
        auto it = FBatches.find(std::this_thread::get_id());
        if (it == FBatches.end() || --it->second.Depth > 0)
            return std::nullopt;
        std::optional<THeld> held(std::move(it->second.Held));
        FBatches.erase(it);
        return held;
    }

    // Where the calling thread's open batch holds its notices, or nil when it has none open.
    THeld* Open()
    {
        auto it = FBatches.find(std::this_thread::get_id());
        return it == FBatches.end() ? nullptr : &it->second.Held;
    }

    // The calling thread's batch depth.
    int Depth() const
    {
        auto it = FBatches.find(std::this_thread::get_id());
        return it == FBatches.end() ? 0 : it->second.Depth;
    }

private:
    struct TBatch
    {
        int Depth = 0;
        THeld Held{};
    };
    std::unordered_map<std::thread::id, TBatch> FBatches;
};

#pragma once

#include "Core/Log.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Jobs prepared by several worker threads at once and then consumed by one thread, in the order
// they were submitted. Submit blocks while aLimit jobs are on their way, so memory stays bounded.
// The callbacks report their own failures: an exception that escapes one is logged at error level
// and the pipeline goes on, so one job cannot stop the others.
template <class TJob> class TOrderedPipeline
{
public:
    using TStep = std::function<void(TJob&)>;

    // aIdle: called on the consumer thread when it is about to wait for the next job. aLast: called
    // on the consumer thread once, after the last job (what the consumer began on its thread, such
    // as a transaction, ends there).
    TOrderedPipeline(int aWorkers, std::size_t aLimit, TStep aPrepare, TStep aConsume,
                     std::function<void()> aIdle = {}, std::function<void()> aLast = {})
        : FLimit(aLimit < 1 ? 1 : aLimit), FPrepare(std::move(aPrepare)), FConsume(std::move(aConsume)),
          FIdle(std::move(aIdle)), FLast(std::move(aLast))
    {
        for (int i = 0; i < (aWorkers < 1 ? 1 : aWorkers); ++i)
            FWorkers.emplace_back([this] { WorkerLoop(); });
        FConsumer = std::thread([this] { ConsumerLoop(); });
    }
    ~TOrderedPipeline() { Finish(); }
    TOrderedPipeline(const TOrderedPipeline&) = delete;
    TOrderedPipeline& operator=(const TOrderedPipeline&) = delete;

    void Submit(TJob aJob)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FRoom.wait(lock, [this] { return FSlots.size() < FLimit; });
        FSlots.push_back(std::make_unique<TSlot>(TSlot{std::move(aJob)}));
        FWork.notify_one();
    }

    // No more jobs: returns once every submitted job is consumed and the threads are gone.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FClosed && FWorkers.empty() && !FConsumer.joinable())
                return;
            FClosed = true;
        }
        FWork.notify_all();
        FDone.notify_all();
        for (std::thread& worker : FWorkers)
            worker.join();
        FWorkers.clear();
        if (FConsumer.joinable())
            FConsumer.join();
    }

private:
    struct TSlot
    {
        TJob Job;
        bool Taken = false;
        bool Ready = false;
    };

    TSlot* NextUntaken()
    {
        for (auto& slot : FSlots)
            if (!slot->Taken)
                return slot.get();
        return nullptr;
    }

    void WorkerLoop()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            TSlot* slot = nullptr;
            FWork.wait(lock, [&] { return (slot = NextUntaken()) != nullptr || FClosed; });
            if (!slot)
                return;
            slot->Taken = true;
            lock.unlock();
            try {
                FPrepare(slot->Job);
            } catch (...) {
                TLog::Caught(lolError, "ordered pipeline: a job's preparation failed");
            }
            lock.lock();
            slot->Ready = true;
            FDone.notify_all();
        }
    }

    void ConsumerLoop()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            auto frontReady = [this] { return !FSlots.empty() && FSlots.front()->Ready; };
            if (!frontReady() && FIdle) {
                lock.unlock();
                try {
                    FIdle();
                } catch (...) {
                    TLog::Caught(lolError, "ordered pipeline: the idle step failed");
                }
                lock.lock();
            }
            FDone.wait(lock, [&] { return frontReady() || (FClosed && FSlots.empty()); });
            if (!frontReady()) {
                lock.unlock();
                if (FLast) {
                    try {
                        FLast();
                    } catch (...) {
                        TLog::Caught(lolError, "ordered pipeline: the last step failed");
                    }
                }
                return;
            }
            std::unique_ptr<TSlot> slot = std::move(FSlots.front());
            FSlots.pop_front();
            FRoom.notify_one();
            lock.unlock();
            try {
                FConsume(slot->Job);
            } catch (...) {
                TLog::Caught(lolError, "ordered pipeline: a job's consumer failed");
            }
            slot.reset();
            lock.lock();
        }
    }

    const std::size_t FLimit;
    TStep FPrepare;
    TStep FConsume;
    std::function<void()> FIdle;
    std::function<void()> FLast;
    std::mutex FLock;
    std::condition_variable FWork;
    std::condition_variable FDone;
    std::condition_variable FRoom;
    std::deque<std::unique_ptr<TSlot>> FSlots;
    bool FClosed = false;
    std::vector<std::thread> FWorkers;
    std::thread FConsumer;
};

#pragma once

#include "Core/Log.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// Runs the jobs handed to it one after the other, in order, on a thread of its own, at background
// priority: woken by a hand-over, it waits for a free processor instead of taking the one of the
// caller, which is about to put the next command on the wire. A job that raises is logged and the
// thread goes on.
class TSendHelperThread
{
public:
    TSendHelperThread();
    // Runs what was handed over, then stops.
    ~TSendHelperThread();
    TSendHelperThread(const TSendHelperThread&) = delete;
    TSendHelperThread& operator=(const TSendHelperThread&) = delete;

    // Takes all of aJobs (leaving it empty) with one wake: every hand-over costs a system call.
    void Post(std::vector<std::function<void()>>& aJobs);
    // Returns when every job handed over so far has ended.
    void WaitIdle();

private:
    void Loop();

    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<std::function<void()>> FJobs;
    bool FBusy = false;
    bool FStop = false;
    std::thread FThread;
};

// The mails of one send, taken in order. While the caller sends a mail, the helper thread makes the
// next one ready and then runs the work the caller left for it (saving what the server took,
// recycling what the previous mail used), in that order: the next mail is ready before any of that
// work runs, so none of it stands between two mails on the wire. The work is handed over once per
// mail, when the caller takes the next one, and at the end.
template <class TMail> class TSendPipeline
{
public:
    // Makes mail aIndex ready: on the helper thread, or on the caller's when it was not asked
    // ahead. What it raises comes out of the Take of that mail.
    using TPrepare = std::function<void(std::size_t aIndex, TMail& aMail)>;
    // On the helper thread, after the work left while the mail was the caller's.
    using TRelease = std::function<void(TMail& aMail)>;

    TSendPipeline(std::size_t aCount, TPrepare aPrepare, TRelease aRelease = {})
        : FCount(aCount), FPrepare(std::move(aPrepare)), FRelease(std::move(aRelease))
    {
    }
    // Hands over what is left and waits for it (so work left by a caller that raised still runs).
    ~TSendPipeline()
    {
        try {
            Finish();
        } catch (...) {
            TLog::Caught(lolError, "handing the last jobs to the send helper thread");
        }
    }
    TSendPipeline(const TSendPipeline&) = delete;
    TSendPipeline& operator=(const TSendPipeline&) = delete;

    // The next mail, ready; the one taken before it is released. With aPrepareNext the helper
    // begins making the mail after it ready at once.
    TMail& Take(bool aPrepareNext)
    {
        if (FTaken >= FCount)
            throw std::out_of_range("no mail left to take");
        if (FCurrent && FRelease) {
            std::shared_ptr<TMail> previous(std::move(FCurrent));
            FJobs.push_back([this, previous] { FRelease(*previous); });
        }
        FCurrent.reset();
        const std::size_t index = FTaken++;
        std::exception_ptr error;
        if (FNextReady.valid()) {
            try {
                FNextReady.get();
            } catch (...) {
                error = std::current_exception();
            }
            FCurrent = std::move(FNext);
        } else {
            FCurrent = std::make_unique<TMail>();
            try {
                FPrepare(index, *FCurrent);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (aPrepareNext && FTaken < FCount) {
            FNext = std::make_unique<TMail>();
            auto ready = std::make_shared<std::promise<void>>();
            FNextReady = ready->get_future();
            FJobs.insert(FJobs.begin(), [this, ready, next = FTaken, slot = FNext.get()] {
                try {
                    FPrepare(next, *slot);
                    ready->set_value();
                } catch (...) {
                    ready->set_exception(std::current_exception());
                }
            });
        }
        FHelper.Post(FJobs);
        if (error)
            std::rethrow_exception(error);
        return *FCurrent;
    }

    // Work for the helper, run after the next mail is made ready.
    void Later(std::function<void()> aJob) { FJobs.push_back(std::move(aJob)); }

    // Hands everything over and returns when the helper has run it all.
    void Finish()
    {
        FHelper.Post(FJobs);
        FHelper.WaitIdle();
    }

    // After Finish: the mail after the last one taken when it was made ready ahead, else nil (also
    // when its preparation raised: that is logged).
    TMail* ReadyAhead()
    {
        if (!FNextReady.valid())
            return nullptr;
        try {
            FNextReady.get();
        } catch (...) {
            TLog::Caught(lolWorn, "making a mail ready ahead");
            return nullptr;
        }
        return FNext.get();
    }

private:
    std::size_t FCount;
    TPrepare FPrepare;
    TRelease FRelease;
    std::size_t FTaken = 0;
    std::unique_ptr<TMail> FCurrent;
    std::unique_ptr<TMail> FNext;
    std::future<void> FNextReady;
    std::vector<std::function<void()>> FJobs;
    TSendHelperThread FHelper; // last: it stops before the mails its jobs use go
};

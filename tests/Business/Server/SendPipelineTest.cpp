/*
 * Checks a pipeline that hands out mails in order while a helper thread makes the next one ready
 * and runs work the caller left behind. Take gives the caller one mail and can ask for the
 * following one ahead, Later leaves a job, and Finish waits for the helper. The tests write what
 * happens on both threads into one locked event list and compare its order. They also cover
 * exceptions raised while preparing, in a left job and in the caller.
 */
#include "Business/Server/Mail/SendPipeline.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Carries the traces of its preparation: Index stays -1 until the mail was prepared, and
// PreparedOn tells the helper from the caller.
struct TMail
{
    int Index = -1;
    std::thread::id PreparedOn;
};

// What ran, in order, from any thread.
class TEvents
{
public:
    void Add(const std::string& aEvent)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FEvents.push_back(aEvent);
        FChanged.notify_all();
    }
    // Bounded: a pipeline that never runs the event fails the test instead of hanging it.
    bool WaitFor(const std::string& aEvent)
    {
        // The condition is checked before the first wait, so an event that came earlier is found
        // at once. A timeout gives false.
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(FEvents.begin(), FEvents.end(), aEvent) != FEvents.end();
        });
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A copy made under the lock, so the test can compare it while the helper goes on adding.
        return FEvents;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FEvents;
};

// The returned function keeps a reference to the events, so the tests declare them before the
// pipeline. The event is added last, when the mail's fields are already set.
TSendPipeline<TMail>::TPrepare Preparing(TEvents& aEvents)
{
    return [&aEvents](std::size_t aIndex, TMail& aMail) {
        aMail.Index = static_cast<int>(aIndex);
        aMail.PreparedOn = std::this_thread::get_id();
        aEvents.Add("prepare " + std::to_string(aIndex));
    };
}

} // namespace

TEST(SendPipeline, TheNextMailIsMadeReadyOnTheHelperWhileTheCallerSendsOne)
{
    TEvents events;
    TSendPipeline<TMail> mails(3, Preparing(events));
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
        TMail& mail = mails.Take(true);
        EXPECT_EQ(mail.Index, i);
        // Nobody could ask ahead for mail 0, so the caller prepares it; mails 1 and 2 come from
        // the helper.
        EXPECT_EQ(mail.PreparedOn == caller, i == 0) << "mail " << i;
        // The caller holds mail i (it is "on the wire") while mail i + 1 gets ready.
        if (i + 1 < 3) {
            EXPECT_TRUE(events.WaitFor("prepare " + std::to_string(i + 1)));
        }
    }
    EXPECT_THROW(mails.Take(true), std::out_of_range);
}

// Getting a mail ready goes before left work: "saved 0" has to wait until mail 2 is ready. Mail 0
// is released after its own job, because that job may still need the mail.
TEST(SendPipeline, LeftWorkRunsAfterTheNextMailIsReadyAndBeforeThePreviousMailIsReleased)
{
    TEvents events;
    {
        TSendPipeline<TMail> mails(3, Preparing(events), [&](TMail& aMail) {
            events.Add("release " + std::to_string(aMail.Index));
        });
        for (int i = 0; i < 3; ++i) {
            mails.Take(true);
            mails.Later([&events, i] { events.Add("saved " + std::to_string(i)); });
        }
        // The events are compared after the pipeline is gone, so they also show that its
        // destructor does not release mail 2.
        mails.Finish();
    }
    // The last mail is the caller's to the end: it is never handed on.
    EXPECT_EQ(events.All(), (std::vector<std::string>{"prepare 0", "prepare 1", "prepare 2", "saved 0",
                                                      "release 0", "saved 1", "release 1", "saved 2"}));
}

TEST(SendPipeline, AMailNotAskedAheadIsMadeReadyByTheCaller)
{
    TEvents events;
    TSendPipeline<TMail> mails(2, Preparing(events));
    // With false nothing is asked of the helper, so ReadyAhead has nothing to give even after
    // Finish.
    mails.Take(false);
    mails.Finish();
    EXPECT_EQ(mails.ReadyAhead(), nullptr);
    EXPECT_EQ(mails.Take(false).PreparedOn, std::this_thread::get_id());
    EXPECT_EQ(events.All(), (std::vector<std::string>{"prepare 0", "prepare 1"}));
}

TEST(SendPipeline, AfterFinishTheMailMadeReadyAheadIsThere)
{
    TEvents events;
    TSendPipeline<TMail> mails(3, Preparing(events));
    mails.Take(true);
    mails.Finish();
    TMail* ahead = mails.ReadyAhead();
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(ahead->Index, 1);
}

// The exception is raised on the helper and kept until the caller takes that mail. Taking mail 0
// is not disturbed, and the failed Take uses up its turn, so the next one gives mail 2.
TEST(SendPipeline, WhatPreparingRaisesComesOutOfThatMailsTakeAndTheRestGoOn)
{
    TEvents events;
    TSendPipeline<TMail> mails(3, [&](std::size_t aIndex, TMail& aMail) {
        if (aIndex == 1)
            throw std::runtime_error("mail 1 cannot be loaded");
        Preparing(events)(aIndex, aMail);
    });
    EXPECT_EQ(mails.Take(true).Index, 0);
    EXPECT_THROW(mails.Take(true), std::runtime_error);
    EXPECT_EQ(mails.Take(true).Index, 2);
}

TEST(SendPipeline, AJobThatRaisesIsLoggedAndTheNextOnesRun)
{
    testsupport::TLogCapture logs(lolError);
    TEvents events;
    {
        TSendPipeline<TMail> mails(1, Preparing(events));
        mails.Take(true);
        // No caller waits for a left job, so its exception can only go to the log. It must not
        // stop the job behind it.
        mails.Later([] { throw std::runtime_error("the record cannot be saved"); });
        mails.Later([&] { events.Add("saved"); });
        mails.Finish();
    }
    const std::string log = logs.Text();
    EXPECT_EQ(events.All(), (std::vector<std::string>{"prepare 0", "saved"}));
    EXPECT_NE(log.find("the record cannot be saved"), std::string::npos) << log;
}

TEST(SendPipeline, WorkLeftByACallerThatRaisedStillRuns)
{
    TEvents events;
    // Finish is never reached. The destructor, run while the exception unwinds the block, has to
    // complete the left work.
    try {
        TSendPipeline<TMail> mails(2, Preparing(events));
        mails.Take(true);
        mails.Later([&] { events.Add("saved 0"); });
        throw std::runtime_error("the line dropped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(events.All(), (std::vector<std::string>{"prepare 0", "prepare 1", "saved 0"}));
}

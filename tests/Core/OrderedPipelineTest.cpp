#include "Core/OrderedPipeline.h"

#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct TJob
{
    int Number = 0;
    int Prepared = -1;
};

// Jobs finish preparing out of order (later ones faster), yet are consumed in submission order,
// each exactly once, and no more than the limit wait at any time.
TEST(OrderedPipeline, ConsumesInSubmissionOrderWithinTheLimit)
{
    constexpr int Count = 300;
    constexpr std::size_t Limit = 8;
    std::vector<int> consumed;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::thread::id consumer;
    bool oneConsumer = true;
    {
        TOrderedPipeline<TJob> pipeline(
            4, Limit,
            [&](TJob& aJob) {
                std::this_thread::sleep_for(std::chrono::microseconds((Count - aJob.Number) % 7 * 50));
                aJob.Prepared = aJob.Number * 2;
            },
            [&](TJob& aJob) {
                if (consumer == std::thread::id())
                    consumer = std::this_thread::get_id();
                oneConsumer = oneConsumer && consumer == std::this_thread::get_id();
                EXPECT_EQ(aJob.Prepared, aJob.Number * 2);
                consumed.push_back(aJob.Number);
                --inFlight;
            });
        for (int i = 0; i < Count; ++i) {
            const int now = ++inFlight;
            int seen = mostInFlight.load();
            while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
            }
            pipeline.Submit(TJob{i});
        }
        pipeline.Finish();
        ASSERT_EQ(consumed.size(), static_cast<std::size_t>(Count));
    }
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(consumed[i], i);
    EXPECT_TRUE(oneConsumer);
    // Waiting ones, plus the one being consumed and the one being submitted.
    EXPECT_LE(mostInFlight.load(), static_cast<int>(Limit) + 2);
}

// A failing step loses only its own job and its exception is logged; the idle hook runs before the
// consumer waits, and at the end, so work held there (a transaction) is always closed on the
// consumer's thread; the last hook runs once there, after every job.
TEST(OrderedPipeline, FailuresStayWithTheirJobAndIdleRunsAtTheEnd)
{
    testsupport::TLogCapture logs(lolError);
    std::vector<int> consumed;
    std::atomic<int> idles{0};
    std::thread::id consumerThread, idleThread, lastThread;
    int lasts = 0;
    std::size_t consumedAtLast = 0;
    {
        TOrderedPipeline<TJob> pipeline(
            2, 4,
            [](TJob& aJob) {
                if (aJob.Number == 3)
                    throw std::runtime_error("prepare fails");
            },
            [&](TJob& aJob) {
                consumerThread = std::this_thread::get_id();
                if (aJob.Number == 5)
                    throw std::runtime_error("consume fails");
                consumed.push_back(aJob.Number);
            },
            [&] {
                ++idles;
                idleThread = std::this_thread::get_id();
            },
            [&] {
                ++lasts;
                lastThread = std::this_thread::get_id();
                consumedAtLast = consumed.size();
            });
        for (int i = 0; i < 8; ++i)
            pipeline.Submit(TJob{i});
    } // the destructor finishes
    EXPECT_EQ(consumed, (std::vector<int>{0, 1, 2, 3, 4, 6, 7})); // 3 is still handed over, marked by the caller
    EXPECT_GE(idles.load(), 1);
    EXPECT_EQ(idleThread, consumerThread);
    EXPECT_EQ(lasts, 1);
    EXPECT_EQ(lastThread, consumerThread);
    EXPECT_EQ(consumedAtLast, consumed.size());

    const std::string log = logs.Text();
    EXPECT_NE(log.find("a job's preparation failed: prepare fails"), std::string::npos) << log;
    EXPECT_NE(log.find("a job's consumer failed: consume fails"), std::string::npos) << log;
}

TEST(OrderedPipeline, FinishWithoutJobs)
{
    int idles = 0, lasts = 0;
    TOrderedPipeline<TJob> pipeline(
        3, 2, [](TJob&) {}, [](TJob&) { FAIL(); }, [&] { ++idles; }, [&] { ++lasts; });
    pipeline.Finish();
    pipeline.Finish();
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(lasts, 1);
}

} // namespace

/*
 * Checks the queue that carries receiver messages and closures to the thread that drains it.
 * Several threads may post at once; the entries wait until Drain runs them in order on the calling
 * thread and returns how many it ran.
 */
#include "Core/UiDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct TReceiver : IUiMessageReceiver
{
    std::vector<std::string> Seen;
    void UiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t) override
    {
        Seen.push_back(std::string(UiMessageName(aMessage)) + ":" + std::to_string(aWParam));
    }
};

TEST(QueueUiDispatcherTest, RunsInPostingOrderAndDropsForgottenReceivers)
{
    TQueueUiDispatcher queue;
    TReceiver kept, gone;
    std::vector<std::string> order;
    queue.PostMessage(&kept, TUiMessage::FormShow, 1);
    queue.PostMessage(&gone, TUiMessage::FormShow, 2);
    queue.Post([&] {
        order.push_back("closure");
        queue.PostMessage(&kept, TUiMessage::FormRestore, 3); // posted while draining: runs in this drain
    });
    queue.Forget(&gone);
    // Forget has removed the message for gone, so two entries remain. The closure adds another
    // while it runs, which makes Drain return 3.
    EXPECT_EQ(queue.Pending(), 2);
    EXPECT_EQ(queue.Drain(), 3);
    EXPECT_EQ(kept.Seen, (std::vector<std::string>{"FormShow:1", "FormRestore:3"}));
    EXPECT_TRUE(gone.Seen.empty());
    EXPECT_EQ(order, (std::vector<std::string>{"closure"}));
}

TEST(QueueUiDispatcherTest, PostsFromOtherThreadsAllArrive)
{
    TQueueUiDispatcher queue;
    // A plain int is enough: the closures run inside Drain, on this thread, after the posting
    // threads have been joined.
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                queue.Post([&] { ++ran; });
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(queue.Drain(), 1000);
    EXPECT_EQ(ran, 1000);
}

} // namespace

#include "updatemanager/src/resources/Active.h"
#include "updatemanager/src/resources/SharedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace Kestrova::UpdateManager;

TEST(SharedQueue, IsFirstInFirstOut)
{
    SharedQueue<int> queue;
    EXPECT_TRUE(queue.IsEmpty());
    queue.PopFront();
    for (int i : {1, 2, 3})
    {
        queue.Push(i);
    }
    EXPECT_FALSE(queue.IsEmpty());
    queue.PopFront();
    int item = 0;
    queue.WaitAndPop(item);
    EXPECT_EQ(2, item);
    queue.WaitAndPop(item);
    EXPECT_EQ(3, item);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(SharedQueue, BlockedConsumerWakesWithThePushedElement)
{
    SharedQueue<std::string> queue;
    std::promise<void> waiting;
    auto consumer = std::async(std::launch::async,
                               [&]
                               {
                                   waiting.set_value();
                                   std::string item;
                                   queue.WaitAndPop(item);
                                   return item;
                               });
    waiting.get_future().wait();
    queue.Push("only");
    EXPECT_EQ("only", consumer.get());
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(ActiveDownloader, RunsTasksInOrderOneAtATime)
{
    std::vector<int> ran;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::thread::id worker;
    {
        auto active = ActiveDownloader::createActive("order");
        for (int i = 1; i <= 3; ++i)
        {
            active->Send(
                [&, i]
                {
                    overlapped = overlapped || running.fetch_add(1) != 0;
                    ran.push_back(i);
                    worker = std::this_thread::get_id();
                    running.fetch_sub(1);
                });
        }
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
    EXPECT_FALSE(overlapped);
    EXPECT_NE(std::this_thread::get_id(), worker);
}

TEST(ActiveDownloader, SkipsAnEmptyTask)
{
    std::vector<int> ran;
    {
        auto active = ActiveDownloader::createActive("empty");
        active->Send([&] { ran.push_back(1); });
        active->Send(nullptr);
        active->Send(ActiveDownloader::Task{});
        active->Send([&] { ran.push_back(2); });
    }
    EXPECT_EQ((std::vector<int>{1, 2}), ran);
}

TEST(ActiveDownloader, DestructionWaitsForTheRunningAndTheQueuedTasks)
{
    std::vector<int> ran;
    std::promise<void> started;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    auto active = ActiveDownloader::createActive("long");
    active->Send(
        [&]
        {
            started.set_value();
            opened.wait();
            ran.push_back(1);
        });
    active->Send([&] { ran.push_back(2); });
    active->Send([&] { ran.push_back(3); });
    auto opener = std::async(std::launch::async,
                             [&]
                             {
                                 started.get_future().wait();
                                 gate.set_value();
                             });
    active.reset();
    opener.get();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
}

TEST(ActiveDownloader, DestructionRightAfterCreationEndsTheThread)
{
    for (int i = 0; i < 50; ++i)
    {
        auto active = ActiveDownloader::createActive("brief");
        active.reset();
        EXPECT_EQ(nullptr, active);
    }
}

TEST(ActiveDownloader, SendIsCallableFromAnyThread)
{
    std::vector<int> ran;
    {
        auto active = ActiveDownloader::createActive("senders");
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
        {
            senders.emplace_back(
                [&, t]
                {
                    for (int i = 0; i < 25; ++i)
                    {
                        active->Send([&, t, i] { ran.push_back(t * 100 + i); });
                    }
                });
        }
        for (auto& sender : senders)
        {
            sender.join();
        }
    }
    ASSERT_EQ(100u, ran.size());
    // Each sender's tasks keep their relative order.
    for (int t = 0; t < 4; ++t)
    {
        int last = -1;
        for (int value : ran)
        {
            if (value / 100 == t)
            {
                EXPECT_LT(last, value);
                last = value;
            }
        }
    }
}

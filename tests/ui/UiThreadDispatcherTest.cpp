#include "UiThreadDispatcher.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(UiThreadDispatcherTest, CallFromAWorkerRunsOnTheUiThreadAndWaits) {
    UiThreadDispatcher dispatcher;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    int answer = 0;
    std::thread worker([&] {
        dispatcher.Call([&] {
            ranOn = std::this_thread::get_id();
            answer = 42;
        });
        // Visible here only if Call waited for the task.
        EXPECT_EQ(answer, 42);
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, uiThread);
}

TEST(UiThreadDispatcherTest, CallOnTheUiThreadRunsAtOnce) {
    UiThreadDispatcher dispatcher;
    bool ran = false;
    EXPECT_TRUE(dispatcher.Call([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(UiThreadDispatcherTest, PostedTasksRunInOrder) {
    UiThreadDispatcher dispatcher;
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            dispatcher.Post([&order, i] { order.push_back(i); });
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(UiThreadDispatcherTest, ServeUntilRunsTheCallsOfAThreadItWaitsFor) {
    UiThreadDispatcher dispatcher;
    bool finished = false;
    int calls = 0;
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i)
            dispatcher.Call([&] { ++calls; });
        dispatcher.Update([&] { finished = true; });
    });
    // No event loop runs here: only ServeUntil can answer the worker.
    dispatcher.ServeUntil([&] { return finished; });
    worker.join();
    EXPECT_EQ(calls, 10);
}

} // namespace

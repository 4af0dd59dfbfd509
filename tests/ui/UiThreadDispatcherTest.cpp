/*
 * Posts numbered tasks from a worker thread, then turns the event loop and checks that they ran in
 * posting order.
 */
#include "platform/qt/UiThreadDispatcher.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(UiThreadDispatcherTest, PostedTasksRunInOrder) {
    UiThreadDispatcher dispatcher;
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            dispatcher.Post([&order, i] { order.push_back(i); });
    });
    // No event loop runs during the join, so a Post that waited for its task to run here would
    // hang.
    worker.join();
    // ASSERT, not EXPECT: after a timeout, order could be shorter than 100 and the indexing below
    // would run past its end.
    ASSERT_TRUE(WaitFor([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

} // namespace

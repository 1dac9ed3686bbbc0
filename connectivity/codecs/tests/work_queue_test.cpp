// The running work queue: work in order on its own thread, sync waits,
// timers run once on the queue and a re-arm or cancel replaces the arming.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "connectivity/codecs/WorkQueue.hpp"

namespace brimlock::connectivity {
namespace {

TEST(DispatchWorkQueue, RunsWorkInOrderOnItsThread) {
  std::vector<int> order;
  std::thread::id ran;
  {
    DispatchWorkQueue queue("app.brimlock.hevc");
    for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
    queue.sync([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(order.size(), 100u);
    queue.async([&order] { order.push_back(100); });
  }  // the destructor runs what was queued
  EXPECT_NE(ran, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(DispatchWorkQueue, TimersFireOnceAndRearmingReplaces) {
  std::atomic<int> fired{0};
  std::atomic<int> cancelled{0};
  std::promise<std::thread::id> on;
  {
    DispatchWorkQueue queue("app.brimlock.hevc");
    std::thread::id queueThread;
    queue.sync([&] { queueThread = std::this_thread::get_id(); });
    auto timer = queue.makeTimer([&] {
      if (fired.fetch_add(1) == 0) on.set_value(std::this_thread::get_id());
    });
    auto never = queue.makeTimer([&] { ++cancelled; });
    queue.sync([&] {
      timer->arm(3600, 0.004);
      timer->arm(0, 0.004);  // replaces the hour
      never->arm(0.5, 0);
      never->cancel();
    });
    EXPECT_EQ(on.get_future().get(), queueThread);
    queue.sync([&] { timer->arm(3600, 0); });
  }
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(cancelled.load(), 0);
}

}  // namespace
}  // namespace brimlock::connectivity

// The broadcast notification: every current waiter woken, nothing stored for
// a later one; across worker threads under ThreadSanitizer.
#include "brimlock_net/async/broadcast.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace brimlock_net::async {
namespace {

boost::asio::awaitable<void> wait_once(Broadcast* b, std::atomic<int>* started, std::atomic<int>* woken) {
  started->fetch_add(1);
  co_await b->notified();
  woken->fetch_add(1);
}

TEST(Broadcast, WakesEveryCurrentWaiterAndStoresNothing) {
  boost::asio::io_context io;
  Runtime runtime(io.get_executor());
  Runtime::Enter entered(runtime);
  auto poll = [&io] {
    io.restart();
    io.poll();
  };
  Broadcast b;
  std::atomic<int> started{0}, woken{0};
  b.notify_waiters();  // nobody waits: nothing is kept
  TaskList tasks;
  for (int i = 0; i < 3; ++i) tasks.push(spawn(runtime, wait_once(&b, &started, &woken)));
  poll();
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(woken.load(), 0);
  b.notify_waiters();
  poll();
  EXPECT_EQ(woken.load(), 3);
  tasks.push(spawn(runtime, wait_once(&b, &started, &woken)));  // a later waiter
  poll();
  EXPECT_EQ(woken.load(), 3);
  b.notify_waiters();
  poll();
  EXPECT_EQ(woken.load(), 4);
}

TEST(Broadcast, AcrossWorkerThreads) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  Runtime runtime(io.get_executor());
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { Runtime::run_worker(runtime, io); });
  Broadcast b;
  std::atomic<int> started{0}, woken{0};
  constexpr int kWaiters = 16;
  TaskList tasks;
  for (int i = 0; i < kWaiters; ++i) tasks.push(spawn(runtime, wait_once(&b, &started, &woken)));
  // A waiter that has started may not have parked yet: notify until all are through.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (woken.load() < kWaiters && std::chrono::steady_clock::now() < give_up) {
    b.notify_waiters();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(woken.load(), kWaiters);
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
}

}  // namespace
}  // namespace brimlock_net::async

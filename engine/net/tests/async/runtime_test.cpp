#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/async/virtual_clock.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace brimlock_net::async {
namespace {

using namespace std::chrono_literals;

// Coroutines take what they use as parameters: a coroutine lambda's captures
// die with the temporary lambda.
boost::asio::awaitable<void> report_current(std::promise<bool>* seen, Executor expected) {
  auto current = Runtime::current();
  seen->set_value(current && current->executor() == expected);
  co_return;
}

boost::asio::awaitable<void> sleep_then_record(Runtime runtime, Duration d, int name, std::vector<int>* order,
                                               std::vector<Instant>* woke) {
  co_await runtime.sleep(d);
  order->push_back(name);
  woke->push_back(runtime.now());
}

boost::asio::awaitable<void> sleep_and_mark(Runtime runtime, bool* ended) {
  struct Mark {
    bool* ended;
    ~Mark() { *ended = true; }
  } mark{ended};
  co_await runtime.sleep(1h);
}

TEST(RuntimeTest, CurrentIsTheInnermostEnteredRuntimeOfThisThread) {
  boost::asio::io_context a, b;
  EXPECT_FALSE(Runtime::current());
  {
    Runtime ra(a.get_executor());
    Runtime::Enter outer(ra);
    ASSERT_TRUE(Runtime::current());
    EXPECT_EQ(Runtime::current()->executor(), Executor(a.get_executor()));
    {
      Runtime rb(b.get_executor());
      Runtime::Enter inner(rb);
      EXPECT_EQ(Runtime::current()->executor(), Executor(b.get_executor()));
      // Another thread has entered nothing.
      std::async(std::launch::async, [] { EXPECT_FALSE(Runtime::current()); }).get();
    }
    EXPECT_EQ(Runtime::current()->executor(), Executor(a.get_executor()));
  }
  EXPECT_FALSE(Runtime::current());
}

TEST(RuntimeTest, WorkersFindTheirRuntimeCurrent) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  Runtime runtime(io.get_executor());
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { Runtime::run_worker(runtime, io); });

  std::promise<bool> seen;
  spawn(runtime, report_current(&seen, runtime.executor()));
  EXPECT_TRUE(seen.get_future().get());
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
}

TEST(RuntimeTest, VirtualSleepersWakeInDeadlineOrderAndAbortEndsASleep) {
  boost::asio::io_context io;
  auto clock = std::make_shared<VirtualClock>();
  Runtime runtime(io.get_executor(), clock);
  const Instant start = clock->now();
  std::vector<int> order;
  std::vector<Instant> woke;
  auto sleeper = [&](int name, Duration d) { return sleep_then_record(runtime, d, name, &order, &woke); };
  spawn(runtime, sleeper(2, 20s));
  spawn(runtime, sleeper(1, 10s));
  Task aborted = spawn(runtime, sleeper(3, 60s));
  io.poll();

  advance(io, *clock, 15s);
  EXPECT_EQ(order, (std::vector<int>{1}));
  aborted.abort();
  advance(io, *clock, 100s);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(woke, (std::vector<Instant>{start + 10s, start + 20s}));
  EXPECT_TRUE(aborted.finished());
  EXPECT_FALSE(clock->next_deadline());
  EXPECT_EQ(clock->now(), start + 115s);
}

TEST(RuntimeTest, TaskListAbortsWhatItHoldsWhenDropped) {
  boost::asio::io_context io;
  auto clock = std::make_shared<VirtualClock>();
  Runtime runtime(io.get_executor(), clock);
  bool ended = false;
  Task task;
  {
    TaskList list;
    task = spawn(runtime, sleep_and_mark(runtime, &ended));
    list.push(task);
    io.poll();
    EXPECT_FALSE(task.finished());
  }
  io.poll();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace brimlock_net::async

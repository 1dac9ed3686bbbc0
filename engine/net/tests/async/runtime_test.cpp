#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/detail/strand.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/async/virtual_clock.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace brimlock_net::async {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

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

// Adds to an unguarded count between yields: two at once would lose updates.
boost::asio::awaitable<void> count_up(int rounds, long* count, std::atomic<int>* done) {
  for (int i = 0; i < rounds; ++i) {
    const long seen = *count;
    volatile int spin = 0;
    while (spin < 200) spin = spin + 1;
    *count = seen + 1;
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
  ++*done;
}

// Tasks spawned on a runtime that is a strand (an endpoint's) run on that
// strand, with no strand of their own: still one at a time on a runtime
// of two worker threads, and a task's abort still ends it.
TEST(RuntimeTest, TasksOnAStrandRuntimeRunOneAtATimeAndStillAbort) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { io.run(); });
  const Runtime strand(detail::make_strand(io.get_executor()));
  EXPECT_TRUE(detail::is_strand(strand.executor()));
  EXPECT_FALSE(detail::is_strand(io.get_executor()));

  long count = 0;
  std::atomic<int> done{0};
  constexpr int kTasks = 6, kRounds = 300;
  TaskList tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push(spawn(strand, count_up(kRounds, &count, &done)));
  bool ended = false;
  const Task sleeper = spawn(strand, sleep_and_mark(strand, &ended));
  for (int i = 0; i < 2000 && done.load() < kTasks; ++i) std::this_thread::sleep_for(1ms);
  sleeper.abort();
  for (int i = 0; i < 2000 && !sleeper.finished(); ++i) std::this_thread::sleep_for(1ms);
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(count, long{kTasks} * kRounds);
  EXPECT_TRUE(sleeper.finished());
  EXPECT_TRUE(ended);
}

// Each side records that its wait returned (rather than threw).
boost::asio::awaitable<void> notified_then_mark(Notify* notify, bool* returned) {
  co_await notify->notified();
  *returned = true;
}
boost::asio::awaitable<void> sleep_then_mark(Runtime runtime, Duration d, bool* returned) {
  co_await runtime.sleep(d);
  *returned = true;
}
boost::asio::awaitable<void> race(Runtime runtime, Notify* notify, Duration d, bool* notified, bool* slept) {
  co_await (notified_then_mark(notify, notified) || sleep_then_mark(runtime, d, slept));
}

// The losing side of a race leaves its wait by returning, not by throwing;
// a task's abort still throws out of every wait, ending the task.
TEST(RuntimeTest, ALostRaceReturnsFromItsWaitAndAnAbortStillEndsTheTask) {
  struct Row {
    const char* name;
    bool virtual_clock;
    bool notify_wins;
  };
  for (const Row& row : {Row{"virtual sleep loses", true, true}, Row{"notify loses to a virtual sleep", true, false},
                         Row{"steady sleep loses", false, true}, Row{"notify loses to a steady sleep", false, false}}) {
    SCOPED_TRACE(row.name);
    boost::asio::io_context io;
    auto clock = std::make_shared<VirtualClock>();
    Runtime runtime(io.get_executor(), row.virtual_clock ? std::shared_ptr<Clock>(clock) : steady_clock());
    Notify notify;
    bool notified = false, slept = false;
    Task task = spawn(runtime, race(runtime, &notify, row.virtual_clock ? 10s : 1ms, &notified, &slept));
    io.poll();
    if (row.notify_wins) notify.notify();
    if (row.virtual_clock) advance(io, *clock, row.notify_wins ? 0s : 10s);
    for (int i = 0; i < 1000 && !task.finished(); ++i) io.run_one_for(10ms);
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(notified);  // the winner, or the loser returning quietly
    EXPECT_TRUE(slept);

    // Aborted, neither side returns.
    notified = slept = false;
    Task aborted = spawn(runtime, race(runtime, &notify, 1h, &notified, &slept));
    io.restart();
    io.poll();
    aborted.abort();
    for (int i = 0; i < 1000 && !aborted.finished(); ++i) io.run_one_for(10ms);
    EXPECT_TRUE(aborted.finished());
    EXPECT_FALSE(notified);
    EXPECT_FALSE(slept);
  }
}

boost::asio::awaitable<void> race_two(Notify* a, Notify* b, bool* a_won, bool* b_won) {
  co_await (notified_then_mark(a, a_won) || notified_then_mark(b, b_won));
}
// Wakes both of a race's waits, `b`'s first, takes `a`'s permit and waits
// on `a` in the place the race's woken wait left.
boost::asio::awaitable<void> wake_both_then_wait(Notify* a, Notify* b, bool* returned) {
  b->notify();
  a->notify();
  a->try_take();
  co_await a->notified();
  *returned = true;
}

// A race decided after both its waits were woken, but before either side ran,
// gives up the loser's wait; that must not end the next wait parked on the
// same object, which may sit in the place the woken one left.
TEST(RuntimeTest, ARaceGivenUpAfterItsWakeLeavesTheNextWaiterParked) {
  boost::asio::io_context io;
  Runtime runtime(io.get_executor(), steady_clock());
  Notify a, b;
  bool a_won = false, b_won = false, next_returned = false;
  Task race_task = spawn(runtime, race_two(&a, &b, &a_won, &b_won));
  io.poll();
  Task next = spawn(runtime, wake_both_then_wait(&a, &b, &next_returned));
  io.restart();
  io.poll();
  EXPECT_TRUE(race_task.finished());
  EXPECT_TRUE(b_won);
  EXPECT_FALSE(a_won);
  EXPECT_FALSE(next_returned);  // nothing notified `a` since its permit was taken

  a.notify();
  io.restart();
  io.poll();
  EXPECT_TRUE(next_returned);
  EXPECT_TRUE(next.finished());
}

// A timer calls back once per deadline reached; re-arming the same deadline
// changes nothing, moving it moves the call back, and a dropped timer is quiet.
TEST(RuntimeTest, VirtualTimersFireOncePerDeadlineAndFollowItsMoves) {
  boost::asio::io_context io;
  auto clock = std::make_shared<VirtualClock>();
  const Instant start = clock->now();
  std::vector<Instant> fired;
  auto timer = clock->make_timer(io.get_executor(), [&] { fired.push_back(clock->now()); });
  timer->arm(start + 10s);
  timer->arm(start + 10s);
  EXPECT_EQ(clock->next_deadline(), start + 10s);
  advance(io, *clock, 15s);
  EXPECT_EQ(fired, (std::vector<Instant>{start + 10s}));
  EXPECT_FALSE(clock->next_deadline());

  timer->arm(start + 30s);
  timer->arm(start + 20s);  // moved earlier: only the new deadline counts
  advance(io, *clock, 20s);
  EXPECT_EQ(fired, (std::vector<Instant>{start + 10s, start + 20s}));

  timer->arm(start + 40s);
  timer.reset();
  advance(io, *clock, 30s);
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_FALSE(clock->next_deadline());
}

// The steady clock's timer keeps its wait in place when the deadline moves
// later: what it must never do is call back before the latest deadline, call
// back for a deadline moved earlier than a wait it dropped, or call back at
// all for a deadline that never comes or once it is gone.
TEST(RuntimeTest, SteadyTimersCallBackOnceAtTheLatestDeadline) {
  boost::asio::io_context io;
  auto clock = steady_clock();
  std::vector<Instant> fired;
  auto timer = clock->make_timer(io.get_executor(), [&] { fired.push_back(clock->now()); });

  Instant start = clock->now();
  timer->arm(start + 10ms);
  timer->arm(start + 40ms);  // later: the first wait ends at 10 ms and waits on
  io.run();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired[0], start + 40ms);

  start = clock->now();
  timer->arm(start + 500ms);
  timer->arm(start + 10ms);  // earlier: the wait moves
  io.restart();
  io.run();
  ASSERT_EQ(fired.size(), 2u) << "the dropped wait does not call back as well";
  EXPECT_GE(fired[1], start + 10ms);
  EXPECT_LT(fired[1], start + 500ms);

  timer->arm(clock->now() + 10ms);
  timer->arm(Instant::max());  // a deadline that never comes
  io.restart();
  io.run();
  EXPECT_EQ(fired.size(), 2u);

  timer->arm(clock->now() + 10ms);
  timer.reset();
  io.restart();
  io.run();
  EXPECT_EQ(fired.size(), 2u) << "a timer gone calls back no more";
}

}  // namespace
}  // namespace brimlock_net::async

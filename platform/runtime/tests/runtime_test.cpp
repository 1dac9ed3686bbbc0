// The runtime seam: ordering on the main actor, virtual time, cancellation
// through task handles and slots, and serial queues handing results back.

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/QtRuntime.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/VirtualRuntime.hpp"

namespace {

using namespace std::chrono_literals;
using platform::CancelToken;
using platform::Task;
using platform::TaskSlot;
using platform::VirtualRuntime;

TEST(VirtualRuntime, LongSleepsFinishAtOnceInDeadlineOrderWithOtherWork) {
  VirtualRuntime rt;
  std::vector<std::string> log;
  // Each body logs once when it starts and once when its sleep ends; dividing by 1s turns the
  // virtual time into whole seconds.
  auto sleeper = [&](std::string name, platform::Duration d) {
    return Task::start([&, name, d](CancelToken token) -> QCoro::Task<void> {
      log.push_back(name + " start");
      bool full = co_await rt.sleep(d, token);
      log.push_back(name + (full ? " woke" : " cut") + " at " + std::to_string(rt.now().sinceOrigin / 1s));
    });
  };
  auto a = sleeper("a", 60s);
  auto b = sleeper("b", 5s);
  auto c = sleeper("c", 60s);  // same deadline as a: runs after it
  // Queued behind the three task starts, so it is logged after them but before any timer, as the
  // clock is still at 0.
  rt.main().post([&] { log.push_back("posted"); });
  EXPECT_TRUE(log.empty()) << "tasks start only when the main actor runs";

  rt.advance(120s);
  // b's deadline of 5 s comes first; a and c tie at 60 s and wake in the order their sleeps were
  // scheduled.
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "b start", "c start", "posted", "b woke at 5", "a woke at 60",
                                           "c woke at 60"}));
  // The last timer leaves the clock at 60 s; advance() then carries it on to the full 120 s.
  EXPECT_EQ(rt.now().sinceOrigin, 120s);
  EXPECT_TRUE(a.isFinished() && b.isFinished() && c.isFinished());
}

TEST(VirtualRuntime, TimeDoesNotMoveUntilAdvancedAndDueWorkRunsExactlyAtDeadline) {
  VirtualRuntime rt;
  int fired = 0;
  rt.clock().schedule(rt.now() + 10s, [&] { ++fired; });
  rt.runPending();
  // Stops 1 ms short of the 10 s deadline; the next advance lands exactly on it, which counts as
  // due.
  rt.advance(9999ms);
  EXPECT_EQ(fired, 0);
  rt.advance(1ms);
  EXPECT_EQ(fired, 1);
  auto id = rt.clock().schedule(rt.now() + 1s, [&] { ++fired; });
  rt.clock().cancel(id);
  // Zero, since cancelling removed the only timer and the clock has nothing to jump to.
  EXPECT_EQ(rt.runUntilIdle(), 0u);
  EXPECT_EQ(fired, 1);
}

TEST(Task, CancellingEndsThePendingSleepEarlyAndTheBodyChecksItsToken) {
  VirtualRuntime rt;
  std::vector<std::string> log;
  auto task = Task::start([&](CancelToken token) -> QCoro::Task<void> {
    for (int i = 0; i < 10; ++i) {
      // The sleep reports false when it was cut short, which is how the body learns that it should
      // stop.
      if (!co_await rt.sleep(1s, token)) {
        log.push_back("cancelled after " + std::to_string(i));
        co_return;
      }
    }
    log.push_back("ran to the end");
  });
  // Sleeps end at 1, 2 and 3 s, so at 3.5 s the body waits in its fourth sleep with i = 3, the
  // number logged after the cancel.
  rt.advance(3500ms);
  task.cancel();
  EXPECT_FALSE(task.isFinished()) << "the sleep ends on the main actor, not inside cancel()";
  // No time passes here: the cut sleep resumes as work that is already due, not at its 4 s
  // deadline.
  rt.runPending();
  EXPECT_TRUE(task.isFinished());
  EXPECT_EQ(log, std::vector<std::string>{"cancelled after 3"});
  EXPECT_EQ(rt.pendingTimers(), 0u) << "the cancelled sleep's timer is gone";
}

TEST(TaskSlot, ANewerRequestCancelsTheOlderOne) {
  VirtualRuntime rt;
  TaskSlot slot;
  std::vector<std::string> log;
  auto request = [&](std::string name) {
    slot.start([&, name](CancelToken token) -> QCoro::Task<void> {
      if (co_await rt.sleep(2s, token))
        log.push_back(name + " done");
      else
        log.push_back(name + " dropped");
    });
  };
  request("first");
  // Lets the first request start and get halfway through its 2 s sleep before the second replaces
  // it.
  rt.advance(1s);
  request("second");
  rt.advance(5s);
  // The second request starts at 1 s and wakes at 3 s, well within the advance to 6 s; the first
  // never reaches its own deadline at 2 s.
  EXPECT_EQ(log, (std::vector<std::string>{"first dropped", "second done"}));
  EXPECT_FALSE(slot.isRunning());
}

TEST(TaskSlot, DestroyingTheSlotCancelsItsTask) {
  VirtualRuntime rt;
  // Starts true, so only a sleep that was cut short can make it false.
  bool completed = true;
  {
    TaskSlot slot;
    slot.start([&](CancelToken token) -> QCoro::Task<void> { completed = co_await rt.sleep(1h, token); });
    // Gets the body into its sleep before the slot goes out of scope; otherwise the cancel would
    // meet a task that had not begun.
    rt.runPending();
  }
  // Would jump the clock a whole hour if the sleep's timer were still pending, and the sleep would
  // then complete.
  rt.runUntilIdle();
  EXPECT_FALSE(completed);
}

TEST(Task, ACancelledTaskThatHasNotStartedSeesItsTokenCancelled) {
  VirtualRuntime rt;
  bool sawCancel = false;
  auto task = Task::start([&](CancelToken token) -> QCoro::Task<void> {
    sawCancel = token.isCancelled();
    bool slept = co_await rt.sleep(1s, token);
    EXPECT_FALSE(slept);
  });
  // Comes before the main actor has run anything. The body still runs afterwards, and its sleep
  // returns false at once although the clock never moves.
  task.cancel();
  rt.runPending();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(task.isFinished());
}

TEST(SerialQueue, RunsWorkInOrderOffMainAndHandsResultsBackToMain) {
  VirtualRuntime rt;
  platform::SerialQueue queue("app.brimlock.frames");
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
  // Waits behind the hundred pushes, so the vector is read here only after the queue's thread has
  // finished writing it.
  queue.sync([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

  std::string threadName;
  bool resumedOnMain = false;
  // The lambda given to run() executes on the queue's thread, while the code after co_await
  // continues on the main actor.
  auto task = Task::start([&](CancelToken) -> QCoro::Task<void> {
    int value = co_await queue.run([&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      threadName = name;
      return 42;
    });
    resumedOnMain = rt.main().isCurrent();
    EXPECT_EQ(value, 42);
  });
  // The queue may hand the result back before or after runPending() returns.
  ASSERT_TRUE(rt.runUntil([&] { return task.isFinished(); }));
  EXPECT_TRUE(resumedOnMain);
  // Linux keeps at most 15 characters of a thread name plus the terminating null, hence the
  // 16-byte buffer and the queue's name cut after "fr".
  EXPECT_EQ(threadName, "app.brimlock.fr");
}

TEST(QtRuntime, SleepsOnTheRealEventLoopAndTheClockMovesForward) {
  int argc = 1;
  char name[] = "runtime_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  platform::QtRuntime rt;
  ASSERT_EQ(&platform::Runtime::current(), &rt);
  // Taken before the event loop starts, so the measured time includes the start-up and only a
  // lower bound can be checked.
  auto before = rt.now();
  platform::Duration slept{};
  bool order = false;
  Task::start([&](CancelToken token) -> QCoro::Task<void> {
    bool posted = false;
    // Posted just before the sleep, so the flag is already set on waking only if the loop ran
    // other work in the meantime.
    rt.main().post([&] { posted = true; });
    co_await rt.sleep(20ms, token);
    order = posted;
    slept = rt.now() - before;
    QCoreApplication::quit();
  });
  // A guard in real time: if the task never quits the application, exec() returns 1 after 5 s and
  // the test fails instead of hanging.
  QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_TRUE(order);
  EXPECT_GE(slept, 20ms);
}

}  // namespace

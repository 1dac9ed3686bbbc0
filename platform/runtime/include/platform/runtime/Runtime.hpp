#pragma once
// The host's runtime: the main actor, the continuous clock, cancellable
// coroutine tasks and named serial queues. It stands in for the Mac's main run
// loop, its continuous clock and its dispatch queues.
//
// All host code runs on the main actor. Asynchronous host work is a QCoro
// coroutine started with Task::start (or TaskSlot::start); its handle lives in
// a field so that a newer request can cancel the older one. Cancellation is
// cooperative: a cancelled task's pending sleep ends early (returning false)
// and the task checks its token after every wait.
//
// Two runtimes exist: QtRuntime (the Qt main thread and a clock that keeps
// counting while the machine sleeps) and VirtualRuntime (tests: time moves
// only when the test advances it, and scheduled work runs deterministically in
// deadline order, ties in the order scheduled).

#include <chrono>
#include <compare>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

namespace platform {

using Duration = std::chrono::nanoseconds;

// A point on the continuous clock.
struct Instant {
  Duration sinceOrigin{0};

  auto operator<=>(const Instant&) const = default;
  Instant operator+(Duration d) const { return Instant{sinceOrigin + d}; }
  Instant operator-(Duration d) const { return Instant{sinceOrigin - d}; }
  Duration operator-(Instant other) const { return sinceOrigin - other.sinceOrigin; }
};

// Seconds as a Duration, for the many intervals the host states in seconds.
constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr double toSeconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

// The thread all host code runs on.
class MainActor {
 public:
  virtual ~MainActor() = default;
  // Runs `work` later on the main actor, after work posted before it. Safe to
  // call from any thread.
  virtual void post(std::function<void()> work) = 0;
  virtual bool isCurrent() const = 0;
};

// The continuous clock. Timers run their work on the main actor.
class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Runs `work` on the main actor once `deadline` has been reached, without
  // tolerance. Call on the main actor.
  virtual TimerId schedule(Instant deadline, std::function<void()> work) = 0;
  // Cancels a timer that has not run yet; no effect otherwise.
  virtual void cancel(TimerId id) = 0;
};

// A cancellation flag shared between a task and whoever may cancel it.
class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken();
  bool isCancelled() const;
  // Calls `onCancel` once, on the caller's thread of cancel(), when the token
  // is cancelled (at once if it already is). Returns an id for unsubscribe().
  std::uint64_t subscribe(std::function<void()> onCancel) const;
  void unsubscribe(std::uint64_t id) const;

 private:
  friend class CancelSource;
  struct State;
  explicit CancelToken(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class CancelSource {
 public:
  CancelSource();
  CancelToken token() const;
  void cancel();
  bool isCancelled() const;

 private:
  CancelToken token_;
};

class Runtime;

// co_await runtime.sleep(d, token): true when the whole time passed, false when
// the sleep ended early because the token was cancelled. Resumes on the main
// actor either way.
class SleepAwaiter {
 public:
  SleepAwaiter(Runtime& runtime, Instant deadline, CancelToken token);
  bool await_ready() const;
  bool await_suspend(std::coroutine_handle<> handle);
  bool await_resume() const;

 private:
  struct State;
  Runtime& runtime_;
  Instant deadline_;
  CancelToken token_;
  std::shared_ptr<State> state_;
};

// co_await runtime.resumeOnMain(): hops to the main actor (for code that ran
// on a serial queue or a system callback thread).
class MainHop {
 public:
  explicit MainHop(MainActor& main) : main_(main) {}
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    main_.post([handle] { handle.resume(); });
  }
  void await_resume() const {}

 private:
  MainActor& main_;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual MainActor& main() = 0;
  virtual Clock& clock() = 0;

  Instant now() { return clock().now(); }
  SleepAwaiter sleep(Duration d, CancelToken token = {}) { return SleepAwaiter(*this, now() + d, std::move(token)); }
  SleepAwaiter sleepUntil(Instant deadline, CancelToken token = {}) {
    return SleepAwaiter(*this, deadline, std::move(token));
  }
  MainHop resumeOnMain() { return MainHop(main()); }

  // The runtime of this process. Host objects take a Runtime& and default to
  // this; tests install a VirtualRuntime.
  static Runtime& current();
  static Runtime* currentOrNull();
  static void setCurrent(Runtime* runtime);
};

// A started coroutine task. Copies share the task; dropping every copy does
// not cancel it (as with the Mac's tasks): cancel() does.
class Task {
 public:
  using Body = std::function<QCoro::Task<void>(CancelToken)>;

  Task() = default;
  // Starts `body` on the main actor of `runtime`: it begins running when the
  // main actor next runs posted work, in the order tasks were started.
  static Task start(Body body, Runtime& runtime = Runtime::current());

  void cancel() const;
  bool isCancelled() const;
  // True once the body has returned (or was never started: an empty Task).
  bool isFinished() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State;  // shared by the handle and the running body

 private:
  std::shared_ptr<State> state_;
};

// A field that holds at most one task: starting a new one cancels the old.
class TaskSlot {
 public:
  TaskSlot() = default;
  ~TaskSlot();
  TaskSlot(const TaskSlot&) = delete;
  TaskSlot& operator=(const TaskSlot&) = delete;

  // Cancels the task held now and starts `body` in its place.
  Task start(Task::Body body, Runtime& runtime = Runtime::current());
  void cancel();
  // Forgets the task without cancelling it.
  void clear() { task_ = {}; }
  const Task& task() const { return task_; }
  bool isRunning() const { return task_ && !task_.isFinished(); }

 private:
  Task task_;
};

}  // namespace platform

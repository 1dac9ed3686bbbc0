/*
 * Builds cancellation, sleeping and tasks on the main actor and clock that a runtime supplies.
 * Task::start posts a driver coroutine that runs the body with the task's token. A sleep in the
 * body registers both a timer and a subscription on its token, and whichever ending reaches the
 * main actor first resumes it. Cancelling only sets a flag and wakes such waits, so the body
 * itself decides when to return.
 */
#include "platform/runtime/Runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "brimlock/log.hpp"

namespace platform {

// --- cancellation ------------------------------------------------------------

struct CancelToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> subscribers;
};

CancelToken::CancelToken() = default;
CancelToken::CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool CancelToken::isCancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

std::uint64_t CancelToken::subscribe(std::function<void()> onCancel) const {
  // A default-made token has no state and can never be cancelled, so there is nothing to register.
  // 0 is never a real id, as ids start at 1.
  if (!state_) return 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      auto id = state_->next++;
      state_->subscribers.emplace(id, std::move(onCancel));
      return id;
    }
  }
  // Called after the lock is released, because the mutex is not recursive and the callback may use
  // this token again.
  onCancel();
  return 0;
}

void CancelToken::unsubscribe(std::uint64_t id) const {
  if (!state_ || id == 0) return;
  std::lock_guard lock(state_->mutex);
  state_->subscribers.erase(id);
}

CancelSource::CancelSource() : token_(std::make_shared<CancelToken::State>()) {}

CancelToken CancelSource::token() const {
  return token_;
}

void CancelSource::cancel() {
  std::map<std::uint64_t, std::function<void()>> subscribers;
  {
    std::lock_guard lock(token_.state_->mutex);
    if (token_.state_->cancelled) return;
    token_.state_->cancelled = true;
    // Taking the subscribers out under the lock lets them run without it, so a callback may
    // unsubscribe; an id already taken out is then simply not found.
    subscribers.swap(token_.state_->subscribers);
  }
  for (auto& [id, fn] : subscribers) fn();
}

bool CancelSource::isCancelled() const {
  return token_.isCancelled();
}

// --- sleeping ----------------------------------------------------------------

struct SleepAwaiter::State {
  std::coroutine_handle<> handle;
  bool resumed = false;
  bool completed = false;
  Clock::TimerId timer = 0;
  std::uint64_t subscription = 0;
};

SleepAwaiter::SleepAwaiter(Runtime& runtime, Instant deadline, CancelToken token)
    : runtime_(runtime), deadline_(deadline), token_(std::move(token)) {}

bool SleepAwaiter::await_ready() const {
  return token_.isCancelled();
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
  state_ = std::make_shared<State>();
  state_->handle = handle;
  // Both endings run on the main actor, so exactly one of them resumes.
  auto finish = [state = state_, &runtime = runtime_, token = token_](bool completed) {
    // The timer and a posted cancellation can both be pending; the later one must stop here,
    // because the coroutine has already moved on and its handle may be gone.
    if (state->resumed) return;
    state->resumed = true;
    state->completed = completed;
    if (!completed) runtime.clock().cancel(state->timer);
    token.unsubscribe(state->subscription);
    state->handle.resume();
  };
  state_->timer = runtime_.clock().schedule(deadline_, [finish] { finish(true); });
  // Posting, even when the token is already cancelled, keeps finish from resuming the coroutine
  // inside await_suspend or on the thread that called cancel().
  state_->subscription =
      token_.subscribe([finish, &main = runtime_.main()] { main.post([finish] { finish(false); }); });
  return true;
}

bool SleepAwaiter::await_resume() const {
  // No state means await_ready saw a cancelled token and the coroutine never suspended, which
  // counts as a sleep cut short.
  return state_ && state_->completed;
}

// --- the current runtime -----------------------------------------------------

namespace {
Runtime* currentRuntime = nullptr;
}

Runtime& Runtime::current() {
  if (!currentRuntime) {
    std::fputs("platform: no runtime installed (create a QtRuntime or VirtualRuntime first)\n", stderr);
    std::abort();
  }
  return *currentRuntime;
}

Runtime* Runtime::currentOrNull() {
  return currentRuntime;
}

void Runtime::setCurrent(Runtime* runtime) {
  currentRuntime = runtime;
}

// --- tasks -------------------------------------------------------------------

struct Task::State {
  Body body;
  CancelSource source;
  bool finished = false;
};

namespace {

// Owns a running task body: it starts at once, destroys its own frame when the
// body returns, and keeps the body (and what its lambda captured) alive until then.
struct Driver {
  struct promise_type {
    Driver get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

}  // namespace

// A free coroutine so that its frame, not a lambda object, owns the state.
static Driver drive(std::shared_ptr<Task::State> state);

Task Task::start(Body body, Runtime& runtime) {
  Task task;
  task.state_ = std::make_shared<State>();
  task.state_->body = std::move(body);
  // A cancel() before this runs does not drop the work: the body still starts, with a token that
  // is already cancelled.
  runtime.main().post([state = task.state_] { drive(state); });
  return task;
}

static Driver drive(std::shared_ptr<Task::State> state) {
  try {
    co_await state->body(state->source.token());
  } catch (const std::exception& e) {
    brimlock::log::error("platform::runtime", "a task ended with an exception: {}", e.what());
  } catch (...) {
    brimlock::log::error("platform::runtime", "a task ended with an unknown exception");
  }
  state->finished = true;
  // Frees the body's captures now, even if Task handles still hold the state.
  state->body = nullptr;
}

void Task::cancel() const {
  if (state_) state_->source.cancel();
}

bool Task::isCancelled() const {
  return state_ && state_->source.isCancelled();
}

bool Task::isFinished() const {
  return !state_ || state_->finished;
}

TaskSlot::~TaskSlot() {
  cancel();
}

Task TaskSlot::start(Task::Body body, Runtime& runtime) {
  // Cancelling first posts the old task's wake-up from a sleep ahead of the new body's start, so
  // the old one resumes first.
  task_.cancel();
  task_ = Task::start(std::move(body), runtime);
  return task_;
}

void TaskSlot::cancel() {
  task_.cancel();
  task_ = {};
}

}  // namespace platform

#pragma once
// An Asio coroutine as the body of a polled call.
//
// The coroutine runs on a PollExecutor of its own: whatever Asio hands that
// executor (the start, every completion of a socket, timer, channel or task
// the coroutine waits on) is queued and wakes the call; nothing runs on the
// thread that completed it. Each future_poll then runs what is queued, on
// the polling thread. So the engine runtime's workers only ever wake a call;
// the host's poll advances it.
//
// A body of the native unit enters the engine runtime for the length of each
// advance (its sockets, timers and tasks belong to it); it fails with
// "Brimlock IO runtime" when the runtime could not be built. A body of the
// lib unit enters nothing.
//
// Dropping an unfinished body stops the coroutine where it waits: whatever
// comes back to its executor afterwards is destroyed, not run, which
// destroys the coroutine's frames.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "brimlock_ffi/future.hpp"

namespace brimlock_ffi::abi {

// The work queued for one call, shared by its executors.
class PollQueue {
 public:
  using Work = std::move_only_function<void()>;
  explicit PollQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(Work work) {
    std::function<void()> wake;
    Work discarded;  // destroyed outside the lock: destroying it may push again
    {
      std::lock_guard lock(mutex_);
      if (dropped_) {
        discarded = std::move(work);
      } else {
        queue_.push_back(std::move(work));
        // What the advance itself queues runs in the same advance: no wake.
        if (runner_ != std::this_thread::get_id()) wake = wake_;
      }
    }
    if (wake) wake();
  }

  // Runs `first`, then everything queued, including what running it queues.
  void run(const std::function<void()>& first = {}) {
    {
      std::lock_guard lock(mutex_);
      runner_ = std::this_thread::get_id();
    }
    struct Done {
      PollQueue& q;
      ~Done() {
        std::lock_guard lock(q.mutex_);
        q.runner_ = std::thread::id();
      }
    } done{*this};
    if (first) first();
    for (;;) {
      Work next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }

  // From now on nothing runs; what is queued is destroyed.
  void drop() {
    std::deque<Work> left;
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
      left.swap(queue_);
      wake_ = nullptr;
    }
    left.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<Work> queue_;
  bool dropped_ = false;
  std::thread::id runner_;
  std::function<void()> wake_;
};

class PollExecutor {
 public:
  PollExecutor(std::shared_ptr<PollQueue> queue, boost::asio::execution_context* context)
      : queue_(std::move(queue)), context_(context) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *context_; }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  PollExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F&& f) const {
    queue_->push(PollQueue::Work(std::forward<F>(f)));
  }

  friend bool operator==(const PollExecutor& a, const PollExecutor& b) noexcept { return a.queue_ == b.queue_; }
  friend bool operator!=(const PollExecutor& a, const PollExecutor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<PollQueue> queue_;
  boost::asio::execution_context* context_;
};

// Enters the engine runtime for one advance (native bodies); throws the
// runtime failure when it is missing. Gives the context the body's executor
// reports.
class RuntimeEntry {
 public:
  virtual ~RuntimeEntry() = default;
  virtual boost::asio::execution_context& context() = 0;
  // Runs `advance` with the runtime entered, or throws.
  virtual void run(const std::function<void()>& advance) = 0;
};
// The engine runtime (native unit), or nothing entered (lib unit).
std::unique_ptr<RuntimeEntry> engine_runtime_entry();
std::unique_ptr<RuntimeEntry> no_runtime_entry();

template <class D, class T>
class AsioBody final : public Body<D> {
 public:
  using Result = typename Body<D>::Result;
  using Lower = std::function<D(T)>;

  AsioBody(boost::asio::awaitable<T> work, Lower lower, std::unique_ptr<RuntimeEntry> entry)
      : work_(std::move(work)), lower_(std::move(lower)), entry_(std::move(entry)) {}

  ~AsioBody() override {
    if (queue_) queue_->drop();
  }

  std::optional<Result> advance(const Waker<D>& waker) override {
    entry_->run([&] {
      if (queue_) {
        queue_->run();
        return;
      }
      queue_ = std::make_shared<PollQueue>([waker] { waker.wake(); });
      queue_->run([&] {
        auto done = outcome_;
        boost::asio::co_spawn(PollExecutor(queue_, &entry_->context()), std::move(*work_),
                              [done, lower = lower_](std::exception_ptr error, auto... value) {
                                if (error) {
                                  try {
                                    std::rethrow_exception(error);
                                  } catch (const std::exception& e) {
                                    *done = Result(Failure{e.what()});
                                  } catch (...) {
                                    *done = Result(Failure{"Unknown panic!"});
                                  }
                                  return;
                                }
                                if constexpr (sizeof...(value) == 0) {
                                  *done = Result(lower(T{}));
                                } else {
                                  *done = Result(lower(std::move(value)...));
                                }
                              });
        work_.reset();
      });
    });
    if (*outcome_) {
      queue_->drop();
      return std::move(**outcome_);
    }
    return std::nullopt;
  }

 private:
  std::optional<boost::asio::awaitable<T>> work_;
  Lower lower_;
  std::unique_ptr<RuntimeEntry> entry_;
  std::shared_ptr<PollQueue> queue_;
  std::shared_ptr<std::optional<Result>> outcome_ = std::make_shared<std::optional<Result>>();
};

// The body of an export without a result value.
struct Nothing {};

// Starts an asynchronous export: `make` converts the arguments and returns
// the (lazy) coroutine; a conversion failure becomes the call's outcome.
template <class T, class Make>
std::uint64_t start_async(bool native, Make&& make) {
  using D = std::conditional_t<std::is_same_v<T, Nothing>, NoValue, typename Direct<T>::C>;
  std::optional<boost::asio::awaitable<T>> work;
  try {
    work.emplace(make());
  } catch (const ArgError& e) {
    return failed_call<D>(e.text);
  } catch (const std::exception& e) {
    return failed_call<D>(e.what());
  } catch (...) {
    return failed_call<D>("Unknown panic!");
  }
  typename AsioBody<D, T>::Lower lower;
  if constexpr (std::is_same_v<T, Nothing>)
    lower = [](Nothing) { return NoValue{}; };
  else
    lower = [](T v) { return Direct<T>::lower(std::move(v)); };
  return new_call<D>(std::make_unique<AsioBody<D, T>>(std::move(*work), std::move(lower),
                                                      native ? engine_runtime_entry() : no_runtime_entry()));
}

}  // namespace brimlock_ffi::abi

#pragma once
// Spawning the engine's tasks and aborting them.
//
// A task is a coroutine started detached on a runtime, each on a strand of its
// own. Its Task handle can abort it: the wait it is parked in (or its next
// one) ends with operation_aborted, which unwinds it. Dropping handles does
// not abort anything; Tasks (a list of handles) aborts what it holds when it
// is dropped, which is how a connection or a listener ends its work.

#include "brimlock_net/async/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace brimlock_net::async {

class Task {
 public:
  Task() = default;

  // Ends the task at its current or next wait. Safe from any thread, any
  // number of times, also after the task ended.
  void abort() const;
  // True once the body returned, threw or was aborted (and for an empty handle).
  bool finished() const noexcept;
  explicit operator bool() const noexcept { return state_ != nullptr; }

  struct State;

 private:
  friend Task spawn(const Runtime& runtime, boost::asio::awaitable<void> body);
  std::shared_ptr<State> state_;
};

// Starts `body` on `runtime`; exceptions leaving the body end it quietly.
Task spawn(const Runtime& runtime, boost::asio::awaitable<void> body);

// Aborts every task it holds when dropped.
class TaskList {
 public:
  TaskList() = default;
  TaskList(TaskList&&) noexcept = default;
  TaskList& operator=(TaskList&& other) noexcept;
  ~TaskList() { abort_all(); }

  void push(Task task);
  void abort_all();
  // Forgets handles of tasks that have finished.
  void prune();
  std::size_t size() const noexcept { return tasks_.size(); }

 private:
  std::vector<Task> tasks_;
};

}  // namespace brimlock_net::async

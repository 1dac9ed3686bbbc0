#include "brimlock_net/async/task.hpp"

#include "brimlock_net/async/detail/strand.hpp"
#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>

namespace brimlock_net::async {

struct Task::State {
  explicit State(Executor s) : strand(std::move(s)) {}
  Executor strand;
  // Emitted only on the strand, where the task's own waits run.
  boost::asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
};

void Task::abort() const {
  if (!state_ || state_->finished.load() || state_->aborted.exchange(true)) return;
  boost::asio::post(state_->strand, [state = state_] {
    if (state->finished.load()) return;
    // Waits cancelled by this emission know it is an abort, not a lost race.
    detail::AbortScope scope;
    state->signal.emit(boost::asio::cancellation_type::all);
  });
}

bool Task::finished() const noexcept {
  return !state_ || state_->finished.load();
}

Task spawn(const Runtime& runtime, boost::asio::awaitable<void> body) {
  Task task;
  // On a runtime that is a strand already (an endpoint's) the task runs on
  // it: a strand of its own there would serialise nothing more, and would
  // cost an allocation for every property asked of it.
  const Executor& executor = runtime.executor();
  task.state_ = std::make_shared<Task::State>(detail::is_strand(executor) ? executor : detail::make_strand(executor));
  auto& state = task.state_;
  boost::asio::co_spawn(state->strand, std::move(body),
                        boost::asio::bind_cancellation_slot(state->signal.slot(),
                                                            [state](std::exception_ptr) { state->finished = true; }));
  return task;
}

TaskList& TaskList::operator=(TaskList&& other) noexcept {
  if (this != &other) {
    abort_all();
    tasks_ = std::move(other.tasks_);
    other.tasks_.clear();
  }
  return *this;
}

void TaskList::push(Task task) {
  prune();
  tasks_.push_back(std::move(task));
}

void TaskList::abort_all() {
  for (auto& task : tasks_) task.abort();
  tasks_.clear();
}

void TaskList::prune() {
  std::erase_if(tasks_, [](const Task& t) { return t.finished(); });
}

}  // namespace brimlock_net::async

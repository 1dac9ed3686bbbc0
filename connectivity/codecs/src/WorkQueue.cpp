/*
 * Runs submitted work and timer handlers one at a time on a thread of its own. One mutex guards
 * the work, the timers and the stop flag, and is released while a piece of work runs, so that work
 * may submit more or arm timers. Waiting work goes before due timers. Destruction drops the timers
 * but runs the work already queued before it joins the thread.
 */
#include "connectivity/codecs/WorkQueue.hpp"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <future>

namespace brimlock::connectivity {
namespace {

std::int64_t nanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The uptime leaves out time asleep; the host clock, which stamps captured
// frames (the runtime's clock), counts it.
std::int64_t monotonicNanos() {
  return nanos(CLOCK_MONOTONIC);
}

}  // namespace

class DispatchWorkQueue::DispatchTimer final : public WorkQueue::Timer {
 public:
  DispatchTimer(DispatchWorkQueue& queue, std::function<void()> handler)
      : queue_(queue), handler_(std::make_shared<std::function<void()>>(std::move(handler))) {}
  ~DispatchTimer() override { cancel(); }

  void arm(double afterSeconds, double) override {
    std::lock_guard lock(queue_.mutex_);
    disarmLocked();
    id_ = queue_.nextTimer_++;
    // Rounding up keeps the timer from firing before its delay has passed; a negative delay counts
    // as zero.
    const auto deadline = monotonicNanos() + std::int64_t(std::ceil(std::max(afterSeconds, 0.0) * 1e9));
    // The queue entry shares the handler, so a call the loop has already taken out stays valid
    // when the timer object is destroyed meanwhile. Cancelling does not wait for such a call.
    auto handler = handler_;
    queue_.timers_.emplace(deadline, Armed{id_, [handler] { (*handler)(); }});
    queue_.wake_.notify_one();
  }
  void cancel() override {
    std::lock_guard lock(queue_.mutex_);
    disarmLocked();
  }

 private:
  void disarmLocked() {
    if (id_ == 0) return;
    for (auto it = queue_.timers_.begin(); it != queue_.timers_.end(); ++it) {
      if (it->second.timer == id_) {
        queue_.timers_.erase(it);
        break;
      }
    }
    id_ = 0;
  }

  DispatchWorkQueue& queue_;
  std::shared_ptr<std::function<void()>> handler_;
  std::uint64_t id_ = 0;
};

DispatchWorkQueue::DispatchWorkQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { loop(); });
  // Linux limits a thread name to 15 characters plus the terminator and rejects longer ones.
  pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

DispatchWorkQueue::~DispatchWorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void DispatchWorkQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

// Must be called from another thread: on the queue's own thread the work could not start until
// this wait ended.
void DispatchWorkQueue::sync(const std::function<void()>& work) {
  std::promise<void> done;
  async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

std::unique_ptr<WorkQueue::Timer> DispatchWorkQueue::makeTimer(std::function<void()> handler) {
  return std::make_unique<DispatchTimer>(*this, std::move(handler));
}

double DispatchWorkQueue::uptime() const {
  return double(monotonicNanos()) / 1e9;
}
std::int64_t DispatchWorkQueue::uptimeNanos() const {
  return monotonicNanos();
}
std::int64_t DispatchWorkQueue::hostNanos() const {
  return monotonicNanos();
}

void DispatchWorkQueue::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
      continue;
    }
    // Reached only with no work left, which is why queued work still runs after a stop.
    if (stopping_) return;
    if (!timers_.empty()) {
      const auto first = timers_.begin();
      if (first->first <= monotonicNanos()) {
        // The handler is moved out and its entry erased before unlocking, because arming or
        // cancelling may change the timers once the lock is free.
        auto handler = std::move(first->second.handler);
        timers_.erase(first);
        lock.unlock();
        handler();
        lock.lock();
        continue;
      }
      wake_.wait_for(lock, std::chrono::nanoseconds(first->first - monotonicNanos()));
      continue;
    }
    wake_.wait(lock);
  }
}

}  // namespace brimlock::connectivity

#pragma once
// A work queue in virtual time, for one test thread: sync() runs its work at
// once, async() work waits for run() or advance(), and timers fire in
// deadline order as advance() moves the clock. The host clock and the uptime
// are one clock here, in nanoseconds.

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "connectivity/codecs/WorkQueue.hpp"

namespace brimlock::connectivity::testing {

class VirtualWorkQueue final : public WorkQueue {
 public:
  struct Arming {
    double after = 0;
    double leeway = 0;
  };

  explicit VirtualWorkQueue(std::int64_t startNanos = 1000000000000) : now_(startNanos) {}

  void async(std::function<void()> work) override { queue_.push_back(std::move(work)); }
  // Work queued earlier runs first, as on a serial queue.
  void sync(const std::function<void()>& work) override {
    run();
    work();
  }
  std::unique_ptr<Timer> makeTimer(std::function<void()> handler) override {
    return std::make_unique<VirtualTimer>(*this, std::move(handler));
  }
  double uptime() const override { return double(now_) / 1e9; }
  std::int64_t uptimeNanos() const override { return now_; }
  std::int64_t hostNanos() const override { return now_; }

  // Runs the queued work, and any it queues.
  void run() {
    while (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      work();
    }
  }
  // Moves the clock on by `seconds`, running queued work and due timers in order.
  void advance(double seconds) { advanceTo(now_ + std::int64_t(seconds * 1e9)); }
  void advanceTo(std::int64_t target) {
    run();
    for (;;) {
      auto first = timers_.begin();
      if (first == timers_.end() || first->first > target) break;
      now_ = std::max(now_, first->first);
      auto handler = first->second.handler;
      armed_.erase(first->second.id);
      timers_.erase(first);
      (*handler)();
      run();
    }
    now_ = std::max(now_, target);
  }
  std::int64_t nowNanos() const { return now_; }
  // Deadline (ns) of the earliest armed timer, or -1.
  std::int64_t nextDeadline() const { return timers_.empty() ? -1 : timers_.begin()->first; }
  const std::vector<Arming>& armings() const { return armings_; }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<std::function<void()>> handler;
  };

  class VirtualTimer final : public Timer {
   public:
    VirtualTimer(VirtualWorkQueue& q, std::function<void()> handler)
        : queue_(q), handler_(std::make_shared<std::function<void()>>(std::move(handler))) {}
    ~VirtualTimer() override { cancel(); }
    void arm(double after, double leeway) override {
      cancel();
      id_ = queue_.nextId_++;
      queue_.armings_.push_back({after, leeway});
      // Rounded up, so a timer never fires before the time it was armed for.
      const auto deadline = queue_.now_ + std::int64_t(std::ceil(std::max(after, 0.0) * 1e9));
      queue_.armed_[id_] = queue_.timers_.emplace(deadline, Entry{id_, handler_});
    }
    void cancel() override {
      auto it = queue_.armed_.find(id_);
      if (it != queue_.armed_.end()) {
        queue_.timers_.erase(it->second);
        queue_.armed_.erase(it);
      }
      id_ = 0;
    }

   private:
    VirtualWorkQueue& queue_;
    std::shared_ptr<std::function<void()>> handler_;
    std::uint64_t id_ = 0;
  };

  std::int64_t now_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::int64_t, Entry> timers_;
  std::map<std::uint64_t, std::multimap<std::int64_t, Entry>::iterator> armed_;
  std::uint64_t nextId_ = 1;
  std::vector<Arming> armings_;
};

}  // namespace brimlock::connectivity::testing

/*
 * Keeps a time that moves only when set, behind one mutex shared by sleeping coroutines and
 * callback timers. Sleepers park on a wait queue and check the time again at each wake; timers sit
 * in a map and are posted to their executors once due. advance() drives both: it runs the ready
 * work of an io_context, steps to the next deadline and repeats up to its target.
 */
#include "brimlock_net/async/virtual_clock.hpp"

#include <boost/asio/post.hpp>

namespace brimlock_net::async {

VirtualClock::VirtualClock() : now_(Instant(std::chrono::hours(1000))) {}

Instant VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

boost::asio::awaitable<void> VirtualClock::sleep_until(Instant deadline) {
  std::unique_lock lock(mutex_);
  if (now_ >= deadline) co_return;
  auto entry = deadlines_.insert(deadline);
  // Declared after the lock, so it is destroyed first, while the mutex is still held: wait_ready
  // retakes it before the task resumes, even to throw. Erasing by iterator leaves other sleepers
  // with an equal deadline in the set.
  struct Forget {
    std::multiset<Instant>& set;
    std::multiset<Instant>::iterator entry;
    ~Forget() { set.erase(entry); }  // runs with the lock held
  } forget{deadlines_, entry};
  while (now_ < deadline) {
    if (!co_await sleepers_.wait_ready(lock)) co_return;  // a race decided elsewhere
  }
}

class VirtualClock::VirtualTimer final : public Clock::Timer {
 public:
  VirtualTimer(VirtualClock& clock, std::uint64_t id, Executor executor, std::function<void()> fire)
      : clock_(clock),
        id_(id),
        executor_(std::move(executor)),
        fire_(std::make_shared<std::function<void()>>(std::move(fire))) {}
  ~VirtualTimer() override {
    std::lock_guard lock(clock_.mutex_);
    clock_.timers_.erase(id_);
  }

  void arm(Instant deadline) override {
    std::lock_guard lock(clock_.mutex_);
    auto it = clock_.timers_.find(id_);
    if (it != clock_.timers_.end() && it->second.deadline == deadline) return;
    clock_.timers_.insert_or_assign(id_, Armed{deadline, executor_, fire_});
    clock_.fire_due_locked();
  }

 private:
  VirtualClock& clock_;
  std::uint64_t id_;
  Executor executor_;
  // Shared with the map entry and with posted calls, so the function lives until the last of them
  // is done.
  std::shared_ptr<std::function<void()>> fire_;
};

std::unique_ptr<Clock::Timer> VirtualClock::make_timer(Executor executor, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  return std::make_unique<VirtualTimer>(*this, next_timer_++, std::move(executor), std::move(fire));
}

// Needs the mutex held. Posting instead of calling lets fire arm its timer again without deadlock,
// and erasing the entry gives one call per arming.
void VirtualClock::fire_due_locked() {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.deadline > now_) {
      ++it;
      continue;
    }
    boost::asio::post(it->second.executor, [fire = it->second.fire] { (*fire)(); });
    it = timers_.erase(it);
  }
}

std::optional<Instant> VirtualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> next;
  if (!deadlines_.empty()) next = *deadlines_.begin();
  for (const auto& [id, armed] : timers_) {
    if (!next || armed.deadline < *next) next = armed.deadline;
  }
  return next;
}

void VirtualClock::set(Instant t) {
  std::lock_guard lock(mutex_);
  // Time never goes back; an earlier t still wakes the sleepers, which find their deadline ahead
  // and park again.
  if (t > now_) now_ = t;
  sleepers_.wake_all();
  fire_due_locked();
}

// Steps through deadlines instead of jumping: with d = 10 and a task that sleeps 3 and then 4, the
// clock stops at 3, 7 and 10. restart() is needed before each poll, since running out of work
// leaves the io_context stopped.
void advance(boost::asio::io_context& io, VirtualClock& clock, Duration d) {
  const Instant target = clock.now() + d;
  io.restart();
  io.poll();
  for (;;) {
    auto next = clock.next_deadline();
    if (!next || *next > target) break;
    if (*next <= clock.now()) break;  // due already and still parked: its task cannot run now
    clock.set(*next);
    io.restart();
    io.poll();
  }
  clock.set(target);
  io.restart();
  io.poll();
}

}  // namespace brimlock_net::async

#include "brimlock_net/async/virtual_clock.hpp"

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
  struct Forget {
    std::multiset<Instant>& set;
    std::multiset<Instant>::iterator entry;
    ~Forget() { set.erase(entry); }  // runs with the lock held
  } forget{deadlines_, entry};
  while (now_ < deadline) co_await sleepers_.wait(lock);
}

std::optional<Instant> VirtualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (deadlines_.empty()) return std::nullopt;
  return *deadlines_.begin();
}

void VirtualClock::set(Instant t) {
  std::lock_guard lock(mutex_);
  if (t > now_) now_ = t;
  sleepers_.wake_all();
}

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

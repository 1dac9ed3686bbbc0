/*
 * Runs posted work and timers on whichever thread pumps it, under a clock that moves only when a
 * run method moves it. Work from post() enters a mutex-guarded queue, while the timers, their id
 * index and now_ are used without the lock. runPending() drains the queue before each due timer,
 * and the other run methods call it around every step in time, so posted work goes ahead of later
 * deadlines.
 */
#include "platform/runtime/VirtualRuntime.hpp"

namespace platform {

VirtualRuntime::VirtualRuntime() : thread_(std::this_thread::get_id()), previous_(nullptr) {
  previous_ = Runtime::currentOrNull();
  Runtime::setCurrent(this);
}

VirtualRuntime::~VirtualRuntime() {
  Runtime::setCurrent(previous_);
}

void VirtualRuntime::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

Clock::TimerId VirtualRuntime::schedule(Instant deadline, std::function<void()> work) {
  auto id = nextTimer_++;
  // The sequence number breaks ties: timers with equal deadlines get distinct keys and fire in the
  // order they were scheduled.
  auto key = std::make_pair(deadline, nextSequence_++);
  timers_.emplace(key, std::make_pair(id, std::move(work)));
  timerKeys_.emplace(id, key);
  return id;
}

void VirtualRuntime::cancel(TimerId id) {
  auto it = timerKeys_.find(id);
  if (it == timerKeys_.end()) return;
  timers_.erase(it->second);
  timerKeys_.erase(it);
}

bool VirtualRuntime::runOneTimer(Instant limit) {
  if (timers_.empty()) return false;
  auto it = timers_.begin();
  if (it->first.first > limit) return false;
  // A deadline already in the past still runs, but never turns the clock back.
  if (it->first.first > now_) now_ = it->first.first;
  // The work is moved out and both entries erased before it is called, so it may schedule or
  // cancel timers, even its own id, without upsetting this iterator.
  auto work = std::move(it->second.second);
  timerKeys_.erase(it->second.first);
  timers_.erase(it);
  work();
  return true;
}

std::size_t VirtualRuntime::runPending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (work) {
      // Called with the lock released, because the work may itself post().
      work();
      ++ran;
      continue;
    }
    // Timers already due run as soon as the main actor is free.
    if (!runOneTimer(now_)) break;
    ++ran;
  }
  return ran;
}

void VirtualRuntime::advanceTo(Instant deadline) {
  runPending();
  while (runOneTimer(deadline)) runPending();
  if (deadline > now_) now_ = deadline;
  runPending();
}

void VirtualRuntime::advance(Duration d) {
  advanceTo(now_ + d);
}

std::size_t VirtualRuntime::runUntilIdle(std::size_t maxTimers) {
  std::size_t ran = 0;
  runPending();
  while (ran < maxTimers && !timers_.empty()) {
    runOneTimer(timers_.begin()->first.first);
    // Counts only timers reached by jumping the clock, not work done in runPending().
    ++ran;
    runPending();
  }
  return ran;
}

// The limit is real time, for work posted by other threads; virtual time stands still here, so a
// timer not yet due cannot satisfy done().
bool VirtualRuntime::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  runPending();
  while (!done()) {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, end, [this] { return !queue_.empty(); })) return done();
    lock.unlock();
    runPending();
  }
  return true;
}

std::size_t VirtualRuntime::pendingTimers() const {
  return timers_.size();
}

}  // namespace platform

/*
 * Notes which registrars are read inside a tracking scope and reports their changes. access()
 * records reads in the current thread's scopes, track() adds a tracker for one change, subscribe()
 * adds a lasting callback, and notify() serves both.
 */
#include "protocol/Observation.hpp"

#include <algorithm>

namespace brimlock::protocol {

// Per thread, so a read on one thread is not charged to a scope open on another.
detail::TrackingScope*& detail::currentTrackingScope() {
  thread_local TrackingScope* scope = nullptr;
  return scope;
}

ObservationRegistrar::ObservationRegistrar() : state_(std::make_shared<State>()) {}

void ObservationRegistrar::access() const {
  // Every enclosing scope sees the read, as nested views depend on it too.
  for (auto* scope = detail::currentTrackingScope(); scope != nullptr; scope = scope->outer) {
    if (std::find(scope->accessed.begin(), scope->accessed.end(), this) == scope->accessed.end()) {
      scope->accessed.push_back(this);
    }
  }
}

void ObservationRegistrar::track(std::shared_ptr<detail::ObservationTracker> tracker) const {
  std::lock_guard lock(state_->mutex);
  state_->trackers.push_back(std::move(tracker));
}

ObservationSubscription ObservationRegistrar::subscribe(std::function<void()> callback) const {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->next++;
    state_->subscribers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(callback)));
  }
  // Weak, so a subscription can outlive the registrar without keeping its state alive.
  std::weak_ptr<State> weak = state_;
  // The pointer is null but its deleter still runs when the last copy goes, which ends the
  // subscription.
  auto remove = std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      std::erase_if(state->subscribers, [id](const auto& s) { return s.first == id; });
    }
  });
  return ObservationSubscription(std::move(remove));
}

void ObservationRegistrar::notify() {
  std::vector<std::shared_ptr<detail::ObservationTracker>> trackers;
  std::vector<std::shared_ptr<std::function<void()>>> subscribers;
  {
    std::lock_guard lock(state_->mutex);
    // Swapping empties the list, so a tracker must be added again to hear of a later change.
    trackers.swap(state_->trackers);
    for (const auto& s : state_->subscribers) subscribers.push_back(s.second);
  }
  // Callbacks run with the mutex released, so they may track, subscribe or unsubscribe here
  // without deadlock.
  for (const auto& t : trackers) {
    // A tracker may sit in several registrars; the exchange lets only the first change fire it.
    if (!t->fired.exchange(true) && t->onChange) t->onChange();
  }
  for (const auto& s : subscribers) (*s)();
}

}  // namespace brimlock::protocol

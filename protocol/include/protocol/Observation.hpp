#pragma once
// Observable values: an owner reports every read of an observed property
// with access() and every change through withMutation(). Two ways to follow
// changes:
//
//   withObservationTracking(apply, onChange): runs apply() and calls
//   onChange once, after the next change of any observed property that apply
//   read on this thread (a view being drawn reads what it shows and is drawn
//   again when it changes; tracking again is the caller's business).
//
//   registrar.subscribe(callback): calls callback after every change until
//   the returned subscription is dropped.
//
// Callbacks run on the thread that made the change, after it took effect,
// with no lock of the registrar held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace brimlock::protocol {

class ObservationRegistrar;

namespace detail {

struct ObservationTracker {
  std::atomic<bool> fired{false};
  std::function<void()> onChange;
};

// Registrars read on this thread while a tracking scope runs.
struct TrackingScope {
  std::vector<const ObservationRegistrar*> accessed;
  TrackingScope* outer = nullptr;
};

TrackingScope*& currentTrackingScope();

}  // namespace detail

class ObservationSubscription {
 public:
  ObservationSubscription() = default;
  explicit ObservationSubscription(std::shared_ptr<void> hold) : hold_(std::move(hold)) {}
  void cancel() { hold_.reset(); }

 private:
  std::shared_ptr<void> hold_;
};

class ObservationRegistrar {
 public:
  ObservationRegistrar();

  void access() const;

  template <class F>
  void withMutation(F&& change) {
    std::forward<F>(change)();
    notify();
  }

  [[nodiscard]] ObservationSubscription subscribe(std::function<void()> callback) const;

  // Used by withObservationTracking.
  void track(std::shared_ptr<detail::ObservationTracker> tracker) const;

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> subscribers;
    std::vector<std::shared_ptr<detail::ObservationTracker>> trackers;
  };

  void notify();

  std::shared_ptr<State> state_;
};

template <class Apply>
decltype(auto) withObservationTracking(Apply&& apply, std::function<void()> onChange) {
  detail::TrackingScope scope;
  scope.outer = detail::currentTrackingScope();
  detail::currentTrackingScope() = &scope;
  struct Finish {
    detail::TrackingScope& scope;
    std::function<void()>& onChange;
    ~Finish() {
      detail::currentTrackingScope() = scope.outer;
      if (scope.accessed.empty()) return;
      auto tracker = std::make_shared<detail::ObservationTracker>();
      tracker->onChange = std::move(onChange);
      for (const auto* registrar : scope.accessed) registrar->track(tracker);
    }
  } finish{scope, onChange};
  return std::forward<Apply>(apply)();
}

}  // namespace brimlock::protocol

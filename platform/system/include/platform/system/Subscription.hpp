#pragma once
// A subscription to a notice (a notification, a signal, a property change).
// It lasts as long as the handle: dropping the last copy unsubscribes, so an
// owner keeps its subscriptions in a field and they end with it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

class Subscription {
 public:
  Subscription() = default;
  // `cancel` runs once, when the last copy of the handle goes or cancel() is called.
  explicit Subscription(std::function<void()> cancel) : state_(std::make_shared<State>(std::move(cancel))) {}

  void cancel() {
    if (state_) state_->run();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    explicit State(std::function<void()> fn) : cancel(std::move(fn)) {}
    ~State() { run(); }
    void run() {
      if (auto fn = std::exchange(cancel, nullptr)) fn();
    }
    std::function<void()> cancel;
  };
  std::shared_ptr<State> state_;
};

// Handlers kept by an observable source. Handlers may subscribe or
// unsubscribe while a notice is being delivered: delivery works on a copy.
template <class... Args>
class HandlerList {
 public:
  Subscription add(std::function<void(Args...)> handler) {
    auto id = next_++;
    handlers_->emplace_back(id, std::move(handler));
    std::weak_ptr<Entries> weak = handlers_;
    return Subscription([weak, id] {
      if (auto list = weak.lock()) std::erase_if(*list, [id](const auto& e) { return e.first == id; });
    });
  }

  void notify(Args... args) const {
    auto copy = *handlers_;
    for (auto& [id, handler] : copy) {
      // Skip a handler removed by an earlier one in this round.
      bool live = std::any_of(handlers_->begin(), handlers_->end(), [id](const auto& e) { return e.first == id; });
      if (live) handler(args...);
    }
  }

  bool empty() const { return handlers_->empty(); }

 private:
  using Entries = std::vector<std::pair<std::uint64_t, std::function<void(Args...)>>>;
  std::shared_ptr<Entries> handlers_ = std::make_shared<Entries>();
  std::uint64_t next_ = 1;
};

}  // namespace platform

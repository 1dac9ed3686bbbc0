#pragma once
// Published state and the observable object that owns it.
//
// Observers hear of a write before it happens, and of every write, even one
// that leaves the value unchanged; views therefore schedule a redraw and read
// the new value when they draw. A field's hook runs after every write, with
// the old value, so that "every pendingName write re-posts its notice" holds.
// Construction sets initial values with initialize(), which neither notifies
// nor runs the hook.

#include <functional>
#include <memory>
#include <utility>

#include "platform/system/Subscription.hpp"

namespace platform {

class ObservableObject {
 public:
  ObservableObject() = default;
  ObservableObject(const ObservableObject&) = delete;
  ObservableObject& operator=(const ObservableObject&) = delete;

  // Runs `handler` before every write of a published field of this object.
  platform::Subscription observeWillChange(std::function<void()> handler) {
    return willChange_.add(std::move(handler));
  }

 protected:
  ~ObservableObject() = default;
  void notifyWillChange() const { willChange_.notify(); }

 private:
  template <class>
  friend class Published;
  platform::HandlerList<> willChange_;
};

template <class T>
class Published {
 public:
  using Hook = std::function<void(const T& old)>;

  Published(ObservableObject& owner, T initial = T{}) : owner_(owner), value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  void set(T value) {
    owner_.notifyWillChange();
    T old = std::move(value_);
    value_ = std::move(value);
    if (hook_) hook_(old);
  }
  Published& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  // Construction only: stores the value without telling anyone.
  void initialize(T value) { value_ = std::move(value); }
  void setHook(Hook hook) { hook_ = std::move(hook); }

 private:
  ObservableObject& owner_;
  T value_;
  Hook hook_;
};

// A weak reference that an object can hand out from its constructor on:
// closures hold a Weak<T> and find nothing once the object is gone.
template <class T>
class Weak {
 public:
  Weak() = default;
  T* lock() const {
    auto cell = cell_.lock();
    return cell ? *cell : nullptr;
  }
  explicit operator bool() const { return lock() != nullptr; }

 private:
  template <class>
  friend class WeakAnchor;
  explicit Weak(std::weak_ptr<T*> cell) : cell_(std::move(cell)) {}
  std::weak_ptr<T*> cell_;
};

// Owned by the object; its destruction expires every Weak handed out.
template <class T>
class WeakAnchor {
 public:
  explicit WeakAnchor(T* self) : cell_(std::make_shared<T*>(self)) {}
  Weak<T> weak() const { return Weak<T>(cell_); }

 private:
  std::shared_ptr<T*> cell_;
};

}  // namespace platform

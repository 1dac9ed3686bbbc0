#pragma once
// Counted references behind object and future handles.
//
// A handle is the address of an object's shared state; the strong count sits
// directly in front of it, so turning a handle back into the object is
// pointer arithmetic, never a look-up. Clone is an atomic add (the process
// aborts when the count already stood at 2^63 or more, as a leak that large
// can only be a broken caller); release is an atomic subtract with full
// ordering, and the thread that drops the count to zero destroys the state
// after a full fence.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace brimlock_ffi::abi {

namespace detail {

template <class T>
struct Counted {
  static constexpr std::size_t kAlign = std::max(alignof(T), alignof(std::atomic<std::uint64_t>));
  // The state starts this far behind the count.
  static constexpr std::size_t kOffset = (sizeof(std::atomic<std::uint64_t>) + kAlign - 1) / kAlign * kAlign;

  static std::atomic<std::uint64_t>& count(T* value) {
    return *reinterpret_cast<std::atomic<std::uint64_t>*>(reinterpret_cast<char*>(value) - kOffset);
  }

  template <class... Args>
  static T* make(Args&&... args) {
    char* raw = static_cast<char*>(::operator new(kOffset + sizeof(T), std::align_val_t{kAlign}));
    new (raw) std::atomic<std::uint64_t>(1);
    try {
      return new (raw + kOffset) T(std::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(raw, std::align_val_t{kAlign});
      throw;
    }
  }

  static void clone(T* value) {
    const std::uint64_t before = count(value).fetch_add(1, std::memory_order_relaxed);
    if (before >= (std::uint64_t{1} << 63)) std::abort();
  }

  static void release(T* value) {
    if (count(value).fetch_sub(1, std::memory_order_seq_cst) != 1) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    char* raw = reinterpret_cast<char*>(value) - kOffset;
    value->~T();
    count(value).~atomic();
    ::operator delete(raw, std::align_val_t{kAlign});
  }
};

}  // namespace detail

// One counted reference to a T living behind a handle.
template <class T>
class Ref {
 public:
  Ref() = default;
  template <class... Args>
  static Ref make(Args&&... args) {
    return Ref(detail::Counted<T>::make(std::forward<Args>(args)...));
  }
  // Takes over the reference a handle stands for.
  static Ref adopt(std::uint64_t handle) { return Ref(reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle))); }
  // A new reference from a handle whose own reference stays with its holder.
  static Ref borrow(std::uint64_t handle) {
    Ref r = adopt(handle);
    detail::Counted<T>::clone(r.value_);
    return r;
  }

  Ref(const Ref& other) : value_(other.value_) {
    if (value_) detail::Counted<T>::clone(value_);
  }
  Ref(Ref&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Ref() {
    if (value_) detail::Counted<T>::release(value_);
  }

  // Gives the reference up as a handle.
  std::uint64_t into_handle() && {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(std::exchange(value_, nullptr)));
  }
  std::uint64_t handle() const { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value_)); }
  std::uint64_t count() const { return detail::Counted<T>::count(value_).load(); }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  explicit Ref(T* value) : value_(value) {}
  T* value_ = nullptr;
};

// The clone and free entry points of one object kind.
template <class T>
void clone_handle(std::uint64_t handle) {
  detail::Counted<T>::clone(reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle)));
}
template <class T>
void free_handle(std::uint64_t handle) {
  detail::Counted<T>::release(reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle)));
}

}  // namespace brimlock_ffi::abi

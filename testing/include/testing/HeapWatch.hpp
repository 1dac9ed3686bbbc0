#pragma once
// Watches heap allocations (malloc and operator new alike) made on the
// calling thread, through the address sanitizer's allocation hooks; the
// tests always run sanitized. Where there is no sanitizer, available() is
// false and tests skip their allocation checks.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not installed for GCC).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace brimlock::testing {

class HeapWatch {
 public:
  HeapWatch() noexcept {
    installed();
    state().count = 0;
    state().largest = 0;
    state().watching = true;
  }
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;
  ~HeapWatch() { state().watching = false; }

  static bool available() noexcept { return installed(); }
  // Allocations since this watch began, and the largest of them in bytes.
  int count() const noexcept { return state().count; }
  std::size_t largest() const noexcept { return state().largest; }

 private:
  struct State {
    bool watching = false;
    int count = 0;
    std::size_t largest = 0;
  };
  static State& state() noexcept {
    thread_local State s;
    return s;
  }
#if defined(__SANITIZE_ADDRESS__)
  static void on_malloc(const volatile void*, std::size_t size) {
    State& s = state();
    if (!s.watching) return;
    ++s.count;
    if (size > s.largest) s.largest = size;
  }
  static void on_free(const volatile void*) {}
  static bool installed() noexcept {
    static const bool ok = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return ok;
  }
#else
  static bool installed() noexcept { return false; }
#endif
};

}  // namespace brimlock::testing

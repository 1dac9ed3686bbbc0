#pragma once
// A one-shot guard: of every caller of take(), exactly one (the first) wins.

#include <mutex>

namespace brimlock::host {

class Once {
 public:
  // True for the first caller only.
  bool take() {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    return true;
  }

 private:
  std::mutex mutex_;
  bool taken_ = false;
};

}  // namespace brimlock::host

#pragma once
// The login session's screen lock.
//
// SimScreenLock (platform/sim) reads the virtual Mac's lock state; locking
// and unlocking it there posts the distributed screen-lock notices.

namespace platform::lock {

class ScreenLock {
 public:
  virtual ~ScreenLock() = default;
  virtual bool isLocked() const = 0;
};

}  // namespace platform::lock

#pragma once
// The login session's screen lock: the current session's dictionary, whose
// "CGSSessionScreenIsLocked" entry is true while the screen is locked. The
// dictionary may be missing, and its entries may have any type.
//
// SimScreenLock (platform/sim) answers from the virtual Mac's lock state;
// locking and unlocking it there posts the distributed screen-lock notices.

#include <functional>
#include <optional>

#include "platform/defaults/Value.hpp"

namespace platform::lock {

class ScreenLock {
 public:
  virtual ~ScreenLock() = default;
  // A copy of the current session's dictionary; none when there is none.
  virtual std::optional<defaults::Value> currentSessionDictionary() const = 0;
  // The login framework's immediate lock (SACLockScreenImmediate); empty when
  // the framework or the function cannot be found.
  virtual std::function<void()> immediateLock() { return {}; }
};

}  // namespace platform::lock

#pragma once
// Why a Touch Bar read, press or value change failed: an accessibility call
// failed (with its code), the Accessibility interface refused this process,
// or no element is at the path.

#include "platform/accessibility/Accessibility.hpp"

namespace brimlock::host {

struct TouchBarReadError {
  enum class Kind { accessibility, notTrusted, itemNotFound };
  Kind kind = Kind::itemNotFound;
  platform::accessibility::Error code = platform::accessibility::Error::success;  // for `accessibility`

  static TouchBarReadError from(platform::accessibility::Error code) {
    if (code == platform::accessibility::Error::apiDisabled) return {Kind::notTrusted, code};
    return {Kind::accessibility, code};
  }
  friend bool operator==(const TouchBarReadError&, const TouchBarReadError&) = default;
};

}  // namespace brimlock::host

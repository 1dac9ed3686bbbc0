#pragma once
// AccessPolicy: three small decisions of the admission of offers.

#include <cstdint>
#include <optional>
#include <span>

#include "session/DeviceGrant.hpp"

namespace brimlock::session {

class AccessPolicy {
 public:
  AccessPolicy() = delete;

  // Whether the Mac's user must approve: yes without a grant and for `ask`.
  static bool requiresApproval(std::optional<DeviceGrant> grant) { return grant != DeviceGrant::control; }
  // Whether the phone may take the session over from another: only with
  // `control` and while the host can inject input (Accessibility trusted).
  static bool mayTakeOver(std::optional<DeviceGrant> grant, bool canInject) {
    return grant == DeviceGrant::control && canInject;
  }
  // Whether a request from `with` may replace the attempt under way of
  // `current`: both absent, or both present and equal byte for byte.
  static bool mayReplace(std::optional<std::span<const std::uint8_t>> current,
                         std::optional<std::span<const std::uint8_t>> with);
};

}  // namespace brimlock::session

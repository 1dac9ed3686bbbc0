#pragma once
// Power management: declaring local user activity (which lights the display
// and restarts the idle timers) and process activities (which keep the
// system, or also the display, from idle sleep while held).
//
// SimPower (platform/sim) records both in the virtual Mac.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::power {

using AssertionID = std::uint32_t;
using ActivityToken = std::uint64_t;

// Process-activity options, as the Mac numbers them.
namespace activity {
inline constexpr std::uint64_t idleSystemSleepDisabled = 1ull << 20;
inline constexpr std::uint64_t userInitiated = 0x00FFFFFFull;
inline constexpr std::uint64_t userInitiatedAllowingIdleSystemSleep = userInitiated & ~idleSystemSleepDisabled;
inline constexpr std::uint64_t idleDisplaySleepDisabled = 1ull << 40;
}  // namespace activity

class Power {
 public:
  virtual ~Power() = default;
  // Declares that the user is active at this machine; the assertion, or none
  // when the declaration failed.
  virtual std::optional<AssertionID> declareUserActivity(std::string_view name) = 0;
  virtual void releaseAssertion(AssertionID id) = 0;
  virtual ActivityToken beginActivity(std::uint64_t options, std::string reason) = 0;
  virtual void endActivity(ActivityToken token) = 0;
};

}  // namespace platform::power

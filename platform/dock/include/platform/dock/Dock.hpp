#pragma once
// The Dock: which screen edge it sits on (orientation 2 is the bottom), its
// pinning along that edge, and whether it hides automatically.
//
// SimDock (platform/sim) keeps the Dock's state in the virtual Mac.

#include <cstdint>

namespace platform::dock {

inline constexpr std::int32_t bottom = 2;

class Dock {
 public:
  virtual ~Dock() = default;
  // Fills in the orientation and pinning; may leave either as it was given.
  virtual void orientationAndPinning(std::int32_t& orientation, std::int32_t& pinning) const = 0;
  virtual void setOrientationAndPinning(std::int32_t orientation, std::int32_t pinning) = 0;
  virtual bool autoHide() const = 0;
  virtual void setAutoHide(bool on) = 0;
};

}  // namespace platform::dock

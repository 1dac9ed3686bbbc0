#pragma once
// One phone-shaped virtual display over the system's private virtual-display
// classes: announced with vendor 0x5156, product 0x0110 and sRGB primaries,
// at most 4096 pixels a side, one 60 Hz mode at a time, HiDPI. Sides are
// points of the mode and must lie in 480...2048. Releasing the last holder
// removes the display from the system.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/displays/Displays.hpp"

namespace brimlock::host {

class BRQPhoneDisplay {
 public:
  static constexpr std::uint32_t minSide = 480;
  static constexpr std::uint32_t maxSide = 2048;
  static constexpr std::uint32_t vendor = 0x5156;
  static constexpr std::uint32_t product = 0x0110;

  // A display with the first size applied; none when a side is out of range,
  // the classes are missing or raise, serial numbers 1 to 4 give no display
  // with an ID, or the first size is refused.
  static std::shared_ptr<BRQPhoneDisplay> make(platform::displays::Displays& displays, std::uint32_t width,
                                               std::uint32_t height, const std::string& name);
  // Replaces the single mode; false when a side is out of range or the system refuses.
  bool applyWidth(std::uint32_t width, std::uint32_t height);
  platform::displays::DisplayID displayID() const { return displayID_; }

 private:
  explicit BRQPhoneDisplay(std::unique_ptr<platform::displays::VirtualDisplay> screen) : screen_(std::move(screen)) {}
  std::unique_ptr<platform::displays::VirtualDisplay> screen_;
  platform::displays::DisplayID displayID_ = 0;
};

}  // namespace brimlock::host

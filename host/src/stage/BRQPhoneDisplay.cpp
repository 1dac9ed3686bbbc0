#include "host/stage/BRQPhoneDisplay.hpp"

namespace brimlock::host {

namespace {
bool inRange(std::uint32_t side) {
  return side >= BRQPhoneDisplay::minSide && side <= BRQPhoneDisplay::maxSide;
}
}  // namespace

std::shared_ptr<BRQPhoneDisplay> BRQPhoneDisplay::make(platform::displays::Displays& displays, std::uint32_t width,
                                                       std::uint32_t height, const std::string& name) {
  if (!inRange(width) || !inRange(height)) return nullptr;
  platform::displays::VirtualDisplayDescriptor descriptor{
      .name = name,
      .vendorID = vendor,
      .productID = product,
      .maxPixelsWide = 4096,
      .maxPixelsHigh = 4096,
      .sizeInMillimeters = {width * 0.22, height * 0.22},
      // sRGB: BT.709 primaries, D65 white.
      .whitePoint = {0.3127, 0.329},
      .redPrimary = {0.64, 0.33},
      .greenPrimary = {0.3, 0.6},
      .bluePrimary = {0.15, 0.06},
      .terminationHandler = [] {},
  };
  // Some systems hand out ID 0 for a serial number that was used before:
  // try the next one.
  std::unique_ptr<platform::displays::VirtualDisplay> screen;
  for (std::uint32_t serial = 1; serial <= 4; ++serial) {
    descriptor.serialNum = serial;
    screen = displays.makeVirtualDisplay(descriptor);
    if (screen && screen->displayID() != 0) break;
    if (serial < 4) screen.reset();
  }
  if (!screen) return nullptr;
  std::shared_ptr<BRQPhoneDisplay> made(new BRQPhoneDisplay(std::move(screen)));
  if (!made->applyWidth(width, height) || made->screen_->displayID() == 0) return nullptr;
  made->displayID_ = made->screen_->displayID();
  return made;
}

bool BRQPhoneDisplay::applyWidth(std::uint32_t width, std::uint32_t height) {
  if (!inRange(width) || !inRange(height) || !screen_) return false;
  return screen_->applySettings({.hiDPI = 1, .modes = {{width, height, 60.0}}});
}

}  // namespace brimlock::host

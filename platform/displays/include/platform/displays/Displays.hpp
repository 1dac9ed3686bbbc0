#pragma once
// CoreGraphics displays as the host reads them: the online list, each
// display's state, geometry (global points), current mode, mirroring, vendor
// number and UUID.
//
// SimDisplays (platform/sim) reads them from the virtual Mac.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays/Geometry.hpp"

namespace platform::displays {

using DisplayID = std::uint32_t;
// No display (kCGNullDirectDisplay).
constexpr DisplayID nullDisplay = 0;

struct DisplayMode {
  int pixelWidth = 0;
  int pixelHeight = 0;
};

class Displays {
 public:
  virtual ~Displays() = default;
  // At most `max` online displays; none when the query fails.
  virtual std::optional<std::vector<DisplayID>> onlineDisplayList(std::size_t max) const = 0;
  virtual DisplayID mainDisplayID() const = 0;
  virtual bool isActive(DisplayID id) const = 0;
  virtual bool isBuiltin(DisplayID id) const = 0;
  virtual std::uint32_t vendorNumber(DisplayID id) const = 0;
  virtual bool isInMirrorSet(DisplayID id) const = 0;
  // The display this one mirrors, nullDisplay when it mirrors none.
  virtual DisplayID mirrorsDisplay(DisplayID id) const = 0;
  // Bounds in global points (an empty rectangle for an unknown display).
  virtual Rect bounds(DisplayID id) const = 0;
  virtual std::optional<DisplayMode> currentMode(DisplayID id) const = 0;
  virtual double rotation(DisplayID id) const = 0;  // degrees
  // The UUID in CoreFoundation's text form; none when the display has none.
  virtual std::optional<std::string> uuid(DisplayID id) const = 0;
  // The display with this UUID (any letter case), nullDisplay when none has it.
  virtual DisplayID displayWithUUID(const std::string& uuid) const = 0;
};

}  // namespace platform::displays

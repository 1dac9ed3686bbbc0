#pragma once
// AppKit's screens: in the system's order, each with its device description's
// screen number (a property-list value, normally the display ID as a number),
// its frame and visible frame (global points with AppKit's origin at the
// bottom-left corner of the main screen, y upwards) and its localized name.
//
// SimScreens (platform/sim) lists the virtual Mac's displays.

#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/Value.hpp"
#include "platform/displays/Geometry.hpp"

namespace platform::screens {

struct Screen {
  std::optional<defaults::Value> screenNumber{};  // the "NSScreenNumber" entry
  displays::Rect frame{};
  displays::Rect visibleFrame{};  // without the menu bar and the Dock
  std::string localizedName{};
};

class Screens {
 public:
  virtual ~Screens() = default;
  virtual std::vector<Screen> screens() const = 0;
  // The screen with the key window (the first screen here); none without screens.
  virtual std::optional<Screen> mainScreen() const = 0;
};

}  // namespace platform::screens

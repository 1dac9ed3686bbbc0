#pragma once
// The virtual Mac's displays as CoreGraphics and AppKit see them.

#include "platform/displays/Displays.hpp"
#include "platform/screens/Screens.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

class SimDisplays final : public displays::Displays {
 public:
  explicit SimDisplays(Mac& mac) : mac_(mac) {}
  std::optional<std::vector<displays::DisplayID>> onlineDisplayList(std::size_t max) const override;
  displays::DisplayID mainDisplayID() const override;
  bool isActive(displays::DisplayID id) const override;
  bool isBuiltin(displays::DisplayID id) const override;
  std::uint32_t vendorNumber(displays::DisplayID id) const override;
  bool isInMirrorSet(displays::DisplayID id) const override;
  displays::DisplayID mirrorsDisplay(displays::DisplayID id) const override;
  displays::Rect bounds(displays::DisplayID id) const override;
  std::optional<displays::DisplayMode> currentMode(displays::DisplayID id) const override;
  double rotation(displays::DisplayID id) const override;
  std::optional<std::string> uuid(displays::DisplayID id) const override;
  displays::DisplayID displayWithUUID(const std::string& uuid) const override;

  bool listFails = false;  // the online-list query fails

 private:
  Mac& mac_;
};

// One screen per display that has one, in display order; the visible frame
// leaves out a 25-point menu bar at the top.
class SimScreens final : public screens::Screens {
 public:
  explicit SimScreens(Mac& mac) : mac_(mac) {}
  std::vector<screens::Screen> screens() const override;
  std::optional<screens::Screen> mainScreen() const override;

 private:
  Mac& mac_;
};

}  // namespace platform::sim

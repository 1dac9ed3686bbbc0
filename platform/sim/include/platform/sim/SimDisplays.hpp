#pragma once
// The virtual Mac's displays as CoreGraphics and AppKit see them, with the
// private virtual displays (placed right of the others; a new size settles
// `modeDelay` late on the Mac's clock), configuration transactions that
// record what they did, reconfiguration callbacks (a mirror made with
// mirror() tells them), ColorSync's remembered profiles and the cover
// windows: the Mac's own windows at the shielding level, numbered from
// 9000, drawn black in the display pictures.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/displays/Displays.hpp"
#include "platform/screens/Screens.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

struct VirtualDisplaysState {
  bool classesMissing = false;                                    // the private classes cannot be found
  bool raises = false;                                            // every call into them raises
  std::set<std::uint32_t> zeroIDSerials{};                        // serial numbers whose display comes back with ID 0
  std::set<std::uint32_t> nilSerials{};                           // serial numbers that give no display at all
  bool refusesSettings = false;                                   // applySettings answers NO
  Duration modeDelay{0};                                          // a new size settles this late
  std::uint32_t nextID = 0x7100;                                  // the next virtual display's ID
  std::vector<displays::VirtualDisplayDescriptor> descriptors{};  // each creation's, in order
  std::vector<displays::VirtualDisplaySettings> settings{};       // each applied, in order
  std::int32_t nextModeID = 1000;
  // Pending sizes by display: applied once due.
  struct Pending {
    Duration due{};
    std::uint32_t width = 0, height = 0;
  };
  std::map<std::uint32_t, Pending> pending{};
  // Configuration transactions.
  bool configurationFails = false;        // beginConfiguration gives none
  std::vector<std::string> configured{};  // "mirror D of M", "mode D ID", "complete OPTION"
  std::vector<displays::ReconfigurationCallback> callbacks{};
  // ColorSync's device profiles (none: a profile without a dictionary).
  std::vector<std::optional<std::map<std::string, std::string>>> profiles{};

  // Applies the sizes that are due.
  void settle(Mac& mac);
  // Tells the reconfiguration callbacks about `display` (begin, then done).
  void reconfigured(std::uint32_t display);
  // `display` starts mirroring `master` (as a user might in the settings).
  void mirror(Mac& mac, std::uint32_t display, std::uint32_t master);
};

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
  std::optional<displays::ConfigRef> beginConfiguration() override;
  bool configureMirrorOfDisplay(displays::ConfigRef config, displays::DisplayID display,
                                displays::DisplayID master) override;
  bool configureDisplayWithMode(displays::ConfigRef config, displays::DisplayID display,
                                const displays::DisplayMode& mode) override;
  bool completeConfiguration(displays::ConfigRef config, std::uint32_t option) override;
  void registerReconfigurationCallback(displays::ReconfigurationCallback callback) override;
  std::unique_ptr<displays::VirtualDisplay> makeVirtualDisplay(
      const displays::VirtualDisplayDescriptor& descriptor) override;
  void iterateDeviceProfiles(
      const std::function<bool(const std::optional<std::map<std::string, std::string>>& info)>& visit) const override;

  bool listFails = false;  // the online-list query fails

 private:
  Mac& mac_;
  struct Change {
    displays::DisplayID display;
    std::optional<displays::DisplayMode> mode;  // none: a mirroring change
    displays::DisplayID master = displays::nullDisplay;
  };
  std::optional<displays::ConfigRef> open_;
  std::vector<Change> changes_;
  displays::ConfigRef nextConfig_ = 1;
};

// One screen per display that has one, in display order; the visible frame
// leaves out a 25-point menu bar at the top.
struct ScreensState {
  HandlerList<> parametersChanged;
  std::map<std::uint64_t, Subscription> observers;
  std::uint64_t nextObserver = 1;
  std::uint32_t nextWindow = 9000;
  int windowsMade = 0;
  // What each cover window hosts, by window number.
  std::map<std::uint32_t, std::weak_ptr<screens::HostedView>> hosted;
  // The screen setup changed: tells the observers.
  void changed() { parametersChanged.notify(); }
};

class SimScreens final : public screens::Screens {
 public:
  explicit SimScreens(Mac& mac) : mac_(mac) {}
  std::vector<screens::Screen> screens() const override;
  std::optional<screens::Screen> mainScreen() const override;
  ObserverToken addScreenParametersObserver(std::function<void()> handler) override;
  void removeObserver(ObserverToken token) override;
  int shieldingWindowLevel() const override { return shieldingLevel; }
  std::unique_ptr<screens::Window> makeWindow(const screens::WindowStyle& style,
                                              std::shared_ptr<screens::HostedView> content) override;

  static constexpr int shieldingLevel = 2147483630;

 private:
  Mac& mac_;
};

}  // namespace platform::sim

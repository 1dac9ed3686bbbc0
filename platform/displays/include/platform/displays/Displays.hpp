#pragma once
// CoreGraphics displays as the host reads them: the online list, each
// display's state, geometry (global points), current mode, mirroring, vendor
// number and UUID; configuration transactions (mirroring, modes) and the
// reconfiguration callback; the private virtual-display classes; and
// ColorSync's device profiles.
//
// SimDisplays (platform/sim) reads them from the virtual Mac.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
  // CGDisplayModeGetWidth / Height (points) and the IOKit mode number.
  int width = 0;
  int height = 0;
  std::int32_t ioModeID = 0;
};

// kCGDisplayBeginConfigurationFlag: the reconfiguration is about to happen.
inline constexpr std::uint32_t beginConfigurationFlag = 1;
// kCGConfigurePermanently.
inline constexpr std::uint32_t configurePermanently = 2;
using ConfigRef = std::uint64_t;
// Called for each display with the change flags, on the main actor.
using ReconfigurationCallback = std::function<void(DisplayID display, std::uint32_t flags)>;

// The private virtual-display classes, reached by name. A descriptor's
// settings, in the order they are set.
struct VirtualDisplayDescriptor {
  std::string name{};
  std::uint32_t vendorID = 0;
  std::uint32_t productID = 0;
  std::uint32_t maxPixelsWide = 0;
  std::uint32_t maxPixelsHigh = 0;
  Size sizeInMillimeters{};
  Point whitePoint{};
  Point redPrimary{};
  Point greenPrimary{};
  Point bluePrimary{};
  std::function<void()> terminationHandler{};
  std::uint32_t serialNum = 0;
};
struct VirtualDisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double refreshRate = 0;
};
struct VirtualDisplaySettings {
  std::uint32_t hiDPI = 0;
  std::vector<VirtualDisplayMode> modes{};
};
// One CGVirtualDisplay; dropping it removes the display from the system.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  virtual DisplayID displayID() const = 0;  // 0 when the system gave none
  // applySettings: false when refused (or when the class raised).
  virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

// ColorSync's device-profile keys and the display device class.
inline constexpr const char* colorSyncDeviceClass = "DeviceClass";
inline constexpr const char* colorSyncDeviceID = "DeviceID";  // the device's UUID, as text
inline constexpr const char* colorSyncDisplayDeviceClass = "mntr";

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

  // --- configuration (each step false when the system refuses it)
  virtual std::optional<ConfigRef> beginConfiguration() = 0;
  virtual bool configureMirrorOfDisplay(ConfigRef config, DisplayID display, DisplayID master) = 0;
  virtual bool configureDisplayWithMode(ConfigRef config, DisplayID display, const DisplayMode& mode) = 0;
  virtual bool completeConfiguration(ConfigRef config, std::uint32_t option) = 0;
  // CGDisplayRegisterReconfigurationCallback; never removed.
  virtual void registerReconfigurationCallback(ReconfigurationCallback callback) = 0;

  // --- the private virtual-display classes
  // A new display for the descriptor; none when the classes are missing, the
  // system made none or a class raised.
  virtual std::unique_ptr<VirtualDisplay> makeVirtualDisplay(const VirtualDisplayDescriptor& descriptor) = 0;

  // --- ColorSync: every device profile's device-information dictionary (none
  // when a profile has none), in order; `visit` answers whether to go on.
  virtual void iterateDeviceProfiles(
      const std::function<bool(const std::optional<std::map<std::string, std::string>>& info)>& visit) const = 0;
};

}  // namespace platform::displays

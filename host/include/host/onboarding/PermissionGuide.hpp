#pragma once
// The guide beside System Settings: it finds the frontmost System Settings
// window, places the guide's panel next to it (below it with the right
// edges aligned, else to its right when it does not fit below, clamped into
// the screen's visible area inset by 12), keeps it there while the window
// moves, leaves it where the user dragged it while the window stays put,
// and hides it whenever System Settings is not in front.
//
// Coordinates are the screens' (origin at the bottom left of the first
// screen, y upwards); the window list's top-left rectangles are turned into
// them by settingsWindowFrame. The panel itself is the views' (GuidePanel).

#include <memory>
#include <optional>
#include <vector>

#include "platform/defaults/Value.hpp"
#include "platform/displays/Geometry.hpp"
#include "platform/screens/Screens.hpp"

namespace brimlock::host {

struct HostPlatform;

// The guide's window: a floating panel that does not take focus.
class GuidePanel {
 public:
  virtual ~GuidePanel() = default;
  virtual bool isVisible() const = 0;
  // Its frame in screen coordinates (origin bottom left).
  virtual platform::displays::Rect frame() const = 0;
  virtual void setOrigin(platform::displays::Point origin) = 0;
  // Shows it in front of every application / hides it.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual void close() = 0;
};

class PermissionGuide {
 public:
  using Rect = platform::displays::Rect;
  using Point = platform::displays::Point;

  explicit PermissionGuide(HostPlatform& platform) : platform_(platform) {}
  ~PermissionGuide() { close(); }
  PermissionGuide(const PermissionGuide&) = delete;
  PermissionGuide& operator=(const PermissionGuide&) = delete;

  std::unique_ptr<GuidePanel> panel;
  std::optional<Rect> anchor;

  // Replaces (and closes) the panel.
  void setPanel(std::unique_ptr<GuidePanel> made);
  // Shows, places or hides the panel; nothing without one.
  void update();
  void close();

  // The entry's frame when it is a window of the frontmost application
  // (`frontPid`) on layer 0 wider than 480, in screen coordinates.
  static std::optional<Rect> settingsWindowFrame(const platform::defaults::Dictionary& entry, int frontPid,
                                                 double screenTop);

  // Whether to place the panel now, and the anchor from now on.
  struct Decision {
    bool place = false;
    std::optional<Rect> anchor;
  };
  static Decision decide(bool visible, const std::optional<Rect>& anchor, const std::optional<Rect>& found);
  // Where the panel of `size` goes beside `found` (an empty rectangle at the
  // origin when no window was found); none without a screen to put it on.
  static std::optional<Point> origin(const Rect& found, platform::displays::Size size,
                                     const std::vector<platform::screens::Screen>& screens,
                                     const std::optional<platform::screens::Screen>& mainScreen);

 private:
  HostPlatform& platform_;
};

}  // namespace brimlock::host

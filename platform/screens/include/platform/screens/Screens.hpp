#pragma once
// AppKit's screens: in the system's order, each with its device description's
// screen number (a property-list value, normally the display ID as a number),
// its frame and visible frame (global points with AppKit's origin at the
// bottom-left corner of the main screen, y upwards) and its localized name.
//
// The screens role also carries the screen-parameter notice (screens added,
// removed, moved or resized) and the windows the host puts over whole screens
// (the privacy cover): borderless windows that host one view of the host's.
//
// SimScreens (platform/sim) lists the virtual Mac's displays.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A view's picture: RGB pixels, rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb{};
};

// A view of the host's that a window hosts: it draws itself at a size (in
// points) and runs the control with an accessibility identifier when pressed.
class HostedView {
 public:
  virtual ~HostedView() = default;
  virtual Picture draw(int width, int height) const = 0;
  // False when no control has that identifier.
  virtual bool press(std::string_view identifier) = 0;
};

// An NSWindow's settings at creation, as AppKit numbers them.
struct WindowStyle {
  displays::Rect contentRect{};
  std::uint64_t styleMask = 0;  // 0: borderless
  int backing = 2;              // buffered
  bool defer = false;
  int level = 0;
  std::uint64_t collectionBehavior = 0;
  bool blackBackground = false;
  bool opaque = false;
  bool releasedWhenClosed = true;
  int animationBehavior = 0;  // 2: none
};

class Window {
 public:
  virtual ~Window() = default;
  // The window server's number (0 before the window was first shown).
  virtual std::int64_t windowNumber() const = 0;
  // AppKit's frame (bottom-left origin).
  virtual displays::Rect frame() const = 0;
  virtual void setFrame(const displays::Rect& frame, bool display) = 0;
  virtual bool isVisible() const = 0;
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
};

class Screens {
 public:
  using ObserverToken = std::uint64_t;
  virtual ~Screens() = default;
  virtual std::vector<Screen> screens() const = 0;
  // The screen with the key window (the first screen here); none without screens.
  virtual std::optional<Screen> mainScreen() const = 0;

  // NSApplicationDidChangeScreenParametersNotification on the main queue.
  virtual ObserverToken addScreenParametersObserver(std::function<void()> handler) = 0;
  virtual void removeObserver(ObserverToken token) = 0;
  // CGShieldingWindowLevel().
  virtual int shieldingWindowLevel() const = 0;
  // A window hosting `content`.
  virtual std::unique_ptr<Window> makeWindow(const WindowStyle& style, std::shared_ptr<HostedView> content) = 0;
};

}  // namespace platform::screens

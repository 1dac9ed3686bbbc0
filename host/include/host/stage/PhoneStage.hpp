#pragma once
// The phone stage (the phone-shaped virtual display onto which windows are
// moved) and the privacy cover over the Mac's own screens, as the host core
// and the launcher use them. MacPhoneStage, MacStageDisplays and
// MacPrivacyScreen are the running host's; sim::SimPhoneStage,
// sim::SimStageDisplays and sim::SimPrivacyScreen are the host tests' doubles.
//
// Rectangles are in CoreGraphics' global points (y downwards), except the
// stage's sourceRect, which is relative to the stage display's origin.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/capture/SharedDisplay.hpp"
#include "host/windows/MacWindow.hpp"
#include "platform/accessibility/Accessibility.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/Geometry.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

class PhoneStage {
 public:
  using Rect = protocol::Rect;
  // A window placed on the stage: its frame to give back, the display it
  // came from with that display's bounds then, and whether it was minimised
  // or in full screen. Two placements are the same window when number and
  // pid agree.
  struct Placement {
    DisplayID display = 0;
    std::uint32_t number = 0;
    std::int32_t pid = 0;
    platform::accessibility::Element element{};
    Rect original{};
    Rect displayBounds{};
    bool minimized = false;
    bool fullScreen = false;
    bool sameWindow(const Placement& other) const { return number == other.number && pid == other.pid; }
  };

  virtual ~PhoneStage() = default;
  // Its windows are still being put back after close (the settling task runs).
  virtual bool isSettling() const = 0;
  // Returns once the settling task has ended; at once when there is none.
  virtual QCoro::Task<void> settled() = 0;
  // True when the virtual display became usable (up to 80 rounds, 50 ms apart).
  virtual QCoro::Task<bool> prepare() = 0;
  // Applies a new viewport to a usable stage; false when the stage refused it
  // or its re-fit failed (and was rolled back).
  virtual QCoro::Task<bool> resize(int width, int height) = 0;
  // Not closing, display active, not mirrored, at least 460 x 460 points, not the main display.
  virtual bool isUsable() const = 0;
  // The stage display's pixel width over its point width, at least 1.
  virtual int backingScale() const = 0;
  // A window that the front app opens next (within 10 s) is taken onto the stage.
  virtual void expectNewWindow() = 0;
  // Ends the expectation of a new window and any following of an app.
  virtual void stopFollowing() = 0;
  // Closes once and puts the windows back; with keepingScreen and nothing to
  // put back, the virtual display stays alive for 5 s.
  virtual void close(bool keepingScreen) = 0;

  // What the caller does once the window stands in `target` (global points):
  // true when the window is now the focused front window, shown inside it.
  using FrontStep = std::function<QCoro::Task<bool>(platform::displays::Rect target)>;
  // Moves the window onto the stage and makes it the window the phone sees:
  // back from the Dock, out of full screen, fitted, raised, the front step
  // run, then confirmed with the window server (a second fitting at most).
  // True once it stands centred in its target and is watched; false with the
  // stage and the window put back as they were (unless a newer change or
  // the close took the stage over meanwhile), placementFailure() telling why.
  virtual QCoro::Task<bool> place(platform::accessibility::Element element, MacWindow window, FrontStep front = {},
                                  platform::CancelToken token = {}) = 0;
  // The reason the last placement failed, sent to the phone as it stands;
  // none when it succeeded, is running, or failed with nothing to tell.
  virtual std::optional<std::string> placementFailure() const = 0;
  // The element the phone's window actions address: the top window's
  // focused dialog shown on the stage, else the top window; none unless the
  // top window is shown on the stage.
  virtual std::optional<platform::accessibility::Element> frontElement() = 0;
  // Reads the top window's title-bar buttons again and tells buttonsChanged
  // when its close cluster changed.
  virtual void refreshTitleBarButtons() = 0;

  // What the host reads.
  virtual DisplayID screen() const = 0;                        // the stage display's id
  virtual bool growing() const = 0;                            // while set the host skips its size tests
  virtual std::optional<protocol::Uuid> changing() const = 0;  // set while windows are being placed
  virtual Rect sourceRect() const = 0;                         // the captured stage rectangle
  virtual std::vector<Placement> stack() const = 0;
  virtual std::vector<Rect> titleBarButtons() const = 0;  // of the top window, global points

  // Callbacks the host sets.
  std::function<void()> backingChanged;
  std::function<void(std::optional<Rect>)> buttonsChanged;
  std::function<bool()> mayAdjust;  // asked before the stage moves or resizes windows
  std::function<void(std::string)> report;
  std::function<void()> changed;  // the stage picture changed
  // Callbacks the launcher sets: the app the stage waits for (none: no
  // longer waiting), and the text that no window was opened.
  std::function<void(std::optional<std::string>)> awaiting;
  std::function<void(std::string)> noWindow;

  // Until when focus changes are not acted upon (the launcher sets it too).
  std::optional<platform::Instant> focusGraceUntil;
};

// What the host asks of the stage's displays outside one stage.
class StageDisplays {
 public:
  virtual ~StageDisplays() = default;
  // Display records of the colour-management list whose display no longer exists.
  virtual int disconnectedColorSyncDisplays() = 0;
  // Ends at once the 5 s keep of a closed stage's virtual display.
  virtual void releaseKeptScreen() = 0;
};

class PrivacyScreen {
 public:
  virtual ~PrivacyScreen() = default;
  // Covers every display not in `keeping` with a black window and follows screen changes.
  virtual void show(std::set<DisplayID> keeping) = 0;
  virtual void hide() = 0;
  virtual std::set<std::uint32_t> windowNumbers() const = 0;
};

}  // namespace brimlock::host

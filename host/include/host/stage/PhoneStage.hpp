#pragma once
// The phone stage (the phone-shaped virtual display onto which windows are
// moved) and the privacy cover over the Mac's own screens, as the host core
// uses them. They come with the phone stage; sim::SimPhoneStage,
// sim::SimStageDisplays and sim::SimPrivacyScreen stand in.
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
#include "platform/runtime/Runtime.hpp"
#include "protocol/Geometry.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

class PhoneStage {
 public:
  using Rect = protocol::Rect;
  // A window placed on the stage, with the display it came from.
  struct Placement {
    DisplayID display = 0;
  };

  virtual ~PhoneStage() = default;
  // Its windows are still being put back after close (the settling task runs).
  virtual bool isSettling() const = 0;
  // Returns once the settling task has ended; at once when there is none.
  virtual QCoro::Task<void> settled() = 0;
  // True when the virtual display became usable (up to 80 rounds, 50 ms apart).
  virtual QCoro::Task<bool> prepare() = 0;
  // Applies a new viewport to a usable stage.
  virtual QCoro::Task<void> resize(int width, int height) = 0;
  // Not closing, display active, not mirrored, at least 460 x 460 points, not the main display.
  virtual bool isUsable() const = 0;
  // The stage display's pixel width over its point width, at least 1.
  virtual int backingScale() const = 0;
  // A window that the front app opens next (within 10 s) is taken onto the stage.
  virtual void expectNewWindow() = 0;
  // Closes once and puts the windows back; with keepingScreen and nothing to
  // put back, the virtual display stays alive for 5 s.
  virtual void close(bool keepingScreen) = 0;

  // What the host reads.
  virtual DisplayID screen() const = 0;                        // the stage display's id
  virtual bool growing() const = 0;                            // while set the host skips its size tests
  virtual std::optional<protocol::Uuid> changing() const = 0;  // set while windows are being placed
  virtual Rect sourceRect() const = 0;                         // the captured stage rectangle
  virtual std::vector<Placement> stack() const = 0;
  virtual std::vector<Rect> titleBarButtons() const = 0;  // of the top window, global points

  // What the launcher reads and asks.
  // Until then the front app's focus is still settling after a placement.
  virtual std::optional<platform::Instant> focusGraceUntil() const { return std::nullopt; }
  // Ends following the front window (a selection or the session's end takes over).
  virtual void stopFollowing() {}

  // Callbacks the host sets.
  std::function<void()> backingChanged;
  std::function<void(std::optional<Rect>)> buttonsChanged;
  std::function<bool()> mayAdjust;  // asked before the stage moves or resizes windows
  std::function<void(std::string)> report;
  std::function<void()> changed;  // the stage picture changed
  // Callbacks the launcher sets: waiting for an app's window (none: the wait
  // is over), and an app that opened no window.
  std::function<void(std::optional<std::string>)> awaiting;
  std::function<void(std::string)> noWindow;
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

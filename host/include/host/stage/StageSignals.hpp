#pragma once
// Wakes the stage's watch whenever something may have changed about the
// window placed on the stage or about its app. Three sources feed one
// wake-up feed that keeps only the newest element, so a burst of signals
// leaves one pending look: the accessibility notifications of the window
// ("AXMoved", "AXResized", "AXUIElementDestroyed") and of its app
// ("AXFocusedWindowChanged", "AXWindowCreated"), the window server's events
// for the window (through the hub, up to 64 of them relayed in order), and a
// timer that wakes at once and then every 1 s (0.25 s without a hub), every
// 2 s (0.75 s) once 15 s have passed.
//
// Besides the feed it keeps two facts for the watch: focusDirty (the app's
// focused window may have changed; true at first, cleared by the watch) and
// destroyed (the window has gone; never cleared).
//
// stop() ends every source and finishes the feed; the owner calls it before
// it drops or replaces the object, and the destructor calls it too. Main
// actor only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/signals/Hub.hpp"
#include "host/signals/WindowEventStream.hpp"
#include "platform/accessibility/Accessibility.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

class StageSignals final : public std::enable_shared_from_this<StageSignals> {
 public:
  static constexpr std::size_t relayed = 64;  // window-server events kept for the relay
  static constexpr platform::Duration slowAfter = platform::seconds(15);

  // Starts every source at once: the first element of the feed is yielded
  // when the timer first runs.
  static std::shared_ptr<StageSignals> make(platform::accessibility::Accessibility& ax, Hub* hub,
                                            platform::Runtime& runtime, int pid,
                                            platform::accessibility::Element element, std::uint32_t window);
  ~StageSignals() { stop(); }
  StageSignals(const StageSignals&) = delete;
  StageSignals& operator=(const StageSignals&) = delete;

  void stop();
  // The wake-up feed: each element asks the watch to look again.
  WindowEventStream& feed() { return *feed_; }

  bool focusDirty = true;
  bool destroyed = false;

 private:
  explicit StageSignals(platform::Runtime& runtime);
  // The accessibility observer's callback (on the main run loop).
  void observe(const std::string& notification);

  std::unique_ptr<WindowEventStream> feed_;
  std::unique_ptr<platform::accessibility::Observer> observer_;
  std::optional<platform::Task> timer_;
  std::optional<platform::Task> server_;
};

}  // namespace brimlock::host

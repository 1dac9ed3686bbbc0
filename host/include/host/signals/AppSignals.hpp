#pragma once
// An accessibility observer on one app that yields `app` into a window-event
// stream whenever the app created a window, changed its focused or main
// window, was shown or was activated. Main actor only; the observer delivers
// on the main run loop.

#include <memory>

#include "host/signals/WindowEventStream.hpp"
#include "platform/accessibility/Accessibility.hpp"

namespace brimlock::host {

class AppSignals final {
 public:
  // None when no observer can be made for the app.
  static std::unique_ptr<AppSignals> make(platform::accessibility::Accessibility& ax, int pid,
                                          WindowEventStream::Continuation continuation);
  ~AppSignals() { stop(); }
  AppSignals(const AppSignals&) = delete;
  AppSignals& operator=(const AppSignals&) = delete;

  // Detaches the observer from the main run loop.
  void stop();

 private:
  explicit AppSignals(WindowEventStream::Continuation continuation) : continuation_(std::move(continuation)) {}
  std::unique_ptr<platform::accessibility::Observer> observer_;
  WindowEventStream::Continuation continuation_;
};

}  // namespace brimlock::host

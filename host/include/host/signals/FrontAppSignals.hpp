#pragma once
// Tells its owner, through one callback, that something in the frontmost app
// changed: another app came to the front, or the front app's window, title,
// focus or content changed. Two sources feed it: the workspace's notices that
// an app was activated or launched, and an accessibility observer on the
// front app (one app at a time).
//
// Created active; stop() ends all watching (the owner calls it before
// dropping the object). Main actor only; the notices and the observer hold
// the object weakly, so its owner alone keeps it alive.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/Published.hpp"
#include "platform/accessibility/Accessibility.hpp"
#include "platform/system/Subscription.hpp"
#include "platform/workspace/Workspace.hpp"

namespace brimlock::host {

class FrontAppSignals final {
 public:
  enum class Change { app, window, title, focus, ui };

  // Starts watching at once; `changed` is not called during creation.
  FrontAppSignals(platform::workspace::Workspace& workspace, platform::accessibility::Accessibility& ax,
                  std::function<void(Change)> changed);
  ~FrontAppSignals();
  FrontAppSignals(const FrontAppSignals&) = delete;
  FrontAppSignals& operator=(const FrontAppSignals&) = delete;

  void stop();
  // Points the watch at the app in front now; with `report`, tells the owner
  // what kind of change that was (nothing when the same app stays watched).
  void retarget(bool report);
  // The app whose accessibility notices are watched; none while none is.
  std::optional<int> watchedPid() const {
    if (watched_ && watched_->second) return watched_->first;
    return std::nullopt;
  }

  class AppWatch;

 private:
  platform::workspace::Workspace& workspace_;
  platform::accessibility::Accessibility& ax_;
  std::function<void(Change)> changed_;
  std::vector<platform::Subscription> notices_;
  // The app watched and its watch (none when making it failed).
  std::optional<std::pair<int, std::unique_ptr<AppWatch>>> watched_;
  WeakAnchor<FrontAppSignals> anchor_{this};
};

}  // namespace brimlock::host

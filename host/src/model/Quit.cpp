// Ending a session and quitting.

#include "brimlock/systemlog.hpp"
#include "host/HostModel.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

void HostModel::endSession(std::optional<std::string> notice, bool holding) {
  // Sessions arrive later; this is the part of the end that the present state has.
  phoneFeatures.clear();
  attemptKey = std::nullopt;
  suspendedUntil = std::nullopt;
  sessionID = std::nullopt;
  activeRegion = std::nullopt;
  switching = std::nullopt;
  generation = Uuid::random();  // late work of the ended session finds another generation
  // A restart cut short by this end would otherwise refuse every later one.
  restarting = false;
  if (auto road = std::exchange(reply, nullptr)) {
    // The road is closed (on iCloud the request declined) in a task of its own.
    platform::Task::start([road](platform::CancelToken) -> QCoro::Task<void> { (void)co_await road(std::nullopt); },
                          platform_.runtime);
  }
  input = nullptr;
  launcher = nullptr;
  executor_->releaseAll();
  grantedControl = false;
  launcherEnabled = false;
  versionedPresentations = false;
  displayReady.cancel();
  capturedCrop = std::nullopt;
  holds_->keyboardWatch.cancel();
  holds_->restore();
  if (!holding) privacy().hide();  // a hold keeps the cover up
  relocks = false;
  pending = nullptr;
  pendingName = std::nullopt;
  if (embeddedLink) embeddedLink->close();
  embeddedLink = nullptr;
  if (sessionActivity) platform_.power.endActivity(*sessionActivity);
  sessionActivity = std::nullopt;
  sharing = false;
  viewer_ = std::nullopt;
  preparing = false;
  statusMessage = std::move(notice);
}

void HostModel::quit() {
  log::info(log::host, "quitting");
  endSession(XText::text("Tovik 已退出。"), false);
  holds_->keyboardWatch.cancel();
  holds_->restore();
  privacy().hide();
}

}  // namespace brimlock::host

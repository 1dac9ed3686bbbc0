// Ending a session, quitting, and the privacy cover's end action.

#include "brimlock/systemlog.hpp"
#include "host/HostModel.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::DesktopAction;
using protocol::DesktopMessage;
using protocol::XText;

void HostModel::endSession(std::optional<std::string> notice, bool holding) {
  // The phone hears only that the session is over; the send is not awaited.
  if (sessionID && activeRegion && peer) peer->send(DesktopMessage(*sessionID, *activeRegion, DesktopAction::Finish{}));
  phoneFeatures.clear();
  if (cursorTracker) cursorTracker->stop();
  cursorTracker = nullptr;
  phoneDrawsCursor = false;
  if (grantedControl && attemptKey && sessionID)
    lastSession = LastSession{*attemptKey, *sessionID, platform_.wallClock() + std::chrono::seconds(60)};
  attemptKey = std::nullopt;
  suspendedUntil = std::nullopt;
  sessionID = std::nullopt;
  activeRegion = std::nullopt;
  switching = std::nullopt;
  generation = Uuid::random();  // late work of the ended session finds another generation
  // A restart cut short by this end would otherwise refuse every later one.
  restarting = false;

  releaseInput();
  grantedControl = false;
  launcherEnabled = false;
  versionedPresentations = false;
  // No frame reaches the peer once this returns.
  if (capture) {
    auto running = capture;
    running->frames().sync([running] { running->stopAccepting(); });
  }
  displayReady.cancel();
  capturedCrop = std::nullopt;
  if (auto stage = std::exchange(phoneStage, nullptr)) {
    stage->close(true);
    if (stage->isSettling()) restoring.push_back(stage);
  }
  holds_->keyboardWatch.cancel();
  holds_->restore();
  if (!holding) restorePointer();
  // A Mac the phone unlocked is locked again; the lock task lifts the cover.
  if (relocks && !screenLocked())
    relockScreen();
  else if (!holding)
    privacy().hide();
  relocks = false;

  if (auto road = std::exchange(reply, nullptr)) {
    // The road is closed (on iCloud the request declined) in a task of its own.
    platform::Task::start([road](platform::CancelToken) -> QCoro::Task<void> { (void)co_await road(std::nullopt); },
                          platform_.runtime);
  }
  pending = nullptr;
  pendingName = std::nullopt;  // its hook withdraws the connection-request notice
  // A native peer closes its own link.
  if ((!peer || !peer->isNative()) && embeddedLink) embeddedLink->close();
  embeddedLink = nullptr;
  if (auto closing = std::exchange(peer, nullptr)) closing->close();
  if (capture) {
    platform::Task::start(
        [stopping = capture](platform::CancelToken) -> QCoro::Task<void> { (void)co_await stopping->stop(); },
        platform_.runtime);
  }
  if (sessionActivity) platform_.power.endActivity(*sessionActivity);
  sessionActivity = std::nullopt;
  capture = nullptr;

  if (sharing.get() || preparing.get()) log::info(log::host, "session ended: {}", notice.value_or("ended"));
  sharing = false;
  viewer_ = std::nullopt;
  preparing = false;
  statusMessage = std::move(notice);
}

void HostModel::lockScreenNow() {
  // The login framework's immediate lock; without it the quit goes on unlocked.
  if (auto lockNow = platform_.lock.immediateLock()) lockNow();
}

void HostModel::quit() {
  log::info(log::host, "quitting");
  if (held) {
    auto hold = std::move(*held);
    held = std::nullopt;
    hold.watch.cancel();
    followHeld();
    if (hold.stage) {
      hold.stage->close(false);
      if (hold.stage->isSettling()) restoring.push_back(hold.stage);
    }
    waitForRestoringSync();
    if (hold.relocks && !screenLocked()) lockScreenNow();
  }
  if (auto stage = std::exchange(phoneStage, nullptr)) {
    stage->close(false);
    if (stage->isSettling()) restoring.push_back(stage);
  }
  waitForRestoringSync();
  if (relocks && !screenLocked()) lockScreenNow();
  relocks = false;
  endSession(XText::text("Tovik 已退出。"), false);
  neighbours_.stageDisplays.releaseKeptScreen();
  holds_->keyboardWatch.cancel();
  holds_->restore();
  privacy().hide();
}

void HostModel::endFromCover() {
  platform::Task::start(
      [self = weak()](platform::CancelToken) -> QCoro::Task<void> {
        auto* model = self.lock();
        if (!model) co_return;
        if (model->held && model->held->watch)
          model->endHold(XText::text("已在 Mac 上结束保留并锁屏。"));
        else
          model->endSession(XText::text("已在 Mac 上结束共享。"), false);
        model->lastSession = std::nullopt;
      },
      platform_.runtime);
}

}  // namespace brimlock::host

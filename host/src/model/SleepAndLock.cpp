// The Mac's sleep, wake and lock notices, and what the ends of sessions and
// holds share: the pointer brought home from the phone-only display, the
// queued relock of the Mac, and the waits for windows still being put back.
//
// Sleep ends everything; a screen lock ends a hold and a request that has not
// started, but not a running session, which the phone may go on using.

#include <cmath>

#include "host/HostModel.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

namespace {

constexpr auto lockedAfterPoll = std::chrono::milliseconds(10);

bool contains(const platform::displays::Rect& r, const QPointF& p) {
  return p.x() >= r.x && p.x() < r.maxX() && p.y() >= r.y && p.y() < r.maxY();
}

}  // namespace

void HostModel::lockStateChanged() {
  refreshAdvert();
}

void HostModel::macWillSleep() {
  neighbours_.stageDisplays.releaseKeptScreen();
  endHold(XText::text("Mac 进入睡眠，已结束保留并锁屏。"));
  if (sessionID || *preparing || pending) endSession(XText::text("Mac 进入睡眠，请唤醒后重新连接。"), false);
}

QCoro::Task<void> HostModel::macDidWake() {
  // The loop subscribes again at its next turn; the back-off starts over.
  cloudSubscribed = false;
  cloudFailures = 0;
  pollAfter = Date::min();
  co_await pollCloud();
}

void HostModel::screenDidLock() {
  endHold(XText::text("Mac 已锁屏，已结束保留。"));
  if (!sessionID && !*preparing && pending) endSession(XText::text("Mac 已锁屏，请解锁后重新连接。"), false);
}

void HostModel::restorePointer() {
  if (!pointerHome) return;
  const QPointF home = *std::exchange(pointerHome, std::nullopt);
  auto& events = platform_.events;
  auto& displays = platform_.displays;
  const auto probe = events.emptyEvent(std::nullopt);
  if (!probe) return;
  const QPointF at(probe->location.x, probe->location.y);
  const auto online = displays.onlineDisplayList(32);
  if (!online || online->empty()) return;
  const auto onPhoneDisplay = [&](DisplayID d) { return displays.vendorNumber(d) == phoneDisplayVendor; };
  // Only a pointer left on the phone-only display is moved.
  if (std::ranges::none_of(*online, [&](DisplayID d) { return onPhoneDisplay(d) && contains(displays.bounds(d), at); }))
    return;
  QPointF target = home;
  if (std::ranges::none_of(*online,
                           [&](DisplayID d) { return !onPhoneDisplay(d) && contains(displays.bounds(d), home); })) {
    // Its display is gone: the centre of the main display.
    const auto main = displays.bounds(displays.mainDisplayID());
    target = QPointF(main.x + main.width / 2, main.y + main.height / 2);
  }
  events.associateMouseAndCursor(true);
  const platform::events::Location location{target.x(), target.y()};
  if (auto moved = events.mouseEvent(std::nullopt, platform::events::type::mouseMoved, location, 0))
    events.postAtHIDTap(*moved);
  else
    events.warpCursor(location);
}

void HostModel::relockScreen() {
  ++pendingRelocks;
  // The slot would cancel the task it holds: the predecessor leaves it uncancelled and is waited for.
  auto previous = teardown.task();
  teardown.clear();
  teardown.start(
      [self = weak(), previous](platform::CancelToken token) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->lockAfterTeardown(previous, token);
      },
      platform_.runtime);
}

QCoro::Task<void> HostModel::lockAfterTeardown(platform::Task previous, platform::CancelToken token) {
  const auto self = weak();
  auto& platform = platform_;  // outlives the model
  // Locks run one after another, in the order queued.
  while (previous && !previous.isFinished())
    if (!co_await platform.runtime.sleep(lockedAfterPoll, token)) co_return;
  if (!self.lock()) co_return;
  // The Mac is locked only once the windows of closed stages are back.
  co_await waitForRestoring();
  if (!isScreenLocked(platform.lock)) {
    // Without the login framework the Mac stays unlocked; nothing reports it.
    if (auto lockNow = platform.lock.immediateLock()) lockNow();
  }
  for (int check = 0; check < lockChecks; ++check) {
    if (isScreenLocked(platform.lock)) continue;
    if (!co_await platform.runtime.sleep(lockCheckPause, token)) co_return;
  }
  auto* model = self.lock();
  if (!model) co_return;
  if (model->isIdle()) model->privacy().hide();
  --model->pendingRelocks;
}

QCoro::Task<void> HostModel::waitForRestoring() {
  const auto self = weak();
  while (true) {
    auto* model = self.lock();
    if (!model) co_return;
    std::erase_if(model->restoring, [](const auto& stage) { return !stage || !stage->isSettling(); });
    if (model->restoring.empty()) co_return;
    auto first = model->restoring.front();
    co_await first->settled();
  }
}

void HostModel::waitForRestoringSync() {
  auto& runtime = platform_.runtime;
  const auto deadline = runtime.now() + restoreWithin;
  // Bounded by the slices too, for a run loop whose clock stands still.
  const auto slices =
      static_cast<int>(std::ceil(platform::toSeconds(restoreWithin) / platform::toSeconds(restoreSlice)));
  for (int slice = 0; slice < slices && runtime.now() < deadline; ++slice) {
    std::erase_if(restoring, [](const auto& stage) { return !stage || !stage->isSettling(); });
    if (restoring.empty()) return;
    platform_.runLoop(std::min(restoreSlice, deadline - runtime.now()));
  }
}

}  // namespace brimlock::host

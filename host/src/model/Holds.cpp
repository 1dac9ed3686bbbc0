// Holding a session while the phone is away: the session ends, but its
// stage with the windows on it, the pointer and the privacy cover stay, and
// the Mac stays awake, until the phone comes back, someone uses the Mac, the
// time runs out or another event ends the hold.

#include "host/HostModel.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

void HostModel::beginHold(const Bytes& key, std::string notice, double seconds) {
  auto stage = phoneStage;
  const bool relock = relocks;
  if (relock && *coverMac && grantedControl) {
    std::set<DisplayID> keeping;
    if (stage) keeping.insert(stage->screen());
    privacy().show(std::move(keeping));
  }
  // The session end below neither closes the stage nor locks the Mac.
  phoneStage = nullptr;
  relocks = false;
  endHold(XText::text("另一台手机来连接，已结束保留。"));
  endSession(std::move(notice), true);
  const Date start = platform_.wallClock();
  auto watch = platform::Task::start(
      [self = weak(), start, seconds, relock](platform::CancelToken token) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->watchHold(start, seconds, relock, token);
      },
      platform_.runtime);
  held = Held{.key = key, .stage = std::move(stage), .relocks = relock, .watch = std::move(watch)};
  followHeld();
}

QCoro::Task<void> HostModel::watchHold(Date start, double seconds, bool relock, platform::CancelToken token) {
  const auto self = weak();
  auto& runtime = platform_.runtime;
  while (!token.isCancelled()) {
    if (!co_await runtime.sleep(holdWatchPeriod, token)) co_return;
    auto* model = self.lock();
    if (!model || token.isCancelled()) co_return;
    auto& platform = model->platform_;
    const double idle =
        platform.events.secondsSinceLastEvent(platform::events::hidSystemState, platform::events::type::anyInput);
    const double elapsed = std::chrono::duration<double>(platform.wallClock() - start).count();
    // Local input first: within the first half second it lies inside the margin.
    if (idle < elapsed - platform::toSeconds(holdWatchPeriod)) {
      co_return model->endHold(relock ? XText::text("Mac 上有人操作，已结束保留并锁屏。")
                                      : XText::text("Mac 上有人操作，已结束保留。"));
    }
    if (elapsed >= seconds) {
      co_return model->endHold(relock ? XText::text("手机没有回来，已还原窗口并锁屏。")
                                      : XText::text("手机没有回来，已还原窗口。"));
    }
  }
}

void HostModel::endHold(std::string notice) {
  if (!held) return;
  auto hold = std::move(*held);
  held = std::nullopt;
  hold.watch.cancel();
  followHeld();
  if (hold.stage) {
    hold.stage->close(true);
    if (hold.stage->isSettling()) restoring.push_back(hold.stage);
  }
  if (!sessionID && !*preparing) restorePointer();
  // A queued lock lifts the cover itself once the screen is locked.
  if (hold.relocks && !screenLocked())
    relockScreen();
  else if (isIdle())
    privacy().hide();
  if (isIdle()) statusMessage = std::move(notice);
}

bool HostModel::isIdle() const {
  return !(held && held->watch) && !sessionID && !*preparing;
}

void HostModel::followHeld() {
  using namespace platform::power;
  const bool watching = held && held->watch;
  if (watching && !holdActivity) {
    holdActivity = platform_.power.beginActivity(activity::userInitiated | activity::idleDisplaySleepDisabled,
                                                 XText::text("Tovik 保留会话等手机回来"));
  } else if (!watching && holdActivity) {
    platform_.power.endActivity(*holdActivity);
    holdActivity = std::nullopt;
  }
}

}  // namespace brimlock::host

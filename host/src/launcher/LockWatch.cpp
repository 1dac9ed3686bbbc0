// The lock watch: the user's picture once per launcher, then whether the
// screen is locked and which password prompt an unlocked Mac shows, sent at
// the start of every watch, on change (probed once a second) and after each
// lock notice. The prompt search walks other apps' elements off the main
// actor.

#include "host/input/PasswordPrompts.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "platform/notifications/NotificationCenter.hpp"
#include "platform/runtime/SerialQueue.hpp"

namespace brimlock::host {

using protocol::LauncherReply;

namespace {

platform::SerialQueue& probeQueue() {
  static platform::SerialQueue queue("app.brimlock.launcher.lock");
  return queue;
}

struct LockPair {
  bool locked = false;
  std::optional<std::string> prompt;
  friend bool operator==(const LockPair&, const LockPair&) = default;
};

}  // namespace

void lockQueueSync() {
  probeQueue().sync([] {});
}

void AppLauncher::watchLock() {
  if (lockWatch) lockWatch->cancel();
  if (!sentPicture) {
    if (auto picture = userPicture()) {
      reply(LauncherReply::UserPicture{std::move(*picture)});
      sentPicture = true;  // also when the reply was dropped
    }
  }
  if (lockObservers.empty()) {
    for (const auto name : {platform::notifications::screenIsLocked, platform::notifications::screenIsUnlocked}) {
      lockObservers.push_back(platform_.distributed.observe(name, [weak = weak()] {
        auto self = weak.lock();
        if (self && self->lockWatch && self->isActive) self->watchLock();
      }));
    }
  }
  lockWatch = Task::start(
      [weak = weak()](Token token) -> QCoro::Task<void> {
        std::optional<LockPair> previous;
        while (!token.isCancelled()) {
          auto self = weak.lock();
          if (!self) co_return;
          auto& runtime = self->runtime_;
          // The lock and the front app are read here; only the prompt search,
          // which asks other processes, waits on the queue.
          LockPair pair{isScreenLocked(self->platform_.lock), std::nullopt};
          if (!pair.locked) {
            const auto front = self->platform_.workspace.frontmostApplication();
            if (front && front->processIdentifier() != self->platform_.system.processIdentifier()) {
              auto& accessibility = self->platform_.accessibility;
              const int pid = front->processIdentifier();
              auto bundleID = front->bundleIdentifier();
              self.reset();
              pair.prompt = co_await probeQueue().run(
                  [&accessibility, pid, bundleID]() -> std::optional<std::string> {
                    auto elements = passwordPromptElements(accessibility, pid, bundleID);
                    if (!elements) return std::nullopt;
                    return passwordPromptText(*elements);
                  },
                  runtime);
              self = weak.lock();
            }
          }
          if (!self || token.isCancelled() || !self->isActive) co_return;
          if (self->usable()) {
            if (!previous || *previous != pair) self->reply(LauncherReply::LockState{pair.locked, pair.prompt}, token);
            previous = std::move(pair);  // also when the reply was dropped
          }
          self.reset();
          co_await runtime.sleep(platform::seconds(1), token);
        }
      },
      runtime_);
}

}  // namespace brimlock::host

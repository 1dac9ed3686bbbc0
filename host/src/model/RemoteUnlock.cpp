// Remote unlock during a controlled session: the phone sends the Mac user's
// login password to unlock the login window or to answer an app's password
// prompt. The password lives in this task's one SecretString (and the
// copies handed to the check and the typing, each wiped when it goes); it is
// never logged or stored.

#include <algorithm>

#include "host/HostModel.hpp"
#include "host/input/PasswordPrompts.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::LauncherReply;
using protocol::XText;

namespace {

// Reply texts travel as source texts; the phone looks them up.
constexpr std::string_view tooManyTries = "密码错误次数太多，请稍后再试。";
constexpr std::string_view promptGone = "Mac 上的密码框已经不见了。";
constexpr std::string_view stillLocked = "Mac 还没有解锁，请看一下画面。";

// Up to 30 looks at the lock, 0.1 s apart while it holds: at most 3 s.
constexpr int unlockChecks = 30;
constexpr platform::Duration unlockCheckPause = std::chrono::milliseconds(100);

LauncherReply failed(Uuid request, std::string_view text) {
  return LauncherReply::Failed{request, XText::wire(text)};
}

}  // namespace

std::optional<platform::Instant> HostModel::latestInstant(const std::vector<platform::Instant>& instants) {
  if (instants.empty()) return std::nullopt;
  return *std::ranges::max_element(instants);
}

void HostModel::sendUnlockReply(const LauncherReply& reply, std::optional<Uuid> session) {
  if (sessionID != session) return;
  if (!launcher || !launcher->active() || !launcher->valid || !launcher->valid()) return;
  if (!platform_.permissions.accessibilityTrusted()) return;
  (void)launcher->send(reply);
}

QCoro::Task<void> HostModel::remoteUnlock(Uuid request, protocol::SecretString password, bool prompt, std::string user,
                                          Uuid session) {
  const auto self = weak();
  // The platform outlives the model; read through it after a suspension
  // only once the model is known to be there.
  HostPlatform& mac = platform_;

  // The wake comes before the check, so a wrong password still wakes the display.
  std::optional<platform::Instant> woken;
  if (!prompt && isScreenLocked(mac.lock)) woken = wakeDisplay(mac);

  const auto verdict = co_await unlockLimiter.attempt(std::move(user), password);
  auto* model = self.lock();
  if (!model) co_return;
  if (!verdict) co_return sendUnlockReply(failed(request, tooManyTries), session);
  if (!*verdict) co_return sendUnlockReply(failed(request, XText::incorrectPassword), session);

  // A session that ended or changed during the check gets nothing typed.
  if (sessionID != session) co_return;

  if (prompt) {
    // A prompt never touches relocks.
    if (isScreenLocked(mac.lock)) co_return sendUnlockReply(failed(request, promptGone), session);
    const bool typed = co_await fillPasswordField(mac, password);
    if (!self.lock()) co_return;
    if (typed)
      sendUnlockReply(LauncherReply::Completed{request}, session);
    else
      sendUnlockReply(failed(request, promptGone), session);
    co_return;
  }

  // Set before typing: the Mac was locked when the password was accepted, so
  // it is locked again at the end even when this unlock does not take.
  if (isScreenLocked(mac.lock)) {
    relocks = true;
    coverMacIfNeeded();
  }
  std::vector<platform::Instant> wakes;
  if (woken) wakes.push_back(*woken);
  if (fieldWoken) wakes.push_back(*fieldWoken);
  const bool unlocked = co_await unlockLoginWindow(mac, password, latestInstant(wakes));
  if (!self.lock()) co_return;
  if (unlocked) co_return sendUnlockReply(LauncherReply::Completed{request}, session);

  for (int check = 0; check < unlockChecks && isScreenLocked(mac.lock); ++check) {
    co_await mac.runtime.sleep(unlockCheckPause);
    if (!self.lock()) co_return;
  }
  if (sessionID != session) co_return;
  if (isScreenLocked(mac.lock)) co_return sendUnlockReply(failed(request, stillLocked), session);
  relocks = true;
  sendUnlockReply(LauncherReply::Completed{request}, session);
}

}  // namespace brimlock::host

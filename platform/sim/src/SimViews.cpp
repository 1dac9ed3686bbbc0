/*
 * Implements notifications, workspace, power, window list and screen lock as thin views of one Mac
 * object, which holds the data. A change made through one view is therefore seen by the others.
 * Quits and window changes that fall due with time are applied by settleApps and settleWindows,
 * which methods here call before they read the lists.
 */
#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimNotifications.hpp"
#include "platform/sim/SimWorkspace.hpp"

namespace platform::sim {

// --- notifications -------------------------------------------------------------

void SimUserNotifications::add(notifications::NotificationRequest request) {
  ++mac_.noticeRequests;
  // The old notice must go before the new one is added, or the new one would be erased with it. A
  // replacement therefore moves to the end of the list.
  std::erase_if(mac_.notices, [&](const Notice& n) { return n.identifier == request.identifier; });
  mac_.notices.push_back(std::move(request));
}

void SimUserNotifications::removeDelivered(const std::vector<std::string>& identifiers) {
  ++mac_.noticeRequests;
  std::erase_if(mac_.notices, [&](const Notice& n) {
    return std::find(identifiers.begin(), identifiers.end(), n.identifier) != identifiers.end();
  });
}

// --- workspace -------------------------------------------------------------------

namespace {

// A handle keeps the pid and looks the app up again on every call, so it stays usable after the
// app has quit and sees later changes. A pid with no app reads as terminated. Two handles for one
// app are separate objects, so compare pids rather than pointers.
class SimRunningApplication final : public workspace::RunningApplication {
 public:
  SimRunningApplication(Mac& mac, int pid) : mac_(mac), pid_(pid) {}
  int processIdentifier() const override { return pid_; }
  std::optional<std::string> bundleIdentifier() const override {
    auto* app = mac_.app(pid_);
    return app ? app->bundleIdentifier : std::nullopt;
  }
  bool isTerminated() const override {
    // Applies delayed quits that have fallen due; without it an app past its quit time could still
    // read as running.
    mac_.settleApps();
    auto* app = mac_.app(pid_);
    return !app || app->terminated;
  }
  bool terminate() override {
    auto* app = mac_.app(pid_);
    if (!app || app->terminated) return false;
    ++app->terminateRequests;
    switch (app->onTerminate) {
      case App::OnTerminate::quit: app->terminated = true; break;
      case App::OnTerminate::quitAfterDelay:
        // The first request fixes the quit time. With a delay of 2 s, requests at 0 s and 1 s
        // still give 2 s.
        if (!app->quitsAt) app->quitsAt = mac_.now() + app->quitDelay;
        break;
      case App::OnTerminate::ignore: break;
    }
    // True means that the request reached a running app, not that it quits: an app that ignores
    // the request returns true as well.
    return true;
  }
  bool forceTerminate() override {
    auto* app = mac_.app(pid_);
    if (!app || app->terminated) return false;
    app->terminated = true;
    app->forced = true;
    return true;
  }
  std::optional<std::string> localizedName() const override {
    auto* app = mac_.app(pid_);
    if (!app || app->name.empty()) return std::nullopt;
    return app->name;
  }
  std::optional<std::string> bundlePath() const override {
    auto* app = mac_.app(pid_);
    return app ? app->bundlePath : std::nullopt;
  }
  std::optional<std::chrono::system_clock::time_point> launchDate() const override {
    auto* app = mac_.app(pid_);
    return app ? app->launchDate : std::nullopt;
  }
  workspace::ActivationPolicy activationPolicy() const override {
    auto* app = mac_.app(pid_);
    // Values outside 0 to 2 are pulled to the nearest end before the cast, so 7 becomes 2 and -1
    // becomes 0. A pid with no app gives 2.
    return static_cast<workspace::ActivationPolicy>(app ? std::clamp(app->activationPolicy, 0, 2) : 2);
  }
  bool isHidden() const override {
    auto* app = mac_.app(pid_);
    return app && app->hidden;
  }
  bool isFinishedLaunching() const override {
    auto* app = mac_.app(pid_);
    return !app || app->finishedLaunching(mac_.now());
  }
  bool isActive() const override { return mac_.frontmostPid == pid_; }
  bool activate() override {
    if (isTerminated()) return false;
    mac_.activate(pid_);
    return true;
  }
  bool unhide() override {
    auto* app = mac_.app(pid_);
    if (!app || isTerminated()) return false;
    app->hidden = false;
    return true;
  }

 private:
  Mac& mac_;
  int pid_;
};

}  // namespace

// An app without a bundle identifier never matches, not even an empty argument, because an empty
// optional equals no string.
std::vector<std::shared_ptr<workspace::RunningApplication>> SimWorkspace::runningApplications(
    std::string_view bundleIdentifier) {
  mac_.settleApps();
  std::vector<std::shared_ptr<workspace::RunningApplication>> result;
  for (const auto& app : mac_.apps)
    if (!app.terminated && app.bundleIdentifier == bundleIdentifier)
      result.push_back(std::make_shared<SimRunningApplication>(mac_, app.pid));
  return result;
}

std::vector<std::shared_ptr<workspace::RunningApplication>> SimWorkspace::allRunningApplications() {
  mac_.settleApps();
  std::vector<std::shared_ptr<workspace::RunningApplication>> result;
  for (const auto& app : mac_.apps)
    if (!app.terminated) result.push_back(std::make_shared<SimRunningApplication>(mac_, app.pid));
  return result;
}

// Calls done exactly once on every path, before returning. The request is recorded first, so
// failed opens are listed too, and a scripted failure wins even over an app that is already
// running.
void SimWorkspace::openApplication(const std::string& path, bool activates, OpenDone done) {
  mac_.settleApps();
  mac_.openedApplications.push_back(path);
  if (mac_.openFails.contains(path)) return done(nullptr, "The application cannot be opened.");
  for (const auto& app : mac_.apps)
    if (!app.terminated && app.bundlePath == path) {
      if (activates) mac_.activate(app.pid);
      return done(std::make_shared<SimRunningApplication>(mac_, app.pid), std::nullopt);
    }
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as not
  // found.
  if (!std::filesystem::is_directory(path, error))
    return done(nullptr, "The application can't be opened because it can't be found.");
  // Picks a pid above those of all listed apps, terminated ones included, so that an old handle
  // does not come to mean the new app. Pids 10 and 11 give 1000; 10 and 1004 give 1005.
  int pid = 1000;
  for (const auto& app : mac_.apps) pid = std::max(pid, app.pid + 1);
  auto name = std::filesystem::path(path).filename().string();
  if (name.ends_with(".app")) name.resize(name.size() - 4);
  mac_.launch({.pid = pid, .name = name, .bundlePath = path});
  if (activates) mac_.activate(pid);
  done(std::make_shared<SimRunningApplication>(mac_, pid), std::nullopt);
}

workspace::Icon SimWorkspace::iconForFile(const std::string& path) {
  if (auto found = mac_.fileIcons.find(path); found != mac_.fileIcons.end())
    return {found->second.width, found->second.height, found->second.rgba};
  // A rounded-looking tile in a colour of its own per path, 64 x 64.
  const auto seed = std::hash<std::string>{}(path);
  workspace::Icon icon{.width = 64, .height = 64};
  icon.rgba.assign(64 * 64 * 4, 0);
  // Leaves a transparent border of 4 pixels around an opaque square of 56 x 56.
  for (int y = 4; y < 60; ++y)
    for (int x = 4; x < 60; ++x) {
      auto* p = &icon.rgba[(y * 64 + x) * 4];
      // The low three bytes of the hash give the colour. It is stable within one run, but
      // std::hash does not promise the same value in another.
      p[0] = static_cast<std::uint8_t>(seed);
      p[1] = static_cast<std::uint8_t>(seed >> 8);
      p[2] = static_cast<std::uint8_t>(seed >> 16);
      p[3] = 255;
    }
  return icon;
}

std::shared_ptr<workspace::RunningApplication> SimWorkspace::frontmostApplication() {
  if (!mac_.frontmostPid) return nullptr;
  return runningApplication(*mac_.frontmostPid);
}

std::shared_ptr<workspace::RunningApplication> SimWorkspace::runningApplication(int pid) {
  mac_.settleApps();
  auto* app = mac_.app(pid);
  if (!app || app->terminated) return nullptr;
  return std::make_shared<SimRunningApplication>(mac_, pid);
}

// --- power, permissions, windows ------------------------------------------------------

std::optional<power::AssertionID> SimPower::declareUserActivity(std::string_view name) {
  // Recorded before the scripted failure, so failed attempts are listed too; they use up no id.
  mac_.userActivityDeclarations.emplace_back(name);
  if (mac_.userActivityFails) return std::nullopt;
  auto id = mac_.nextAssertion++;
  mac_.assertions.emplace(id, std::string(name));
  return id;
}

power::ActivityToken SimPower::beginActivity(std::uint64_t options, std::string reason) {
  auto token = mac_.nextActivity++;
  mac_.activities.emplace(token, Activity{options, std::move(reason)});
  return token;
}

std::optional<defaults::Array> SimWindowServer::copyWindowInfo(std::uint32_t options,
                                                               windowserver::WindowNumber relativeTo) const {
  namespace ws = windowserver;
  mac_.settleWindows();
  defaults::Array list;
  // A grant that still waits for a relaunch shows the names too.
  const bool namesVisible = mac_.screenRecording != ScreenRecording::missing;
  for (const auto& w : mac_.windows) {
    if ((options & ws::listOnScreenOnly) && !w.onScreen) continue;
    // The two filters add up: with both bits set, the window must be on screen and be the one
    // asked for.
    if ((options & ws::listIncludingWindow) && w.number != relativeTo) continue;
    auto* owner = mac_.app(w.ownerPid);
    defaults::Dictionary info{
        {ws::windowNumberKey, static_cast<std::int64_t>(w.number)},
        {ws::ownerPidKey, static_cast<std::int64_t>(w.ownerPid)},
        {ws::ownerNameKey, owner ? owner->name : std::string()},
        {ws::layerKey, static_cast<std::int64_t>(w.layer)},
        {ws::boundsKey,
         defaults::Dictionary{
             {"X", w.frame.x}, {"Y", w.frame.y}, {"Width", w.frame.width}, {"Height", w.frame.height}}},
    };
    if (!w.onScreenKeyMissing) info.emplace(ws::onScreenKey, w.onScreen);
    if (w.alpha) info.emplace(ws::alphaKey, *w.alpha);
    // A withheld name leaves its key out instead of giving an empty string. The process's own
    // windows keep theirs.
    if (namesVisible || w.ownerPid == mac_.ownPid) info.emplace(ws::nameKey, w.name);
    // Overrides come after the computed values and can replace any of them, even a withheld name.
    // Removals come last, so a key in both lists ends up absent.
    for (const auto& [key, value] : w.infoOverrides) info.insert_or_assign(key, value);
    for (const auto& key : w.infoMissing) info.erase(key);
    list.emplace_back(std::move(info));
  }
  return list;
}

}  // namespace platform::sim

namespace platform::sim {

std::optional<defaults::Value> SimScreenLock::currentSessionDictionary() const {
  // A scripted dictionary is returned as it is, and the world's lock state then plays no part.
  if (auto& scripted = mac_.state<LockState>().dictionary) return *scripted;
  defaults::Dictionary session{{"kCGSSessionOnConsoleKey", true}, {"kCGSSessionUserNameKey", "user"}};
  // The key is present while locked and absent otherwise; it is never false.
  if (mac_.locked()) session.emplace("CGSSessionScreenIsLocked", true);
  return defaults::Value(std::move(session));
}

}  // namespace platform::sim

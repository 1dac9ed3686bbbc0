#include "platform/sim/Mac.hpp"

#include <algorithm>
#include <iterator>

#include "platform/notifications/NotificationCenter.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimSignals.hpp"

namespace platform::sim {

Mac::Mac() : clock_([] { return std::chrono::steady_clock::now().time_since_epoch(); }) {}

App& Mac::launch(App app) {
  apps.push_back(std::move(app));
  const auto index = apps.size() - 1;
  launched_.notify();
  return apps[index];
}

void Mac::activate(int pid) {
  frontmostPid = pid;
  activated_.notify();
}

App* Mac::app(int pid) {
  for (auto& a : apps)
    if (a.pid == pid) return &a;
  return nullptr;
}

void Mac::settleApps() {
  for (auto& a : apps)
    if (!a.terminated && a.quitsAt && now() >= *a.quitsAt) a.terminated = true;
}

Window* Mac::window(std::uint32_t number) {
  for (auto& w : windows)
    if (w.number == number) return &w;
  return nullptr;
}

void Mac::setWindowFrame(Window& w, std::optional<displays::Point> origin, std::optional<displays::Size> size) {
  if (w.immovable || w.fullScreen) return;
  displays::Rect target = w.pendingFrame.value_or(w.frame);
  if (origin) target.x = origin->x, target.y = origin->y;
  if (size && !w.fixedSize) {
    target.width = size->width, target.height = size->height;
    if (w.minimumSize) {
      target.width = std::max(target.width, w.minimumSize->width);
      target.height = std::max(target.height, w.minimumSize->height);
    }
  }
  if (w.relayouts != 0 && w.relayoutSize) w.relayoutDue = now() + w.relayoutAfter;
  if (w.frameDelay > Duration{0}) {
    w.pendingFrame = target;
    w.pendingDue = now() + w.frameDelay;
  } else {
    w.frame = target;
    w.pendingFrame.reset();
  }
}

void Mac::setFullScreen(Window& w, bool on) {
  if (on == w.fullScreen) return;
  if (on) {
    w.windowedFrame = w.pendingFrame.value_or(w.frame);
    w.pendingFrame.reset();
    const Display* home = mainDisplayInfo();
    for (const auto& d : displays) {
      const double cx = w.frame.x + w.frame.width / 2, cy = w.frame.y + w.frame.height / 2;
      if (cx >= d.bounds.x && cx < d.bounds.maxX() && cy >= d.bounds.y && cy < d.bounds.maxY()) home = &d;
    }
    if (home) w.frame = home->bounds;
    w.fullScreen = true;
    return;
  }
  w.fullScreen = false;
  if (w.fullScreenExitAway > Duration{0}) {
    w.onScreen = false;
    w.awayUntil = now() + w.fullScreenExitAway;
  } else {
    w.frame = w.windowedFrame;
  }
}

void Mac::setMinimized(Window& w, bool on) {
  if (!on && w.staysMinimized) return;
  w.minimized = on;
  w.onScreen = !on;
}

void Mac::settleWindows() {
  for (auto it = opening.begin(); it != opening.end();) {
    if (now() < it->first) {
      ++it;
      continue;
    }
    windows.insert(windows.begin(), std::move(it->second));
    it = opening.erase(it);
  }
  for (auto& w : windows) {
    if (w.relayoutDue && now() >= *w.relayoutDue) {
      w.relayoutDue.reset();
      if (w.relayouts > 0) --w.relayouts;
      auto& f = w.pendingFrame ? *w.pendingFrame : w.frame;
      f.width = w.relayoutSize->width, f.height = w.relayoutSize->height;
    }
    if (w.pendingFrame && now() >= w.pendingDue) {
      w.frame = *w.pendingFrame;
      w.pendingFrame.reset();
    }
    if (w.awayUntil && now() >= *w.awayUntil) {
      w.awayUntil.reset();
      w.onScreen = !w.minimized;
      w.frame = w.windowedFrame;
    }
  }
}

void Mac::closeWindow(std::uint32_t number) {
  if (!window(number)) return;
  std::erase_if(windows, [&](const Window& w) { return w.number == number; });
  auto& tree = state<AccessibilityState>();
  std::vector<accessibility::Element> elements;
  {
    std::lock_guard guard(tree.mutex);
    for (const auto& [id, node] : tree.nodes)
      if (node.macWindow == number) elements.push_back({id});
    for (auto& [id, node] : tree.nodes)
      if (auto focused = node.attributes.find("AXFocusedWindow"); focused != node.attributes.end())
        if (auto* e = focused->second.as<accessibility::Element>();
            e && std::find(elements.begin(), elements.end(), *e) != elements.end())
          node.attributes.erase(focused);
  }
  for (auto e : elements) tree.post(e, "AXUIElementDestroyed");
  state<WindowServerState>().fire(804, std::vector<std::uint32_t>{number});
}

Display* Mac::display(std::uint32_t id) {
  for (auto& d : displays)
    if (d.id == id) return &d;
  return nullptr;
}

const Display* Mac::display(std::uint32_t id) const {
  return const_cast<Mac*>(this)->display(id);
}

const Display* Mac::mainDisplayInfo() const {
  if (auto* d = display(mainDisplay)) return d;
  return displays.empty() ? nullptr : &displays.front();
}

void Mac::setLocked(bool locked) {
  if (locked_ == locked) return;
  locked_ = locked;
  postDistributed(std::string(locked ? notifications::screenIsLocked : notifications::screenIsUnlocked));
}

void Mac::localInput() {
  state<EventsState>().lastInput = now();
}

Subscription Mac::observeDistributed(const std::string& name, std::function<void()> handler) {
  return distributed_[name].add(std::move(handler));
}

void Mac::postDistributed(const std::string& name) {
  auto it = distributed_.find(name);
  if (it != distributed_.end()) it->second.notify();
}

void Mac::answerNotificationPrompt(bool allow) {
  if (notificationStatus == notifications::AuthorizationStatus::notDetermined)
    notificationStatus =
        allow ? notifications::AuthorizationStatus::authorized : notifications::AuthorizationStatus::denied;
  auto prompts = std::move(notificationPrompts);
  notificationPrompts.clear();
  for (auto& done : prompts) done(allow);
}

void Mac::answerAudioPrompt(bool allow) {
  if (audioCapture == 2) audioCapture = allow ? 0 : 1;
  auto prompts = std::move(audioPrompts);
  audioPrompts.clear();
  for (auto& done : prompts) done(allow);
}

namespace {
constexpr std::string_view settingsScheme = "x-apple.systempreferences:";
// The panes the window knows, in the order it shows them (each moves it a little).
constexpr std::string_view panes[] = {"Privacy_Accessibility", "Privacy_ScreenCapture", "Privacy_LocalNetwork",
                                      "Notifications"};
}  // namespace

void Mac::openURL(std::string url) {
  openedURLs.push_back(url);
  if (!url.starts_with(settingsScheme)) return;
  const auto query = url.find('?');
  std::string pane = query == std::string::npos ? std::string() : url.substr(query + 1);
  if (pane.starts_with("id=")) pane = "Notifications";
  settingsPane = pane;
  if (!app(systemSettingsPid))
    launch({.pid = systemSettingsPid, .bundleIdentifier = "com.apple.systempreferences", .name = "System Settings"});
  int index = 0;
  for (int i = 0; i < static_cast<int>(std::size(panes)); ++i)
    if (panes[i] == pane) index = i;
  Window window{.number = systemSettingsWindow,
                .ownerPid = systemSettingsPid,
                .name = "System Settings",
                .frame = displays::Rect{300.0 + 24.0 * index, 120.0 + 16.0 * index, 715, 560},
                .fill = {236, 236, 238}};
  std::erase_if(windows, [](const Window& w) { return w.number == systemSettingsWindow; });
  windows.insert(windows.begin(), std::move(window));
  activate(systemSettingsPid);
  settingsChanged_.notify();
}

bool Mac::switchOn(SettingsSwitch which) const {
  switch (which) {
    case SettingsSwitch::accessibility: return accessibilityTrusted;
    case SettingsSwitch::screenRecording: return screenRecording != ScreenRecording::missing;
    case SettingsSwitch::localNetwork: return localNetworkAllowed;
    case SettingsSwitch::audioCapture: return audioCapture == 0;
    case SettingsSwitch::notifications:
      return notificationStatus == notifications::AuthorizationStatus::authorized ||
             notificationStatus == notifications::AuthorizationStatus::provisional;
  }
  return false;
}

void Mac::setSwitch(SettingsSwitch which, bool on) {
  switch (which) {
    case SettingsSwitch::accessibility: accessibilityTrusted = on; break;
    case SettingsSwitch::screenRecording:
      // A grant reaches this process only when it starts anew.
      if (!on)
        screenRecording = ScreenRecording::missing;
      else if (screenRecording == ScreenRecording::missing)
        screenRecording = ScreenRecording::grantedNeedsRelaunch;
      break;
    case SettingsSwitch::localNetwork: localNetworkAllowed = on; break;
    case SettingsSwitch::audioCapture: audioCapture = on ? 0 : 1; break;
    case SettingsSwitch::notifications:
      notificationStatus =
          on ? notifications::AuthorizationStatus::authorized : notifications::AuthorizationStatus::denied;
      break;
  }
  settingsChanged_.notify();
}

std::unique_ptr<Mac> scriptedMac(int ownPid, std::string ownBundleIdentifier, std::filesystem::path applicationRoot) {
  auto mac = std::make_unique<Mac>();
  mac->ownPid = ownPid;
  mac->computerName = "Brimlock Mac mini";
  mac->applicationRoot = std::move(applicationRoot);
  const auto bundle = [&](const char* path) { return (mac->root() / path).lexically_normal().string(); };
  const auto launched = std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000));
  mac->launch({.pid = 101,
               .bundleIdentifier = "com.apple.finder",
               .name = "Finder",
               .bundlePath = bundle("System/Library/CoreServices/Finder.app"),
               .launchDate = launched});
  mac->launch({.pid = 102,
               .bundleIdentifier = "com.apple.dock",
               .name = "Dock",
               .bundlePath = bundle("System/Library/CoreServices/Dock.app"),
               .launchDate = launched,
               .activationPolicy = 2});
  mac->launch({.pid = 103,
               .bundleIdentifier = "com.apple.Safari",
               .name = "Safari",
               .bundlePath = bundle("Applications/Safari.app"),
               .launchDate = launched + std::chrono::seconds(40)});
  mac->launch({.pid = 104,
               .bundleIdentifier = "com.apple.TextEdit",
               .name = "TextEdit",
               .bundlePath = bundle("System/Applications/TextEdit.app"),
               .launchDate = launched + std::chrono::seconds(90)});
  mac->launch({.pid = ownPid, .bundleIdentifier = std::move(ownBundleIdentifier), .name = "Tovik"});
  mac->windows = {
      {.number = 11,
       .ownerPid = 103,
       .name = "Brimlock — Start Page",
       .frame = {120, 80, 900, 620},
       .fill = {236, 240, 246}},
      {.number = 12, .ownerPid = 104, .name = "Untitled.txt", .frame = {560, 260, 640, 460}, .fill = {250, 246, 220}},
      {.number = 13, .ownerPid = 101, .name = "Desktop", .frame = {1520, 120, 760, 520}, .fill = {120, 170, 220}},
      {.number = 1, .ownerPid = 102, .name = "Dock", .layer = 20, .frame = {420, 830, 600, 64}, .fill = {60, 60, 66}},
  };
  // A built-in Retina panel and an external display to its right.
  mac->displays = {
      {.id = 1,
       .name = "Built-in Retina Display",
       .bounds = {0, 0, 1440, 900},
       .mode = DisplayMode{2880, 1800},
       .builtIn = true,
       .uuid = "4C0D1F2E-8A3B-4E55-9C61-2F7A0B1C3D41"},
      {.id = 2,
       .name = "Studio Display",
       .bounds = {1440, 0, 1920, 1080},
       .mode = DisplayMode{1920, 1080},
       .uuid = "9E21B4A7-5C3D-4F08-A1B2-7C6D5E4F3A29"},
  };
  mac->mainDisplay = 1;
  // A new virtual display's mode settles a little late, as on the Mac.
  mac->state<VirtualDisplaysState>().modeDelay = std::chrono::milliseconds(150);
  mac->frontmostPid = 103;
  scriptTrees(*mac);
  return mac;
}

}  // namespace platform::sim

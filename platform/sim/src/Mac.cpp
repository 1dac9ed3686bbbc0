#include "platform/sim/Mac.hpp"

#include "platform/notifications/NotificationCenter.hpp"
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
  mac->frontmostPid = 103;
  scriptTrees(*mac);
  return mac;
}

}  // namespace platform::sim

#include "platform/sim/Mac.hpp"

#include "platform/notifications/NotificationCenter.hpp"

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

void Mac::setLocked(bool locked) {
  if (locked_ == locked) return;
  locked_ = locked;
  postDistributed(std::string(locked ? notifications::screenIsLocked : notifications::screenIsUnlocked));
}

Subscription Mac::observeDistributed(const std::string& name, std::function<void()> handler) {
  return distributed_[name].add(std::move(handler));
}

void Mac::postDistributed(const std::string& name) {
  auto it = distributed_.find(name);
  if (it != distributed_.end()) it->second.notify();
}

std::unique_ptr<Mac> scriptedMac(int ownPid, std::string ownBundleIdentifier) {
  auto mac = std::make_unique<Mac>();
  mac->ownPid = ownPid;
  mac->computerName = "Brimlock Mac mini";
  mac->launch({.pid = 101, .bundleIdentifier = "com.apple.finder", .name = "Finder"});
  mac->launch({.pid = 102, .bundleIdentifier = "com.apple.dock", .name = "Dock"});
  mac->launch({.pid = 103, .bundleIdentifier = "com.apple.Safari", .name = "Safari"});
  mac->launch({.pid = 104, .bundleIdentifier = "com.apple.TextEdit", .name = "TextEdit"});
  mac->launch({.pid = ownPid, .bundleIdentifier = std::move(ownBundleIdentifier), .name = "Tovik"});
  mac->windows = {
      {.number = 11, .ownerPid = 103, .name = "Brimlock — Start Page"},
      {.number = 12, .ownerPid = 104, .name = "Untitled.txt"},
      {.number = 13, .ownerPid = 101, .name = "Desktop"},
      {.number = 1, .ownerPid = 102, .name = "Dock", .layer = 20},
  };
  mac->frontmostPid = 103;
  return mac;
}

}  // namespace platform::sim

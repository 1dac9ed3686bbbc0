#pragma once
// A launcher on a virtual Mac in virtual time: one display, apps and windows
// the test adds, its application folders in a temporary tree, and a phone
// link that records every reply (and refuses those a script says).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "../HostWorld.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "host/sim/SimPhoneStage.hpp"
#include "protocol/LauncherReply.hpp"

namespace brimlock::host::testing {

struct LauncherWorld : HostWorld {
  using Reply = protocol::LauncherReply;
  using Uuid = protocol::Uuid;

  LauncherWorld() {
    mac.displays = {{.id = 1, .name = "Built-in", .bounds = {0, 0, 1440, 900}, .builtIn = true}};
    mac.mainDisplay = 1;
    mac.applicationRoot = root;
    std::filesystem::create_directories(root);
    AppLauncher::iconPNGCache().clear();
  }
  ~LauncherWorld() {
    if (launcher) launcher->reset();
    launcher.reset();
    // Work still on the launcher's queues answers this runtime: let it land.
    AppLauncher::drainQueues();
    rt.runPending();
    std::error_code error;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(root, error);
  }

  AppLauncher& make(std::shared_ptr<sim::SimPhoneStage> withStage = nullptr) {
    stage = std::move(withStage);
    launcher = AppLauncher::make(
        platform, 1, stage, [this] { return valid; },
        [this](const Reply& reply) {
          ++attempts;
          if (refuse && refuse(reply)) return false;
          sent.push_back(reply);
          return true;
        });
    return *launcher;
  }
  // Runs tasks, the queues' work and virtual time (10 ms steps) until `done`.
  bool until(const std::function<bool()>& done, platform::Duration within = std::chrono::seconds(20)) {
    const auto end = rt.now() + within;
    while (true) {
      if (rt.runUntil(done, std::chrono::milliseconds(2))) return true;
      if (rt.now() >= end) return false;
      rt.advance(std::chrono::milliseconds(10));
    }
  }
  // Runs for `d` of virtual time, queue work included.
  void runFor(platform::Duration d) {
    const auto end = rt.now() + d;
    while (rt.now() < end) {
      rt.runUntil([] { return false; }, std::chrono::milliseconds(1));
      rt.advance(std::min<platform::Duration>(std::chrono::milliseconds(10), end - rt.now()));
    }
    rt.runUntil([] { return false; }, std::chrono::milliseconds(2));
  }

  // A regular app; its bundle path under the root when given.
  platform::sim::App& app(int pid, std::string name, std::optional<std::string> bundle = std::nullopt,
                          int launchedAt = 0) {
    auto& a = mac.launch({.pid = pid, .name = std::move(name)});
    if (bundle) a.bundlePath = (root / *bundle).string();
    a.launchDate = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + launchedAt));
    return a;
  }
  void window(std::uint32_t number, int pid, std::string title, platform::displays::Rect frame, bool onScreen = true) {
    mac.windows.push_back(
        {.number = number, .ownerPid = pid, .name = std::move(title), .onScreen = onScreen, .frame = frame});
  }
  // A bundle folder with an Info.plist of these entries (raw XML values).
  std::filesystem::path makeBundle(const std::string& path, const std::map<std::string, std::string>& info = {}) {
    const auto dir = root / path;
    std::filesystem::create_directories(dir / "Contents");
    std::ofstream plist(dir / "Contents/Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : info) plist << "<key>" << key << "</key>" << value << "\n";
    plist << "</dict>\n</plist>\n";
    return dir;
  }

  template <class Case>
  std::vector<Case> replies() const {
    std::vector<Case> out;
    for (const auto& reply : sent)
      if (const auto* r = std::get_if<Case>(&reply)) out.push_back(*r);
    return out;
  }
  // The kind of each reply, in order: "context", "page", "icon", ...
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& reply : sent)
      std::visit([&](const auto& r) { out.emplace_back(std::decay_t<decltype(r)>::caseName); }, reply);
    return out;
  }
  bool finalPageSent() const {
    for (const auto& p : replies<Reply::Page>())
      if (p.last) return true;
    return false;
  }

  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("brimlock-launcher-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  bool valid = true;
  std::function<bool(const Reply&)> refuse;
  int attempts = 0;
  std::vector<Reply> sent;
  std::shared_ptr<sim::SimPhoneStage> stage;
  std::shared_ptr<AppLauncher> launcher;
};

}  // namespace brimlock::host::testing

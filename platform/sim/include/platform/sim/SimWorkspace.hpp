#pragma once
// The virtual Mac's workspace: its apps, the one in front, opened URLs, the
// activation and launch notices, sleep and wake.

#include "platform/sim/Mac.hpp"
#include "platform/workspace/Workspace.hpp"

namespace platform::sim {

class SimWorkspace final : public workspace::Workspace {
 public:
  explicit SimWorkspace(Mac& mac) : mac_(mac) {}
  std::vector<std::shared_ptr<workspace::RunningApplication>> runningApplications(
      std::string_view bundleIdentifier) override;
  bool open(std::string_view url) override {
    mac_.openURL(std::string(url));
    return true;
  }
  void activateSelf() override { mac_.activate(mac_.ownPid); }
  void revealInFileViewer(const std::filesystem::path& path) override { mac_.revealedFiles.push_back(path); }
  Subscription observeWillSleep(std::function<void()> handler) override {
    return mac_.observeWillSleep(std::move(handler));
  }
  Subscription observeDidWake(std::function<void()> handler) override {
    return mac_.observeDidWake(std::move(handler));
  }
  std::shared_ptr<workspace::RunningApplication> frontmostApplication() override;
  std::shared_ptr<workspace::RunningApplication> runningApplication(int pid) override;
  Subscription observeDidActivateApplication(std::function<void()> handler) override {
    return mac_.observeActivated(std::move(handler));
  }
  Subscription observeDidLaunchApplication(std::function<void()> handler) override {
    return mac_.observeLaunched(std::move(handler));
  }
  std::vector<std::shared_ptr<workspace::RunningApplication>> allRunningApplications() override;
  // Answers inside the call: the host's awaiter hops back to the main actor itself.
  void openApplication(const std::string& path, bool activates, OpenDone done) override;
  workspace::Icon iconForFile(const std::string& path) override;
  bool isVoiceOverEnabled() const override { return mac_.voiceOver; }
  bool isSwitchControlEnabled() const override { return mac_.switchControl; }

 private:
  Mac& mac_;
};

}  // namespace platform::sim

#pragma once
// The process and machine of the virtual Mac.

#include <random>

#include "platform/sim/Mac.hpp"
#include "platform/system/System.hpp"

namespace platform::sim {

class SimSystem final : public system::System {
 public:
  explicit SimSystem(Mac& mac) : mac_(mac) {}
  std::optional<std::string> environment(std::string_view name) const override {
    auto it = mac_.environment.find(std::string(name));
    if (it == mac_.environment.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> arguments() const override { return mac_.arguments; }
  int processIdentifier() const override { return mac_.ownPid; }
  std::optional<std::string> computerName() const override { return mac_.computerName; }
  std::optional<std::string> localHostName() const override { return mac_.localHostName; }
  void setPasteboardText(std::string text) override { mac_.pasteboard = std::move(text); }
  std::int32_t secureRandom(std::span<std::uint8_t> bytes) override {
    if (mac_.randomStatus != 0) return mac_.randomStatus;
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
    return 0;
  }
  std::filesystem::path cachesDirectory() const override { return mac_.cachesDirectory; }
  std::string operatingSystemVersion() const override { return mac_.osVersion; }
  std::optional<std::filesystem::path> executable() const override { return mac_.executable; }
  std::optional<system::ChildRun> run(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments) override {
    ++mac_.childRuns;
    return system::runChild(executable, arguments);
  }
  // Recorded, not run: a test's child must not outlive it.
  bool spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments) override {
    std::vector<std::string> command{executable.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    mac_.spawned.push_back(std::move(command));
    return true;
  }
  std::vector<std::filesystem::path> applicationFolders() const override {
    return system::macApplicationFolders(mac_.root(), mac_.root() / "Users/user");
  }
  std::filesystem::path finderBundle() const override { return mac_.root() / "System/Library/CoreServices/Finder.app"; }
  std::optional<std::vector<std::uint8_t>> accountPicture() const override { return mac_.accountPicture; }
  bool reduceMotion() const override { return mac_.reduceMotion(); }
  Subscription observeReduceMotion(std::function<void()> handler) override {
    return mac_.observeReduceMotion(std::move(handler));
  }

 private:
  Mac& mac_;
};

}  // namespace platform::sim

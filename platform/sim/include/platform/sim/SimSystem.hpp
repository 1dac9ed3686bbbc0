#pragma once
// The process and machine of the virtual Mac.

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
  void setPasteboardText(std::string text) override { mac_.pasteboard = std::move(text); }
  bool reduceMotion() const override { return mac_.reduceMotion(); }
  Subscription observeReduceMotion(std::function<void()> handler) override {
    return mac_.observeReduceMotion(std::move(handler));
  }

 private:
  Mac& mac_;
};

}  // namespace platform::sim

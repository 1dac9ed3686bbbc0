#pragma once
// The virtual Mac's power management, permissions, window list and screen lock.

#include "platform/lock/ScreenLock.hpp"
#include "platform/permissions/Permissions.hpp"
#include "platform/power/Power.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/windowserver/WindowServer.hpp"

namespace platform::sim {

class SimPower final : public power::Power {
 public:
  explicit SimPower(Mac& mac) : mac_(mac) {}
  std::optional<power::AssertionID> declareUserActivity(std::string_view name) override;
  void releaseAssertion(power::AssertionID id) override { mac_.assertions.erase(id); }
  power::ActivityToken beginActivity(std::uint64_t options, std::string reason) override;
  void endActivity(power::ActivityToken token) override { mac_.activities.erase(token); }

 private:
  Mac& mac_;
};

class SimPermissions final : public permissions::Permissions {
 public:
  explicit SimPermissions(Mac& mac) : mac_(mac) {}
  bool accessibilityTrusted() const override { return mac_.accessibilityTrusted; }
  bool screenCapturePreflight() const override { return mac_.screenRecording == ScreenRecording::granted; }
  std::optional<int> audioCapturePreflight() const override { return mac_.audioCapture; }
  bool audioCaptureRequestAvailable() const override { return mac_.audioRequestAvailable; }
  // Asks only while not yet asked (preflight 2); otherwise answers at once.
  bool requestAudioCapture(std::function<void(bool)> completion) override {
    if (!mac_.audioRequestAvailable) return false;
    if (mac_.audioCapture == 2)
      mac_.audioPrompts.push_back(std::move(completion));
    else
      completion(mac_.audioCapture == 0);
    return true;
  }

 private:
  Mac& mac_;
};

class SimWindowServer final : public windowserver::WindowServer {
 public:
  explicit SimWindowServer(Mac& mac) : mac_(mac), symbols_(mac) {}
  std::optional<defaults::Array> copyWindowInfo(std::uint32_t options,
                                                windowserver::WindowNumber relativeTo) const override;
  windowserver::Symbols& privateCalls() override { return symbols_; }

 private:
  Mac& mac_;
  SimSymbols symbols_;
};

// The session dictionary holds "CGSSessionScreenIsLocked" true while the Mac
// is locked (no such entry otherwise), unless LockState scripts another.
class SimScreenLock final : public lock::ScreenLock {
 public:
  explicit SimScreenLock(Mac& mac) : mac_(mac) {}
  std::optional<defaults::Value> currentSessionDictionary() const override;
  // Locks the virtual Mac, unless its login framework is missing or its lock has no effect.
  std::function<void()> immediateLock() override {
    if (!mac_.loginFramework) return {};
    return [this] {
      ++mac_.immediateLocks;
      if (mac_.lockTakesEffect) mac_.setLocked(true);
    };
  }

 private:
  Mac& mac_;
};

}  // namespace platform::sim

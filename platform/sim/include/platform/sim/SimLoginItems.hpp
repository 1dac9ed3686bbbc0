#pragma once
// The virtual Mac's login-item service: its status, and register and
// unregister calls that a test may make fail.

#include "platform/loginitems/LoginItems.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

struct LoginItemsState {
  loginitems::Status status = loginitems::Status::notRegistered;
  // Registering leaves the item waiting for the user's approval.
  bool needsApproval = false;
  bool fails = false;
  int registers = 0;
  int unregisters = 0;
};

class SimLoginItems final : public loginitems::LoginItems {
 public:
  explicit SimLoginItems(Mac& mac) : mac_(mac) {}
  loginitems::Status status() const override { return state().status; }
  std::expected<void, std::string> registerItem() override {
    auto& s = state();
    ++s.registers;
    if (s.fails) return std::unexpected("Operation not permitted");
    s.status = s.needsApproval ? loginitems::Status::requiresApproval : loginitems::Status::enabled;
    return {};
  }
  std::expected<void, std::string> unregisterItem() override {
    auto& s = state();
    ++s.unregisters;
    if (s.fails) return std::unexpected("Operation not permitted");
    s.status = loginitems::Status::notRegistered;
    return {};
  }

 private:
  LoginItemsState& state() const { return mac_.state<LoginItemsState>(); }
  Mac& mac_;
};

}  // namespace platform::sim

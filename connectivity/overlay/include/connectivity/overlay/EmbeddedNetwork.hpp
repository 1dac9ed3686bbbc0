#pragma once
// The host's overlay-network node. It reads its own control-server setting;
// configure() gives it the device name, the host's key and the trusted phone
// keys, loads its keychain state and resumes or stops the node. Inbound
// overlay links and the node's disconnection come through two callbacks that
// the host sets.
//
// The node comes with the overlay subsystems; until then FakeEmbeddedNetwork
// stands in (it records what it was told and joins no network).

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectivity/links/NativeLink.hpp"

namespace brimlock::connectivity {

class EmbeddedNetwork {
 public:
  virtual ~EmbeddedNetwork() = default;
  std::function<void(std::shared_ptr<NativeLink>)> incoming;
  std::function<void()> disconnected;
  // `paired`: the trusted phones' keys as Base64 texts.
  virtual void configure(bool enabled, std::vector<std::uint8_t> deviceKey, std::set<std::string> paired) = 0;
};

class FakeEmbeddedNetwork final : public EmbeddedNetwork {
 public:
  struct Configuration {
    bool enabled = false;
    std::vector<std::uint8_t> deviceKey{};
    std::set<std::string> paired{};
  };
  void configure(bool enabled, std::vector<std::uint8_t> deviceKey, std::set<std::string> paired) override {
    configurations.push_back({enabled, std::move(deviceKey), std::move(paired)});
  }
  std::vector<Configuration> configurations;
};

}  // namespace brimlock::connectivity

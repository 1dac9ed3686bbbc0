#pragma once
// The host's overlay-network node. It reads its own control-server setting;
// configure() gives it the device name, the host's key and the trusted phone
// keys, loads its keychain state and resumes or stops the node. Inbound
// overlay links and the node's disconnection come through two callbacks that
// the host sets.
//
// The node comes with the overlay subsystems; until then
// sim::SimEmbeddedNetwork stands in.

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

}  // namespace brimlock::connectivity

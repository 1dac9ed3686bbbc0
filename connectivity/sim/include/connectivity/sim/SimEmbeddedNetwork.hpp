#pragma once
// The overlay node's stand-in: it records every configuration and joins no
// network.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/overlay/EmbeddedNetwork.hpp"

namespace brimlock::connectivity::sim {

class SimEmbeddedNetwork final : public EmbeddedNetwork {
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

}  // namespace brimlock::connectivity::sim

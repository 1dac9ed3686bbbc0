#pragma once
// The overlay node's stand-in: it records every configuration and joins no
// network. Its contacts are the pins set in `pins` (by the phone's raw key);
// forget() removes one (by its Base64 text) and records the text.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/overlay/EmbeddedNetwork.hpp"
#include "protocol/Base64.hpp"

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
  bool matches(const std::vector<std::uint8_t>& phoneKey, const std::string& pin) const override {
    auto it = pins.find(phoneKey);
    return it != pins.end() && it->second == pin;
  }
  void forget(const std::string& phoneKey) override {
    std::erase_if(pins, [&](const auto& entry) { return protocol::base64::encode(entry.first) == phoneKey; });
    forgotten.push_back(phoneKey);
  }
  std::vector<Configuration> configurations;
  std::map<std::vector<std::uint8_t>, std::string> pins;
  std::vector<std::string> forgotten;
};

}  // namespace brimlock::connectivity::sim

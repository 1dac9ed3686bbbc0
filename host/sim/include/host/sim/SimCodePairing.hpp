#pragma once
// The rotating-code controller's stand-in: every secret gives the code
// "000000", and each start is recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/pairing/CodePairing.hpp"

namespace brimlock::host::sim {

class SimCodePairing final : public CodePairing {
 public:
  void start(std::optional<std::vector<std::uint8_t>> secret) override {
    starts.push_back(secret);
    code = secret ? std::optional<std::string>("000000") : std::nullopt;
    if (changed) changed();
  }
  std::vector<std::optional<std::vector<std::uint8_t>>> starts;
};

}  // namespace brimlock::host::sim

#pragma once
// The rotating-code pairing controller: a 6-digit code that rotates every
// 30 s while an invitation's secret is set. The host reads `code` and sets the
// two callbacks. It comes with pairing; sim::SimCodePairing stands in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimlock::host {

class CodePairing {
 public:
  virtual ~CodePairing() = default;
  // With a secret, (re)starts the rotating code; with none, clears it. Fires `changed`.
  virtual void start(std::optional<std::vector<std::uint8_t>> secret) = 0;

  std::optional<std::string> code;
  std::function<void()> changed;
  std::function<void()> windowClosed;
};

}  // namespace brimlock::host

#pragma once
// The minimal standard generator (state x 16807 mod 2^31 - 1) the dot-cloud
// illustrations are drawn from: with a fixed seed every launch draws the same
// picture. A draw advances the state once; its uniform is state / 2^31, so it
// is always in (0, 1).

#include <cstdint>

namespace brimlock::host {

class MinimalStandard {
 public:
  explicit MinimalStandard(std::uint64_t seed) : state_(seed) {}

  std::uint64_t state() const { return state_; }
  std::uint64_t advance() {
    state_ = state_ * 16807 % 2147483647;
    return state_;
  }
  // The next uniform, in double precision (the handset).
  double draw() { return static_cast<double>(advance()) / 2147483648.0; }
  // The next uniform, in single precision (the Mac portrait): the state made
  // a float first, then scaled by 2^-31.
  float drawSingle() { return static_cast<float>(advance()) * 0x1p-31f; }

 private:
  std::uint64_t state_;
};

}  // namespace brimlock::host

#pragma once
// Test tones in the audio encoder's working format, and how much of a
// frequency a decoded signal holds.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "connectivity/codecs/AudioEncoder.hpp"

namespace brimlock::connectivity::testing {

// `frames` samples of a sine at `hz` on both channels, from sample `offset` on.
inline platform::audio::PCMBufferRef tone(std::uint32_t offset, std::uint32_t frames, double hz, float amplitude) {
  auto b = *platform::audio::PCMBuffer::make(AudioEncoder::workingFormat(), frames);
  b.frameLength = frames;
  for (std::uint32_t c = 0; c < 2; ++c)
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float v = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(offset + i) / 48000.0));
      std::memcpy(b.buffers[c].data->data() + i * 4, &v, 4);
    }
  return std::make_shared<const platform::audio::PCMBuffer>(std::move(b));
}

// Power of `hz` in the 48 kHz samples (Goertzel), relative to their total power.
inline double toneShare(const std::vector<float>& s, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
  double a = 0, b = 0, total = 0;
  for (float x : s) {
    const double n = x + k * a - b;
    b = a;
    a = n;
    total += double(x) * x;
  }
  return 2 * (a * a + b * b - k * a * b) / (double(s.size()) * total);
}

}  // namespace brimlock::connectivity::testing

#pragma once
// A time stamp drawn into a picture and read back from the decoded picture,
// so glass-to-glass delay is measured on the picture itself: whatever the
// road between (encoder, transport, decoder, another process), the decoded
// frame tells when it was captured.
//
// The stamp is a row of 56 blocks of 16 x 16 pixels in the luma plane (896
// pixels wide), black for 0 and white for 1: 48 bits of the value, most
// significant first, then a CRC-8 of them, so a picture without a stamp (plain
// black or white included, or one the encoder smeared) reads as none. The blocks' chroma is set neutral.
// Blocks this large survive HEVC at any bit rate the presets use.
//
// now() is the monotonic clock in microseconds: one clock for every process
// on the machine, so the capturing host and a phone process may compare.

#include <cstdint>
#include <optional>

#include "platform/capture/PixelBuffer.hpp"

namespace brimlock::bench {

struct FrameStamp {
  static constexpr int blockSize = 16;
  static constexpr int valueBits = 48;
  static constexpr int blocks = valueBits + 8;
  static constexpr int width = blocks * blockSize;
  static constexpr int height = blockSize;

  // Draws the low 48 bits of `value` with its top-left corner at (x, y);
  // false when the stamp does not fit the frame there.
  static bool draw(platform::capture::PixelBuffer& frame, std::uint64_t value, int x = 0, int y = 0);
  // The value at (x, y); none when no valid stamp is there.
  static std::optional<std::uint64_t> read(const platform::capture::PixelBuffer& frame, int x = 0, int y = 0);
  static std::int64_t nowMicros();
};

}  // namespace brimlock::bench

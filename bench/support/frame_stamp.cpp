/*
 * Paints a number and its check byte into a picture as a row of black and white blocks, and
 * recovers it by averaging each block. draw() and read() both go through fits() first, and share
 * the bit order and crc8(), so a change to one must be matched in the other. The reader must be
 * given the same corner as the writer.
 */
#include "frame_stamp.hpp"

#include <time.h>

namespace brimlock::bench {
namespace {

constexpr std::uint8_t black = 16;
constexpr std::uint8_t white = 235;
// Works out as (16 + 235) / 2 = 125 in whole numbers.
constexpr int threshold = (black + white) / 2;

// Started from 0xFF, so neither an all-black nor an all-white row passes.
std::uint8_t crc8(std::uint64_t value) {
  std::uint8_t crc = 0xFF;
  // Takes the six value bytes from the highest down; bits above 48 never enter the sum.
  for (int i = FrameStamp::valueBits / 8 - 1; i >= 0; --i) {
    crc ^= std::uint8_t(value >> (8 * i));
    for (int b = 0; b < 8; ++b) crc = std::uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Chroma has half the luma's resolution both ways, so an odd corner would not line up with its
// samples. In a frame 1280 wide, x may reach 1280 - 896 = 384.
bool fits(const platform::capture::PixelBuffer& f, int x, int y) {
  return x >= 0 && y >= 0 && x % 2 == 0 && y % 2 == 0 && x + FrameStamp::width <= f.width &&
         y + FrameStamp::height <= f.height && f.luma.size() >= std::size_t(f.lumaStride()) * std::size_t(f.height) &&
         f.chroma.size() >= std::size_t(f.chromaStride()) * std::size_t(f.chromaHeight());
}

}  // namespace

bool FrameStamp::draw(platform::capture::PixelBuffer& frame, std::uint64_t value, int x, int y) {
  if (!fits(frame, x, y)) return false;
  // Without the mask, higher bits would stay in the packed word though no block carries them.
  value &= (std::uint64_t(1) << valueBits) - 1;
  const std::uint64_t bits = (value << 8) | crc8(value);
  for (int i = 0; i < blocks; ++i) {
    const bool one = (bits >> (blocks - 1 - i)) & 1;
    const int left = x + i * blockSize;
    for (int row = y; row < y + blockSize; ++row)
      for (int col = left; col < left + blockSize; ++col)
        frame.luma[std::size_t(row) * std::size_t(frame.lumaStride()) + std::size_t(col)] = one ? white : black;
    for (int row = y / 2; row < (y + blockSize) / 2; ++row)
      for (int col = left / 2; col < (left + blockSize) / 2; ++col) {
        // Two chroma bytes lie side by side per sample, hence col * 2; a block covers 8 x 8 such
        // pairs.
        const std::size_t at = std::size_t(row) * std::size_t(frame.chromaStride()) + std::size_t(col) * 2;
        frame.chroma[at] = 128;
        frame.chroma[at + 1] = 128;
      }
  }
  return true;
}

std::optional<std::uint64_t> FrameStamp::read(const platform::capture::PixelBuffer& frame, int x, int y) {
  if (!fits(frame, x, y)) return std::nullopt;
  std::uint64_t bits = 0;
  for (int i = 0; i < blocks; ++i) {
    // The block's inner 8 x 8 pixels: its edges take the most coding error.
    int sum = 0;
    const int left = x + i * blockSize + blockSize / 4;
    for (int row = y + blockSize / 4; row < y + 3 * blockSize / 4; ++row)
      for (int col = left; col < left + blockSize / 2; ++col)
        sum += frame.luma[std::size_t(row) * std::size_t(frame.lumaStride()) + std::size_t(col)];
    // The divisor is 16 * 16 / 4 = 64, the number of pixels summed. An average of 125 reads as 0
    // and 126 as 1.
    bits = (bits << 1) | (sum / (blockSize * blockSize / 4) > threshold ? 1 : 0);
  }
  const std::uint64_t value = bits >> 8;
  if (crc8(value) != std::uint8_t(bits)) return std::nullopt;
  return value;
}

std::int64_t FrameStamp::nowMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Whole microseconds, rounded down: 2 s and 5999 ns give 2000005.
  return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace brimlock::bench

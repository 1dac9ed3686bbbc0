#pragma once
// One captured frame as the encoders take it: 8-bit NV12 (a full-size luma
// plane, then one plane of interleaved Cb/Cr samples at half size in both
// directions), BT.709 colours in video range (luma 16-235, chroma 16-240).
//
// Frames are shared read-only between the capture queue and the encoders, so
// they travel as PixelBufferRef and are never changed after they are made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::capture {

struct PixelBuffer {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma;    // lumaStride() * height bytes
  std::vector<std::uint8_t> chroma;  // chromaStride() * chromaHeight() bytes, Cb then Cr per sample

  // Rows are packed: a plane's stride is its row's width in bytes.
  int lumaStride() const { return width; }
  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
  int chromaStride() const { return chromaWidth() * 2; }

  // A frame of one colour (video-range black unless given).
  static PixelBuffer filled(int width, int height, std::uint8_t y = 16, std::uint8_t cb = 128, std::uint8_t cr = 128) {
    PixelBuffer b;
    b.width = width;
    b.height = height;
    b.luma.assign(static_cast<std::size_t>(b.lumaStride()) * static_cast<std::size_t>(height), y);
    b.chroma.resize(static_cast<std::size_t>(b.chromaStride()) * static_cast<std::size_t>(b.chromaHeight()));
    for (std::size_t i = 0; i + 1 < b.chroma.size(); i += 2) {
      b.chroma[i] = cb;
      b.chroma[i + 1] = cr;
    }
    return b;
  }
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

}  // namespace platform::capture

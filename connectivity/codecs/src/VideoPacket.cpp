#include "connectivity/codecs/VideoPacket.hpp"

#include <cstring>

namespace brimlock::connectivity {

std::optional<platform::codecs::Bytes> VideoPacket::build(const platform::codecs::EncodedSample& sample,
                                                          const protocol::Uuid& region, std::int64_t uptimeNanos) {
  if (!sample.data || !sample.format) return std::nullopt;
  const bool key = sample.keyFrame();
  const auto& format = *sample.format;
  if (format.nalUnitHeaderLength != 4) return std::nullopt;
  std::size_t total = headerSize;
  if (key) {
    if (format.parameterSets.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto n = format.parameterSets[i].size();
      if (n == 0 || n > 65535) return std::nullopt;
      total += 2 + n;
    }
  }
  const auto& frame = *sample.data;
  if (frame.size() < 5) return std::nullopt;
  total += frame.size();
  if (total > maxSize) return std::nullopt;

  // Sized once and written in place: one copy of the frame, no regrowth.
  platform::codecs::Bytes packet(total, 0);
  std::uint8_t* out = packet.data();
  out[0] = key ? 1 : 0;
  const std::uint64_t micros = uptimeNanos < 0 ? 0 : std::uint64_t(uptimeNanos / 1000);
  for (int i = 0; i < 8; ++i) out[5 + i] = std::uint8_t(micros >> (56 - 8 * i));
  std::memcpy(out + 13, region.bytes().data(), 16);
  std::size_t at = headerSize;
  if (key) {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& set = format.parameterSets[i];
      out[at] = std::uint8_t(set.size() >> 8);
      out[at + 1] = std::uint8_t(set.size());
      std::memcpy(out + at + 2, set.data(), set.size());
      at += 2 + set.size();
    }
  }
  std::memcpy(out + at, frame.data(), frame.size());
  return packet;
}

}  // namespace brimlock::connectivity

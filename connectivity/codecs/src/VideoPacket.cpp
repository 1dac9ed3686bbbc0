#include "connectivity/codecs/VideoPacket.hpp"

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

  platform::codecs::Bytes packet;
  packet.reserve(total);
  packet.push_back(key ? 1 : 0);
  packet.insert(packet.end(), 4, 0);
  const std::uint64_t micros = uptimeNanos < 0 ? 0 : std::uint64_t(uptimeNanos / 1000);
  for (int shift = 56; shift >= 0; shift -= 8) packet.push_back(std::uint8_t(micros >> shift));
  packet.insert(packet.end(), region.bytes().begin(), region.bytes().end());
  if (key) {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& set = format.parameterSets[i];
      packet.push_back(std::uint8_t(set.size() >> 8));
      packet.push_back(std::uint8_t(set.size()));
      packet.insert(packet.end(), set.begin(), set.end());
    }
  }
  packet.insert(packet.end(), frame.begin(), frame.end());
  return packet;
}

}  // namespace brimlock::connectivity

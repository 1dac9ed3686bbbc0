/*
 * Packs an encoded frame into one byte packet and reads such a packet back. Both directions share
 * one layout: a flag byte, a counter, a time in microseconds and the region, then three
 * length-prefixed parameter sets for a key frame, then the frame's NAL units. Numbers are
 * big-endian, and reading checks each length against the bytes left before moving on.
 */
#include "connectivity/codecs/VideoPacket.hpp"

#include <cstring>

namespace brimlock::connectivity {

std::optional<platform::codecs::Bytes> VideoPacket::build(const platform::codecs::EncodedSample& sample,
                                                          const protocol::Uuid& region, std::int64_t uptimeNanos) {
  if (!sample.data || !sample.format) return std::nullopt;
  const bool key = sample.keyFrame();
  const auto& format = *sample.format;
  // The frame is copied unchanged and parse walks it by four-byte lengths, so no other length size
  // can be carried.
  if (format.nalUnitHeaderLength != 4) return std::nullopt;
  std::size_t total = headerSize;
  if (key) {
    if (format.parameterSets.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto n = format.parameterSets[i].size();
      // The length prefix has two bytes, hence the upper limit; parse refuses an empty set as
      // well.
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
  // Bytes 1 to 4, which parse reads as the counter, stay zero here.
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

std::optional<VideoPacket::View> VideoPacket::parse(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < headerSize + 5 || size > maxSize || data[0] > 1) return std::nullopt;
  View view;
  view.keyFrame = data[0] == 1;
  for (int i = 0; i < 4; ++i) view.counter = (view.counter << 8) | data[1 + i];
  for (int i = 0; i < 8; ++i) view.sendMicros = (view.sendMicros << 8) | data[5 + i];
  protocol::Uuid::Octets octets{};
  std::memcpy(octets.data(), data + 13, 16);
  view.region = protocol::Uuid(octets);
  std::size_t at = headerSize;
  if (view.keyFrame) {
    for (int i = 0; i < 3; ++i) {
      if (size - at < 2) return std::nullopt;
      // A set of 300 bytes is stored as 1 and 44, which gives 1 * 256 + 44 again.
      const std::size_t n = (std::size_t(data[at]) << 8) | data[at + 1];
      at += 2;
      if (n == 0 || n > size - at) return std::nullopt;
      view.parameterSets.emplace_back(data + at, data + at + n);
      at += n;
    }
  }
  if (size - at < 5) return std::nullopt;
  // This walk only checks that the units fill the rest exactly; it copies nothing.
  for (std::size_t nal = at; nal < size;) {
    if (size - nal < 4) return std::nullopt;
    const std::size_t n = (std::size_t(data[nal]) << 24) | (std::size_t(data[nal + 1]) << 16) |
                          (std::size_t(data[nal + 2]) << 8) | std::size_t(data[nal + 3]);
    nal += 4;
    if (n == 0 || n > size - nal) return std::nullopt;
    nal += n;
  }
  // The view points into the caller's bytes, length prefixes included, so they must outlive it.
  view.frame = data + at;
  view.frameSize = size - at;
  return view;
}

}  // namespace brimlock::connectivity

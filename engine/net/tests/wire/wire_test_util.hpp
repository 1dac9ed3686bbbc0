#pragma once
// Building raw frames byte by byte for the wire tests.

#include <cstdint>
#include <string_view>
#include <vector>

#include "brimlock_net/wire.hpp"

namespace brimlock_net::wire::test {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector header(std::uint8_t first, std::uint32_t length) {
  return {first, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// A frame on the wire: the header announcing length bytes, then those bytes
// (all equal to fill).
inline ByteVector raw_frame(std::uint8_t first, std::uint32_t length, std::uint8_t fill = 0x61) {
  ByteVector v = header(first, length);
  v.insert(v.end(), length, fill);
  return v;
}

inline ByteVector raw_frame(std::uint8_t first, const ByteVector& payload) {
  ByteVector v = header(first, static_cast<std::uint32_t>(payload.size()));
  v.insert(v.end(), payload.begin(), payload.end());
  return v;
}

inline ByteVector join(std::initializer_list<ByteVector> parts) {
  ByteVector v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

inline std::uint8_t number(Channel c) {
  return static_cast<std::uint8_t>(c);
}

inline Bytes bytes(const ByteVector& v) {
  return Bytes::copy(v);
}

// Bytes that deflate cannot shrink.
inline ByteVector incompressible(std::size_t n) {
  ByteVector v(n);
  std::uint32_t x = 0x12345678;
  for (auto& b : v) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  return v;
}

}  // namespace brimlock_net::wire::test

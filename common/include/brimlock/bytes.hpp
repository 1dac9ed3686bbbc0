#pragma once
// Byte strings as every layer passes them around, their lower-case hex, and
// big-endian loads and stores of the fixed-width numbers the wire formats
// carry. Header-only.

#include <boost/endian/conversion.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brimlock {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hexadecimal, two digits per byte; empty input gives "".
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

// Unaligned big-endian numbers at `p`; the caller has checked the bytes are there.
inline std::uint16_t load_be16(const std::uint8_t* p) noexcept {
  return boost::endian::load_big_u16(p);
}
inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
  return boost::endian::load_big_u32(p);
}
inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
  return boost::endian::load_big_u64(p);
}
inline void store_be16(std::uint8_t* p, std::uint16_t v) noexcept {
  boost::endian::store_big_u16(p, v);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) noexcept {
  boost::endian::store_big_u32(p, v);
}
inline void store_be64(std::uint8_t* p, std::uint64_t v) noexcept {
  boost::endian::store_big_u64(p, v);
}

}  // namespace brimlock

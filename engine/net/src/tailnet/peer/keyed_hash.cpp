// The tables' keyed hashers.
#include "brimlock_net/tailnet/keyed_hash.hpp"

#include <sodium.h>

#include <cstring>

namespace brimlock_net::tailnet {

// The key is drawn at random for each hasher, so hash values of two hashers, or of two runs, do
// not compare.
KeyedHash::KeyedHash() {
  static_assert(crypto_shorthash_KEYBYTES == 16);
  randombytes_buf(key_.data(), key_.size());
}

std::size_t KeyedHash::bytes(std::span<const std::uint8_t> data) const noexcept {
  std::uint8_t out[crypto_shorthash_BYTES];
  crypto_shorthash(out, data.data(), data.size(), key_.data());
  std::uint64_t value = 0;
  std::memcpy(&value, out, sizeof value);
  return static_cast<std::size_t>(value);
}

// High byte first, so the hashed bytes do not depend on the host: 0x1234 is hashed as 12 34.
std::size_t KeyedHash::operator()(std::uint16_t value) const noexcept {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return bytes(b);
}

// The leading 4 or 6 keeps the families apart. An IPv6 scope id is not hashed, so addresses that
// differ only there share a hash.
std::size_t KeyedHash::operator()(const boost::asio::ip::address& address) const noexcept {
  std::uint8_t b[17] = {};
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    b[0] = 4;
    std::memcpy(b + 1, v4.data(), v4.size());
    return bytes(std::span(b, 1 + v4.size()));
  }
  const auto v6 = address.to_v6().to_bytes();
  b[0] = 6;
  std::memcpy(b + 1, v6.data(), v6.size());
  return bytes(b);
}

}  // namespace brimlock_net::tailnet

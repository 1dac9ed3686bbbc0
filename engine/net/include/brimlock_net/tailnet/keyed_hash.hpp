#pragma once
// Hashers for the node's tables, each keyed with 16 random bytes when it is
// made (SipHash through libsodium), so that peers cannot aim their keys or
// addresses at one bucket.
//
//   std::unordered_map<keys::Key32, Slot, KeyedHash> peers;   // a fresh key per table

#include "brimlock_net/tailnet/keys.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brimlock_net::tailnet {

class KeyedHash {
 public:
  KeyedHash();

  std::size_t operator()(const keys::Key32& key) const noexcept { return bytes(key); }
  std::size_t operator()(std::uint16_t value) const noexcept;
  // The family tag and the address bytes.
  std::size_t operator()(const boost::asio::ip::address& address) const noexcept;

 private:
  std::size_t bytes(std::span<const std::uint8_t> data) const noexcept;
  std::array<std::uint8_t, 16> key_{};
};

}  // namespace brimlock_net::tailnet

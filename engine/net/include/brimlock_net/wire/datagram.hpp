#pragma once
// One unreliable datagram (audio or input): the channel byte (3 or 4, never
// deflated), the datagram number (4 bytes, big-endian), the payload; at most
// 1,200 bytes in all.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "brimlock_net/wire/bytes.hpp"
#include "brimlock_net/wire/channel.hpp"
#include "brimlock_net/wire/error.hpp"

namespace brimlock_net::wire {

inline constexpr std::size_t datagram_header_size = 5;
inline constexpr std::size_t max_datagram = 1200;

struct Datagram {
  Channel channel;
  std::uint32_t number;
  Bytes payload;

  // Channel, number and payload in one buffer. Checks no size: the sender
  // checks the fit first.
  std::vector<std::uint8_t> encode() const;
  // The payload shares the storage of bytes.
  static std::expected<Datagram, Error> decode(const Bytes& bytes);

  friend bool operator==(const Datagram&, const Datagram&) noexcept = default;
};

}  // namespace brimlock_net::wire

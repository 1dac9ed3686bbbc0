#pragma once
// One STUN binding response that the inbound path hands to the netcheck
// task over the node's reply channel (64 entries; a full channel drops it).

#include "brimlock_net/async/runtime.hpp"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>

namespace brimlock_net::tailnet::netcheck {

struct StunReply {
  async::Instant at{};
  boost::asio::ip::udp::endpoint mapped;
  std::array<std::uint8_t, 12> transaction{};
};

}  // namespace brimlock_net::tailnet::netcheck

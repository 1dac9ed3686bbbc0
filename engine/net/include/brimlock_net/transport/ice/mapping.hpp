#pragma once
// The NAT mapping kind of one side, from the public addresses that several
// STUN servers reported for one socket.

#include "brimlock_net/quic/udp_socket.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace brimlock_net::transport::ice {

enum class Mapping : std::uint8_t {
  Independent = 0,  // every server saw the same public address and port
  Dependent = 1,    // the servers saw different ones
  Unknown = 2,      // fewer than two answers
};

// The variant's name, as log lines print it.
std::string_view mapping_name(Mapping mapping) noexcept;

// Unknown below two addresses; Dependent when any differs from the first
// (family, IP, port and, for IPv6, flow information and scope id);
// Independent otherwise.
Mapping classify(std::span<const quic::SocketAddr> addresses);

}  // namespace brimlock_net::transport::ice

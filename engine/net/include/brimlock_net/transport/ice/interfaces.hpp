#pragma once
// The machine's interface addresses with their interface names and flags,
// and the first IPv4 address a name resolves to: shared by ICE gathering and
// the overlay's LAN endpoints and relay probes, so the system is asked in
// one place.

#include "brimlock_net/quic/udp_socket.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimlock_net::transport::ice {

struct InterfaceAddress {
  std::string name;
  unsigned flags = 0;  // IFF_* of the interface
  // The entry's address when it is IPv4 or IPv6 (Linux carries no sa_len:
  // the family alone decides).
  std::optional<boost::asio::ip::address> address;
};

// Every entry of getifaddrs in its order; nothing when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> list_interfaces();

// host:port through the system resolver, its first IPv4 result; nothing on a
// resolver error or without one. Needs a current runtime.
boost::asio::awaitable<std::optional<quic::SocketAddr>> resolve_first_v4(std::string host, std::uint16_t port);

}  // namespace brimlock_net::transport::ice

#pragma once
// What a peer relay offers for one pair of peers (a relay endpoint), and the
// binding this node keeps while it tries to use one. The peer slot keeps at
// most four bindings, oldest first, and turns a bound one into its relay
// path when the relay confirms it.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/keys.hpp"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace brimlock_net::tailnet::probe {

struct RelayEndpoint {
  keys::Key32 server_disco{};
  std::array<keys::Key32, 2> client_disco{};
  std::uint64_t lamport = 0;
  std::uint32_t vni = 0;
  std::chrono::nanoseconds bind_lifetime{0};
  std::chrono::nanoseconds steady_lifetime{0};
  std::vector<boost::asio::ip::udp::endpoint> addresses;
  bool operator==(const RelayEndpoint&) const = default;
};

}  // namespace brimlock_net::tailnet::probe

namespace brimlock_net::tailnet::disco {

struct RelayBinding {
  std::vector<boost::asio::ip::udp::endpoint> addresses;  // merged from every offer, no duplicates
  probe::RelayEndpoint endpoint;
  async::Instant created{};
  std::optional<boost::asio::ip::udp::endpoint> bound;  // the relay that answered the bind
  std::uint32_t generation = 0;                         // random, non-zero
};

}  // namespace brimlock_net::tailnet::disco

#pragma once
// The Mac's own IPv4 addresses that phones on its network can reach, for
// the connections tab's local-network row.

#include <string>
#include <vector>

#include "platform/network/Network.hpp"

namespace brimlock::host {

// The addresses of interfaces that are up and not loopback, neither on the
// tunnel, bridge and peer-to-peer links nor link-local nor overlay
// addresses; in interface-name order (several of one interface in the
// system's order), each address once. Empty when the list cannot be read.
std::vector<std::string> localIPv4Addresses(
    platform::network::Network& network = platform::network::Network::current());

}  // namespace brimlock::host

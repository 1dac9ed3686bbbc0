#pragma once
// Preparing peer-transport connections for media sessions without ICE:
// the path set of a dial, the direct dial of a phone's standing media port,
// and the listener that owns no socket and accepts pinned phones over ways
// handed to it later (overlay peers, ICE pairs). Every failure is an absent
// result; nothing here logs of its own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/transport/paths/paths.hpp"

namespace brimlock_core::media {

using brimlock_net::transport::SocketAddr;
using Paths = brimlock_net::transport::paths::Paths;

inline constexpr std::size_t kDirectEntries = 8;
inline constexpr std::size_t kLongestEntry = 260;
inline constexpr std::chrono::seconds kLookupLimit{2};
inline constexpr std::size_t kAddressesPerEntry = 4;

// A name look-up: host and port texts to socket addresses, in the order the
// resolver gives them.
using Resolver =
    std::function<boost::asio::awaitable<std::expected<std::vector<SocketAddr>, boost::system::error_code>>(
        std::string host, std::string port)>;
// The system resolver of the current runtime.
Resolver system_resolver();

// A new path set toward a peer with one of `pins`, dialed as `identity`
// (must run on the engine runtime); nothing when the TLS configuration or
// the set cannot be made.
std::optional<Paths> paths(const brimlock_net::tls::Identity& identity, std::vector<std::string> pins);

// Dials a phone's standing media port at the first 8 address texts ("host:port",
// an IPv6 address in brackets): an entry over 260 bytes is skipped but
// counted; each is looked up in turn within 2 s; of its results the first 4
// IPv4 addresses with a port, neither 0.0.0.0 nor multicast, become UDP ways
// named by the entry. Then the race of Paths (TCP after 300 ms). Nothing
// when no way could be added or the connect fails; the caller bounds it.
boost::asio::awaitable<std::optional<std::pair<brimlock_net::transport::Connection, Paths>>> dial_direct(
    const brimlock_net::tls::Identity& identity, std::string pin, std::vector<std::string> addresses,
    Resolver resolve = system_resolver());

// The way-adding half of dial_direct: the number of ways added.
boost::asio::awaitable<std::size_t> add_direct_ways(Paths& set, const std::vector<std::string>& addresses,
                                                    Resolver resolve);

// The overlay-only listener for phones with one of `pins` (made inside the
// engine runtime); nothing for an empty list, no runtime or a failure.
std::optional<brimlock_net::transport::Listener> listener(const brimlock_net::tls::Identity& identity,
                                                          std::vector<std::string> pins);

// Splits "host:port" or "[v6]:port" into host and port texts.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text);

}  // namespace brimlock_core::media

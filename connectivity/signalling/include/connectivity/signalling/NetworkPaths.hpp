#pragma once
// The fixed numbers and small helpers that decide which network paths a
// session may use: the signalling and media ports, the public STUN servers
// of the direct route, this Mac's overlay ("tail") addresses on its tunnel
// interfaces, and the engine's route rules (candidate filtering, overlay
// confirmation, address test, route order). Stateless; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connectivity/links/LinkError.hpp"
#include "platform/network/Network.hpp"
#include "protocol/Route.hpp"

namespace brimlock::connectivity {

struct NetworkPaths {
  NetworkPaths() = delete;

  static constexpr std::uint16_t port = 49541;       // the signal channel, the overlay probe
  static constexpr std::uint16_t mediaPort = 49542;  // native media
  // Used only on the direct route, in this order. Callers take the list as a
  // value, so tests hand in their own server.
  static constexpr std::array<std::string_view, 3> stunServers{
      "stun:stun.cloudflare.com:3478", "stun:stun.stunprotocol.org:3478", "stun:stun.sipgate.net:3478"};
  static std::vector<std::string> stunList() { return {stunServers.begin(), stunServers.end()}; }

  // The overlay addresses of the "utun…" interfaces; empty when there are
  // none or the list cannot be read.
  static std::set<std::string> tailAddresses(
      platform::network::Network& network = platform::network::Network::current());
  // The SDP with only the candidate lines the route allows; `noRoute` when none is left.
  static std::expected<std::string, LinkError> filter(const std::string& sdp, protocol::Route route,
                                                      const std::set<std::string>& tail);
  // Whether the selected address pair runs over the overlay network.
  static bool confirmsOverlay(const std::optional<std::string>& local, const std::optional<std::string>& remote,
                              const std::optional<std::string>& otherLocal,
                              const std::optional<std::string>& otherRemote, const std::set<std::string>& interfaces);
  static bool isTailAddress(const std::string& address);
  // The routes to try for a mode, given which are usable, in the engine's order.
  static std::vector<protocol::Route> candidates(protocol::RouteMode mode, bool local, bool cloud, bool tail);
};

}  // namespace brimlock::connectivity

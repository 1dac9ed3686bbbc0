#pragma once
// The node's view of its own network position: the LAN endpoints, the
// public mapping STUN reports, and the home relay region chosen from the
// round trips to every usable region.
//
//   hooks.start_netcheck = netcheck::starter();    // one task per node
//   hooks.refresh_lan = [](DataPlaneNode& n) { netcheck::refresh_lan(n); };
//
// The task sleeps in 30 s steps and measures every 180 s and whenever the
// network changes (never at start); a pass sends one binding request per
// usable region from the IPv4 lane and collects answers for 1.5 s. The home
// moves only when its best recent round trip is at least 1.5 times the best
// region's.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tailnet/stun_reply.hpp"
#include "brimlock_net/transport/ice/interfaces.hpp"
#include "brimlock_net/transport/ice/stun.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlock_net::tailnet {

// Whether an interface address may be a LAN endpoint: up and running, IPv4
// or IPv6, not a tunnel, bridge or VPN interface by name, not unspecified,
// loopback or link-local.
bool lan_interface_allowed(const transport::ice::InterfaceAddress& entry);

}  // namespace brimlock_net::tailnet

namespace brimlock_net::tailnet::netcheck {

inline constexpr std::string_view kLogTarget = "brimlock_net::tailnet::netcheck";
inline constexpr std::chrono::seconds kWakeEvery{30};
inline constexpr std::chrono::seconds kPassEvery{180};
inline constexpr std::chrono::seconds kResolveBound{2};
inline constexpr std::chrono::milliseconds kCollect{1500};
inline constexpr std::uint16_t kDefaultStunPort = 3478;
inline constexpr std::size_t kHistory = 3;

using RoundTrips = std::map<std::uint16_t, async::Duration>;  // by region id
using History = std::deque<RoundTrips>;                       // newest first

struct ProbeTarget {
  std::uint16_t region = 0;
  derp::DerpNode node;
};

// Regions in ascending id, homeable ones only; per region its first node
// with a STUN port that is not negative and an IPv4 text other than "none".
std::vector<ProbeTarget> probe_targets(const derp::DerpMap& map);
// The IPv4 address to probe for a target: its literal, else its host name
// resolved within 2 s; nothing for a port above 65535 or without an IPv4
// result.
boost::asio::awaitable<std::optional<quic::SocketAddr>> probe_address(ProbeTarget target);

// A Binding request with SOFTWARE "tailnode" and FINGERPRINT, 40 bytes.
std::expected<std::pair<transport::ice::TransactionId, std::vector<std::uint8_t>>, std::string>
tailnode_binding_request();

// For each region the smallest round trip over the history.
RoundTrips best_recent(const History& history);
// The home to keep or move to (see the file comment); `current` 0 for none.
std::uint16_t choose_home(std::uint16_t current, const RoundTrips& best);
// "code(id)" (or the id alone when the map lacks it), then " 12ms" or " unmeasured".
std::string region_label(const derp::DerpMap& map, std::uint16_t region, std::optional<async::Duration> round_trip);
// The labels ordered by round trip, then id, joined by ", ".
std::string describe_round_trips(const derp::DerpMap& map, const RoundTrips& round_trips);

// Re-reads the LAN endpoints from `interfaces` (nothing: unreadable, so
// none); true when the list changed, which also forgets the STUN mappings.
bool refresh_lan_from(TailnetNode& node,
                      const std::optional<std::vector<transport::ice::InterfaceAddress>>& interfaces);
// The same over the machine's interfaces.
bool refresh_lan(TailnetNode& node);
// Applies the home choice; on a move tells the old home it is no longer
// preferred, logs, connects the new home as preferred and raises
// endpoints_changed.
void rehome(DataPlaneNode& node, const RoundTrips& best);
std::string describe(TailnetNode& node, const RoundTrips& round_trips);

// One measurement of every usable region; the history and the home move
// only when some region answered.
boost::asio::awaitable<void> run_pass(std::shared_ptr<DataPlaneNode> node, async::QueueReceiver<StunReply>& replies,
                                      History& history);
// The netcheck task; ends when the node closes. `interfaces` lists the
// machine's interfaces (list_interfaces when empty).
using Interfaces = std::function<std::optional<std::vector<transport::ice::InterfaceAddress>>()>;
boost::asio::awaitable<void> run(std::shared_ptr<DataPlaneNode> node, async::QueueReceiver<StunReply> replies,
                                 Interfaces interfaces = {});
// For NodeHooks::start_netcheck.
std::function<async::Task(std::shared_ptr<DataPlaneNode>, async::QueueReceiver<StunReply>)> starter();

}  // namespace brimlock_net::tailnet::netcheck

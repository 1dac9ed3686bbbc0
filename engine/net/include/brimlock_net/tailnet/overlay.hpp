#pragma once
// The overlay's traffic: the two send primitives (UDP to an address, DERP to
// a node key through a region) and the relay connection per region; a
// payload for a peer's tailnet address out as WireGuard by the peer's one
// best path, and WireGuard in to the listener or a dialing way; the inbound
// demultiplexer; and the overlay task that reads both lane sockets and the
// DERP events.
//
//   node->hooks: start_lanes = lanes_starter(), derp_client = derp_client (see node_hooks())
//   send_to_tailnet_ip(node, {own_ip, 41588}, {peer_ip, 5988}, datagram);
//
// Nothing here waits to send: UDP tries at once and leaves a send that would
// block to a detached task (at most 64 waiting per socket, more are dropped);
// DERP queues without waiting. What cannot go is dropped without a word;
// only send_to_tailnet_ip reports, and only its four failures.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/peer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace brimlock_net::tailnet::derp {
class DerpHandle;
}

namespace brimlock_net::tailnet::overlay {

using SocketAddr = boost::asio::ip::udp::endpoint;

inline constexpr std::string_view kLogTarget = "brimlock_net::tailnet::overlay";
inline constexpr std::uint16_t kServicePort = 5988;
inline constexpr std::size_t kWritableWaitLimit = 64;  // per socket
inline constexpr std::chrono::seconds kDirectPingAge{25};
inline constexpr std::chrono::seconds kRelayPingAge{10};
inline constexpr std::size_t kLaneBuffer = 65'536;
inline constexpr std::chrono::seconds kFirstBackoff{1};
inline constexpr std::chrono::seconds kLongestBackoff{15};
inline constexpr std::chrono::seconds kEarlyFailure{2};
inline constexpr std::chrono::seconds kHomeReconnectDelay{2};

// --- sending ------------------------------------------------------------------

void send_udp(DataPlaneNode& node, const SocketAddr& destination, brimlock::Bytes bytes);
boost::asio::awaitable<void> send_when_writable(TailnetNode::UdpSocketRef socket, brimlock::Bytes bytes,
                                                SocketAddr destination);
void send_derp(DataPlaneNode& node, std::uint16_t region, const keys::Key32& destination, brimlock::Bytes bytes);
// The region's connection (0: the home region), started when there is none
// or the one there has ended; `preferred` tells an open one it is home.
std::shared_ptr<derp::DerpHandle> derp_client(DataPlaneNode& node, std::uint16_t region, bool preferred);

// "IP family mismatch or packet too large" (InvalidInput), "unknown Tailnet
// peer IP" and "missing Tailnet peer slot" (AddrNotAvailable), or a WireGuard
// failure's text (Other).
std::expected<void, IoError> send_to_tailnet_ip(DataPlaneNode& node, const SocketAddr& source,
                                                const SocketAddr& destination, std::span<const std::uint8_t> payload);

// One WireGuard message that came by `path` (for DERP, its source names the
// sender).
void receive_wireguard(DataPlaneNode& node, std::span<const std::uint8_t> message, const peer::PeerPath& path);

// --- inbound ------------------------------------------------------------------

struct FromUdp {};
struct FromDerp {
  std::uint16_t region = 0;
  keys::Key32 source{};
};
using Source = std::variant<FromUdp, FromDerp>;

// Classifies one datagram (STUN response, probe message straight or through
// a relay, WireGuard) and handles it; `from` is the UDP sender, absent for
// DERP. Called by the overlay task only, one datagram at a time.
void handle_inbound_raw(DataPlaneNode& node, std::span<const std::uint8_t> bytes, std::optional<SocketAddr> from,
                        const Source& source);

// --- the overlay task -----------------------------------------------------------

// Binds a lane's socket (IPv6 when true) on the any-address, port 0; nothing
// when the bind fails.
using LaneBinder = std::function<TailnetNode::UdpSocketRef(bool v6)>;

struct UdpLane {
  async::Duration backoff = kFirstBackoff;
  std::optional<async::Instant> bound_at;
  std::optional<async::Instant> next_attempt;
  TailnetNode::UdpSocketRef socket;
  bool is_v6 = false;

  // next_attempt = now + backoff, then the backoff doubled up to 15 s.
  void schedule_backoff(async::Instant now);
  // Binds anew and publishes the socket on the node (waking
  // network_changed); nothing once the node is closed or the bind fails.
  static TailnetNode::UdpSocketRef rebind(DataPlaneNode& node, bool is_v6, const LaneBinder& bind);
};

void replace_failed_socket(UdpLane& lane, DataPlaneNode& node, const boost::system::error_code& error,
                           const LaneBinder& bind);
void retry_rebind(UdpLane& lane, DataPlaneNode& node, const LaneBinder& bind);

// The overlay task: until the node closes, every datagram of both lanes and
// every DERP event goes to handle_inbound_raw, failed sockets are replaced
// and the home relay is reconnected 2 s after its connection ended. Sources
// are polled from a random one on each pass.
boost::asio::awaitable<void> run_lanes(std::shared_ptr<DataPlaneNode> node,
                                       async::QueueReceiver<derp::DerpEvent> events, LaneBinder bind = {});

// After 2 s, unless the node closed meanwhile, connects the region as home.
boost::asio::awaitable<void> reconnect_home_derp(std::shared_ptr<DataPlaneNode> node, std::uint16_t region);

// The node's hooks for the overlay task and the relay connections; `bind`
// (default: plain sockets of the runtime) makes the lanes' new sockets.
NodeHooks node_hooks(LaneBinder bind = {});

}  // namespace brimlock_net::tailnet::overlay

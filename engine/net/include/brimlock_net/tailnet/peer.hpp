#pragma once
// The node's peer table: one PeerSlot per peer of the last network map, keyed
// by its node key, with the peer's WireGuard state and the path state the
// data plane reads and updates; the host peer list; the node's remembered
// STUN mappings. Everything here runs under the node's overlay lock and
// takes the current instant from its caller.
//
//   auto path = slot.best_path(now);               // Direct, Relay or Derp; the class follows
//   slot.record_direct(now, from);                 // a contact over UDP
//   if (remember_mapping(state.mappings, mapped))  // new: advertise again
//     node.endpoints_changed().notify();
//
// A slot's class is Lan or Punched while a direct contact is under 40 s old
// (Lan for a private address), PeerRelay while its relay path is valid,
// Relayed otherwise; every change is logged ("brimlock_net::tailnet::peer")
// and written to the path cells of the connections and ways to the peer.

#include "brimlock_net/async/broadcast.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/netmap_snapshot.hpp"
#include "brimlock_net/tailnet/relay_binding.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"
#include "brimlock_net/transport/link.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brimlock_net::tailnet {
struct OverlayState;
}

namespace brimlock_net::tailnet::peer {

using control::SocketAddress;
using transport::PathKind;

inline constexpr std::string_view kLogTarget = "brimlock_net::tailnet::peer";
inline constexpr std::chrono::milliseconds kFirstPingInterval{1200};
inline constexpr std::chrono::seconds kDirectFresh{40};
inline constexpr std::size_t kMappingLimit = 8;
inline constexpr std::size_t kCandidateLimit = 12;
inline constexpr std::uint16_t kRelayCapability = 120;  // a relay view needs a cap above it
inline constexpr std::string_view kHostSuffix = "-brimlock";

// Equal as socket addresses: family, address and port, and for IPv6 also
// the flow information and scope id.
bool same_address(const SocketAddress& a, const SocketAddress& b) noexcept;

// A confirmed path through a peer relay, valid while less than its lifetime
// has passed since the last confirmation.
struct RelayPath {
  SocketAddress server;
  std::uint32_t vni = 0;
  keys::Key32 server_disco{};
  std::uint64_t lamport = 0;
  async::Duration lifetime{};
  async::Instant confirmed{};
  bool valid(async::Instant now) const noexcept { return now - confirmed < lifetime; }
  bool operator==(const RelayPath&) const = default;
};

// The way one peer is reached.
struct DirectPath {
  SocketAddress address;
  bool operator==(const DirectPath&) const = default;
};
struct RelayedPath {
  SocketAddress server;
  std::uint32_t vni = 0;
  bool operator==(const RelayedPath&) const = default;
};
struct DerpPath {
  std::uint16_t region = 0;
  keys::Key32 source{};  // for what came in over DERP: the sending peer's node key
  bool operator==(const DerpPath&) const = default;
};
using PeerPath = std::variant<DirectPath, RelayedPath, DerpPath>;

// A ping this node sent to the peer; only its answer counts, and only once.
struct SentPing {
  std::array<std::uint8_t, 12> tx{};
  async::Instant at{};
};
inline constexpr std::size_t kSentPingLimit = 32;
inline constexpr std::chrono::seconds kPongWindow{5};

// A connection's or way's path-kind byte, shared with the transport.
using PathCell = std::weak_ptr<std::atomic<std::uint8_t>>;

struct PeerSlot {
  // `clock` is the WireGuard state's (the current runtime's when absent).
  PeerSlot(const keys::PrivateKey& node_key, control::PeerInfo peer, std::shared_ptr<async::Clock> clock = nullptr);

  wireguard::WgPeer wg;  // never replaced while the slot lives
  control::PeerInfo info;
  async::Duration ping_interval = kFirstPingInterval;
  std::optional<RelayPath> relay_path;
  std::optional<async::Instant> last_alloc;
  std::optional<async::Instant> last_ping;
  std::optional<SocketAddress> direct;  // none when the last contact was not over UDP
  std::optional<async::Instant> direct_at;
  std::vector<SocketAddress> endpoint_addrs;        // of the peer's last Endpoints message, at most 12
  std::vector<disco::RelayBinding> relay_bindings;  // at most 4, oldest first
  std::vector<PathCell> path_watchers;
  std::shared_ptr<async::Broadcast> direct_seen = std::make_shared<async::Broadcast>();
  std::uint32_t relay_generation = 0;
  PathKind path_kind = PathKind::Relayed;
  std::vector<SentPing> sent_pings;  // newest last, at most 32

  // Remembers a ping sent now (the oldest goes beyond 32).
  void remember_ping(const std::array<std::uint8_t, 12>& tx, async::Instant now);
  // Whether `tx` answers a ping sent under 5 s ago; that ping is forgotten.
  bool take_ping(const std::array<std::uint8_t, 12>& tx, async::Instant now);

  // The class the path state gives now (Lan, Punched, PeerRelay, Relayed).
  PathKind path_class(async::Instant now) const;
  // The path to send on (Derp through `region` when given, else the peer's
  // home region), after refreshing the class.
  PeerPath best_path(async::Instant now, std::optional<std::uint16_t> region = std::nullopt);
  // A direct contact (none: not over UDP); wakes every waiter of direct_seen.
  void record_direct(async::Instant now, std::optional<SocketAddress> from);
  // A contact through a peer relay: confirms the relay path of that VNI or
  // promotes the binding whose endpoint has it.
  void record_relay(async::Instant now, const SocketAddress& server, std::uint32_t vni);
  // endpoint_addrs, then info.endpoints not among them; at most 12.
  std::vector<SocketAddress> candidate_addresses() const;
  std::optional<RelayPath> relay_path_if_valid(async::Instant now) const;
  // `direct` while the contact is under 40 s old.
  std::optional<SocketAddress> recent_direct(async::Instant now) const;
  // On a class change: the log line, the first ping interval again and the
  // new class in every live path cell (cells that are gone are dropped).
  void refresh_class(async::Instant now);
  // Writes `kind` to every live path cell and forgets the dead ones.
  void tell_watchers(PathKind kind);
};

// One entry of the host peer list.
struct HostPeer {
  std::string ip;    // the tailnet IPv4 address, else the IPv6 one
  std::string name;  // hostname, else name, without a "-brimlock" ending
  std::string os;
  bool same_user = false;
  bool online = false;
  bool host = false;
  bool operator==(const HostPeer&) const = default;
};

// What a relay needs to know of a peer.
struct RelayView {
  keys::Key32 node_key{};
  std::uint16_t home_region = 0;
  keys::Key32 disco_key{};
  bool operator==(const RelayView&) const = default;
};

// Moves `address` to the front (at most 8 kept); true when it was not there.
bool remember_mapping(std::vector<SocketAddress>& mappings, const SocketAddress& address);

// Maps the disco key to the node key and, when that slot exists, stores the
// disco key in it; the slot, or nothing.
PeerSlot* bind_disco_key(OverlayState& state, const keys::Key32& disco_key, const keys::Key32& node_key);

// The relay view of a peer whose slot exists, cap is above 120, disco key
// and home region are set and whom the map does not call offline.
std::optional<RelayView> slot_endpoint(const OverlayState& state, const keys::Key32& node_key);

// The host peers, hosts first, then online, same user, macOS, then by ip.
// Peers the map calls offline, "android" and "ios" (any case) and peers
// without an address are left out.
std::vector<HostPeer> collect_host_peers(const OverlayState& state);

// A Mac running this system: hostname, name (trailing dots removed) or the
// name's first label ends in "-brimlock".
bool is_host_name(const control::PeerInfo& peer);

}  // namespace brimlock_net::tailnet::peer

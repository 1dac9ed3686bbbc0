#pragma once
// The node's own probing: when it pings a peer and where, the ping interval's
// back-off while only DERP reaches the peer, relay allocation requests to
// the peers that offer the relay capability, binding the relay endpoints it
// learns, and the short follow-up after a bind. Every pass reads and writes
// the peer slot under the overlay lock and seals and sends after releasing
// it.
//
// Every ping sent is remembered in the peer's slot: a pong counts only when
// it answers one of them, once, within 5 s.

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/probe.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace brimlock_net::tailnet::disco {

inline constexpr std::chrono::seconds kLongestPingInterval{15};
inline constexpr std::chrono::seconds kAllocInterval{5};
inline constexpr std::uint16_t kAllocCapability = 121;
inline constexpr std::chrono::milliseconds kFollowUpDelay{30};
inline constexpr std::size_t kBindingLimit = 4;

// A ping with a fresh random transaction id and the node's public key.
probe::Ping new_ping(const DataPlaneNode& node);
std::optional<brimlock::Bytes> seal_probe(const DataPlaneNode& node, const keys::Key32& receiver,
                                          const probe::Message& message);
// The sealed packet behind a Geneve header (protocol 0x7A11).
std::optional<brimlock::Bytes> seal_relayed(const DataPlaneNode& node, bool control, std::uint32_t vni,
                                            const keys::Key32& receiver, const probe::Message& message);

// One probing pass for the peer (force: the first interval again, before
// the rate check).
void ping_peer(DataPlaneNode& node, const keys::Key32& peer, bool force);

// Records and binds a relay endpoint offered for the peer.
void learn_relay_endpoint(DataPlaneNode& node, const keys::Key32& peer, const keys::Key32& peer_disco,
                          const probe::RelayEndpoint& endpoint);

// A ping to the peer through the relay at `relay`.
void ping_via_relay(DataPlaneNode& node, const probe::Address& relay, std::uint32_t vni, const keys::Key32& peer_disco);

// After a bind: 30 ms later, a ping through the relay unless the peer was
// heard directly or its relay path is valid by then.
boost::asio::awaitable<void> follow_up(std::shared_ptr<DataPlaneNode> node, probe::Address relay, std::uint32_t vni,
                                       keys::Key32 peer, keys::Key32 peer_disco);

// The relay candidates for an allocation for `peer`: the map's relay peers
// other than the peer and this node, as relay views.
std::vector<peer::RelayView> pick_relays(const OverlayState& state, const keys::Key32& peer, const keys::Key32& self);

// The generation after `g`: never 0.
std::uint32_t next_generation(std::uint32_t g);

}  // namespace brimlock_net::tailnet::disco

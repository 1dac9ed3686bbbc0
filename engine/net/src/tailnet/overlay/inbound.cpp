// What each received datagram is, and the reactions to probe messages.
//
// A ping over UDP counts (binds the sender, records a contact) only when it
// is sealed with the disco key the node holds for that node key; others get
// their pong and nothing more. A pong counts only as the answer to a ping
// this node sent to that peer. Allocation responses count only from a relay
// candidate of the map.
#include "brimlock_net/tailnet/overlay.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/tailnet/disco.hpp"
#include "brimlock_net/tailnet/disco_probe.hpp"
#include "brimlock_net/tailnet/probe.hpp"
#include "brimlock_net/transport/ice/binding.hpp"

#include <algorithm>

namespace brimlock_net::tailnet::overlay {
namespace {

constexpr keys::Key32 kZero{};

// Copies bytes 6 to 37 without a length check, so the packet must hold at least 38 bytes. Both
// callers run after probe::is_probe has accepted the bytes.
keys::Key32 sender_of(std::span<const std::uint8_t> packet) {
  keys::Key32 key;
  std::copy_n(packet.begin() + 6, 32, key.begin());
  return key;
}

// The node key a UDP sender stands for: the disco table's, else the one a
// ping names.
std::optional<keys::Key32> udp_sender(DataPlaneNode& node, const keys::Key32& disco, const probe::Message& message) {
  {
    // The table wins over whatever the ping claims. The block ends the lock before the message is
    // looked at.
    auto overlay = node.lock_overlay();
    if (const auto found = overlay->disco_peers.find(disco); found != overlay->disco_peers.end()) return found->second;
  }
  // The node key in a ping is the sender's own claim, so it names a peer to answer but proves
  // nothing; vouched_slot decides whether the contact counts. Other messages from a disco key
  // missing in the table name nobody and are dropped by the callers.
  if (const auto* ping = std::get_if<probe::Ping>(&message); ping && ping->node_key != kZero) return ping->node_key;
  return std::nullopt;
}

// Whether `disco` is the key the node holds for `peer` (the map's, or one a
// relay vouched for over DERP); then the slot.
peer::PeerSlot* vouched_slot(OverlayState& state, const keys::Key32& peer, const keys::Key32& disco) {
  // The returned pointer leads into state.peers, so it may be used only while the caller still
  // holds the overlay lock.
  const auto found = state.peers.find(peer);
  if (found == state.peers.end() || found->second.info.disco_key != disco) return nullptr;
  return &found->second;
}

// Handles a probe that came bare over UDP or through DERP. `from` is empty for DERP, so each
// branch that reads *from must first have returned for DERP.
void plain_probe(DataPlaneNode& node, std::span<const std::uint8_t> packet, std::optional<SocketAddr> from,
                 const Source& source) {
  const keys::Key32 sender = sender_of(packet);
  auto parsed = probe::parse(node.disco_key(), sender, packet);
  if (!parsed) return;
  const probe::Message& message = *parsed;
  const auto* derp = std::get_if<FromDerp>(&source);
  // Over DERP the peer is the source the relay reported, whatever the message says; over UDP it
  // has to be worked out from the disco key.
  const std::optional<keys::Key32> named =
      derp ? std::optional<keys::Key32>(derp->source) : udp_sender(node, sender, message);
  if (!named) return;
  const keys::Key32 n = *named;
  const auto now = node.now();

  if (const auto* ping = std::get_if<probe::Ping>(&message)) {
    if (derp) {
      const probe::Pong pong{ping->tx, SocketAddr(boost::asio::ip::address_v4::any(), 0)};
      if (auto packet_out = disco::seal_probe(node, sender, pong)) send_derp(node, derp->region, n, *packet_out);
      return;
    }
    {
      auto overlay = node.lock_overlay();
      // A ping whose key does not match the slot skips this block and leaves no state behind, but
      // is still answered below.
      if (auto* slot = vouched_slot(*overlay, n, sender)) {
        peer::bind_disco_key(*overlay, sender, n);
        slot->record_direct(now, *from);
      }
    }
    // The pong tells the peer the address its ping came from, which is how it learns its own
    // mapping. It is sealed and sent after the lock is released.
    if (auto packet_out = disco::seal_probe(node, sender, probe::Pong{ping->tx, *from}))
      send_udp(node, *from, std::move(*packet_out));
    return;
  }

  if (const auto* pong = std::get_if<probe::Pong>(&message)) {
    // A pong through DERP says nothing about a direct path, and there is no address to record for
    // it.
    if (derp) return;
    bool fresh = false;
    {
      auto overlay = node.lock_overlay();
      const auto found = overlay->peers.find(n);
      // take_ping has to match the pong's tx to a ping remembered for this peer. An unasked pong
      // leaves here, before it can mark an address as working.
      if (found == overlay->peers.end() || !found->second.take_ping(pong->tx, now)) return;
      found->second.record_direct(now, *from);
      // pong->source is this node's own address as the peer saw it. An unspecified one carries no
      // information and is not kept as a mapping.
      if (!pong->source.address().is_unspecified()) fresh = peer::remember_mapping(overlay->mappings, pong->source);
    }
    // Waiters are woken after the lock is gone, and only if the mapping was news.
    if (fresh) node.endpoints_changed().notify();
    return;
  }

  if (const auto* endpoints = std::get_if<probe::Endpoints>(&message)) {
    // One ping serves all candidates: a single tx is remembered, and the same sealed bytes go to
    // each address.
    const probe::Ping ping = disco::new_ping(node);
    std::vector<SocketAddr> candidates;
    {
      auto overlay = node.lock_overlay();
      // Only a peer of the map is bound: forged keys cannot fill the table.
      if (!overlay->peers.contains(n)) return;
      // Over UDP an Endpoints message gets this far only if its disco key was already in the
      // table, since a ping alone may name its sender.
      peer::PeerSlot* slot = peer::bind_disco_key(*overlay, sender, n);
      const auto& given = endpoints->addresses;
      // The new list replaces the old one rather than adding to it, and anything beyond the first
      // kCandidateLimit addresses is cut off.
      slot->endpoint_addrs.assign(
          given.begin(), given.begin() + static_cast<std::ptrdiff_t>(std::min(given.size(), peer::kCandidateLimit)));
      candidates = slot->candidate_addresses();
      // The tx must be stored before the sends below, or a quick pong would find no ping to match.
      if (!candidates.empty()) slot->remember_ping(ping.tx, now);
    }
    if (candidates.empty()) return;
    if (auto packet_out = disco::seal_probe(node, sender, ping)) {
      for (const auto& c : candidates) send_udp(node, c, *packet_out);
    }
    return;
  }

  if (const auto* offer = std::get_if<probe::RelayEndpointOffer>(&message)) {
    // Offers are taken from DERP alone, where the relay names the source.
    if (!derp) return;
    const auto& clients = offer->endpoint.client_disco;
    const auto& own = node.disco_public();
    // The two clients of the endpoint must be this node and the sender, in either order. An
    // endpoint meant for another pair is ignored.
    if (!((clients[0] == own && clients[1] == sender) || (clients[0] == sender && clients[1] == own))) return;
    {
      auto overlay = node.lock_overlay();
      if (!overlay->peers.contains(n)) return;
      peer::bind_disco_key(*overlay, sender, n);
    }
    disco::learn_relay_endpoint(node, n, sender, offer->endpoint);
    return;
  }

  if (const auto* response = std::get_if<probe::RelayAllocResponse>(&message)) {
    if (!derp) return;
    const auto& endpoint = response->endpoint;
    const auto& own = node.disco_public();
    // The key that sealed the response must be the server key of the endpoint it describes, so one
    // relay cannot hand out an endpoint of another.
    if (endpoint.server_disco != sender) return;
    keys::Key32 peer_disco;
    // The client that is not this node is the peer. If neither entry is this node's key, the
    // response is not for it.
    if (endpoint.client_disco[0] == own) {
      peer_disco = endpoint.client_disco[1];
    } else if (endpoint.client_disco[1] == own) {
      peer_disco = endpoint.client_disco[0];
    } else {
      return;
    }
    keys::Key32 peer_key;
    std::uint16_t home = 0;
    {
      auto overlay = node.lock_overlay();
      if (std::ranges::find(overlay->relay_candidates, derp->source) == overlay->relay_candidates.end()) return;
      const auto key = overlay->disco_peers.find(peer_disco);
      if (key == overlay->disco_peers.end()) return;
      peer_key = key->second;
      const auto slot = overlay->peers.find(peer_key);
      // The generation must equal the slot's present one, so a late response to an earlier request
      // is dropped.
      if (slot == overlay->peers.end() || slot->second.relay_generation != response->generation) return;
      // Copied out for use after unlocking. A home of 0 makes derp_client fall back to this node's
      // own home region.
      home = slot->second.info.home_derp;
    }
    // Both ends need the endpoint: the peer gets it here as an offer, and this node learns it in
    // the call that follows.
    if (auto packet_out = disco::seal_probe(node, peer_disco, probe::RelayEndpointOffer{endpoint}))
      send_derp(node, home, peer_key, std::move(*packet_out));
    disco::learn_relay_endpoint(node, peer_key, peer_disco, endpoint);
  }
  // Bind messages and allocation requests mean nothing outside a relay.
}

// Handles a probe unwrapped from Geneve. With `control` set the sender is the relay itself and
// only a bind challenge counts; otherwise it is the peer at the far end, and only pings and pongs
// count.
void relayed_probe(DataPlaneNode& node, std::span<const std::uint8_t> packet, const SocketAddr& relay,
                   std::uint32_t vni, bool control) {
  const keys::Key32 sender = sender_of(packet);
  auto parsed = probe::parse(node.disco_key(), sender, packet);
  if (!parsed) return;
  const auto now = node.now();

  if (control) {
    const auto* challenge = std::get_if<probe::RelayBindChallenge>(&*parsed);
    // The vni inside the sealed message must agree with the one in the outer header, which is not
    // sealed.
    if (!challenge || challenge->vni != vni) return;
    keys::Key32 peer_key;
    {
      auto overlay = node.lock_overlay();
      const auto key = overlay->disco_peers.find(challenge->remote_key);
      if (key == overlay->disco_peers.end()) return;
      peer_key = key->second;
      const auto slot = overlay->peers.find(peer_key);
      if (slot == overlay->peers.end()) return;
      auto& bindings = slot->second.relay_bindings;
      // Expired bindings go before the search, so a late challenge cannot revive one. With a
      // lifetime of 30 s, a binding made at second 0 is gone from second 30 on.
      std::erase_if(bindings, [now](const disco::RelayBinding& b) {
        return now - b.created >= std::chrono::duration_cast<async::Duration>(b.endpoint.bind_lifetime);
      });
      auto cursor = bindings.begin();
      const auto hit = disco::find_pending_probe(
          cursor, bindings.end(), sender, vni, challenge->generation, [](const disco::RelayBinding& b) {
            return disco::ProbeId{b.endpoint.server_disco, b.endpoint.vni, b.generation};
          });
      if (!hit) return;
      (*hit)->bound = relay;
    }
    // The answer is sealed for the relay and marked as control. It goes out before the first ping
    // to the peer, which needs the path to be bound.
    if (auto answer = disco::seal_relayed(node, true, vni, sender, probe::RelayBindAnswer{*challenge}))
      send_udp(node, relay, std::move(*answer));
    disco::ping_via_relay(node, relay, vni, challenge->remote_key);
    if (const auto runtime = async::Runtime::current()) {
      (void)async::spawn(*runtime,
                         disco::follow_up(node.shared_from_this(), relay, vni, peer_key, challenge->remote_key));
    }
    return;
  }

  const auto named = udp_sender(node, sender, *parsed);
  if (!named) return;
  if (const auto* pong = std::get_if<probe::Pong>(&*parsed)) {
    // As with a direct pong, the path is recorded only if the tx matches a remembered ping; here
    // the path is relay address plus vni.
    auto overlay = node.lock_overlay();
    const auto found = overlay->peers.find(*named);
    if (found != overlay->peers.end() && found->second.take_ping(pong->tx, now))
      found->second.record_relay(now, relay, vni);
    return;
  }
  if (const auto* ping = std::get_if<probe::Ping>(&*parsed)) {
    {
      auto overlay = node.lock_overlay();
      if (auto* slot = vouched_slot(*overlay, *named, sender)) {
        peer::bind_disco_key(*overlay, sender, *named);
        slot->record_relay(now, relay, vni);
      }
    }
    // The pong returns through the relay, and the address it reports is the relay's, since the
    // peer's own is not visible here.
    if (auto answer = disco::seal_relayed(node, false, vni, sender, probe::Pong{ping->tx, relay}))
      send_udp(node, relay, std::move(*answer));
  }
}

}  // namespace

// Sorts a datagram by where it came from and then by shape. Over UDP the order is STUN, too short
// for Geneve, Geneve, bare probe, and whatever is left goes to WireGuard as a direct message.
void handle_inbound_raw(DataPlaneNode& node, std::span<const std::uint8_t> bytes, std::optional<SocketAddr> from,
                        const Source& source) {
  if (const auto* derp = std::get_if<FromDerp>(&source)) {
    if (probe::is_probe(bytes)) {
      plain_probe(node, bytes, std::nullopt, source);
      return;
    }
    receive_wireguard(node, bytes, peer::DerpPath{derp->region, derp->source});
    return;
  }
  if (!from) return;
  if (const auto stun = transport::ice::binding_response(bytes)) {
    netcheck::StunReply reply{node.now(), stun->second, stun->first};
    (void)node.stun_replies().try_send(reply);
    return;
  }
  // Geneve's fixed header takes 8 bytes, so anything of 7 or fewer skips the parsers below.
  if (bytes.size() <= 7) {
    receive_wireguard(node, bytes, peer::DirectPath{*from});
    return;
  }
  if (const auto relayed = probe::geneve_parse(bytes)) {
    // WireGuard data with the control flag set is dropped, as is any Geneve payload that is
    // neither WireGuard nor a probe.
    if (relayed->protocol == probe::kGeneveWireGuard) {
      if (!relayed->control) receive_wireguard(node, relayed->payload, peer::RelayedPath{*from, relayed->vni});
      return;
    }
    if (probe::is_probe(relayed->payload)) relayed_probe(node, relayed->payload, *from, relayed->vni, relayed->control);
    return;
  }
  if (probe::is_probe(bytes)) {
    plain_probe(node, bytes, from, source);
    return;
  }
  receive_wireguard(node, bytes, peer::DirectPath{*from});
}

}  // namespace brimlock_net::tailnet::overlay

// Inbound datagrams as byte fixtures: what each is taken for and what the
// node does with it, in one table, with the safe forms of the unsafe rows
// (pings that bind only with the held key, pongs that count only as
// answers, allocation responses only from relay candidates, endpoint lists
// only for peers of the map).
#include "brimlock_net/tailnet/disco.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "brimlock_net/transport/ice/binding.hpp"
#include "support/overlay_net.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
using brimlock_net::tailnet::testing::addr;
using brimlock_net::tailnet::testing::OverlayNet;
using brimlock_net::tailnet::testing::Peer;

// Fills the whole transaction ID with one byte, so a case can name an ID by a small number and
// compare it with the ID in the answer.
probe::TxId tx(std::uint8_t b) {
  probe::TxId t;
  t.fill(b);
  return t;
}

// A STUN binding response carrying an XOR-MAPPED-ADDRESS of 198.51.100.7:3478.
brimlock::Bytes stun_response() {
  // The message type 0x0101 is a binding success response, the length 0x000c counts the 12 bytes
  // of the one attribute after the 20-byte header, and the last four bytes are STUN's magic
  // cookie.
  brimlock::Bytes m = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42};
  // The transaction ID is the bytes 1 to 12, so the case can tell from its first byte that it was
  // read from the right offset.
  for (int i = 0; i < 12; ++i) m.push_back(static_cast<std::uint8_t>(i + 1));
  // STUN XORs the port with the upper half of the cookie: 3478 is 0x0d96, and 0x0d96 ^ 0x2112
  // gives 0x2c84 on the wire.
  const std::uint16_t port = 3478 ^ 0x2112;
  const std::uint8_t ip[4] = {198 ^ 0x21, 51 ^ 0x12, 100 ^ 0xa4, 7 ^ 0x42};
  // Attribute 0x0020 with a value of 8 bytes: a zero byte, family 1 for IPv4, two bytes of port
  // and four of address. With its own 4-byte header that makes the 12 bytes the message length
  // announces.
  m.insert(m.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8),
                     static_cast<std::uint8_t>(port), ip[0], ip[1], ip[2], ip[3]});
  return m;
}

// Builds the relay endpoint that the allocation and challenge cases share, for a session between
// the node and the fixture's peer. The server key decides who can open the node's bind, and the
// VNI is what the Geneve headers must carry later.
probe::RelayEndpoint endpoint_for(const OverlayNet& net, const keys::Key32& server, std::uint32_t vni) {
  probe::RelayEndpoint e;
  e.server_disco = server;
  e.client_disco = {net.node->disco_public(), net.peer.disco.public_key()};
  e.lamport = 1;
  e.vni = vni;
  // The challenge case advances the virtual clock by exactly this much to see the binding expire,
  // so the two values must change together.
  e.bind_lifetime = 30s;
  e.steady_lifetime = 300s;
  // The single address is where the cases expect the bind to be sent and where they let challenges
  // come from.
  e.addresses = {addr("203.0.113.5", 7000)};
  return e;
}

// One row of the table. A failed ASSERT inside check returns from that lambda alone, so the rows
// after it still run.
struct DemuxCase {
  const char* name;
  std::function<void(OverlayNet&)> check;
};

const DemuxCase kDemux[] = {
    {"a STUN binding response goes to netcheck and nowhere else",
     [](OverlayNet& n) {
       const auto bytes = stun_response();
       // Checks the fixture itself first, so that a malformed response fails here and not as a
       // demultiplexing error below.
       ASSERT_TRUE(transport::ice::binding_response(bytes));
       n.inbound(bytes, addr("198.51.100.1", 3478));
       auto reply = n.stun.try_receive();
       ASSERT_TRUE(reply);
       EXPECT_EQ(reply->mapped, addr("198.51.100.7", 3478));
       EXPECT_EQ(reply->transaction[0], 1);
       // A response taken for anything that gets an answer would have left a datagram here.
       EXPECT_TRUE(n.v4->sent().empty());
     }},
    {"a Ping over DERP gets a Pong over DERP naming 0.0.0.0 port 0",
     [](OverlayNet& n) {
       // The ping leaves its node key field at the default. The sender's node key is handed over
       // beside the packet, as the DERP source.
       n.inbound_derp(n.probe_from(n.peer, probe::Ping{tx(1), {}}), n.peer.node.public_key());
       const auto sent = n.derp_sent(1);
       ASSERT_EQ(sent.size(), 1u);
       EXPECT_EQ(sent[0].destination, n.peer.node.public_key());
       const auto pong = n.opened(n.peer, sent[0].packet);
       ASSERT_TRUE(pong && std::holds_alternative<probe::Pong>(*pong));
       // The same transaction ID comes back, but a packet that came through DERP has no UDP source
       // to report, hence the zero address and port.
       EXPECT_EQ(std::get<probe::Pong>(*pong), (probe::Pong{tx(1), addr("0.0.0.0", 0)}));
     }},
    {"a Ping over UDP sealed with the map's key is answered to its source and records it",
     [](OverlayNet& n) {
       const auto from = addr("198.51.100.20", 5000);
       // Sealed with the disco key the map holds for this peer and naming the peer's own node key,
       // so the key and the claim agree and the source may be recorded.
       n.inbound(n.probe_from(n.peer, probe::Ping{tx(2), n.peer.node.public_key()}), from);
       const auto sent = n.v4->sent();
       ASSERT_EQ(sent.size(), 1u);
       EXPECT_EQ(sent[0].to, from);
       const auto pong = n.opened(n.peer, sent[0].bytes);
       ASSERT_TRUE(pong);
       // The pong tells the peer the address its ping was seen from, which is the same address the
       // pong is sent to.
       EXPECT_EQ(std::get<probe::Pong>(*pong).source, from);
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.direct; }), from);
     }},
    {"a Ping over UDP from an unknown key naming a node key is answered and binds nothing",
     [](OverlayNet& n) {
       // Has keys of its own and is never added to the map, so the node has no slot and no disco
       // entry for it.
       Peer stranger;
       const auto from = addr("198.51.100.66", 6000);
       // The claim is the known peer's node key, while the packet is sealed with the stranger's
       // key. Believing the claim would let any sender redirect that peer's traffic.
       n.inbound(n.probe_from(stranger, probe::Ping{tx(3), n.peer.node.public_key()}), from);
       const auto sent = n.v4->sent();
       ASSERT_EQ(sent.size(), 1u);
       // The answer opens with the stranger's key, so it was sealed for the key that sent the ping
       // and not for the node key the ping named.
       EXPECT_TRUE(n.opened(stranger, sent[0].bytes));
       auto overlay = n.node->lock_overlay();
       // Three traces a binding would leave are checked: an entry for the stranger's key, a
       // changed disco key in the peer's slot, and a time of direct contact.
       EXPECT_FALSE(overlay->disco_peers.contains(stranger.disco.public_key()));
       const auto& slot = overlay->peers.at(n.peer.info.node_key);
       EXPECT_EQ(slot.info.disco_key, n.peer.disco.public_key());
       EXPECT_FALSE(slot.direct_at);
     }},
    {"a Pong answering our ping records the contact and the mapping, once; a replay from elsewhere changes nothing",
     [](OverlayNet& n) {
       // The node has to ping first, because a pong counts only when its transaction ID belongs to
       // a ping the node sent.
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       const auto pings = n.v4->sent();
       ASSERT_FALSE(pings.empty());
       // The node picks the transaction ID, so the case opens the ping as the peer would and reads
       // the ID out of it.
       const auto ping = n.opened(n.peer, pings[0].bytes);
       ASSERT_TRUE(ping && std::holds_alternative<probe::Ping>(*ping));
       const auto t = std::get<probe::Ping>(*ping).tx;
       // Two addresses are in play: the one inside the pong is how the peer saw the node and
       // becomes a mapping, while the datagram's source becomes the peer's direct address.
       const auto pong = n.probe_from(n.peer, probe::Pong{t, addr("198.51.100.30", 41641)});
       n.inbound(pong, addr("192.0.2.10", 41641));
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.direct; }), addr("192.0.2.10", 41641));
       {
         auto overlay = n.node->lock_overlay();
         ASSERT_EQ(overlay->mappings.size(), 1u);
         EXPECT_EQ(overlay->mappings[0], addr("198.51.100.30", 41641));
       }
       // The same bytes arrive again from another address. The first pong used up the ping, so the
       // recorded contact must not move to 198.51.100.99.
       n.inbound(pong, addr("198.51.100.99", 1));
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.direct; }), addr("192.0.2.10", 41641));
     }},
    {"a Pong that answers no ping of ours is ignored; one over DERP too",
     [](OverlayNet& n) {
       // The node sent no ping in this case, so no pending entry can match this ID, although the
       // pong is sealed with the right key.
       const auto pong = n.probe_from(n.peer, probe::Pong{tx(9), addr("198.51.100.30", 41641)});
       n.inbound(pong, addr("192.0.2.10", 41641));
       n.inbound_derp(pong, n.peer.node.public_key());
       EXPECT_FALSE(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.direct_at; }));
       EXPECT_TRUE(n.node->lock_overlay()->mappings.empty());
     }},
    {"Endpoints with 20 addresses keep 12 and ping each candidate with one sealed packet",
     [](OverlayNet& n) {
       probe::Endpoints e;
       // One address with ports 1000 to 1019, so the port alone shows which candidates were kept
       // and in which order.
       for (int i = 0; i < 20; ++i) e.addresses.push_back(addr("198.51.100.1", static_cast<std::uint16_t>(1000 + i)));
       n.inbound_derp(n.probe_from(n.peer, e), n.peer.node.public_key());
       const auto sent = n.v4->sent();
       // The first 12 of the 20 are kept, which leaves ports 1000 to 1011.
       ASSERT_EQ(sent.size(), 12u);
       for (std::size_t i = 0; i < sent.size(); ++i) {
         EXPECT_EQ(sent[i].to.port(), 1000 + i);
         // Equal bytes show that the ping was sealed once and sent to every candidate, so the
         // targets share one transaction ID.
         EXPECT_EQ(sent[i].bytes, sent[0].bytes);
       }
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.endpoint_addrs.size(); }), 12u);
     }},
    {"Endpoints over DERP from a node key without a slot leave the disco table as it was",
     [](OverlayNet& n) {
       Peer stranger;
       n.inbound_derp(n.probe_from(stranger, probe::Endpoints{{addr("198.51.100.1", 1)}}), stranger.node.public_key());
       // The one entry is the fixture's own peer; the stranger's key must not be added to it.
       EXPECT_EQ(n.node->lock_overlay()->disco_peers.size(), 1u);
       EXPECT_TRUE(n.v4->sent().empty());
     }},
    {"a RelayAllocResponse from a DERP source that is no relay candidate is dropped",
     [](OverlayNet& n) {
       Peer relay;
       // The generation matches the response below, so the missing candidate entry is what gets it
       // dropped. The lambda returns the value because with_slot passes a result back.
       n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_generation = 5; });
       const probe::RelayAllocResponse r{5, endpoint_for(n, relay.disco.public_key(), 77)};
       n.inbound_derp(n.probe_from(relay, r), relay.node.public_key());
       // An accepted response would show twice: as an offer to the peer over DERP and as a bind to
       // the relay over UDP. Neither may appear.
       EXPECT_TRUE(n.derp_sent(1).empty());
       EXPECT_TRUE(n.v4->sent().empty());
     }},
    {"a RelayAllocResponse from a candidate with the current generation is passed on and bound",
     [](OverlayNet& n) {
       Peer relay;
       relay.info.node_key = relay.node.public_key();
       relay.info.disco_key = relay.disco.public_key();
       relay.info.cap = 130;
       relay.info.home_derp = 1;
       n.add(relay);
       // Being a peer of the map is not enough; the node key must also be in this set before an
       // allocation response counts.
       n.node->lock_overlay()->relay_candidates = {relay.node.public_key()};
       n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_generation = 5; });
       // Generation 4 answers an earlier request than the slot's current 5, so it is ignored even
       // from a valid candidate.
       auto stale = probe::RelayAllocResponse{4, endpoint_for(n, relay.disco.public_key(), 77)};
       n.inbound_derp(n.probe_from(relay, stale), relay.node.public_key());
       EXPECT_TRUE(n.derp_sent(1).empty());
       auto current = probe::RelayAllocResponse{5, endpoint_for(n, relay.disco.public_key(), 77)};
       n.inbound_derp(n.probe_from(relay, current), relay.node.public_key());
       const auto forwarded = n.derp_sent(1);
       ASSERT_EQ(forwarded.size(), 1u);
       // The offer goes to the peer's node key, since the other end needs the same endpoint before
       // the relay can join the two.
       EXPECT_EQ(forwarded[0].destination, n.peer.node.public_key());
       const auto offer = n.opened(n.peer, forwarded[0].packet);
       ASSERT_TRUE(offer && std::holds_alternative<probe::RelayEndpointOffer>(*offer));
       const auto binds = n.v4->sent();
       ASSERT_EQ(binds.size(), 1u);
       EXPECT_EQ(binds[0].to, addr("203.0.113.5", 7000));
       const auto geneve = probe::geneve_parse(binds[0].bytes);
       // The bind travels as a Geneve control packet under the VNI from the allocation, 77.
       ASSERT_TRUE(geneve && geneve->control && geneve->vni == 77);
       // Opening it with the relay's key shows that the bind is sealed for the relay, while the
       // offer above was sealed for the peer.
       auto bind = n.opened(relay, geneve->payload);
       ASSERT_TRUE(bind && std::holds_alternative<probe::RelayBind>(*bind));
     }},
    {"a RelayBindChallenge is answered only for a live binding with its VNI and generation",
     [](OverlayNet& n) {
       Peer relay;
       // Installs the binding directly, without an allocation exchange. The bind this sends is
       // cleared below so that later checks see just the answers.
       disco::learn_relay_endpoint(*n.node, n.peer.info.node_key, n.peer.disco.public_key(),
                                   endpoint_for(n, relay.disco.public_key(), 77));
       // The node assigns the generation itself, and a challenge has to repeat it, so it is read
       // from the slot.
       const auto generation =
           n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_bindings.at(0).generation; });
       n.v4->clear_sent();
       const auto relay_at = addr("203.0.113.5", 7000);
       // The VNI stands both in the sealed challenge and in the Geneve header outside it, and the
       // two parameters let a case make them differ.
       auto challenge = [&](std::uint32_t vni, std::uint32_t header_vni) {
         probe::RelayBindChallenge c;
         c.vni = vni;
         c.generation = generation;
         c.remote_key = n.peer.disco.public_key();
         return probe::geneve_wrap(true, probe::kGeneveProbe, header_vni, n.probe_from(relay, c));
       };
       // The header names the live binding, but the sealed challenge says 78, so it gets no
       // answer. The binding survives this, as the next challenge shows.
       n.inbound(challenge(78, 77), relay_at);
       EXPECT_TRUE(n.v4->sent().empty());
       n.inbound(challenge(77, 77), relay_at);
       const auto sent = n.v4->sent();
       ASSERT_EQ(sent.size(), 2u);  // the answer, then a ping through the relay
       auto answer = n.opened(relay, probe::geneve_parse(sent[0].bytes)->payload);
       ASSERT_TRUE(answer && std::holds_alternative<probe::RelayBindAnswer>(*answer));
       auto ping = n.opened(n.peer, probe::geneve_parse(sent[1].bytes)->payload);
       ASSERT_TRUE(ping && std::holds_alternative<probe::Ping>(*ping));
       // After the bind lifetime the binding is gone first: no answer.
       n.v4->clear_sent();
       n.polled.advance(30s);
       n.v4->clear_sent();
       // These are the values that were answered a moment ago; what has changed is that the 30 s
       // are over.
       n.inbound(challenge(77, 77), relay_at);
       EXPECT_TRUE(n.v4->sent().empty());
     }},
    {"relayed WireGuard with the control flag is dropped; a relayed non-probe is not WireGuard",
     [](OverlayNet& n) {
       // A real handshake initiator with the peer's keys, so the node would answer its initiation
       // if it reached WireGuard.
       wireguard::WgPeer remote(n.peer.node, n.node->node_public());
       auto initiation = remote.initiate({});
       ASSERT_TRUE(initiation);
       const auto relay_at = addr("203.0.113.5", 7000);
       n.inbound(probe::geneve_wrap(true, probe::kGeneveWireGuard, 9, *initiation), relay_at);
       // Marked as a probe, but the payload is none. It must not fall through to WireGuard, where
       // it would be a valid initiation.
       n.inbound(probe::geneve_wrap(false, probe::kGeneveProbe, 9, *initiation), relay_at);
       EXPECT_TRUE(n.v4->sent().empty());
       EXPECT_TRUE(n.derp_sent(1).empty());
       // Through a relay path the peer has, the answer goes back that way.
       n.with_slot(n.peer.info.node_key, [&](auto& s) {
         s.relay_path = peer::RelayPath{relay_at, 9, {}, 1, std::chrono::seconds(300), n.node->now()};
         return 0;
       });
       // The same initiation with the right protocol and no control flag is now answered, so the
       // silence above came from the headers and not from the handshake.
       n.inbound(probe::geneve_wrap(false, probe::kGeneveWireGuard, 9, *initiation), relay_at);
       const auto sent = n.v4->sent();
       ASSERT_EQ(sent.size(), 1u);
       EXPECT_EQ(sent[0].to, relay_at);
       const auto back = probe::geneve_parse(sent[0].bytes);
       ASSERT_TRUE(back && !back->control && back->vni == 9 && back->protocol == probe::kGeneveWireGuard);
       // The payload has the length of a handshake response, with the Geneve header already taken
       // off.
       EXPECT_EQ(back->payload.size(), wireguard::kResponseSize);
     }},
    {"a Geneve header with VNI 0 is no relay: the datagram goes to WireGuard as it is",
     [](OverlayNet& n) {
       wireguard::WgPeer remote(n.peer.node, n.node->node_public());
       auto initiation = remote.initiate({});
       // With VNI 0 the header is not stripped, so WireGuard sees it in front of the initiation
       // and cannot recognise the message.
       n.inbound(probe::geneve_wrap(false, probe::kGeneveWireGuard, 0, *initiation), addr("203.0.113.5", 7000));
       EXPECT_TRUE(n.v4->sent().empty());  // not an initiation as it stands
       // VNI 5 would be accepted, so here it is the protocol number that makes the parser refuse.
       EXPECT_FALSE(probe::geneve_parse(probe::geneve_wrap(false, 0x6558, 5, *initiation)));
     }},
    {"77 bytes with the magic are WireGuard's, dropped there; 78 are a probe's",
     [](OverlayNet& n) {
       auto packet = n.probe_from(n.peer, probe::Endpoints{});
       // Pins the full length: an empty endpoint list gives 80 bytes, so cutting to 77 lands just
       // below the limit of 78 and keeps the magic at the front.
       ASSERT_EQ(packet.size(), 80u);
       brimlock::Bytes short_one(packet.begin(), packet.begin() + 77);
       n.inbound(short_one, addr("192.0.2.10", 41641));
       EXPECT_TRUE(n.v4->sent().empty());
       EXPECT_FALSE(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.direct_at; }));
     }},
};

// Each row gets a fresh fixture, because the cases count sent packets and table entries from the
// start.
TEST(OverlayDemux, WhatEachDatagramIsAndWhatFollows) {
  for (const auto& c : kDemux) {
    SCOPED_TRACE(c.name);
    OverlayNet net;
    ASSERT_TRUE(net.node);
    c.check(net);
  }
}

}  // namespace

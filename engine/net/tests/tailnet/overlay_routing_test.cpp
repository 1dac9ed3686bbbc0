// Payloads out by the peer's one best path and WireGuard in to the listener,
// the relay connection per region, and the bounded sends waiting for a
// writable socket; then the probing passes in virtual time.
#include "brimlock_net/tailnet/disco.hpp"
#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "brimlock_net/transport/port.hpp"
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

// The two peer addresses must be those of the fixture's peer, since a send finds its peer by the
// destination address.
const probe::Address kOwn4 = addr("100.64.0.1", 41588);
const probe::Address kPeer4 = addr("100.64.0.2", 5988);
const probe::Address kOwn6 = addr("fd7a:115c:a1e0::1", 41588);
const probe::Address kPeer6 = addr("fd7a:115c:a1e0::2", 5988);

struct NullReply final : transport::Reply {
  void reply(const transport::SocketAddr&, std::span<const std::uint8_t>) override {}
  void accepted(transport::Connection&) override {}
};

// The peer's side of WireGuard, answering this node's initiation.
struct RemoteWg {
  wireguard::WgPeer wg;
  // Built from the peer's private key and the node's public key, so the node takes its messages as
  // coming from that peer. It shares the runtime's clock, so both ends of a handshake see the same
  // virtual time.
  explicit RemoteWg(OverlayNet& n) : wg(n.peer.node, n.node->node_public(), n.polled.runtime().shared_clock()) {}
};

struct RouteCase {
  const char* name;
  std::function<void(OverlayNet&)> check;
};

// Each case gets an OverlayNet of its own, so the order of the entries does not matter and a case
// may leave sockets blocked, relays closed or the map changed.
const RouteCase kRoutes[] = {
    {"the largest payloads that fit are taken, one byte more fails before any lookup",
     [](OverlayNet& n) {
       // The IPv4 total length is a 16-bit field that counts the headers too: 65,535 - 20 (IPv4) -
       // 8 (UDP) = 65,507.
       EXPECT_TRUE(overlay::send_to_tailnet_ip(*n.node, kOwn4, kPeer4, brimlock::Bytes(65'507)));
       const auto big4 = overlay::send_to_tailnet_ip(*n.node, kOwn4, kPeer4, brimlock::Bytes(65'508));
       ASSERT_FALSE(big4);
       EXPECT_EQ(big4.error().kind, IoKind::InvalidInput);
       EXPECT_EQ(big4.error().text, "IP family mismatch or packet too large");
       // The IPv6 payload length leaves out the 40-byte IPv6 header, so only the UDP header is
       // taken off: 65,535 - 8 = 65,527.
       EXPECT_TRUE(overlay::send_to_tailnet_ip(*n.node, kOwn6, kPeer6, brimlock::Bytes(65'527)));
       EXPECT_FALSE(overlay::send_to_tailnet_ip(*n.node, kOwn6, kPeer6, brimlock::Bytes(65'528)));
       // The destination is of the other family and also belongs to no peer. InvalidInput instead
       // of AddrNotAvailable shows that the family is checked before the peer is looked up.
       const auto mixed = overlay::send_to_tailnet_ip(*n.node, kOwn4, addr("fd7a::9", 1), brimlock::Bytes(1));
       ASSERT_FALSE(mixed);
       EXPECT_EQ(mixed.error().kind, IoKind::InvalidInput);
     }},
    {"an address no peer has fails and sends nothing",
     [](OverlayNet& n) {
       const auto r = overlay::send_to_tailnet_ip(*n.node, kOwn4, addr("100.64.0.99", 5988), brimlock::Bytes(10));
       ASSERT_FALSE(r);
       EXPECT_EQ(r.error().kind, IoKind::AddrNotAvailable);
       EXPECT_EQ(r.error().text, "unknown Tailnet peer IP");
       // Neither lane carries anything, so an unknown address starts no handshake and no probing
       // pass either.
       EXPECT_TRUE(n.v4->sent().empty());
       EXPECT_TRUE(n.derp_sent(1).empty());
     }},
    {"the first send queues the packet and sends only an initiation, over DERP, and probes",
     [](OverlayNet& n) {
       // The slot has no WireGuard session yet, so the payload cannot be encrypted and has to wait
       // in the slot until the handshake is done.
       ASSERT_TRUE(overlay::send_to_tailnet_ip(*n.node, kOwn4, kPeer4, brimlock::Bytes(100, 7)));
       const auto sent = n.derp_sent(1);
       ASSERT_GE(sent.size(), 2u);
       // The order counts: the handshake message leaves first and the probing pass follows. The
       // initiation is known by its fixed size, the probe by being readable with the peer's disco
       // key.
       EXPECT_EQ(sent[0].packet.size(), wireguard::kInitiationSize);
       EXPECT_TRUE(n.opened(n.peer, sent[1].packet));  // the pass's Endpoints
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.wg.queued(); }), 1u);
       // The ping went to the map's endpoint, not the payload.
       ASSERT_EQ(n.v4->sent().size(), 1u);
       EXPECT_TRUE(n.opened(n.peer, n.v4->sent()[0].bytes));
     }},
    {"a send on a direct path goes there only, and probes again only after 25 s",
     [](OverlayNet& n) {
       const auto direct = addr("198.51.100.20", 5000);
       // record_direct gives the slot a usable direct path. Setting last_ping as well keeps the
       // send from starting a probing pass, whose packets would spoil the counts below.
       n.with_slot(n.peer.info.node_key, [&](auto& s) {
         s.record_direct(n.node->now(), direct);
         s.last_ping = n.node->now();
         return 0;
       });
       ASSERT_TRUE(overlay::send_to_tailnet_ip(*n.node, kOwn4, kPeer4, brimlock::Bytes(10)));
       ASSERT_EQ(n.v4->sent().size(), 1u);
       EXPECT_EQ(n.v4->sent()[0].to, direct);
       EXPECT_TRUE(n.derp_sent(1).empty());
       n.polled.advance(24s);
       // Renews the contact so that the path stays direct, but leaves last_ping 24 s old. The next
       // send still makes no pass; one second later last_ping is 25 s old and the pass runs. The
       // timing therefore hangs on the last ping, not on the last contact.
       n.with_slot(n.peer.info.node_key, [&](auto& s) { return s.record_direct(n.node->now(), direct), 0; });
       ASSERT_TRUE(overlay::send_to_tailnet_ip(*n.node, kOwn4, kPeer4, brimlock::Bytes(10)));
       EXPECT_TRUE(n.derp_sent(1).empty());
       n.polled.advance(1s);
       ASSERT_TRUE(overlay::send_to_tailnet_ip(*n.node, kOwn4, kPeer4, brimlock::Bytes(10)));
       EXPECT_FALSE(n.derp_sent(1).empty());  // the pass's Endpoints
     }},
    {"an initiation straight over UDP is answered to its source, which becomes the path",
     [](OverlayNet& n) {
       RemoteWg remote(n);
       const auto from = addr("198.51.100.20", 5000);
       n.inbound(*remote.wg.initiate({}), from);
       ASSERT_EQ(n.v4->sent().size(), 1u);
       EXPECT_EQ(n.v4->sent()[0].to, from);
       EXPECT_EQ(n.v4->sent()[0].bytes.size(), wireguard::kResponseSize);
       // The test did not call record_direct here: taking in a valid initiation was enough to make
       // its source the direct path.
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [&](auto& s) { return s.best_path(n.node->now()); }),
                 peer::PeerPath(peer::DirectPath{from}));
     }},
    {"what came over DERP is answered through the same region",
     [](OverlayNet& n) {
       RemoteWg remote(n);
       // Region 4 is not the one the node uses for this peer by itself, which is region 1 in the
       // cases above. The answer has to follow the region the packet came from, and nothing may go
       // out through region 1.
       n.relay(4);
       n.inbound_derp(*remote.wg.initiate({}), n.peer.node.public_key(), 4);
       const auto sent = n.derp_sent(4);
       ASSERT_EQ(sent.size(), 1u);
       EXPECT_EQ(sent[0].packet.size(), wireguard::kResponseSize);
       EXPECT_TRUE(n.derp_sent(1).empty());
       EXPECT_TRUE(n.v4->sent().empty());
     }},
    {"a data message whose index no slot holds touches nothing",
     [](OverlayNet& n) {
       // A WireGuard data message in outline: type 4 in the first byte and the receiver index in
       // bytes 4 to 7, lowest byte first, here 0x55. No handshake has run, so no session can own
       // that index.
       brimlock::Bytes data(48);
       data[0] = 4;
       data[4] = 0x55;
       n.inbound(data, addr("198.51.100.20", 5000));
       // The source address of a packet that belongs to no session must not become a path, or a
       // stray datagram could redirect the peer's traffic.
       EXPECT_FALSE(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.direct_at; }));
     }},
    {"inner UDP reaches the listener only from the peer's own address; an echo request is answered",
     [](OverlayNet& n) {
       auto port = transport::Port::make(nullptr, n.polled.runtime().shared_clock());
       {
         // The inner block lets go of the overlay lock before any packet is fed to the node, which
         // needs the overlay to handle it.
         auto overlay = n.node->lock_overlay();
         overlay->listener = ListenerSlot{port, std::make_shared<NullReply>()};
       }
       RemoteWg remote(n);
       const auto from = addr("198.51.100.20", 5000);
       n.inbound(*remote.wg.initiate({}), from);
       // Taking in the node's response completes the session on the remote side; encrypt_packet
       // below depends on it. The sent list is then cleared so that the echo reply will be its
       // first entry.
       ASSERT_TRUE(remote.wg.receive(n.v4->sent()[0].bytes));
       n.v4->clear_sent();
       // Every packet is sealed in the real session and comes from the same outer address, so the
       // inner addresses and ports are all that differ between the calls. One packet may give
       // several datagrams, and all are delivered.
       auto send_inner = [&](const probe::Address& src, const probe::Address& dst) {
         brimlock::Bytes packet;
         ip_udp::build_udp_packet(packet, src, dst, brimlock::Bytes{9, 9, 9});
         auto sealed = remote.wg.encrypt_packet(packet);
         for (auto& d : *sealed) n.inbound(d, from);
       };
       send_inner(addr("100.64.0.77", 41588), addr("100.64.0.1", 5988));  // not the peer's address
       std::array<std::uint8_t, 64> buffer{};
       boost::system::error_code ec;
       // The packet decrypted properly and still has to be dropped: a valid session lets a peer
       // speak for its own tailnet address only.
       EXPECT_FALSE(port->try_receive(buffer, ec));
       send_inner(addr("100.64.0.2", 41588), addr("100.64.0.1", 5988));
       const auto got = port->try_receive(buffer, ec);
       ASSERT_TRUE(got);
       EXPECT_EQ(got->source, addr("100.64.0.2", 41588));
       EXPECT_EQ(got->length, 3u);
       send_inner(addr("100.64.0.2", 5988), addr("100.64.0.1", 41999));  // no way has that port
       EXPECT_FALSE(port->try_receive(buffer, ec));
       // ICMP echo request 100.64.0.2 -> 100.64.0.1.
       brimlock::Bytes echo = {0x45, 0, 0,   28, 0, 1, 0, 0, 64, 1, 0, 0, 100, 64,
                               0,    2, 100, 64, 0, 1, 8, 0, 0,  0, 0, 1, 0,   1};
       // The packet is 28 bytes long: a 20-byte IPv4 header with protocol 1 at byte 9, then 8
       // bytes of ICMP whose type 8 sits at byte 20. Both checksum fields start as zero, as the
       // sum requires, and are stored high byte first.
       const auto sum = ip_udp::internet_checksum({std::span<const std::uint8_t>(echo).first(20)});
       echo[10] = static_cast<std::uint8_t>(sum >> 8);
       echo[11] = static_cast<std::uint8_t>(sum);
       // The ICMP checksum covers just the ICMP part from byte 20 on; over IPv4 it includes no
       // addresses.
       const auto icmp = ip_udp::internet_checksum({std::span<const std::uint8_t>(echo).subspan(20)});
       echo[22] = static_cast<std::uint8_t>(icmp >> 8);
       echo[23] = static_cast<std::uint8_t>(icmp);
       auto sealed = remote.wg.encrypt_packet(echo);
       for (auto& d : *sealed) n.inbound(d, from);
       // The one new datagram is the echo reply. It comes back encrypted over UDP, so the remote
       // side has to decrypt it before byte 20, the ICMP type, can be compared.
       ASSERT_EQ(n.v4->sent().size(), 1u);
       auto reply = remote.wg.receive(n.v4->sent()[0].bytes);
       ASSERT_TRUE(reply && reply->inner);
       EXPECT_EQ((*reply->inner)[20], 0);  // echo reply
     }},
    {"derp_client: no home region, a region not in the map, and a closed handle replaced",
     [](OverlayNet& n) {
       {
         auto overlay = n.node->lock_overlay();
         overlay->home_region = 0;
       }
       // Two refusals: region 0 while the node has no home region, and region 3, which the map
       // does not list.
       EXPECT_FALSE(overlay::derp_client(*n.node, 0, false));
       EXPECT_FALSE(overlay::derp_client(*n.node, 3, false));
       // The closed handle stays stored under region 1, as the lookup of before shows. derp_client
       // must therefore notice that it is closed and not hand it out again.
       n.relays[1].close();
       {
         auto overlay = n.node->lock_overlay();
         derp::DerpRegion region;
         region.region_id = 1;
         region.nodes = {derp::DerpNode{}};  // no address: it ends at once
         overlay->derp_map.regions[1] = region;
       }
       // Read before the call, because derp_client puts the new handle in the same place.
       const auto before = n.node->lock_overlay()->derp.at(1);
       const auto fresh = overlay::derp_client(*n.node, 1, false);
       ASSERT_TRUE(fresh);
       EXPECT_NE(fresh, before);
       // The replacement is stored too, so later callers share it and do not open another
       // connection.
       EXPECT_EQ(n.node->lock_overlay()->derp.at(1), fresh);
     }},
    {"a send that would block waits for the socket, 64 at most",
     [](OverlayNet& n) {
       n.v4->set_blocked(true);
       // Each datagram gets a port of its own, 1 to 65, so that the missing one can be named
       // afterwards.
       for (int i = 0; i < 65; ++i)
         overlay::send_udp(*n.node, addr("198.51.100.1", static_cast<std::uint16_t>(i + 1)), {1});
       // Lets the waiting sends run as far as they can. With the socket still blocked, nothing may
       // have gone out.
       n.polled.settle();
       EXPECT_TRUE(n.v4->sent().empty());
       n.v4->set_blocked(false);
       n.polled.settle();
       const auto sent = n.v4->sent();
       EXPECT_EQ(sent.size(), 64u);
       // Port 65 belongs to the last send. When 64 are already waiting the newcomer is dropped and
       // the older ones keep their places.
       for (const auto& s : sent) EXPECT_NE(s.to.port(), 65);
       // A lane that is down drops.
       n.node->set_udp_socket(false, nullptr);
       overlay::send_udp(*n.node, addr("198.51.100.1", 1), {1});
       EXPECT_EQ(n.v4->sent().size(), 64u);
     }},
};

TEST(OverlayRouting, OutAndIn) {
  // An ASSERT that fails inside a check leaves only that lambda, so the loop goes on with the next
  // case. The trace adds the case's name to the failure.
  for (const auto& c : kRoutes) {
    SCOPED_TRACE(c.name);
    OverlayNet net;
    ASSERT_TRUE(net.node);
    c.check(net);
  }
}

// --- probing passes ------------------------------------------------------------

std::size_t pings_sent(OverlayNet& n) {
  // Returns how many UDP datagrams went out since the last call and empties the list. It does not
  // look at what they are, so it fits cases where pings are the only UDP traffic; packets sent
  // over DERP are not counted.
  const auto sent = n.v4->sent();
  n.v4->clear_sent();
  return sent.size();
}

struct ProbeCase {
  const char* name;
  std::function<void(OverlayNet&)> check;
};

// Time moves only through polled.advance, so waits of many seconds cost nothing and the gaps come
// out exact.
const ProbeCase kProbing[] = {
    {"a second pass 0.5 s later sends nothing, forced or not, until 1.2 s have passed",
     [](OverlayNet& n) {
       disco::ping_peer(*n.node, n.peer.info.node_key, false);
       EXPECT_EQ(pings_sent(n), 1u);
       // Undoes the doubling by the first pass, after which the next unforced one would be due
       // only at 2.4 s. What holds back the two calls at 0.5 s is then the shortest spacing, and
       // that binds forced passes too.
       n.with_slot(n.peer.info.node_key, [](auto& s) { return s.ping_interval = peer::kFirstPingInterval; });
       n.polled.advance(500ms);
       disco::ping_peer(*n.node, n.peer.info.node_key, false);
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       EXPECT_EQ(pings_sent(n), 0u);
       // 500 ms + 700 ms = 1.2 s since the first pass.
       n.polled.advance(700ms);
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       EXPECT_EQ(pings_sent(n), 1u);
     }},
    {"only DERP: the passes space out 2.4, 4.8, 9.6, then 15 s; a direct contact stops the doubling",
     [](OverlayNet& n) {
       std::vector<async::Duration> gaps;
       auto last = n.node->now();
       disco::ping_peer(*n.node, n.peer.info.node_key, false);
       pings_sent(n);
       // A pass is asked for every 100 ms, and only those that are due send something. The wanted
       // gaps add up to 2.4 + 4.8 + 9.6 + 15 + 15 = 46.8 s, or 468 steps, so 600 steps are enough
       // and still end the loop if passes stop.
       for (int step = 0; step < 600 && gaps.size() < 5; ++step) {
         n.polled.advance(100ms);
         disco::ping_peer(*n.node, n.peer.info.node_key, false);
         if (pings_sent(n) > 0) {
           gaps.push_back(n.node->now() - last);
           last = n.node->now();
         }
       }
       // Each gap is twice the one before until 19.2 s would follow 9.6 s, where the limit of 15 s
       // takes over. All gaps are multiples of the 100 ms step, so they can be compared exactly.
       const std::vector<async::Duration> want{2400ms, 4800ms, 9600ms, 15s, 15s};
       EXPECT_EQ(gaps, want);
       n.with_slot(n.peer.info.node_key,
                   [&](auto& s) { return s.record_direct(n.node->now(), addr("192.0.2.10", 1)), 0; });
       // Read after record_direct, which itself puts the interval back to its first value. The
       // pass one interval later must leave it as it is while the direct contact is valid.
       const auto interval = n.with_slot(n.peer.info.node_key, [](auto& s) { return s.ping_interval; });
       n.polled.advance(interval);
       disco::ping_peer(*n.node, n.peer.info.node_key, false);
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.ping_interval; }), interval);
     }},
    {"allocation requests: never to a peer of cap 120; at 121 every 5 s, only to usable relay peers",
     [](OverlayNet& n) {
       Peer good, offline, no_home, old;
       // All four start as usable relays with home region 1, so that requests to them show up in
       // derp_sent(1). Three are then spoiled in one way each: offline, without a home region, or
       // with too low a cap.
       for (Peer* p : {&good, &offline, &no_home, &old}) {
         p->info.node_key = p->node.public_key();
         p->info.disco_key = p->disco.public_key();
         p->info.cap = 121;
         p->info.home_derp = 1;
       }
       offline.info.online = false;
       no_home.info.home_derp = 0;
       old.info.cap = 120;
       for (Peer* p : {&good, &offline, &no_home, &old}) n.add(*p);
       {
         auto overlay = n.node->lock_overlay();
         // The list also names the pinged peer and the node itself. Neither may be asked to relay
         // between the two.
         overlay->relay_candidates = {good.node.public_key(), offline.node.public_key(), no_home.node.public_key(),
                                      old.node.public_key(),  n.peer.node.public_key(),  n.node->node_public()};
         // The cap of the pinged peer counts as well as that of the relay: at 120 not even the
         // good relay is asked.
         overlay->peers.at(n.peer.info.node_key).info.cap = 120;
       }
       // derp_sent hands out each packet once, so every call reports only the requests made since
       // the one before.
       auto requests = [&] {
         std::vector<keys::Key32> to;
         for (const auto& s : n.derp_sent(1)) {
           auto m = n.opened(good, s.packet);
           if (m && std::holds_alternative<probe::RelayAllocRequest>(*m)) to.push_back(s.destination);
         }
         return to;
       };
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       EXPECT_TRUE(requests().empty());
       n.with_slot(n.peer.info.node_key, [](auto& s) { return s.info.cap = 121; });
       // More than the 1.2 s between passes, so the forced pass really runs and the raised cap is
       // what makes the difference.
       n.polled.advance(3s);
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       EXPECT_EQ(requests(), std::vector<keys::Key32>{good.node.public_key()});
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_generation; }), 1u);
       // 1.3 s is enough for another pass but not for another allocation request, which keeps its
       // own 5 s spacing.
       n.polled.advance(1300ms);
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       EXPECT_TRUE(requests().empty());
       // 1.3 s + 3.7 s = 5 s since the last request.
       n.polled.advance(3700ms);
       disco::ping_peer(*n.node, n.peer.info.node_key, true);
       EXPECT_EQ(requests().size(), 1u);
     }},
    {"relay generations never reach 0",
     [](OverlayNet&) {
       // Adding one to the largest 32-bit value wraps to 0, so that value is skipped and the count
       // goes on at 1.
       EXPECT_EQ(disco::next_generation(0xFFFFFFFFu), 1u);
       EXPECT_EQ(disco::next_generation(0), 1u);
       EXPECT_EQ(disco::next_generation(7), 8u);
     }},
    {"a fifth endpoint drops the oldest binding; a known one with a new address only adds it",
     [](OverlayNet& n) {
       probe::RelayEndpoint e;
       e.client_disco = {n.node->disco_public(), n.peer.disco.public_key()};
       e.bind_lifetime = 30s;
       e.steady_lifetime = 300s;
       // Every offer has its own server key, vni and port, so the five count as different
       // endpoints and not as news about a known one.
       for (std::uint32_t vni = 1; vni <= 5; ++vni) {
         e.server_disco.fill(static_cast<std::uint8_t>(vni));
         e.vni = vni;
         e.addresses = {addr("203.0.113.5", static_cast<std::uint16_t>(7000 + vni))};
         disco::learn_relay_endpoint(*n.node, n.peer.info.node_key, n.peer.disco.public_key(), e);
       }
       auto vnis = n.with_slot(n.peer.info.node_key, [](auto& s) {
         std::vector<std::uint32_t> out;
         for (const auto& b : s.relay_bindings) out.push_back(b.endpoint.vni);
         return out;
       });
       // At most four bindings are kept, oldest first, so the fifth offer pushes out vni 1.
       EXPECT_EQ(vnis, (std::vector<std::uint32_t>{2, 3, 4, 5}));
       n.v4->clear_sent();
       e.addresses = {addr("203.0.113.5", 7005), addr("203.0.113.6", 7005)};
       disco::learn_relay_endpoint(*n.node, n.peer.info.node_key, n.peer.disco.public_key(), e);
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_bindings.back().addresses.size(); }),
                 2u);
       EXPECT_EQ(n.v4->sent().size(), 2u);  // RelayBind to both addresses again
       // After its bind lifetime, the same offer makes a new binding.
       const auto before =
           n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_bindings.back().generation; });
       n.polled.advance(30s);
       disco::learn_relay_endpoint(*n.node, n.peer.info.node_key, n.peer.disco.public_key(), e);
       // 30 s is the bind lifetime of all the bindings, so the older three are gone too and the
       // new one stands alone.
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_bindings.size(); }), 1u);
       // The endpoint is the same as before, so the generation is what tells the new binding from
       // the expired one.
       EXPECT_NE(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.relay_bindings.back().generation; }), before);
     }},
    {"the follow-up after a bind does nothing once the peer was heard directly",
     [](OverlayNet& n) {
       n.with_slot(n.peer.info.node_key,
                   [&](auto& s) { return s.record_direct(n.node->now(), addr("192.0.2.10", 1)), 0; });
       n.polled.start(
           disco::follow_up(n.node, addr("203.0.113.5", 7000), 9, n.peer.info.node_key, n.peer.disco.public_key()));
       // 50 ms is long enough for follow_up to act, as the second run below shows by sending one
       // datagram. The empty list here is thus its decision and not a send still to come.
       n.polled.advance(50ms);
       EXPECT_TRUE(n.v4->sent().empty());
       // Makes the direct contact more than 41 s old, so it no longer counts and the follow-up has
       // work to do.
       n.polled.advance(41s);
       n.polled.start(
           disco::follow_up(n.node, addr("203.0.113.5", 7000), 9, n.peer.info.node_key, n.peer.disco.public_key()));
       n.polled.advance(50ms);
       EXPECT_EQ(n.v4->sent().size(), 1u);
     }},
};

TEST(OverlayProbing, PassesInVirtualTime) {
  for (const auto& c : kProbing) {
    SCOPED_TRACE(c.name);
    // A new network for every case also starts the schedules afresh, with no last ping or interval
    // left over.
    OverlayNet net;
    ASSERT_TRUE(net.node);
    c.check(net);
  }
}

}  // namespace

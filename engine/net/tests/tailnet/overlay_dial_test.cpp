// The overlay's ways on the fixture's node: local ports and the peer-way
// table, adding ways to a real path set, the reply side's source address,
// the accepting side's class and same-user flag, and the order of candidate
// hosts.
#include "brimlock_net/tailnet/dial.hpp"
#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"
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
namespace ip = boost::asio::ip;

// An inbound side that drops what it is given. The cases need a live object to register with the
// way, not its deliveries.
struct NoInbound final : transport::paths::Inbound {
  boost::asio::awaitable<void> deliver(std::uint16_t, wire::Bytes) override { co_return; }
  void remove(std::uint16_t) override {}
};

std::shared_ptr<dial::PeerWay> way_to(OverlayNet& n, const char* peer = "100.64.0.2") {
  auto cell = std::make_shared<std::atomic<std::uint8_t>>(4);
  return std::make_shared<dial::PeerWay>(addr(peer, 5988), n.node, cell, ip::make_address("100.64.0.1"));
}

transport::paths::Paths make_paths() {
  // Made on the first call and kept for the whole run, so the path sets of several cases share one
  // pair.
  static const brimlock::testing::Pair pair;
  return transport::paths::Paths::make(pair.client()).value();
}

// The set's probes give up, and with them the set and its ways.
void settle_probes(OverlayNet& n) {
  // Sixty seconds of virtual time, in six steps of ten.
  for (int i = 0; i < 6; ++i) n.polled.advance(10s);
}

// One row of the table; check gets a fixture of its own.
struct DialCase {
  const char* name;
  std::function<void(OverlayNet&)> check;
};

const DialCase kWays[] = {
    {"local ports count up from 41588 and a dropped way's port is taken again",
     [](OverlayNet& n) {
       // Kept in a variable because the flow entry holds it weakly: a temporary would be gone
       // before the check on flow.mux.
       auto inbound = std::make_shared<NoInbound>();
       auto first = way_to(n);
       auto second = way_to(n);
       // Zero means not registered; the port is taken when receive is called.
       EXPECT_EQ(first->local_port(), 0);
       (void)first->receive(first, inbound, 1);
       (void)second->receive(second, inbound, 2);
       EXPECT_EQ(first->local_port(), 41588);
       EXPECT_EQ(second->local_port(), 41589);
       {
         auto overlay = n.node->lock_overlay();
         ASSERT_TRUE(overlay->flows.contains(41589));
         const auto& flow = overlay->flows.at(41589);
         EXPECT_EQ(flow.peer, ip::make_address("100.64.0.2"));
         EXPECT_FALSE(flow.v6);
         // The index is the third argument of receive, 2 for the second way.
         EXPECT_EQ(flow.index, 2);
         EXPECT_EQ(flow.mux.lock(), inbound) << "the entry keeps what receive was handed";
       }
       // Drops the last reference, and the way's destructor takes its entry out of the flow table.
       first.reset();
       EXPECT_FALSE(n.node->lock_overlay()->flows.contains(41588));
       auto third = way_to(n);
       (void)third->receive(third, inbound, 3);
       // The search starts from the bottom again: 41588 is free and 41589 is still held by the
       // second way, so the third does not get 41590.
       EXPECT_EQ(third->local_port(), 41588);
       EXPECT_FALSE(third->transient());
       EXPECT_EQ(third->remote(), ip::make_address("100.64.0.2"));
     }},
    {"every port from 41588 to 65535 taken: the way is not registered",
     [](OverlayNet& n) {
       {
         auto overlay = n.node->lock_overlay();
         // The counter is wider than a port on purpose: a 16-bit one would wrap from 65535 to 0
         // and the loop would not end.
         for (std::uint32_t p = dial::kFirstLocalPort; p <= 65535; ++p)
           overlay->flows[static_cast<std::uint16_t>(p)] = {};
       }
       auto way = way_to(n);
       (void)way->receive(way, std::make_shared<NoInbound>(), 1);
       // With no free port the way keeps 0 and takes over no existing entry.
       EXPECT_EQ(way->local_port(), 0);
       way.reset();
       // That is 65535 - 41588 + 1 = 23948 entries, the same as before: destroying a way that was
       // never registered must not erase another's entry.
       EXPECT_EQ(n.node->lock_overlay()->flows.size(), 65535u - dial::kFirstLocalPort + 1);
     }},
    {"add_way twice for one address gives the same index and makes one way",
     [](OverlayNet& n) {
       auto paths = make_paths();
       const auto first = dial::add_way(n.node, paths, ip::make_address("100.64.0.2"), "Brimlock");
       const auto again = dial::add_way(n.node, paths, ip::make_address("100.64.0.2"), "Brimlock");
       ASSERT_TRUE(first);
       // The repeated call finds the existing way, so callers may add the same address again
       // without using up a second port.
       EXPECT_EQ(again, first);
       EXPECT_EQ(n.node->lock_overlay()->flows.size(), 1u);
       EXPECT_EQ(n.node->lock_overlay()->flows.begin()->first, 41588);
       // Its path-kind cell is watched by the peer's slot.
       EXPECT_EQ(n.with_slot(n.peer.info.node_key, [](auto& s) { return s.path_watchers.size(); }), 1u);
       // The forced probing pass went out at once.
       EXPECT_FALSE(n.v4->sent().empty());
       settle_probes(n);
     }},
    {"add_way: an address of no peer, or a family without an own address, adds nothing",
     [](OverlayNet& n) {
       auto paths = make_paths();
       EXPECT_FALSE(dial::add_way(n.node, paths, ip::make_address("100.64.0.99"), "Brimlock"));
       // Takes away the node's own IPv6 address, so a way to an IPv6 peer would have no source
       // address to send from.
       n.node->lock_overlay()->state.ipv6.reset();
       EXPECT_FALSE(dial::add_way(n.node, paths, ip::make_address("fd7a:115c:a1e0::2"), "Brimlock"));
       // Of the three addresses the first has no own family and the last belongs to no peer. They
       // are skipped without stopping the one between them.
       const auto added = dial::add_ways(
           n.node, paths,
           {ip::make_address("fd7a:115c:a1e0::2"), ip::make_address("100.64.0.2"), ip::make_address("100.64.0.98")},
           "Brimlock");
       ASSERT_EQ(added.size(), 1u);
       EXPECT_EQ(added[0].second, ip::make_address("100.64.0.2"));
       EXPECT_EQ(n.node->lock_overlay()->flows.size(), 1u);
       settle_probes(n);
     }},
    {"a reply to ::ffff:100.64.0.2 goes out as IPv4 from the own address and port 5988",
     [](OverlayNet& n) {
       // The remote end runs on the fixture's virtual clock, so both sides of the handshake agree
       // on the time.
       wireguard::WgPeer remote(n.peer.node, n.node->node_public(), n.polled.runtime().shared_clock());
       const auto from = addr("198.51.100.20", 5000);
       n.inbound(*remote.initiate({}), from);
       // The node's first datagram is the handshake response; taking it completes the session on
       // the remote side.
       ASSERT_TRUE(remote.receive(n.v4->sent()[0].bytes));
       // The initiator's first data confirms the node's session.
       brimlock::Bytes first;
       // The inner packet runs from the peer's port 41600 to the node's 5988, the reverse of the
       // reply expected below.
       ip_udp::build_udp_packet(first, addr("100.64.0.2", 41600), addr("100.64.0.1", 5988), brimlock::Bytes{9});
       auto sealed = remote.encrypt_packet(first);
       for (auto& d : *sealed) n.inbound(d, from);
       // Forgets the handshake traffic, so what is sent from here on comes after the session is
       // confirmed.
       n.v4->clear_sent();
       dial::HostWay host(n.node);
       const std::array<std::uint8_t, 3> bytes{1, 2, 3};
       // The address is an IPv4 one in IPv6-mapped form, as a dual-stack socket reports it. It has
       // to be unmapped before a peer can be found for it.
       host.reply(addr("::ffff:100.64.0.2", 41600), bytes);
       EXPECT_TRUE(n.v6->sent().empty());
       std::optional<brimlock::Bytes> packet;
       // Opens what was sent and skips packets with no inner data, such as keepalives, so that the
       // reply is the one kept.
       for (const auto& s : n.v4->sent())
         if (auto got = remote.receive(s.bytes); got && got->inner && !got->inner->empty()) packet = *got->inner;
       ASSERT_TRUE(packet);
       const auto inner = ip_udp::parse_udp_packet(*packet);
       const auto* udp = std::get_if<ip_udp::Udp>(&inner);
       ASSERT_TRUE(udp);
       EXPECT_EQ(udp->source, addr("100.64.0.1", 5988));
       EXPECT_EQ(udp->destination, addr("100.64.0.2", 41600));
       // Once the node is gone the reply side does nothing.
       dial::HostWay orphan(std::weak_ptr<DataPlaneNode>{});
       orphan.reply(addr("100.64.0.2", 41600), bytes);
     }},
    {"HostWay::accepted: the connection takes its peer's class and whether the peer is of this node's user",
     [](OverlayNet& n) {
       // A real accepted connection from 127.0.0.1, made a peer's address.
       brimlock::testing::LiveRuntime live;
       const brimlock::testing::Pair pair;
       // Port 0 lets the system choose a free port; the dial below reads it back from the
       // listener.
       auto listener = transport::Listener::bind(addr("127.0.0.1", 0), pair.server()).value();
       auto dialed =
           live.run(transport::dial_stream({ip::make_address("127.0.0.1"), listener.address().port()}, pair.client()));
       ASSERT_TRUE(dialed);
       auto accepted = live.run(listener.accept());
       ASSERT_TRUE(accepted);
       dial::HostWay host(n.node);
       // No peer at the address: Relayed.
       host.accepted(*accepted);
       EXPECT_EQ(accepted->path_kind(), transport::PathKind::Relayed);
       EXPECT_FALSE(accepted->same_user());

       // Each row sets the two user IDs and an optional direct address, and names the class and
       // flag expected. Equal IDs of 0 do not make the same user, because 0 stands for unknown.
       const struct {
         const char* what;
         std::int64_t own, theirs;
         std::optional<probe::Address> direct;
         transport::PathKind kind;
         bool same_user;
       } rows[] = {
           {"same user, no straight path", 5, 5, std::nullopt, transport::PathKind::Relayed, true},
           {"another user, straight on the LAN", 5, 6, addr("192.168.1.9", 41641), transport::PathKind::Lan, false},
           {"own user unknown", 0, 0, addr("198.51.100.9", 41641), transport::PathKind::Punched, false},
           {"same user, straight over the internet", 7, 7, addr("198.51.100.9", 41641), transport::PathKind::Punched,
            true},
       };
       for (const auto& row : rows) {
         SCOPED_TRACE(row.what);
         // A fresh peer at 127.0.0.1 each time.
         Peer local;
         // Starts from the fixture peer's details and replaces what identifies it. The IPv6
         // address is cleared so that two peers do not claim the same one.
         local.info = n.peer.info;
         local.info.node_key = local.node.public_key();
         local.info.disco_key = local.disco.public_key();
         local.info.ipv4 = ip::make_address_v4("127.0.0.1");
         local.info.ipv6.reset();
         local.info.user = row.theirs;
         n.add(local);
         const auto key = local.info.node_key;
         n.node->lock_overlay()->user_id = row.own;
         n.with_slot(key, [&](auto& s) {
           if (row.direct) s.record_direct(n.node->now(), *row.direct);
           // A marker value: if accepting the connection reset the interval, the check for 7 s
           // below would fail.
           s.ping_interval = 7s;
           return 0;
         });
         host.accepted(*accepted);
         EXPECT_EQ(accepted->path_kind(), row.kind);
         EXPECT_EQ(accepted->same_user(), row.same_user);
         // The slot takes the class too, without a class change's ping-interval reset, and watches the
         // connection's cell.
         n.with_slot(key, [&](auto& s) {
           EXPECT_EQ(s.path_kind, row.kind);
           EXPECT_EQ(s.ping_interval, 7s);
           // The peer is new in this row, so the one watcher must belong to the connection just
           // accepted.
           EXPECT_EQ(s.path_watchers.size(), 1u);
           return 0;
         });
       }
     }},
};

TEST(OverlayDial, Ways) {
  for (const auto& c : kWays) {
    SCOPED_TRACE(c.name);
    OverlayNet net;
    ASSERT_TRUE(net.node);
    c.check(net);
  }
}

// Builds a peer for the ordering test. A null address leaves that family unset, and with both null
// the peer has no address at all; an empty online means its state is unknown.
Peer peer_at(const char* ipv4, std::string host, std::string os, std::optional<bool> online,
             const char* ipv6 = nullptr) {
  Peer p;
  p.info.name = host;
  p.info.hostname = host;
  p.info.os = std::move(os);
  p.info.online = online;
  p.info.node_key = p.node.public_key();
  if (ipv4) p.info.ipv4 = ip::make_address_v4(ipv4);
  if (ipv6) p.info.ipv6 = ip::make_address_v6(ipv6);
  return p;
}

TEST(OverlayDial, CandidateHostsBestFirst) {
  OverlayNet net;  // its peer 100.64.0.2 ("peer", no os, online)
  // Each entry stands for one rule: a matching name, the system, the online state, a missing
  // address, or an address the caller already has. They are listed out of order so that the result
  // cannot just repeat the insertion order.
  const std::vector<Peer> peers{
      peer_at("100.64.0.30", "studio-brimlock", "macOS", true),
      peer_at("100.64.0.31", "air-brimlock", "macOS", std::nullopt),  // online unknown: after online
      peer_at(nullptr, "mini-brimlock", "macOS", true, "fd7a:115c:a1e0::32"),
      peer_at("100.64.0.29", "laptop", "macos", true),
      peer_at("100.64.0.33", "phone", "iOS", true),
      peer_at("100.64.0.34", "tablet", "Android", true),
      peer_at("100.64.0.35", "gone-brimlock", "macOS", false),
      peer_at(nullptr, "noaddress-brimlock", "macOS", true),
      peer_at("100.64.0.36", "dialed-brimlock", "macOS", true),
      peer_at("100.64.0.37", "remembered-brimlock", "macOS", true),
      peer_at("100.64.0.28", "box", "linux", true),
  };
  for (const auto& p : peers) net.add(p);
  // The two addresses given here are those of dialed-brimlock and remembered-brimlock, and both
  // are left out of the result.
  const auto got =
      dial::candidate_host_ips(*net.node, ip::make_address("100.64.0.36"), ip::make_address("100.64.0.37"));
  // Online Macs with the name suffix lead, then the one of unknown state, then the Mac without the
  // suffix, although its .29 is the lowest of these. The peer without a system and the Linux box
  // close the list; the phones, the offline host and the one without an address are missing.
  const std::vector<ip::address> expected{ip::make_address("100.64.0.30"), ip::make_address("fd7a:115c:a1e0::32"),
                                          ip::make_address("100.64.0.31"), ip::make_address("100.64.0.29"),
                                          ip::make_address("100.64.0.2"),  ip::make_address("100.64.0.28")};
  EXPECT_EQ(got, expected);

  // At most 12.
  std::vector<Peer> many;
  for (int i = 0; i < 14; ++i)
    many.push_back(
        peer_at(("100.64.1." + std::to_string(i + 1)).c_str(), "m" + std::to_string(i) + "-brimlock", "macOS", true));
  for (const auto& p : many) net.add(p);
  const auto capped = dial::candidate_host_ips(*net.node, ip::make_address("100.64.0.36"), std::nullopt);
  ASSERT_EQ(capped.size(), dial::kCandidateLimit);
  EXPECT_EQ(capped.front(), ip::make_address("100.64.0.30"));
  // 100.64.0.37 is no longer left out: the 12th is 100.64.1.10.
  EXPECT_EQ(capped.back(), ip::make_address("100.64.1.10"));
}

}  // namespace

// The peer table on a virtual clock: maps applied to the node (slots kept,
// refreshed and renewed, the home region, the status and its wake-ups, the
// lookups), the path class of a slot, the remembered mappings and the host
// peer list.
#include "brimlock_net/tailnet/data_plane_node.hpp"

#include "brimlock_net/async/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
using peer::PathKind;
namespace ip = boost::asio::ip;

control::SocketAddress at(const char* address, std::uint16_t port) {
  return {ip::make_address(address), port};
}

// The node key is filled with byte and the disco key with 0x80 + byte, so for small numbers no two
// keys are alike and slot() can rebuild the node key from the number. The endpoints are one public
// and one private address.
control::PeerInfo peer_at(int byte, const char* address) {
  control::PeerInfo p;
  p.id = byte;
  p.node_key.fill(static_cast<std::uint8_t>(byte));
  p.disco_key.fill(static_cast<std::uint8_t>(0x80 + byte));
  p.hostname = "peer" + std::to_string(byte);
  p.ipv4 = ip::make_address_v4(address);
  p.online = true;
  p.home_derp = 1;
  p.endpoints = {at("198.51.100.1", 41641), at("192.168.1.9", 41641)};
  return p;
}

// A region is fit to be a home only if it is not avoided and has a node that relays; the two flags
// each take one of these away.
derp::DerpRegion region(std::uint16_t id, bool avoid = false, bool stun_only = false) {
  derp::DerpRegion r;
  r.region_id = id;
  r.region_code = "r" + std::to_string(id);
  r.avoid = avoid;
  derp::DerpNode n;
  n.host_name = "derp" + std::to_string(id) + ".example";
  n.stun_only = stun_only;
  r.nodes.push_back(n);
  return r;
}

// Runs a node without sockets or relay connections: time comes from the virtual clock and the hook
// below stands in for the relay client. The hook keeps a pointer to this object, so a Table must
// stay where it was built.
struct Table {
  std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
  std::vector<std::pair<std::uint16_t, bool>> derp_calls;
  std::vector<NodeStatus> status_at_derp_call;
  std::shared_ptr<DataPlaneNode> node;
  control::NetMapSnapshot snapshot;

  Table() {
    auto state = keys::TailnetState::create("http://127.0.0.1:9", "studio", "");
    state.ipv4 = ip::make_address_v4("100.64.0.1");
    NodeHooks hooks;
    hooks.clock = clock;
    // Records each request and returns no handle, so no connection is opened. Calling status() and
    // peers() from here would hang if the node still held its lock, so the order of unlocking is
    // tested by every apply that gets this far.
    hooks.derp_client = [this](DataPlaneNode& n, std::uint16_t r, bool preferred) {
      derp_calls.emplace_back(r, preferred);
      // The overlay lock is free here and the status already written.
      status_at_derp_call.push_back(n.status());
      (void)n.peers();
      return std::shared_ptr<derp::DerpHandle>();
    };
    node = *DataPlaneNode::make(std::move(state), nullptr, nullptr, hooks);
    snapshot.peers[1] = peer_at(1, "100.64.0.2");
    snapshot.peers[2] = peer_at(2, "100.64.0.3");
  }
  // Closes the node while the clock and the vectors used by the hook still exist.
  ~Table() { node->close(); }

  bool apply() { return node->apply_netmap_snapshot(snapshot); }
  // The lock is gone when the reference is returned, which works because each case runs on one
  // thread. An apply that removes the peer ends the slot's life, so fetch it again afterwards. A
  // number without a slot makes at() throw.
  peer::PeerSlot& slot(int byte) {
    keys::Key32 k;
    k.fill(static_cast<std::uint8_t>(byte));
    auto overlay = node->lock_overlay();
    return overlay->peers.at(k);
  }
  std::uint16_t home() { return node->lock_overlay()->home_region; }
  async::Instant now() const { return clock->now(); }
};

struct TableCase {
  const char* name;
  std::function<void(Table&)> check;
};

const TableCase kTableCases[] = {
    {"an unchanged peer keeps its ping interval and WireGuard state; reordered endpoints reset the interval",
     [](Table& t) {
       t.apply();
       // 7 s serves as a mark: it differs from the first interval, so a reset shows.
       t.slot(1).ping_interval = 7s;
       t.slot(2).ping_interval = 7s;
       ASSERT_TRUE(t.slot(1).wg.initiate({}));
       // The index of the unanswered initiation stands for the WireGuard state. Had the slot been
       // built anew, there would be none.
       const auto pending = t.slot(1).wg.pending_index();
       // The same two endpoints in another order already count as a change.
       std::ranges::reverse(t.snapshot.peers[2].endpoints);
       t.apply();
       EXPECT_EQ(t.slot(1).ping_interval, 7s);
       EXPECT_EQ(t.slot(1).wg.pending_index(), pending);
       EXPECT_EQ(t.slot(2).ping_interval, peer::kFirstPingInterval);
       EXPECT_EQ(t.slot(2).info.endpoints, t.snapshot.peers[2].endpoints) << "info is the new copy";
       t.snapshot.peers[1].home_derp = 5;
       t.apply();
       EXPECT_EQ(t.slot(1).ping_interval, peer::kFirstPingInterval) << "a new home region resets it too";
     }},
    {"a peer gone from one map and back in the next gets a fresh slot",
     [](Table& t) {
       t.apply();
       ASSERT_TRUE(t.slot(1).wg.initiate({}));
       // The slot now has both a pending handshake and a direct contact, and neither may come back
       // with the peer.
       t.slot(1).record_direct(t.now(), at("192.168.1.9", 41641));
       const auto kept = t.snapshot.peers[1];
       t.snapshot.peers.erase(1);
       t.apply();
       EXPECT_EQ(t.node->status().peers, 1u);
       // The lookup by address has to lose the entry together with the slot, or it would point to
       // a peer that is gone.
       EXPECT_FALSE(t.node->has_peer_ip("100.64.0.2"));
       t.snapshot.peers[1] = kept;
       t.apply();
       // The peer returns with the very same keys and still starts from nothing: no handshake, no
       // contact, path over DERP.
       EXPECT_FALSE(t.slot(1).wg.pending_index());
       EXPECT_EQ(t.slot(1).path_kind, PathKind::Relayed);
       EXPECT_FALSE(t.slot(1).direct_at);
     }},
    {"preferred region 0 never moves the home; a usable home stays against another preferred one",
     [](Table& t) {
       t.snapshot.derp_map.regions = {{1, region(1)}, {2, region(2)}};
       t.snapshot.preferred_derp = 1;
       EXPECT_TRUE(t.apply());
       EXPECT_EQ(t.home(), 1);
       // Region 2 now offers STUN only and region 1 is avoided below, so no region could be a
       // home. The old one is kept all the same, as having none would be worse.
       t.snapshot.derp_map.regions = {{1, region(1)}, {2, region(2, false, true)}};
       t.snapshot.preferred_derp = 0;
       t.snapshot.derp_map.regions[1].avoid = true;  // nothing homeable: preferred 0
       EXPECT_TRUE(t.apply()) << "the DERP map changed";
       EXPECT_EQ(t.home(), 1);
       t.snapshot.derp_map.regions = {{1, region(1)}, {2, region(2)}};
       t.snapshot.preferred_derp = 2;
       t.apply();
       EXPECT_EQ(t.home(), 1) << "region 1 is present, not avoided and relays";
       // apply tells whether the DERP map or the home region changed, so the same snapshot gives
       // false the second time.
       EXPECT_FALSE(t.apply()) << "nothing changed";
       // Now the home itself can no longer relay, and only this lets the preferred region 2 take
       // over.
       t.snapshot.derp_map.regions[1] = region(1, false, true);
       EXPECT_TRUE(t.apply());
       EXPECT_EQ(t.home(), 2) << "a STUN-only home gives way";
     }},
    {"home region 0 and preferred region 2 give home 2, true, and the preferred relay after unlocking",
     [](Table& t) {
       t.snapshot.derp_map.regions = {{2, region(2)}};
       t.snapshot.preferred_derp = 2;
       EXPECT_TRUE(t.apply());
       EXPECT_EQ(t.home(), 2);
       ASSERT_FALSE(t.derp_calls.empty());
       EXPECT_EQ(t.derp_calls.back(), (std::pair<std::uint16_t, bool>{2, true}));
       // The hook saved the status as it was during the call, so this checks the order of the
       // steps and not just the end state.
       EXPECT_TRUE(t.status_at_derp_call.back().connected) << "the status is written before";
       t.derp_calls.clear();
       // An empty DERP map means no news about it, not that all regions are gone.
       t.snapshot.derp_map = {};
       EXPECT_FALSE(t.apply()) << "a map without a DERP map keeps the stored one";
       EXPECT_EQ(t.node->lock_overlay()->derp_map.regions.size(), 1u);
     }},
    {"a direct contact: 192.168.1.5 Lan, public Punched; 40 s later PeerRelay with a valid relay path, else Relayed",
     [](Table& t) {
       t.apply();
       auto& s = t.slot(1);
       // The cell starts at 5, which differs from the 1, 2 and 4 expected below, so each store is
       // visible.
       auto cell = std::make_shared<std::atomic<std::uint8_t>>(5);
       s.path_watchers.push_back(cell);
       // The slot keeps its watchers weakly: this cell has no other owner, so it dies within the
       // statement and is removed at the next change of path.
       s.path_watchers.push_back(std::make_shared<std::atomic<std::uint8_t>>(5));  // gone at once
       s.ping_interval = 9s;
       s.record_direct(t.now(), at("192.168.1.5", 41641));
       EXPECT_EQ(s.path_kind, PathKind::Lan);
       EXPECT_EQ(cell->load(), 1);
       EXPECT_EQ(s.path_watchers.size(), 1u) << "dead cells are dropped";
       EXPECT_EQ(s.ping_interval, peer::kFirstPingInterval);
       EXPECT_EQ(s.best_path(t.now()), peer::PeerPath(peer::DirectPath{at("192.168.1.5", 41641)}));
       s.record_direct(t.now(), at("203.0.113.7", 41641));
       EXPECT_EQ(s.path_kind, PathKind::Punched);
       EXPECT_EQ(cell->load(), 2);
       // This relay path is good for 60 s from now, longer than a direct contact, so there is a
       // time at which it alone is valid.
       s.relay_path = peer::RelayPath{at("198.51.100.50", 7777), 9, {}, 1, 60s, t.now()};
       // At 40 s the direct contact is stale and the relay path still has 20 s left. best_path
       // also updates path_kind and the watchers, so it must be called before either shows that
       // time has passed.
       t.clock->set(t.now() + 40s);
       EXPECT_EQ(s.best_path(t.now()), peer::PeerPath(peer::RelayedPath{at("198.51.100.50", 7777), 9}));
       EXPECT_EQ(s.path_kind, PathKind::PeerRelay);
       // 40 s + 20 s = 60 s, where the relay path has run out as well and DERP is what remains.
       t.clock->set(t.now() + 20s);
       // The region given as second argument wins; without one the peer's home region 1 is used.
       EXPECT_EQ(s.best_path(t.now(), 7), peer::PeerPath(peer::DerpPath{7}));
       EXPECT_EQ(s.best_path(t.now()), peer::PeerPath(peer::DerpPath{1}));
       EXPECT_EQ(s.path_kind, PathKind::Relayed);
       EXPECT_EQ(cell->load(), 4);
       s.record_direct(t.now(), std::nullopt);
       EXPECT_EQ(s.path_kind, PathKind::Relayed) << "a contact not over UDP is no direct path";
     }},
    {"a relay contact promotes its binding; a lower Lamport id of the same server does not replace the path",
     [](Table& t) {
       t.apply();
       auto& s = t.slot(1);
       disco::RelayBinding fresh;
       fresh.endpoint.vni = 11;
       fresh.endpoint.lamport = 5;
       fresh.endpoint.bind_lifetime = 30s;
       fresh.endpoint.steady_lifetime = 300s;
       fresh.created = t.now();
       disco::RelayBinding stale = fresh;
       stale.endpoint.vni = 12;
       // Created 31 s ago with a bind lifetime of 30 s, so it has expired, while fresh has its
       // full time left.
       stale.created = t.now() - 31s;
       s.relay_bindings = {stale, fresh};
       // Only the expired binding has vni 12. Since it is dropped before the search, the contact
       // matches nothing, no path is set and fresh is left alone.
       s.record_relay(t.now(), at("198.51.100.50", 7777), 12);
       EXPECT_FALSE(s.relay_path) << "an expired binding is dropped first";
       EXPECT_EQ(s.relay_bindings.size(), 1u);
       s.record_relay(t.now(), at("198.51.100.50", 7777), 11);
       ASSERT_TRUE(s.relay_path);
       EXPECT_EQ(s.relay_path->vni, 11u);
       EXPECT_TRUE(s.relay_bindings.empty());
       EXPECT_EQ(s.path_kind, PathKind::PeerRelay);
       disco::RelayBinding older = fresh;
       older.endpoint.vni = 13;
       // 4 is below the 5 of the path in use and the server is the same, so this is an older offer
       // that arrived late.
       older.endpoint.lamport = 4;
       s.relay_bindings = {older};
       s.record_relay(t.now(), at("198.51.100.60", 7777), 13);
       EXPECT_EQ(s.relay_path->vni, 11u);
       EXPECT_TRUE(s.relay_bindings.empty()) << "the binding is used up either way";
       t.clock->set(t.now() + 10s);
       // The contact carries the vni of the path in use, so no binding is needed: it moves the
       // server address and renews the confirmed time.
       s.record_relay(t.now(), at("198.51.100.61", 7000), 11);
       EXPECT_EQ(s.relay_path->server, at("198.51.100.61", 7000));
       EXPECT_EQ(s.relay_path->confirmed, t.now());
     }},
    {"remember_mapping: one already second moves to the front and gives false; a ninth pushes the oldest out",
     [](Table&) {
       std::vector<control::SocketAddress> list;
       // New entries go to the front, so after ports 1 to 8 the list is full and reads 8, 7, 6, 5,
       // 4, 3, 2, 1.
       for (std::uint16_t p = 1; p <= 8; ++p) EXPECT_TRUE(peer::remember_mapping(list, at("203.0.113.1", p)));
       EXPECT_EQ(list.front().port(), 8);
       // The list becomes 7, 8, 6, 5, 4, 3, 2, 1. False means that no new mapping was learnt,
       // though the order has changed.
       EXPECT_FALSE(peer::remember_mapping(list, at("203.0.113.1", 7)));
       EXPECT_EQ(list.front().port(), 7);
       EXPECT_EQ(list[1].port(), 8);
       EXPECT_EQ(list.size(), 8u);
       // The list becomes 9, 7, 8, 6, 5, 4, 3, 2: the length stays at 8 and the last entry falls
       // off.
       EXPECT_TRUE(peer::remember_mapping(list, at("203.0.113.1", 9)));
       EXPECT_EQ(list.size(), 8u);
       EXPECT_EQ(list.back().port(), 2) << "port 1, the oldest, is gone";
     }},
    {"host names: a full name studio-brimlock.<tailnet>. is a host; hostname studio-brimlock names studio; iOS is out",
     [](Table& t) {
       // With no hostname, the full name alone has to decide.
       t.snapshot.peers[1].hostname = "";
       t.snapshot.peers[1].name = "studio-brimlock.tail1234.ts.net.";
       t.snapshot.peers[2].hostname = "studio-brimlock";
       t.snapshot.peers[2].os = "macOS";
       t.snapshot.peers[3] = peer_at(3, "100.64.0.4");
       t.snapshot.peers[3].os = "iOS";
       t.snapshot.peers[4] = peer_at(4, "100.64.0.5");
       t.snapshot.peers[4].os = "Android";
       t.snapshot.peers[5] = peer_at(5, "100.64.0.6");
       // A peer known to be offline is left out. The next case keeps one whose state is unknown.
       t.snapshot.peers[5].online = false;
       t.snapshot.peers[6] = peer_at(6, "100.64.0.7");
       // Without an IPv4 address the peer cannot be listed, as the entries are shown and sorted by
       // it.
       t.snapshot.peers[6].ipv4.reset();
       t.apply();
       const auto hosts = t.node->peers();
       ASSERT_EQ(hosts.size(), 2u);
       // Peer 2 comes first although its address is higher, since macOS is sorted ahead. The
       // suffix is cut from its hostname, while peer 1, which has only a full name, shows that
       // name unchanged.
       EXPECT_EQ(hosts[0].name, "studio");
       EXPECT_EQ(hosts[0].os, "macOS");
       EXPECT_EQ(hosts[1].name, "studio-brimlock.tail1234.ts.net.");
       EXPECT_TRUE(hosts[0].host && hosts[1].host);
       control::PeerInfo short_name;
       short_name.hostname = "brimlock";
       // Only the first label of the full name counts, and here it is x. The hostname lacks the
       // hyphen that belongs to the suffix.
       short_name.name = "x.brimlock";
       EXPECT_FALSE(peer::is_host_name(short_name));
       short_name.name = "-brimlock.ts.net";
       EXPECT_TRUE(peer::is_host_name(short_name)) << "a 9-byte first label";
       short_name.name = "mac-Brimlock";
       EXPECT_FALSE(peer::is_host_name(short_name)) << "byte for byte";
     }},
    {"host peers: hosts, online, same user, macOS first, then ip as bytes (100.100.1.1 before 100.64.0.2)",
     [](Table& t) {
       t.snapshot.peers.clear();
       // 0 stands for no own user id, so the user column has no effect on the first order.
       t.snapshot.self_user = 0;
       // host chooses the hostname, such as h1-brimlock for a host and n3 for another machine.
       auto p = [&](int id, const char* address, bool host, std::optional<bool> online, std::int64_t user,
                    const char* os) {
         auto info = peer_at(id, address);
         info.hostname = host ? "h" + std::to_string(id) + "-brimlock" : "n" + std::to_string(id);
         info.online = online;
         info.user = user;
         info.os = os;
         t.snapshot.peers[id] = info;
       };
       p(1, "100.64.0.2", true, true, 7, "macOS");
       p(2, "100.100.1.1", true, true, 7, "macOS");
       p(3, "100.64.0.9", false, true, 7, "macOS");
       p(4, "100.64.0.10", true, std::nullopt, 7, "macOS");
       p(5, "100.64.0.11", true, true, 8, "macOS");
       p(6, "100.64.0.12", true, true, 7, "linux");
       t.apply();
       auto order = [&] {
         std::vector<std::string> ips;
         for (const auto& h : t.node->peers()) ips.push_back(h.ip);
         return ips;
       };
       // Without an own user id nobody is the same user.
       EXPECT_EQ(order(), (std::vector<std::string>{"100.100.1.1", "100.64.0.11", "100.64.0.2", "100.64.0.12",
                                                    "100.64.0.10", "100.64.0.9"}));
       // Peer 5 belongs to user 8 and so drops behind the Linux host 6 of user 7: the same user
       // weighs more than macOS.
       t.snapshot.self_user = 7;
       t.apply();
       EXPECT_EQ(order(), (std::vector<std::string>{"100.100.1.1", "100.64.0.2", "100.64.0.12", "100.64.0.11",
                                                    "100.64.0.10", "100.64.0.9"}));
       EXPECT_TRUE(t.node->peers()[0].same_user);
       EXPECT_FALSE(t.node->peers()[4].online) << "unknown counts as not online";
     }},
    {"status receivers wake only when a field, the host peers or the record changed",
     [](Table& t) {
       t.apply();
       // Subscribed after the first apply, so that the initial fill does not count as a change.
       auto status = t.node->subscribe_status();
       t.apply();
       EXPECT_FALSE(status.has_changed()) << "the same map twice";
       t.snapshot.peers[1].os = "linux";
       t.apply();
       EXPECT_TRUE(status.has_changed()) << "a host peer changed, the status fields did not";
       (void)status.borrow_and_mark();
       // The call to borrow_and_mark just before clears the mark. Without it the next check would
       // pass on the change already seen.
       t.snapshot.login_name = "amy@example.com";
       t.apply();
       EXPECT_TRUE(status.has_changed());
       (void)status.borrow_and_mark();
       // The domain is kept in the stored record and shows in no status field, yet receivers must
       // wake for it.
       t.snapshot.domain = "example.org";
       t.apply();
       EXPECT_EQ(t.node->status().account, "amy@example.com");
       EXPECT_TRUE(status.has_changed()) << "the record changed, the status fields did not";
     }},
    {"bind_disco_key and slot_endpoint",
     [](Table& t) {
       t.snapshot.peers[1].cap = 121;
       t.snapshot.peers[2].cap = 120;
       t.apply();
       // The lock is held to the end of the case, so the code works on this object and not through
       // slot() or apply(), which take the lock themselves.
       auto overlay = t.node->lock_overlay();
       keys::Key32 k1, k2, k9, disco;
       k1.fill(1);
       k2.fill(2);
       k9.fill(9);
       disco.fill(0x55);
       // A peer that can relay is described by its node key, home region and disco key; cap 121 is
       // enough for it.
       EXPECT_EQ(peer::slot_endpoint(*overlay, k1), (peer::RelayView{k1, 1, t.snapshot.peers[1].disco_key}));
       EXPECT_FALSE(peer::slot_endpoint(*overlay, k2)) << "cap 120 is not enough";
       EXPECT_FALSE(peer::slot_endpoint(*overlay, k9));
       EXPECT_EQ(peer::bind_disco_key(*overlay, disco, k9), nullptr);
       // The link from disco key to node key is kept although k9 has no slot.
       EXPECT_EQ(overlay->disco_peers.at(disco), k9) << "the key is learnt without a slot";
       // The same disco key moves from k9 to k1. As k1 has a slot, its info must follow, or the
       // slot and the lookup would name different keys.
       auto* slot = peer::bind_disco_key(*overlay, disco, k1);
       ASSERT_NE(slot, nullptr);
       EXPECT_EQ(slot->info.disco_key, disco);
       slot->info.online = false;
       EXPECT_FALSE(peer::slot_endpoint(*overlay, k1)) << "offline";
       slot->info.online.reset();
       slot->info.home_derp = 0;
       EXPECT_FALSE(peer::slot_endpoint(*overlay, k1)) << "no home region";
     }},
};

TEST(PeerTable, EveryCaseHolds) {
  // Each case has its own node and clock, so time moved forward or peers removed in one cannot
  // reach the next.
  for (const auto& c : kTableCases) {
    SCOPED_TRACE(c.name);
    Table t;
    c.check(t);
  }
}

}  // namespace

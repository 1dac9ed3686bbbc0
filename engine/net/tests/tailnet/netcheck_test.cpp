// The relay measurement: the home rule, labels and probe targets as tables,
// the binding request's bytes, the LAN endpoint filter over listed
// interfaces, and the task's schedule on fake lanes in virtual time.
#include "brimlock_net/tailnet/netcheck.hpp"
#include "engine_testing/runtime.hpp"
#include "support/overlay_net.hpp"

#include <net/if.h>
#include <boost/crc.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
using brimlock_net::tailnet::testing::addr;
using brimlock_net::tailnet::testing::OverlayNet;
using netcheck::RoundTrips;
using transport::ice::InterfaceAddress;
namespace ip = boost::asio::ip;

// The port is a signed 32-bit value because the tables below need ports that no UDP port can hold,
// such as -1 and 70000.
derp::DerpNode stun_node(std::string ipv4, std::int32_t port = 3478, bool stun_only = false, std::string host = "") {
  derp::DerpNode n;
  n.host_name = std::move(host);
  n.ipv4 = std::move(ipv4);
  n.stun_port = port;
  n.stun_only = stun_only;
  return n;
}

// Sets only the region's own id. Callers store the region in the map under the same number, and
// the two must be kept equal by hand.
derp::DerpRegion region(std::uint16_t id, std::string code, std::vector<derp::DerpNode> nodes, bool avoid = false) {
  derp::DerpRegion r;
  r.region_id = id;
  r.region_code = std::move(code);
  r.nodes = std::move(nodes);
  r.avoid = avoid;
  return r;
}

// A measured home is left only when its round trip is at least 1.5 times the best one. Against 14
// ms the limit is 21, so a home at 20 stays; against 13 ms it is 19.5, so the home moves. A home
// of 0 means none has been chosen.
TEST(NetcheckHome, ChoiceFollowsTheOneAndAHalfRule) {
  struct Case {
    const char* name;
    std::uint16_t current;
    RoundTrips best;
    std::uint16_t expected;
  };
  const std::vector<Case> cases{
      {"empty map keeps the home", 3, {}, 3},
      {"no home yet takes the best", 0, {{4, 30ms}, {7, 12ms}}, 7},
      {"home unmeasured takes the best", 3, {{4, 30ms}, {7, 12ms}}, 7},
      {"20 against 14 stays", 3, {{3, 20ms}, {7, 14ms}}, 3},
      {"20 against 13 moves", 3, {{3, 20ms}, {7, 13ms}}, 7},
      {"exactly 1.5 times moves", 3, {{3, 30ms}, {7, 20ms}}, 7},
      {"a nanosecond under 1.5 times stays", 3, {{3, 30ms - 1ns}, {7, 20ms}}, 3},
      {"equal round trips: the lower id is best", 0, {{9, 15ms}, {5, 15ms}}, 5},
      {"the best region itself stays", 9, {{9, 15ms}, {5, 15ms}}, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(netcheck::choose_home(c.current, c.best), c.expected) << c.name;
}

TEST(NetcheckHome, BestRecentTakesEachRegionsMinimum) {
  // Each inner map is one pass, and a region may be absent from some of them. Region 1 has 40 and
  // 10, giving 10; region 2 has 20 and 25, giving 20; region 3 was measured once and counts with
  // that.
  const netcheck::History history{{{1, 40ms}, {2, 20ms}}, {{1, 10ms}}, {{2, 25ms}, {3, 5ms}}};
  EXPECT_EQ(netcheck::best_recent(history), (RoundTrips{{1, 10ms}, {2, 20ms}, {3, 5ms}}));
  EXPECT_TRUE(netcheck::best_recent({}).empty());
}

TEST(NetcheckLabels, LabelsAndDescription) {
  derp::DerpMap map;
  map.regions[4] = region(4, "abc", {});
  map.regions[9] = region(9, "xyz", {});
  // Milliseconds are cut off, not rounded: 12700 us reads 12ms and 999 us reads 0ms. A region that
  // is not in the map is shown by its bare number.
  EXPECT_EQ(netcheck::region_label(map, 4, 12700us), "abc(4) 12ms");
  EXPECT_EQ(netcheck::region_label(map, 4, 999us), "abc(4) 0ms");
  EXPECT_EQ(netcheck::region_label(map, 4, std::nullopt), "abc(4) unmeasured");
  EXPECT_EQ(netcheck::region_label(map, 12, 3ms), "12 3ms");
  EXPECT_EQ(netcheck::region_label(map, 0, std::nullopt), "0 unmeasured");
  EXPECT_EQ(netcheck::describe_round_trips(map, {{9, 30ms}, {4, 12700us}}), "abc(4) 12ms, xyz(9) 30ms");
  // Equal round trips in id order.
  EXPECT_EQ(netcheck::describe_round_trips(map, {{9, 5ms}, {4, 5ms}}), "abc(4) 5ms, xyz(9) 5ms");
  EXPECT_EQ(netcheck::describe_round_trips(map, {}), "");
}

// A region is probed if it is not avoided and has at least one node that is not STUN-only. The
// node is then the first one whose port is not negative and whose address is not "none", even if
// that node is STUN-only itself. A blank address or a port that is too large does not pass a node
// over here; it matters only when the address is worked out.
TEST(NetcheckTargets, WhichNodeOfWhichRegionIsProbed) {
  derp::DerpMap map;
  map.regions[1] = region(1, "avoided", {stun_node("192.0.2.1")}, true);
  map.regions[2] = region(2, "stunonly", {stun_node("192.0.2.2", 3478, true)});
  // Homeable through its second node; probed through its first.
  map.regions[3] = region(3, "mixed", {stun_node("192.0.2.31", 3478, true), stun_node("192.0.2.32")});
  map.regions[4] = region(4, "negative", {stun_node("192.0.2.41", -1), stun_node("192.0.2.42", 0)});
  map.regions[5] = region(5, "none", {stun_node("none", 3478, false, "localhost"), stun_node("192.0.2.52")});
  map.regions[6] = region(6, "far", {stun_node("192.0.2.6", 70000)});
  map.regions[7] = region(7, "blank", {stun_node(""), stun_node("192.0.2.72")});
  map.regions[8] = region(8, "named", {stun_node("", 3478, false, "localhost")});
  map.regions[10] = region(10, "unknown", {stun_node("", 3478, false, "no-such-host.invalid")});

  const auto targets = netcheck::probe_targets(map);
  std::map<std::uint16_t, std::string> chosen;
  // The addresses within a region differ, so the address alone tells which node was picked.
  for (const auto& t : targets) chosen[t.region] = t.node.ipv4;
  EXPECT_EQ(
      chosen,
      (std::map<std::uint16_t, std::string>{
          {3, "192.0.2.31"}, {4, "192.0.2.42"}, {5, "192.0.2.52"}, {6, "192.0.2.6"}, {7, ""}, {8, ""}, {10, ""}}));
  EXPECT_TRUE(netcheck::probe_targets({}).empty());

  // A running executor is needed because nodes with a blank address are looked up by host name, as
  // for localhost in region 8. Names under .invalid are reserved and do not resolve.
  brimlock::testing::LiveRuntime live;
  std::map<std::uint16_t, std::optional<quic::SocketAddr>> resolved;
  for (const auto& t : targets)
    resolved[t.region] = brimlock::testing::run_on(live.runtime().executor(), netcheck::probe_address(t));
  // Indexing a region that was never a target would also give nullopt, so the nullopt checks for
  // 6, 7 and 10 lean on the comparison above, which shows that they were chosen.
  EXPECT_EQ(resolved[3], addr("192.0.2.31", 3478));
  EXPECT_EQ(resolved[4], addr("192.0.2.42", 3478)) << "port 0 probes 3478";
  EXPECT_EQ(resolved[5], addr("192.0.2.52", 3478));
  EXPECT_EQ(resolved[6], std::nullopt) << "a port above 65535";
  EXPECT_EQ(resolved[7], std::nullopt) << "no address and no name; the later node is not tried";
  EXPECT_EQ(resolved[8], addr("127.0.0.1", 3478));
  EXPECT_EQ(resolved[10], std::nullopt);
}

TEST(NetcheckRequest, FortyBytesWithSoftwareAndFingerprint) {
  auto first = netcheck::tailnode_binding_request();
  auto second = netcheck::tailnode_binding_request();
  ASSERT_TRUE(first && second);
  const auto& b = first->second;
  // The 20-byte header is followed by SOFTWARE, 4 + 8 bytes, and FINGERPRINT, 4 + 4 bytes. The
  // length field holds 0x14, or 20, because it leaves out the header.
  ASSERT_EQ(b.size(), 40u);
  const std::vector<std::uint8_t> head{0x00, 0x01, 0x00, 0x14, 0x21, 0x12, 0xa4, 0x42};
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8), head);
  // The transaction id returned beside the bytes must be the one inside them, at bytes 8 to 19,
  // since replies are matched by it.
  EXPECT_TRUE(std::equal(first->first.begin(), first->first.end(), b.begin() + 8));
  EXPECT_NE(first->first, second->first) << "a fresh transaction id each time";
  const std::vector<std::uint8_t> software{0x80, 0x22, 0x00, 0x08, 't',  'a',  'i',  'l',
                                           'n',  'o',  'd',  'e',  0x80, 0x28, 0x00, 0x04};
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 20, b.begin() + 36), software);
  boost::crc_32_type crc;
  // The checksum covers the 32 bytes before the FINGERPRINT attribute. The length field among them
  // already counts that attribute, so it must be final before the checksum is taken.
  crc.process_bytes(b.data(), 32);
  const std::uint32_t expected = crc.checksum() ^ 0x5354554e;
  // STUN numbers are big-endian, so the value is put together byte by byte, whatever the order of
  // the host.
  const std::uint32_t got =
      (std::uint32_t{b[36]} << 24) | (std::uint32_t{b[37]} << 16) | (std::uint32_t{b[38]} << 8) | std::uint32_t{b[39]};
  EXPECT_EQ(got, expected);
}

// The default flags describe a usable link, so a row that names no flags is decided by its name or
// address alone. A null address makes an entry without one.
InterfaceAddress iface(std::string name, const char* address, unsigned flags = IFF_UP | IFF_RUNNING) {
  InterfaceAddress entry{std::move(name), flags, std::nullopt};
  if (address) entry.address = ip::make_address(address);
  return entry;
}

TEST(NetcheckLan, InterfaceFilter) {
  struct Case {
    InterfaceAddress entry;
    bool allowed;
  };
  const std::vector<Case> cases{
      {iface("en0", "192.168.1.20"), true},
      {iface("br0", "10.0.0.2"), true},
      {iface("en0", "2001:db8::20"), true},
      {iface("eth0", "192.168.1.20", IFF_UP), false},
      {iface("eth0", "192.168.1.20", IFF_RUNNING), false},
      {iface("eth0", nullptr), false},
      {iface("bridge100", "192.168.64.1"), false},
      {iface("utun3", "10.8.0.2"), false},
      {iface("tun0", "10.8.0.2"), false},
      {iface("tap1", "10.8.0.2"), false},
      {iface("tailscale0", "100.64.0.9"), false},
      {iface("wg0", "10.9.0.2"), false},
      {iface("ipsec0", "10.9.0.2"), false},
      {iface("ppp0", "10.9.0.2"), false},
      {iface("gif0", "10.9.0.2"), false},
      {iface("stf0", "10.9.0.2"), false},
      {iface("vmenet0", "10.9.0.2"), false},
      {iface("Utun3", "10.8.0.2"), true},  // the prefixes are case-sensitive
      {iface("en0", "0.0.0.0"), false},
      {iface("lo", "127.0.0.1"), false},
      {iface("en0", "127.9.9.9"), false},
      {iface("en0", "169.254.3.4"), false},
      {iface("en0", "::"), false},
      {iface("lo", "::1"), false},
      {iface("en0", "fe80::1"), false},
      {iface("en0", "febf::1"), false},
      {iface("en0", "fec0::1"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lan_interface_allowed(c.entry), c.allowed)
        << c.entry.name << " " << (c.entry.address ? c.entry.address->to_string() : "-");
}

TEST(NetcheckLan, EndpointsSortedWithBothLanePortsAndTheMappingsForgotten) {
  OverlayNet net;  // lanes on port 41641
  {
    // A mapping is planted so that its removal can be seen. The braces release the overlay before
    // the refresh, which writes to it.
    auto overlay = net.node->lock_overlay();
    overlay->mappings = {addr("203.0.113.5", 41641)};
  }
  const std::vector<InterfaceAddress> list{iface("en0", "2001:db8::20"), iface("en0", "192.168.1.20"),
                                           iface("br0", "10.0.0.2"),     iface("en1", "192.168.1.20"),
                                           iface("utun3", "10.8.0.2"),   iface("en0", "169.254.1.1")};
  EXPECT_TRUE(netcheck::refresh_lan_from(*net.node, list));
  {
    auto overlay = net.node->lock_overlay();
    EXPECT_EQ(overlay->lan_endpoints,
              (std::vector<control::SocketAddress>{addr("10.0.0.2", 41641), addr("192.168.1.20", 41641),
                                                   addr("192.168.1.20", 41641), addr("2001:db8::20", 41641)}));
    EXPECT_TRUE(overlay->mappings.empty());
    // Put back so that the next call can show that an unchanged list leaves the mappings alone.
    overlay->mappings = {addr("203.0.113.5", 41641)};
  }
  EXPECT_FALSE(netcheck::refresh_lan_from(*net.node, list)) << "the duplicate compares equal";
  EXPECT_EQ(net.node->lock_overlay()->mappings.size(), 1u);

  // Without an IPv6 lane its addresses contribute nothing.
  net.node->set_udp_socket(true, nullptr);
  // The interface list is the same as before, yet this is a change: what is compared is the
  // resulting endpoints, now three in place of four.
  EXPECT_TRUE(netcheck::refresh_lan_from(*net.node, list));
  EXPECT_EQ(net.node->lock_overlay()->lan_endpoints.size(), 3u);
  // An unreadable list empties it.
  EXPECT_TRUE(netcheck::refresh_lan_from(*net.node, std::nullopt));
  EXPECT_TRUE(net.node->lock_overlay()->lan_endpoints.empty());
}

// The task on the fixture's fake lanes: regions 1 (192.0.2.1) and 2
// (192.0.2.2); the test answers each request it sees with a chosen delay.
struct Schedule {
  // Shared with the listing callback of the task, so an address that a test adds is seen at the
  // task's next listing.
  std::shared_ptr<std::vector<InterfaceAddress>> lan =
      std::make_shared<std::vector<InterfaceAddress>>(std::vector{iface("en0", "192.168.1.20")});
  OverlayNet net;
  // Declared after net, so it is destroyed first, while the fixture it runs on still exists.
  async::Task task;

  Schedule() {
    {
      auto overlay = net.node->lock_overlay();
      overlay->derp_map.regions[1] = region(1, "one", {stun_node("192.0.2.1")});
      overlay->derp_map.regions[2] = region(2, "two", {stun_node("192.0.2.2")});
    }
    net.relay(2);
    (void)netcheck::refresh_lan_from(*net.node, *lan);
    auto lan_now = lan;
    // The task takes over the fixture's reply queue, so a Schedule can start only one. The
    // endpoints were filled from the same list just before, so a listing finds no change until a
    // test edits lan.
    task = async::spawn(net.polled.runtime(), netcheck::run(net.node, std::move(net.stun), [lan_now] {
                          return std::optional<std::vector<InterfaceAddress>>(*lan_now);
                        }));
    // Lets the task reach its first wait before a test moves the clock.
    net.polled.settle();
  }
  ~Schedule() {
    // Closing comes first and settling second, so the task can react to the close while the
    // members it uses are still alive.
    net.node->close();
    net.polled.settle();
  }

  // The binding requests sent since the last look, by region.
  std::map<std::uint16_t, transport::ice::TransactionId> requests() {
    // Reading consumes: the sent list is cleared, so a second call returns only newer requests. As
    // answer() calls this too, a test that looks at a pass here can no longer answer it.
    std::map<std::uint16_t, transport::ice::TransactionId> out;
    for (const auto& s : net.v4->sent()) {
      // The lane may carry other packets; a binding request is recognised by its 40 bytes.
      if (s.bytes.size() != 40) continue;
      transport::ice::TransactionId id;
      std::copy_n(s.bytes.begin() + 8, 12, id.begin());
      out[s.to.address() == ip::make_address("192.0.2.1") ? 1 : 2] = id;
    }
    net.v4->clear_sent();
    return out;
  }
  // Answers the pending requests after the given delays (none: silent).
  void answer(const std::map<std::uint16_t, async::Duration>& delays,
              const quic::SocketAddr& mapped = addr("203.0.113.5", 41641)) {
    const auto sent = requests();
    // Both regions must have been probed, even those meant to stay silent. A failure leaves only
    // this helper, and the calling test goes on.
    ASSERT_EQ(sent.size(), 2u);
    const auto now = net.node->now();
    auto replies = net.node->stun_replies();
    for (const auto& [region, delay] : delays) {
      // The delay is written into the arrival time, so a round trip of 40 ms needs no waiting. The
      // id must be that of the region's own request, since it ties the reply to the probe.
      netcheck::StunReply reply{now + delay, mapped, sent.at(region)};
      replies.try_send(reply);
    }
    // Gives the pass time to end, silent regions included, so its results can be checked on
    // return. Tests must count these two seconds in their own timing.
    net.polled.advance(2s);
  }
  std::uint16_t home() { return net.node->lock_overlay()->home_region; }
  std::vector<bool> preferred_notes(std::uint16_t r) {
    std::vector<bool> out;
    // Empties the relay's queue and drops commands of other kinds, so each call reports only the
    // notes since the previous one.
    while (auto c = net.relays[r].try_receive())
      if (auto* note = std::get_if<derp::NotePreferredCommand>(&*c)) out.push_back(note->preferred);
    return out;
  }
};

TEST(NetcheckSchedule, PassesEvery180SecondsAndOnANetworkChangeNeverAtStart) {
  Schedule s;
  // The task wakes every 30 s, so five wake-ups have gone by here without a pass coming due.
  s.net.polled.advance(179s);
  EXPECT_TRUE(s.requests().empty()) << "no pass at start nor before 180 s";
  s.net.polled.advance(1s);  // the sixth 30 s wake-up, at 180 s
  s.answer({{1, 10ms}, {2, 40ms}});
  EXPECT_EQ(s.home(), 1);
  // Taking the wake-up also clears it, which lets the later check show that a repeated mapping
  // raises none.
  EXPECT_TRUE(s.net.node->endpoints_changed().try_take()) << "a new mapping";
  EXPECT_EQ(s.net.node->lock_overlay()->mappings, std::vector{addr("203.0.113.5", 41641)});

  // The clock stands at 182 s after answer(), so this leads to 332 s and the next step to 363 s,
  // just past the 360 s at which a pass is due.
  s.net.polled.advance(150s);
  EXPECT_TRUE(s.requests().empty()) << "the next scheduled pass is 180 s after the last";
  s.net.polled.advance(31s);
  EXPECT_EQ(s.requests().size(), 2u) << "and comes with the first wake-up past it";
  // The requests of that pass were read but not answered; this lets it run out before the network
  // change asks for another.
  s.net.polled.advance(2s);
  s.net.node->network_changed().notify();
  s.net.polled.settle();
  s.answer({{1, 10ms}, {2, 40ms}});
  EXPECT_FALSE(s.net.node->endpoints_changed().try_take()) << "the same mapping again";

  // A pass without answers changes nothing.
  s.net.node->network_changed().notify();
  s.net.polled.settle();
  // No region replies, but answer() still checks that both were probed.
  s.answer({});
  EXPECT_EQ(s.home(), 1);
}

TEST(NetcheckSchedule, TheHomeMovesByTheHistoryAndALanChangeClearsIt) {
  Schedule s;
  // A network change starts a pass at once, which spares these tests the 180 s wait.
  s.net.node->network_changed().notify();
  s.net.polled.settle();
  s.answer({{1, 10ms}, {2, 30ms}});
  EXPECT_EQ(s.home(), 1);
  // Region 1 slows down; its earlier 10 ms still counts (10 against 20).
  s.net.node->network_changed().notify();
  s.net.polled.settle();
  s.answer({{1, 40ms}, {2, 20ms}});
  // The best recent values are 10 ms for region 1, from the first pass, and 20 ms for region 2,
  // from this one. The latest pass alone would have moved the home, as 40 is more than 1.5 times
  // 20.
  EXPECT_EQ(s.home(), 1);
  EXPECT_TRUE(s.preferred_notes(1).empty());

  // A new LAN address: the history goes, the pass alone decides (40 against 20).
  s.lan->push_back(iface("en1", "10.1.1.1"));
  (void)s.net.node->endpoints_changed().try_take();
  // The wake-up left by the first pass's mapping was taken just above, so the one checked next can
  // come only from the LAN change.
  s.net.node->network_changed().notify();
  s.net.polled.settle();
  EXPECT_TRUE(s.net.node->endpoints_changed().try_take()) << "the LAN change is advertised";
  s.answer({{1, 40ms}, {2, 20ms}});
  // Had the old 10 ms been kept, region 1 would still be the best and the home would not move.
  EXPECT_EQ(s.home(), 2);
  EXPECT_EQ(s.preferred_notes(1), std::vector{false}) << "the former home is told";
  EXPECT_EQ(s.preferred_notes(2), std::vector<bool>{}) << "no derp_client hook in this fixture";
}

TEST(NetcheckSchedule, RehomeNeedsTheChosenRegionInTheMap) {
  OverlayNet net;
  {
    auto overlay = net.node->lock_overlay();
    overlay->derp_map.regions[1] = region(1, "one", {stun_node("192.0.2.1")});
  }
  // By round trips alone region 7 would win, 5 ms against 50, but a region without a map entry
  // cannot become the home.
  netcheck::rehome(*net.node, {{7, 5ms}, {1, 50ms}});
  EXPECT_EQ(net.node->lock_overlay()->home_region, 1);
  // The lock is a temporary that ends with this statement, so the overlay is free again for the
  // call below.
  net.node->lock_overlay()->derp_map = {};
  netcheck::rehome(*net.node, {{1, 5ms}});
  // With an empty map even a measured region changes nothing, and the home keeps its number.
  EXPECT_EQ(net.node->lock_overlay()->home_region, 1);
}

}  // namespace

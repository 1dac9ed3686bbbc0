// The map snapshot: responses folded in order, the home-region choice, the
// relay candidates, address patterns, probe lookup and what the node record
// takes from a snapshot.
#include "brimlock_net/tailnet/netmap_snapshot.hpp"
#include "brimlock_net/tailnet/disco_probe.hpp"
#include "brimlock_net/tailnet/keys_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

using namespace brimlock_net::tailnet;
using namespace brimlock_net::tailnet::control;
namespace ip = boost::asio::ip;

// The byte's hex pair is repeated 32 times: 5 gives the prefix, a colon and "05" 32 times. Each
// byte from 16 up turns into "ff", so 16 and 200 give the same text.
std::string key_text(const char* prefix, int byte) {
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += byte < 16 ? "0" + std::string(1, "0123456789abcdef"[byte]) : "ff";
  return std::string(prefix) + ":" + hex;
}
// Follows the same rule as key_text(), so key_bytes(5) is what a response carrying
// key_text("nodekey", 5) must decode to. Keep the two in step, and use numbers below 16 where keys
// have to differ.
keys::Key32 key_bytes(int byte) {
  keys::Key32 k;
  k.fill(static_cast<std::uint8_t>(byte < 16 ? byte : 0xff));
  return k;
}

// A response that does not decode fails the test here, with its JSON in the message, and an empty
// response takes its place so that the rest of the fold still runs.
WireMapResponse response(const std::string& json) {
  auto r = decode_map_response(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().text);
  return r ? *r : WireMapResponse{};
}

// A peer node's JSON with key byte `k`.
std::string peer(int id, int k, const std::string& more = "") {
  // `more` lands directly behind the last field, so when it is not empty it has to bring its own
  // leading comma.
  return R"({"ID":)" + std::to_string(id) + R"(,"Key":")" + key_text("nodekey", k) + R"(","DiscoKey":")" +
         key_text("discokey", k) + R"(")" + more + "}";
}

// Starts from an empty snapshot and applies each JSON text in turn, so a row covers decoding as
// well as folding. Ping URLs handed to the callback are collected if the caller gave a list and
// dropped otherwise.
NetMapSnapshot fold(const std::vector<std::string>& responses, std::vector<std::string>* pings = nullptr) {
  NetMapSnapshot s;
  for (const auto& r : responses) {
    s.apply(response(r), [pings](std::string url) {
      if (pings) pings->push_back(std::move(url));
    });
  }
  return s;
}

// The ids keep the order in which the peers are iterated, and the rows below compare them with
// ascending lists.
std::vector<std::int64_t> ids(const NetMapSnapshot& s) {
  std::vector<std::int64_t> out;
  for (const auto& [id, p] : s.peers) out.push_back(id);
  return out;
}

// Each row folds its own responses into a new snapshot and looks only at the final state, so rows
// do not depend on each other.
TEST(NetMapSnapshot, AppliesResponsesInOrder) {
  const struct {
    const char* what;
    std::vector<std::string> responses;
    std::function<void(const NetMapSnapshot&)> check;
  } rows[] = {
      {"a keep-alive with peers changes nothing",
       {"{\"Peers\":[" + peer(1, 1) + "]}", "{\"KeepAlive\":true,\"Peers\":[]}"},
       [](const NetMapSnapshot& s) { EXPECT_EQ(ids(s), (std::vector<std::int64_t>{1})); }},
      {"an empty full list empties the peers; an unknown removal changes nothing",
       {"{\"Peers\":[" + peer(1, 1) + "]}", R"({"Peers":[]})", R"({"PeersRemoved":[7]})"},
       [](const NetMapSnapshot& s) { EXPECT_TRUE(s.peers.empty()); }},
      {"removals beside a full list are ignored",
       {"{\"Peers\":[" + peer(1, 1) + "," + peer(2, 2) + "],\"PeersRemoved\":[1]}"},
       [](const NetMapSnapshot& s) { EXPECT_EQ(ids(s), (std::vector<std::int64_t>{1, 2})); }},
      {"an expired or unreadable changed peer removes the stored one",
       {"{\"Peers\":[" + peer(1, 1) + "," + peer(2, 2) + "]}",
        "{\"PeersChanged\":[" + peer(1, 1, ",\"Expired\":true") + R"(,{"ID":2,"Key":"nodekey:zz"}]})"},
       [](const NetMapSnapshot& s) { EXPECT_TRUE(s.peers.empty()); }},
      {"a zero key is not stored; a missing disco key is stored as zero",
       {"{\"Peers\":[" + peer(1, 0) + R"(,{"ID":2,"Key":")" + key_text("nodekey", 2) + "\"}]}"},
       [](const NetMapSnapshot& s) {
         EXPECT_EQ(ids(s), (std::vector<std::int64_t>{2}));
         EXPECT_EQ(s.peers.at(2).disco_key, keys::Key32{});
       }},
      {"names: the first label, else the host name",
       {"{\"Peers\":[" + peer(1, 1, R"(,"Name":"studio.tail-net.ts.net.","Hostinfo":{"Hostname":"H1"})") + "," +
        peer(2, 2, R"(,"Name":"","Hostinfo":{"Hostname":"H2"})") + "," +
        peer(3, 3, R"(,"Name":".x.net","Hostinfo":{"Hostname":"H3"})") + "]}"},
       [](const NetMapSnapshot& s) {
         // The trailing dots and the rest of the domain go: "studio.tail-net.ts.net." is cut at
         // its first dot.
         EXPECT_EQ(s.peers.at(1).name, "studio");
         EXPECT_EQ(s.peers.at(2).name, "H2");
         // ".x.net" is not empty, but its first label is, so the host name is used here as well.
         EXPECT_EQ(s.peers.at(3).name, "H3");
       }},
      {"addresses: the first of each family; endpoints that do not read are dropped",
       {"{\"Peers\":[" +
        peer(
            1, 1,
            R"(,"Addresses":["fd7a:115c:a1e0::5/128","100.64.0.5/32","100.64.0.6/32"],"Endpoints":["1.2.3.4","host:1","1.2.3.4:5","[::1]:6","::1:7"])") +
        "]}"},
       [](const NetMapSnapshot& s) {
         const auto& p = s.peers.at(1);
         EXPECT_EQ(p.ipv4, ip::make_address_v4("100.64.0.5"));
         EXPECT_EQ(p.ipv6, ip::make_address_v6("fd7a:115c:a1e0::5"));
         EXPECT_EQ(p.endpoints,
                   (std::vector<SocketAddress>{{ip::make_address("1.2.3.4"), 5}, {ip::make_address("::1"), 6}}));
       }},
      {"patches: Cap 0 sets, DERPRegion 0 keeps, one bad endpoint empties",
       {"{\"Peers\":[" + peer(1, 1, R"(,"Cap":130,"HomeDERP":3,"Endpoints":["1.2.3.4:5"])") + "]}",
        R"({"PeersChangedPatch":[{"NodeID":1,"Cap":0,"DERPRegion":0,"Endpoints":["nope"],"Online":true},{"NodeID":9,"Cap":5}]})"},
       [](const NetMapSnapshot& s) {
         const auto& p = s.peers.at(1);
         // Zero means two things in one patch: Cap goes from 130 to 0, while region 3 stays
         // because a DERPRegion of 0 counts as no change.
         EXPECT_EQ(p.cap, 0);
         EXPECT_EQ(p.home_derp, 3);
         EXPECT_TRUE(p.endpoints.empty());
         EXPECT_EQ(p.online, true);
       }},
      {"patches run after the full list of the same response; online changes after them",
       {"{\"Peers\":[" + peer(1, 1) + "],\"PeersChangedPatch\":[{\"NodeID\":1,\"Key\":\"" + key_text("nodekey", 5) +
        "\",\"Online\":true}],\"OnlineChange\":{\"1\":false}}"},
       [](const NetMapSnapshot& s) {
         // The patch can find peer 1 only if the full list beside it was applied first; the key
         // then changes from byte 1 to byte 5.
         EXPECT_EQ(s.peers.at(1).node_key, key_bytes(5));
         // The patch says true and OnlineChange says false. With the two steps swapped, the result
         // would be true.
         EXPECT_EQ(s.peers.at(1).online, false);
       }},
      {"an empty domain, an empty DERP map and an absent filter keep what was; [] empties the filter",
       {R"({"Domain":"one.ts.net","DERPMap":{"Regions":{"1":{"RegionID":1,"Nodes":[{"HostName":"d"}]}}},"PacketFilter":[{"SrcIPs":["*"]}]})",
        R"({"Domain":"","DERPMap":{"Regions":{}}})", R"({"PacketFilter":[]})"},
       [](const NetMapSnapshot& s) {
         EXPECT_EQ(s.domain, "one.ts.net");
         // The second response does carry a DERPMap, but one without regions, and that must not
         // wipe the region learned before.
         EXPECT_EQ(s.derp_map.regions.size(), 1u);
         EXPECT_TRUE(s.packet_filter.empty());
       }},
      {"the own node: user, addresses never cleared, home region; a later profile names it",
       {R"({"Node":{"User":7,"Addresses":["100.64.0.9/32"],"HomeDERP":2}})",
        R"({"Node":{"User":7,"Addresses":["fd7a:115c:a1e0::9/128"]}})",
        R"({"UserProfiles":[{"ID":7,"LoginName":"ada@example.com"},{"ID":8,"LoginName":""}]})"},
       [](const NetMapSnapshot& s) {
         EXPECT_EQ(s.self_user, 7);
         // The second Node lists just an IPv6 address and no HomeDERP, so the IPv4 address and
         // region 2 checked here are left from the first one.
         EXPECT_EQ(s.self_ipv4, ip::make_address_v4("100.64.0.9"));
         EXPECT_EQ(s.self_ipv6, ip::make_address_v6("fd7a:115c:a1e0::9"));
         EXPECT_EQ(s.preferred_derp, 2);
         // The user id 7 arrives before any profile does, so the login name has to be looked up
         // again once the third response brings the profiles.
         EXPECT_EQ(s.login_name, "ada@example.com");
         // A profile with an empty login name is not kept, so it cannot offer a blank name later.
         EXPECT_FALSE(s.user_profiles.contains(8));
       }},
  };
  for (const auto& row : rows) {
    // Adds the row's description to every failure inside check(), which otherwise would not say
    // which row it came from.
    SCOPED_TRACE(row.what);
    row.check(fold(row.responses));
  }
}

TEST(NetMapSnapshot, PingRequestsAreAnsweredForKeepAlivesToo) {
  std::vector<std::string> pings;
  fold({R"({"KeepAlive":true,"PingRequest":{"URL":"https://ctl.example/ping/1"}})",
        R"({"PingRequest":{"URL":"https://ctl.example/ping/2","Types":"disco"}})", R"({"PingRequest":{"URL":""}})"},
       &pings);
  // One of three gets through: the second request names a type, "disco", and the third has an
  // empty URL. The first counts although its response is a keep-alive.
  EXPECT_EQ(pings, (std::vector<std::string>{"https://ctl.example/ping/1"}));
}

TEST(NetMapSnapshot, PicksTheHomeRegion) {
  // Sets the preference directly on the folded snapshot, with 0 for none, so the choice is tested
  // apart from how a preference is learned.
  auto with = [](const std::string& regions, int preferred) {
    NetMapSnapshot s = fold({"{\"DERPMap\":{\"Regions\":{" + regions + "}}}"});
    s.preferred_derp = static_cast<std::uint16_t>(preferred);
    return s.pick_preferred_derp();
  };
  const std::string node = R"("Nodes":[{"HostName":"d"}])";
  const std::string stun = R"("Nodes":[{"HostName":"d","STUNOnly":true}])";
  const std::string all =
      "\"1\":{\"RegionID\":1," + node + "},\"2\":{\"RegionID\":2," + node + "},\"901\":{\"RegionID\":901," + node + "}";
  // Without a preference 901 wins over 1 and 2, so the choice is not simply the lowest id.
  EXPECT_EQ(with(all, 0), 901);
  // A usable preference comes before that default.
  EXPECT_EQ(with(all, 2), 2);
  // Region 2 is preferred but marked Avoid, so the preference is dropped and the choice falls back
  // to 901.
  EXPECT_EQ(with("\"1\":{\"RegionID\":1," + node + "},\"2\":{\"RegionID\":2,\"Avoid\":true," + node +
                     "},\"901\":{\"RegionID\":901," + node + "}",
                 2),
            901);
  // Regions whose nodes are all STUN-only cannot serve as home; with nothing else on offer the
  // answer is 0.
  EXPECT_EQ(with("\"1\":{\"RegionID\":1," + stun + "},\"2\":{\"RegionID\":2," + stun + "}", 0), 0);
  // The regions are written 3 then 1, and 1 is picked, so the order in the JSON does not decide.
  EXPECT_EQ(with("\"3\":{\"RegionID\":3," + node + "},\"1\":{\"RegionID\":1," + node + "}", 0), 1);
}

TEST(NetMapSnapshot, RelayCandidatesInOrder) {
  const std::string filter =
      R"("PacketFilter":[{"SrcIPs":["*"],"CapGrant":[{"Dsts":[],"CapMap":{"tailscale.com/cap/relay-target":[]}}]}])";
  const std::string regions = R"("DERPMap":{"Regions":{"1":{"RegionID":1,"Nodes":[{"HostName":"d"}]}}})";
  // The text built here ends in "HomeDERP":, so `more` must begin with the region number and can
  // add further fields after it.
  auto relay = [](int id, int k, const std::string& more) {
    return peer(id, k, R"(,"Addresses":["100.64.1.)" + std::to_string(id) + R"(/32"],"HomeDERP":)" + more);
  };
  const std::string peers = "\"Peers\":[" + relay(5, 5, "2,\"Cap\":121,\"Online\":true") + "," +
                            relay(4, 4, "1,\"Cap\":121") + "," + relay(3, 3, "1,\"Cap\":121,\"Online\":true") + "," +
                            relay(2, 2, "1,\"Cap\":120") + "," + relay(6, 6, "1,\"Cap\":200,\"Online\":false") + "," +
                            relay(7, 0, "0,\"Cap\":200") + "]";
  NetMapSnapshot s = fold(
      {"{\"Node\":{\"Addresses\":[\"100.64.0.1/32\"],\"HomeDERP\":1}," + filter + "," + regions + "," + peers + "}"});
  // Peer 5 comes last though it is online and listed first: its home region is 2, while the own
  // node's is 1. Peer 3 is online and 4 does not say. Missing are 2 with Cap 120, just under the
  // 121 of the others, 6, which is offline, and 7, whose key is zero.
  EXPECT_EQ(s.candidate_relay_keys(), (std::vector<keys::Key32>{key_bytes(3), key_bytes(4), key_bytes(5)}));
  // Each variation changes a copy, so one missing condition is tested at a time. Without an own
  // IPv4 address there are no candidates.
  NetMapSnapshot no_address = s;
  no_address.self_ipv4.reset();
  EXPECT_TRUE(no_address.candidate_relay_keys().empty());
  // The grant in the packet filter is what makes a peer a relay; being a peer with a high enough
  // Cap is not sufficient.
  NetMapSnapshot no_filter = s;
  no_filter.packet_filter.clear();
  EXPECT_TRUE(no_filter.candidate_relay_keys().empty());
}

TEST(IpMatchesPattern, PrefixesRangesAndSingles) {
  // A /10 compares the first octet and the top two bits of the second: 100 and 64 both start with
  // 01, 128 with 10. Ranges include both ends and may have spaces around them, a pattern never
  // matches the other family even at /0, and a prefix longer than the address, as /33, matches
  // nothing.
  const struct {
    const char* address;
    const char* pattern;
    bool match;
  } rows[] = {
      {"100.100.1.1", "100.64.0.0/10", true},
      {"100.128.0.1", "100.64.0.0/10", false},
      {"8.8.8.8", "0.0.0.0/0", true},
      {"::1", "0.0.0.0/0", false},
      {"100.64.0.1", "100.64.0.1-100.64.0.9", true},
      {"100.64.0.9", " 100.64.0.1-100.64.0.9 ", true},
      {"100.64.0.10", "100.64.0.1-100.64.0.9", false},
      {"100.64.0.1", "100.64.0.1/33", false},
      {"100.64.0.1", "100.64.0.1/+32", true},
      {"fd7a::1", "fd7a::/16", true},
      {"100.64.0.1", "*", true},
      {"100.64.0.1", "100.64.0.1", true},
      {"100.64.0.1", "nope/8", false},
  };
  // A pattern that does not read, such as "nope/8", is simply no match; the call has no separate
  // error result.
  for (const auto& row : rows) {
    EXPECT_EQ(ip_matches_pattern(ip::make_address(row.address), row.pattern), row.match)
        << row.address << " " << row.pattern;
  }
}

TEST(FindPendingProbe, FirstExactMatchAndTheCursorAfterIt) {
  // The search is told where the id sits through the member pointer &Probe::id. The tag takes no
  // part in matching and tells apart two probes with equal ids.
  struct Probe {
    disco::ProbeId id;
    int tag;
  };
  const std::list<Probe> probes = {{{key_bytes(1), 1, 2}, 0}, {{key_bytes(1), 1, 3}, 1}, {{key_bytes(1), 1, 3}, 2}};
  auto cursor = probes.begin();
  auto hit = disco::find_pending_probe(cursor, probes.end(), key_bytes(1), 1, 3, &Probe::id);
  ASSERT_TRUE(hit);
  EXPECT_EQ((*hit)->tag, 1);
  // The cursor rests on the duplicate, not on the hit, so a caller can remove the hit or search on
  // without meeting it twice.
  EXPECT_EQ(cursor->tag, 2);
  // This search goes on from the moved cursor. A miss uses up the range and leaves the cursor at
  // its end.
  EXPECT_FALSE(disco::find_pending_probe(cursor, probes.end(), key_bytes(2), 1, 3, &Probe::id));
  EXPECT_EQ(cursor, probes.end());
}

TEST(TailnetStateAbsorb, TakesAddressesAndNamesOnlyWhenPresent) {
  auto state = keys::TailnetState::create(std::nullopt, "Studio", "");
  NetMapSnapshot s;
  // The result of absorb() tells whether the state changed; an empty snapshot has nothing to give.
  EXPECT_FALSE(state.absorb(s));
  s.self_ipv4 = ip::make_address_v4("100.64.0.2");
  s.domain = "example.ts.net";
  EXPECT_TRUE(state.absorb(s));
  EXPECT_EQ(state.ipv4, s.self_ipv4);
  EXPECT_EQ(state.tailnet_name, "example.ts.net");
  // The same snapshot a second time brings no new value, so it reports no change.
  EXPECT_FALSE(state.absorb(s));
  // An emptied domain counts as not given: the tailnet name survives below, and the true result
  // comes from the login name alone.
  s.domain.clear();
  s.login_name = "ada@example.com";
  EXPECT_TRUE(state.absorb(s));
  EXPECT_EQ(state.tailnet_name, "example.ts.net");
  EXPECT_EQ(state.login_name, "ada@example.com");
}

}  // namespace

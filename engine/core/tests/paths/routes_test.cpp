#include "brimlock_core/paths/routes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brimlock_core::paths;
using Codes = std::vector<std::uint8_t>;

TEST(Routes, Order) {
  struct Row {
    std::uint8_t mode;
    bool local, cloud, tail;
    Codes expected;
  };
  const Row rows[] = {
      {0, true, true, true, {1, 2, 3}}, {0, false, true, false, {2}},  {0, true, false, true, {1, 3}},
      {0, false, false, false, {}},     {1, true, true, true, {1, 2}}, {1, false, false, true, {}},
      {2, true, true, true, {3}},       {2, true, true, false, {}},    {3, true, true, true, {}},
      {255, true, true, true, {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(routes(row.mode, row.local, row.cloud, row.tail), row.expected) << int(row.mode);
}

const std::vector<std::string> kOverlay = {"not an address", "100.101.102.103"};
const std::string kHostLan = "a=candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host generation 0";
const std::string kHostTail = "a=candidate:2 1 udp 2122260223 100.101.102.103 50001 typ host";
const std::string kSrflxTail =
    "a=candidate:3 1 udp 1686052607 203.0.113.9 40000 typ srflx raddr 100.101.102.103 rport 50001";
const std::string kHostName = "a=candidate:4 1 udp 2122260223 1f2e3d4c-aaaa.local 50002 typ host";
const std::string kHead = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel";

std::string sdp(std::initializer_list<std::string> candidates) {
  std::string out = kHead;
  for (const auto& c : candidates) out += "\r\n" + c;
  return out + "\r\na=end-of-candidates\r\n";
}

TEST(Routes, FilterCandidates) {
  const std::string all = sdp({kHostLan, kHostTail, kSrflxTail, kHostName});
  EXPECT_EQ(filter(all, 1, kOverlay), sdp({kHostLan, kHostName}));
  EXPECT_EQ(filter(all, 2, kOverlay), sdp({kHostLan, kHostName}));
  EXPECT_EQ(filter(all, 3, kOverlay), sdp({kHostTail}));

  // A tie through raddr alone drops the line on route 1 but does not make a
  // server-reflexive line usable on route 3.
  EXPECT_EQ(filter(sdp({kSrflxTail}), 3, kOverlay), std::nullopt);
  EXPECT_EQ(filter(sdp({kHostLan}), 3, kOverlay), std::nullopt);

  // Malformed candidate lines are dropped on every route.
  const std::string seven = "a=candidate:5 1 udp 1 192.168.1.7 5 typ";
  const std::string no_typ = "a=candidate:6 1 udp 1 192.168.1.8 5 type host";
  for (std::uint8_t route : {1, 2, 3}) {
    const std::string in = sdp({seven, no_typ, kHostLan, kHostTail});
    const auto out = filter(in, route, kOverlay);
    ASSERT_TRUE(out) << int(route);
    EXPECT_EQ(out->find("candidate:5"), std::string::npos);
    EXPECT_EQ(out->find("candidate:6"), std::string::npos);
  }

  // Tabs and runs of spaces separate tokens; the short "a=" line is not a candidate.
  const std::string tabs = "a=candidate:7\t1  udp 1 100.101.102.103 5\ttyp  host";
  EXPECT_EQ(filter(sdp({tabs, "a=x"}), 3, kOverlay), sdp({tabs, "a=x"}));

  EXPECT_EQ(filter(kHead + "\r\n", 1, kOverlay), std::nullopt) << "no candidate at all";
  EXPECT_EQ(filter(all, 0, kOverlay), std::nullopt);
  EXPECT_EQ(filter(all, 4, kOverlay), std::nullopt);
  std::string huge = sdp({kHostLan});
  huge += std::string(524289 - huge.size(), 'x');
  EXPECT_EQ(filter(huge, 1, kOverlay), std::nullopt);
  huge.pop_back();
  EXPECT_TRUE(filter(huge, 1, kOverlay));

  // Without a trailing line break the last line stays as it was.
  EXPECT_EQ(filter(kHostLan, 1, {}), kHostLan);
}

TEST(Routes, Confirms) {
  const std::vector<std::string> ifaces = {"100.101.102.103", "192.168.1.2", "garbage"};
  struct Row {
    const char* what;
    const char *local, *remote, *other_local, *other_remote;
    bool expected;
  };
  const Row rows[] = {
      {"own pair", "100.101.102.103", "100.70.0.9", "", "", true},
      {"own pair, mapped remote", "100.101.102.103", "::ffff:100.70.0.9", "", "", true},
      {"own remote not overlay, other pair decides true", "100.101.102.103", "192.168.1.9", "100.70.0.9",
       "100.101.102.103", true},
      {"own remote not overlay, other pair decides false", "100.101.102.103", "192.168.1.9", "192.168.1.9",
       "100.101.102.103", false},
      {"other local unknown", "", "", "", "100.101.102.103", false},
      {"a non-overlay interface confirms nothing", "192.168.1.2", "100.70.0.9", "100.70.0.9", "192.168.1.2", false},
      {"local not an interface", "100.101.102.104", "100.70.0.9", "", "", false},
      {"nothing known", "", "", "", "", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(confirms(row.local, row.remote, row.other_local, row.other_remote, ifaces), row.expected) << row.what;
}

}  // namespace

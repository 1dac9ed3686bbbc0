// Inner packets against scapy: what we build, scapy reads with valid
// checksums; what scapy builds (fragments, options, extension headers, ICMP
// codes), we read as the parse rules say.
#include "brimlock_net/tailnet/ip_udp.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace brimlock_net::tailnet::ip_udp;
using boost::asio::ip::make_address;
using brimlock::Bytes;

const SocketAddr kA4{make_address("100.64.0.1"), 4000};
const SocketAddr kB4{make_address("100.64.0.2"), 5988};
const SocketAddr kA6{make_address("fd7a:115c:a1e0::1"), 4000};
const SocketAddr kB6{make_address("fd7a:115c:a1e0::2"), 5988};

// Runs the peer script through a shell and parses each line it prints as one JSON value. Neither
// stderr nor the exit status is kept, so a missing Python or scapy shows only as too few lines,
// and callers must check the count before they index. Text after the last newline is dropped. The
// arguments are not quoted, so they stay a command word and hex digits.
std::vector<boost::json::value> scapy(const std::string& args) {
  std::vector<boost::json::value> lines;
  // SCAPY_PEER_SCRIPT is joined to its neighbours as adjacent literals, so the build has to define
  // it as a quoted string.
  FILE* out = ::popen(("python3 " SCAPY_PEER_SCRIPT " " + args + " 2>/dev/null").c_str(), "r");
  if (!out) return lines;
  std::string line;
  // An int, not a char, so that EOF stays distinct from a 0xFF byte.
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    lines.push_back(boost::json::parse(line));
    line.clear();
  }
  ::pclose(out);
  return lines;
}

// Takes two digits at a time, so "0aff" gives 0x0a, 0xff. A lone last digit is dropped, and
// std::stoi throws on a pair that does not start as a number. Writing the bound as i + 1 keeps it
// from wrapping on an empty text.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string text_hex(std::string_view s) {
  return brimlock::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(TailnetIpUdpPeer, ScapyReadsOurPacketsWithValidChecksums) {
  const Bytes odd = {'q', 'u', 'i', 'c', '!'};
  const Bytes big(1200, 0xa5);
  const struct {
    const char* name;
    SocketAddr from, to;
    Bytes payload;
  } cases[] = {
      {"IPv4, odd payload", kA4, kB4, odd}, {"IPv4, 1200 bytes", kA4, kB4, big}, {"IPv4, empty", kA4, kB4, {}},
      {"IPv6, odd payload", kA6, kB6, odd}, {"IPv6, 1200 bytes", kA6, kB6, big},
  };
  // All packets go to one run of the script, and line i of its answer is compared with cases[i],
  // so the order here matters.
  std::string args = "check";
  for (const auto& c : cases) {
    Bytes p;
    build_udp_packet(p, c.from, c.to, c.payload);
    args += " " + brimlock::to_hex(p);
  }
  const auto lines = scapy(args);
  // Has to stop the test: the loop below runs over the lines and uses the same index into cases.
  ASSERT_EQ(lines.size(), std::size(cases)) << "python3-scapy missing?";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cases[i];
    const auto& r = lines[i].as_object();
    EXPECT_EQ(r.at("src").as_string(), c.from.address().to_string()) << c.name;
    EXPECT_EQ(r.at("dst").as_string(), c.to.address().to_string()) << c.name;
    EXPECT_EQ(r.at("sport").as_int64(), c.from.port()) << c.name;
    EXPECT_EQ(r.at("dport").as_int64(), c.to.port()) << c.name;
    // The UDP length counts its own 8-byte header: 13 for the five-byte payload, 8 for the empty
    // one.
    EXPECT_EQ(r.at("udp_length").as_int64(), static_cast<std::int64_t>(c.payload.size() + 8)) << c.name;
    EXPECT_EQ(r.at("payload").as_string(), brimlock::to_hex(c.payload)) << c.name;
    EXPECT_TRUE(r.at("l4_ok").as_bool()) << c.name;
    // On the wire a UDP checksum of 0 means that none was computed, which l4_ok alone might not
    // tell apart.
    EXPECT_NE(r.at("udp_checksum").as_int64(), 0) << c.name;
    // IPv6 has no header checksum and no flags field, so only its hop limit is left to check.
    if (c.from.address().is_v4()) {
      EXPECT_TRUE(r.at("ip_ok").as_bool()) << c.name;
      EXPECT_EQ(r.at("ttl").as_int64(), 64) << c.name;
      EXPECT_EQ(r.at("flags").as_int64(), 2) << c.name;  // don't fragment
    } else {
      EXPECT_EQ(r.at("hlim").as_int64(), 64) << c.name;
    }
  }
}

TEST(TailnetIpUdpPeer, ScapysPacketsParseByTheRules) {
  // One line comes back: an object that maps each packet's name to its hex text.
  const auto made = scapy("make");
  ASSERT_EQ(made.size(), 1u) << "python3-scapy missing?";
  std::map<std::string, Bytes> packets;
  for (const auto& [name, hex] : made[0].as_object()) packets[name] = from_hex(hex.as_string());

  const auto udp = [](SocketAddr from, SocketAddr to, std::string_view payload) {
    return InnerPacket(Udp{from, to, Bytes(payload.begin(), payload.end())});
  };
  const SocketAddr a4(kA4.address(), 4000), b4(kB4.address(), 5988);
  const SocketAddr a6(kA6.address(), 4000), b6(kB6.address(), 5988);
  const struct {
    const char* name;
    InnerPacket expected;  // Reply is checked below, through scapy
  } cases[] = {
      {"v4_udp", udp(a4, b4, "hello")},
      {"v4_udp_padded", udp(a4, b4, "hello")},
      {"v4_udp_options", udp(a4, b4, "opt")},
      {"v4_first_fragment", Ignored{}},
      {"v4_later_fragment", Ignored{}},
      {"v4_dont_fragment", udp(a4, b4, "df")},
      {"v4_udp_length_7", Ignored{}},
      {"v4_udp_length_long", Ignored{}},
      {"v4_udp_length_short", udp(a4, b4, "ab")},
      {"v4_echo_code_1", Ignored{}},
      {"v4_echo_reply", Ignored{}},
      {"v4_tcp", Ignored{}},
      {"v6_udp", udp(a6, b6, "hello6")},
      {"v6_hop_by_hop", Ignored{}},
      {"v6_echo_code_1", Ignored{}},
      {"v4_echo_options", Reply{}},
      {"v4_echo_empty", Reply{}},
      {"v6_echo", Reply{}},
  };
  std::vector<std::pair<std::string, Bytes>> replies;
  for (const auto& c : cases) {
    // Checked first because operator[] would insert an empty packet for an unknown name. That
    // parses as Ignored, so a misspelt Ignored row would pass unnoticed.
    ASSERT_TRUE(packets.contains(c.name)) << c.name;
    const auto got = parse_udp_packet(packets[c.name]);
    // The table's Reply is only a marker for the kind; its packet is kept for scapy to judge.
    // Replies are gathered in table order, which the expected rows below rely on.
    if (std::holds_alternative<Reply>(c.expected)) {
      ASSERT_TRUE(std::holds_alternative<Reply>(got)) << c.name;
      replies.emplace_back(c.name, std::get<Reply>(got).packet);
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }

  // The echo replies: scapy finds them well formed and answering the request.
  std::string args = "check";
  for (const auto& [name, packet] : replies) args += " " + brimlock::to_hex(packet);
  const auto lines = scapy(args);
  ASSERT_EQ(lines.size(), replies.size());
  // Matched to the replies by position, so a new Reply row above needs one here in the same place.
  // Type 0 is the IPv4 echo reply and 129 the ICMPv6 one. The empty echo is 20 bytes of IPv4
  // header and 8 of ICMP, 28 in all.
  const struct {
    std::size_t length;  // of the whole reply
    std::int64_t type, id, seq;
    std::string payload;
  } expected[] = {
      // Options dropped: 4 bytes shorter than the 36-byte request.
      {packets["v4_echo_options"].size() - 4, 0, 7, 9, text_hex("ping")},
      {28, 0, 1, 2, ""},
      {packets["v6_echo"].size(), 129, 7, 9, text_hex("ping6")},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& r = lines[i].as_object();
    const auto& name = replies[i].first;
    const bool v4 = r.at("version").as_int64() == 4;
    EXPECT_EQ(replies[i].second.size(), expected[i].length) << name;
    // Source and destination are the reverse of those in the UDP packets above.
    EXPECT_EQ(r.at("src").as_string(), v4 ? "100.64.0.2" : "fd7a:115c:a1e0::2") << name;
    EXPECT_EQ(r.at("dst").as_string(), v4 ? "100.64.0.1" : "fd7a:115c:a1e0::1") << name;
    EXPECT_EQ(r.at("type").as_int64(), expected[i].type) << name;
    EXPECT_EQ(r.at("code").as_int64(), 0) << name;
    EXPECT_EQ(r.at("id").as_int64(), expected[i].id) << name;
    EXPECT_EQ(r.at("seq").as_int64(), expected[i].seq) << name;
    EXPECT_EQ(r.at("payload").as_string(), expected[i].payload) << name;
    // The type differs between request and reply, so a checksum copied over from the request would
    // fail here.
    EXPECT_TRUE(r.at("l4_ok").as_bool()) << name;
    if (v4) {
      EXPECT_TRUE(r.at("ip_ok").as_bool()) << name;
      // Counted in 32-bit words: 5 is the bare 20-byte header, with no options carried over.
      EXPECT_EQ(r.at("ihl").as_int64(), 5) << name;
    }
  }
}

}  // namespace

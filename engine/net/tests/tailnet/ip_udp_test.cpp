/*
 * Builds UDP packets in memory and parses them back, checking header fields at their fixed offsets
 * on the way. The checksum is tested both inside built packets and directly on small byte runs.
 * Malformed input is made from a good packet by cutting it or by overwriting single header bytes,
 * and must parse as Ignored. The tests share only the address constants and one building helper,
 * so they can run in any order.
 */
#include "brimlock_net/tailnet/ip_udp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brimlock_net::tailnet::ip_udp;
using boost::asio::ip::make_address;
using brimlock::Bytes;

const SocketAddr kA4{make_address("100.64.0.1"), 4000};
const SocketAddr kB4{make_address("100.64.0.2"), 5988};
const SocketAddr kA6{make_address("fd7a:115c:a1e0::1"), 4000};
const SocketAddr kB6{make_address("fd7a:115c:a1e0::2"), 5988};

// Builds into an empty buffer, so the packet starts at index 0 and header offsets can be used as
// indices.
Bytes built(const SocketAddr& from, const SocketAddr& to, const Bytes& payload) {
  Bytes out;
  build_udp_packet(out, from, to, payload);
  return out;
}

TEST(TailnetIpUdp, BuildsBothFamiliesAndReadsThemBack) {
  const Bytes payload(1200, 0x5a);
  const struct {
    const char* name;
    SocketAddr from, to;
    std::size_t header;
    std::size_t length_at;  // IPv4 total length or IPv6 payload length
    // IPv4 counts its own header, 20 + 8 + 1200 = 1228; IPv6 leaves its 40 bytes out, 8 + 1200 =
    // 1208.
    std::uint16_t length;
  } cases[] = {
      {"IPv4", kA4, kB4, kIpv4UdpHeader, 2, 1228},
      {"IPv6", kA6, kB6, kIpv6UdpHeader, 4, 1208},
  };
  for (const auto& c : cases) {
    // Appended after what the buffer holds (a WireGuard header, say).
    Bytes out(16, 0xee);
    build_udp_packet(out, c.from, c.to, payload);
    ASSERT_EQ(out.size(), 16 + c.header + payload.size()) << c.name;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0xee)) << c.name;
    const auto packet = std::span(out).subspan(16);
    EXPECT_EQ(brimlock::load_be16(&packet[c.length_at]), c.length) << c.name;
    // The header size here includes the 8 UDP bytes, whose length field sits 4 bytes before their
    // end.
    EXPECT_EQ(brimlock::load_be16(&packet[c.header - 4]), 1208) << c.name;  // the UDP length
    // With four bytes of padding after it, as a WireGuard message carries.
    Bytes padded(packet.begin(), packet.end());
    // The payload must end where the length fields say, not where the buffer does.
    padded.insert(padded.end(), 4, 0);
    for (const Bytes& p : {Bytes(packet.begin(), packet.end()), padded}) {
      const auto inner = parse_udp_packet(p);
      ASSERT_TRUE(std::holds_alternative<Udp>(inner)) << c.name;
      EXPECT_EQ(std::get<Udp>(inner), (Udp{c.from, c.to, payload})) << c.name;
    }
  }
}

TEST(TailnetIpUdp, ChecksumOfZeroIsSentAsAllOnes) {
  // Some two-byte tail makes the sum 0xFFFF: its checksum field must read 0xFFFF, never 0.
  bool found = false;
  // The last 16-bit word takes every value, so whatever the rest of the packet sums to, one of
  // them brings the total to 0xFFFF. The search ends at the first IPv4 hit; up to there both
  // families are checked for a zero field.
  for (unsigned w = 0; w <= 0xFFFF && !found; ++w) {
    const Bytes payload = {'q', 'u', 'i', 'c', static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
    for (const auto& [from, to] : {std::pair{kA4, kB4}, std::pair{kA6, kB6}}) {
      const Bytes p = built(from, to, payload);
      // The checksum is the last two bytes of the UDP header: offset 26 for IPv4, 46 for IPv6.
      const std::size_t at = (from.address().is_v4() ? kIpv4UdpHeader : kIpv6UdpHeader) - 2;
      ASSERT_NE(brimlock::load_be16(&p[at]), 0);
      if (from.address().is_v4() && brimlock::load_be16(&p[at]) == 0xFFFF) found = true;
    }
  }
  EXPECT_TRUE(found);

  // An odd piece is summed with a zero pad byte of its own.
  const std::uint8_t odd[] = {0x12, 0x34, 0x56};
  const std::uint8_t even[] = {0x12, 0x34, 0x56, 0x00};
  const std::uint8_t split[] = {0x12, 0x00, 0x34, 0x56};
  EXPECT_EQ(internet_checksum({odd}), internet_checksum({even}));
  // Cut after one byte, the pieces sum as 0x1200 + 0x3456, while the whole run sums as 0x1234 +
  // 0x5600. A piece that is not the last therefore needs an even length to count as part of one
  // run.
  EXPECT_EQ(internet_checksum({std::span(odd).first(1), std::span(odd).subspan(1)}), internet_checksum({split}));
  EXPECT_EQ(internet_checksum({}), 0xFFFF);
}

TEST(TailnetIpUdp, MalformedPacketsAreIgnored) {
  // With two payload bytes the IPv4 packet is 30 bytes long and the IPv6 payload length is 10. The
  // values 31 and 11 below are thus one too many, and 27 leaves 7 bytes for an 8-byte UDP header.
  const Bytes v4 = built(kA4, kB4, Bytes{'h', 'i'});
  const Bytes v6 = built(kA6, kB6, Bytes{'h', 'i'});
  // Takes the packet by value, so the good one stays intact for the next row.
  const auto changed = [](Bytes p, std::size_t at, std::uint8_t value) {
    p[at] = value;
    return p;
  };
  const struct {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"empty", {}},
      {"version 5", changed(v4, 0, 0x55)},
      {"IPv4 under 20 bytes", Bytes(v4.begin(), v4.begin() + 19)},
      {"IPv4 header length 4", changed(v4, 0, 0x44)},
      {"IPv4 total length beyond the packet", changed(v4, 3, 31)},
      {"IPv4 total length below the header", changed(changed(v4, 2, 0), 3, 19)},
      {"IPv4 cut inside the UDP header", changed(changed(v4, 2, 0), 3, 27)},
      {"IPv6 under 40 bytes", Bytes(v6.begin(), v6.begin() + 39)},
      {"IPv6 payload length beyond the packet", changed(v6, 5, 11)},
      {"IPv6 UDP length 7", changed(v6, 45, 7)},
      {"IPv6 UDP length beyond the payload", changed(v6, 45, 11)},
      {"IPv6 payload of 7 bytes", changed(v6, 5, 7)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::holds_alternative<Ignored>(parse_udp_packet(c.packet))) << c.name;
  }
}

}  // namespace

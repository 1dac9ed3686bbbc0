/*
 * Builds and parses raw IPv4 and IPv6 packets that carry UDP, and answers pings. parse_udp_packet
 * picks a parser by IP version; the parser yields a Udp with addresses and payload, a ready Reply
 * to an echo request, or Ignored for whatever it does not handle. build_udp_packet goes the other
 * way and appends one complete packet to a buffer. Both directions share internet_checksum, which
 * must run after the fields it covers are written and while the checksum field itself counts as
 * zero.
 */
#include "brimlock_net/tailnet/ip_udp.hpp"

#include <algorithm>
#include <array>

namespace brimlock_net::tailnet::ip_udp {

namespace {

using brimlock::load_be16;
using brimlock::store_be16;
using brimlock::store_be32;

constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kIcmp = 1;
constexpr std::uint8_t kIcmpv6 = 58;

// Adds big-endian 16-bit words to a running sum. An odd last byte is the high half of a word
// padded with zero: 12 34 56 adds 0x1234 + 0x5600 = 0x6834. Because of that padding, only the last
// non-empty piece of a checksum may have an odd length.
std::uint32_t sum_words(std::span<const std::uint8_t> piece, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < piece.size(); i += 2) sum += static_cast<std::uint32_t>(piece[i]) << 8 | piece[i + 1];
  if (i < piece.size()) sum += static_cast<std::uint32_t>(piece[i]) << 8;
  // Folding as we go keeps the 32-bit sum from overflowing on long pieces.
  return (sum >> 16) + (sum & 0xFFFF);
}

// One round may leave a new carry: 0x1FFFF gives 0x10000, and only the second round gives 1.
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(sum);
}

SocketAddr v4_address(const std::uint8_t* bytes, std::uint16_t port) {
  boost::asio::ip::address_v4::bytes_type b;
  std::copy_n(bytes, 4, b.begin());
  return {boost::asio::ip::address_v4(b), port};
}

SocketAddr v6_address(const std::uint8_t* bytes, std::uint16_t port) {
  boost::asio::ip::address_v6::bytes_type b;
  std::copy_n(bytes, 16, b.begin());
  return {boost::asio::ip::address_v6(b), port};
}

InnerPacket parse_v4(std::span<const std::uint8_t> p) {
  if (p.size() < 20) return Ignored{};
  // The low nibble counts 4-byte words, so 5 means 20 bytes and larger values mean options follow.
  const std::size_t header = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  const std::size_t total = load_be16(&p[2]);
  if (header < 20 || total < header || total > p.size()) return Ignored{};
  // The mask 0x3F keeps the more-fragments bit and the high offset bits but drops 0x40, so a
  // packet marked don't-fragment passes.
  if ((p[6] & 0x3F) != 0 || p[7] != 0) return Ignored{};  // a fragment
  // Cut at the total length from the header, so padding after the packet never reaches the
  // payload.
  const auto transport = p.subspan(header, total - header);
  if (p[9] == kUdp) {
    if (transport.size() <= 7) return Ignored{};
    const std::size_t length = load_be16(&transport[4]);
    // The UDP length includes its own 8-byte header. A length of 13 yields 5 payload bytes, and
    // anything in the transport part beyond that is dropped.
    if (length < 8 || length > transport.size()) return Ignored{};
    return Udp{v4_address(&p[12], load_be16(&transport[0])), v4_address(&p[16], load_be16(&transport[2])),
               brimlock::Bytes(transport.begin() + 8, transport.begin() + static_cast<std::ptrdiff_t>(length))};
  }
  // An echo request is type 8, code 0, and needs its full 8-byte header.
  if (p[9] == kIcmp && transport.size() > 7 && transport[0] == 8 && transport[1] == 0) {
    // The reply has a plain 20-byte header, so options in the request are not echoed. The size
    // still fits 16 bits because it cannot exceed the request's total length.
    brimlock::Bytes reply(20 + transport.size());
    reply[0] = 0x45;
    store_be16(&reply[2], static_cast<std::uint16_t>(reply.size()));
    store_be16(&reply[6], 0x4000);
    reply[8] = 64;
    reply[9] = kIcmp;
    // Source and destination trade places.
    std::copy_n(&p[16], 4, &reply[12]);
    std::copy_n(&p[12], 4, &reply[16]);
    // Needs the finished header, with bytes 10 and 11 still zero.
    store_be16(&reply[10], internet_checksum({std::span(reply).first(20)}));
    // Type 0, code 0, the checksum, then identifier, sequence and data as asked.
    std::copy(transport.begin() + 4, transport.end(), reply.begin() + 24);
    store_be16(&reply[22], internet_checksum({std::span(reply).subspan(20)}));
    return Reply{std::move(reply)};
  }
  return Ignored{};
}

InnerPacket parse_v6(std::span<const std::uint8_t> p) {
  if (p.size() < 40) return Ignored{};
  // Counts only what follows the fixed 40-byte header, unlike IPv4's total length.
  const std::size_t length = load_be16(&p[4]);
  if (p.size() < 40 + length) return Ignored{};
  const auto transport = p.subspan(40, length);
  // Looks only at the first next-header value, so a packet with extension headers ends up ignored.
  if (p[6] == kUdp) {
    if (length <= 7) return Ignored{};
    const std::size_t udp_length = load_be16(&transport[4]);
    if (udp_length < 8 || udp_length > length) return Ignored{};
    return Udp{v6_address(&p[8], load_be16(&transport[0])), v6_address(&p[24], load_be16(&transport[2])),
               brimlock::Bytes(transport.begin() + 8, transport.begin() + static_cast<std::ptrdiff_t>(udp_length))};
  }
  if (p[6] == kIcmpv6 && length > 7 && transport[0] == 128 && transport[1] == 0) {
    brimlock::Bytes reply(40 + length);
    store_be32(&reply[0], 0x60000000);
    store_be16(&reply[4], static_cast<std::uint16_t>(length));
    reply[6] = kIcmpv6;
    reply[7] = 64;
    std::copy_n(&p[24], 16, &reply[8]);
    std::copy_n(&p[8], 16, &reply[24]);
    // Echo request 128 is answered by echo reply 129.
    reply[40] = 129;
    std::copy(transport.begin() + 4, transport.end(), reply.begin() + 44);
    // ICMPv6, unlike ICMP for IPv4, also sums a pseudo-header: both addresses, a 32-bit length,
    // three zero bytes and the protocol number.
    std::array<std::uint8_t, 8> pseudo{};
    store_be32(&pseudo[0], static_cast<std::uint32_t>(length));
    pseudo[7] = kIcmpv6;
    store_be16(&reply[42], internet_checksum({std::span(reply).subspan(8, 16), std::span(reply).subspan(24, 16), pseudo,
                                              std::span(reply).subspan(40)}));
    return Reply{std::move(reply)};
  }
  return Ignored{};
}

}  // namespace

// The pieces are summed as if they were one run of bytes. Running it over a block that already
// contains its correct checksum gives 0.
std::uint16_t internet_checksum(std::initializer_list<std::span<const std::uint8_t>> pieces) {
  std::uint32_t sum = 0;
  for (const auto& piece : pieces) sum = sum_words(piece, sum);
  return static_cast<std::uint16_t>(~fold(sum));
}

std::uint16_t udp_checksum(std::span<const std::uint8_t> source, std::span<const std::uint8_t> destination,
                           std::span<const std::uint8_t> pseudo_a, std::span<const std::uint8_t> pseudo_b,
                           std::span<const std::uint8_t> udp_header, std::span<const std::uint8_t> payload) {
  const std::uint16_t sum = internet_checksum({source, destination, pseudo_a, pseudo_b, udp_header, payload});
  // 0 means "no checksum" in UDP over IPv4 and is forbidden over IPv6.
  return sum == 0 ? 0xFFFF : sum;
}

// The source address selects the IP version, and the destination must be of the same family or the
// Boost conversion throws. The payload must not point into out, since the resize may move that
// storage. Lengths are 16-bit fields: over IPv4 at most 65535 - 28 = 65507 payload bytes fit.
void build_udp_packet(brimlock::Bytes& out, const SocketAddr& source, const SocketAddr& destination,
                      std::span<const std::uint8_t> payload) {
  const bool v6 = source.address().is_v6();
  const std::size_t at = out.size();
  const std::size_t header = v6 ? kIpv6UdpHeader : kIpv4UdpHeader;
  out.resize(at + header + payload.size());
  // Taken after the resize, which may have moved the data; bytes already in the buffer stay in
  // front of the new packet.
  std::uint8_t* const p = out.data() + at;
  // A 5-byte payload gives a UDP length of 13 and, over IPv4, a total length of 33.
  const auto udp_length = static_cast<std::uint16_t>(payload.size() + 8);
  std::uint8_t* udp = nullptr;
  if (v6) {
    const auto s = source.address().to_v6().to_bytes(), d = destination.address().to_v6().to_bytes();
    store_be32(p, 0x60000000);
    store_be16(p + 4, udp_length);
    p[6] = kUdp;
    p[7] = 64;
    std::copy(s.begin(), s.end(), p + 8);
    std::copy(d.begin(), d.end(), p + 24);
    udp = p + 40;
  } else {
    const auto s = source.address().to_v4().to_bytes(), d = destination.address().to_v4().to_bytes();
    p[0] = 0x45;
    store_be16(p + 2, static_cast<std::uint16_t>(payload.size() + kIpv4UdpHeader));
    store_be16(p + 6, 0x4000);
    p[8] = 64;
    p[9] = kUdp;
    std::copy(s.begin(), s.end(), p + 12);
    std::copy(d.begin(), d.end(), p + 16);
    store_be16(p + 10, internet_checksum({std::span<const std::uint8_t>(p, 20)}));
    udp = p + 20;
  }
  store_be16(udp, source.port());
  store_be16(udp + 2, destination.port());
  store_be16(udp + 4, udp_length);
  std::array<std::uint8_t, 4> pseudo_a{}, pseudo_b{};
  std::span<const std::uint8_t> src, dst;
  if (v6) {
    src = {p + 8, 16};
    dst = {p + 24, 16};
    store_be32(pseudo_a.data(), udp_length);
    pseudo_b[3] = kUdp;
  } else {
    src = {p + 12, 4};
    dst = {p + 16, 4};
    pseudo_a[1] = kUdp;
    store_be16(pseudo_a.data() + 2, udp_length);
  }
  // IPv4's zero byte, protocol and length fill one 4-byte piece; IPv6 has two.
  const std::span<const std::uint8_t> pb =
      v6 ? std::span<const std::uint8_t>(pseudo_b) : std::span<const std::uint8_t>();
  // Only the first six header bytes are passed, which leaves the checksum field out of the sum.
  // The payload goes last because it may have an odd length.
  store_be16(udp + 6, udp_checksum(src, dst, pseudo_a, pb, {udp, 6}, payload));
  std::copy(payload.begin(), payload.end(), udp + 8);
}

InnerPacket parse_udp_packet(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return Ignored{};
  // The version is the high nibble: 0x45 gives 4 and 0x60 gives 6.
  switch (packet[0] >> 4) {
    case 4: return parse_v4(packet);
    case 6: return parse_v6(packet);
    default: return Ignored{};
  }
}

}  // namespace brimlock_net::tailnet::ip_udp

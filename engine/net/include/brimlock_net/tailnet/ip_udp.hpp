#pragma once
// The inner packets of the overlay tunnel. The node has no network stack of
// its own: it sends and accepts UDP between tailnet addresses (the peer
// transport's QUIC datagrams) and answers pings, nothing else.
//
//   Bytes message = header;                       // e.g. a WireGuard data header
//   build_udp_packet(message, from, to, payload); // IPv4 (28 + n) or IPv6 (48 + n) after it
//   auto inner = parse_udp_packet(decrypted);     // Udp, Reply (an echo reply) or Ignored
//
// Built packets: IPv4 with don't-fragment, TTL 64 and no options, or IPv6
// with hop limit 64; the UDP checksum always filled in (a sum of 0 is sent as
// 0xFFFF). Parsing takes lengths from the IP header, so padding after the
// packet (WireGuard pads to 16 bytes) is ignored; fragments, options-only
// protocols, extension headers and anything malformed give Ignored. Inbound
// checksums are not verified: the tunnel has already authenticated the bytes.

#include "brimlock/bytes.hpp"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>

namespace brimlock_net::tailnet::ip_udp {

using SocketAddr = boost::asio::ip::udp::endpoint;

inline constexpr std::size_t kIpv4UdpHeader = 28;
inline constexpr std::size_t kIpv6UdpHeader = 48;

// A UDP datagram read from an inner packet; both addresses of its family.
struct Udp {
  SocketAddr source;
  SocketAddr destination;
  brimlock::Bytes payload;

  friend bool operator==(const Udp&, const Udp&) = default;
};

// A complete IP packet (an echo reply) to seal and send back to the peer.
struct Reply {
  brimlock::Bytes packet;

  friend bool operator==(const Reply&, const Reply&) = default;
};

struct Ignored {
  friend bool operator==(const Ignored&, const Ignored&) = default;
};

using InnerPacket = std::variant<Udp, Reply, Ignored>;

// Appends the IPv4 or IPv6 UDP packet of `payload` from `source` to
// `destination` to `out`, after what it already holds. Both addresses must
// be of one family and the packet must fit the 16-bit length fields: the
// caller checks (a mixed pair is not defined).
void build_udp_packet(brimlock::Bytes& out, const SocketAddr& source, const SocketAddr& destination,
                      std::span<const std::uint8_t> payload);

// What an inbound inner packet is; never fails.
InnerPacket parse_udp_packet(std::span<const std::uint8_t> packet);

// The one's complement of the folded 16-bit one's-complement sum of the
// pieces, each summed as big-endian words (an odd piece padded with a zero
// byte that is not part of the next piece).
std::uint16_t internet_checksum(std::initializer_list<std::span<const std::uint8_t>> pieces);

// internet_checksum over the six pieces (pseudo-header parts, the first six
// bytes of the UDP header, the payload), with a result of 0 sent as 0xFFFF.
std::uint16_t udp_checksum(std::span<const std::uint8_t> source, std::span<const std::uint8_t> destination,
                           std::span<const std::uint8_t> pseudo_a, std::span<const std::uint8_t> pseudo_b,
                           std::span<const std::uint8_t> udp_header, std::span<const std::uint8_t> payload);

}  // namespace brimlock_net::tailnet::ip_udp

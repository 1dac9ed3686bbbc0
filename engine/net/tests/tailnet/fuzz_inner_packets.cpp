// libFuzzer target for the inner packet parser, which reads every decrypted
// data message a peer sends. Beyond memory safety: a UDP datagram read from
// a packet is read back the same from the packet we build for it, and an
// echo reply is never longer than its request.

#include "brimlock_net/tailnet/ip_udp.hpp"

#include <cstdint>
#include <cstdlib>

using namespace brimlock_net::tailnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  const auto inner = ip_udp::parse_udp_packet(packet);
  if (const auto* udp = std::get_if<ip_udp::Udp>(&inner)) {
    if (udp->payload.size() > size) std::abort();
    brimlock::Bytes again;
    ip_udp::build_udp_packet(again, udp->source, udp->destination, udp->payload);
    if (ip_udp::parse_udp_packet(again) != inner) std::abort();
  } else if (const auto* reply = std::get_if<ip_udp::Reply>(&inner)) {
    if (reply->packet.size() > size) std::abort();
    // An echo reply is not itself answered.
    if (!std::holds_alternative<ip_udp::Ignored>(ip_udp::parse_udp_packet(reply->packet))) std::abort();
  }
  return 0;
}

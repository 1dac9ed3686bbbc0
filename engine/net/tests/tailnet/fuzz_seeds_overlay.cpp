// Writes the seeds of the inner-packet and WireGuard fuzz targets into the
// directory given: built IPv4 and IPv6 UDP packets and echo requests, and an
// initiation from the WireGuard target's peer.

#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"

#include <fstream>
#include <string>

using namespace brimlock_net::tailnet;
using boost::asio::ip::make_address;

namespace {

void write(const std::string& dir, const std::string& name, const brimlock::Bytes& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

keys::PrivateKey key_of(std::uint8_t v) {
  keys::Key32 k;
  k.fill(v);
  return keys::PrivateKey::from_bytes(k);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  const brimlock::Bytes payload = {'q', 'u', 'i', 'c'};
  brimlock::Bytes v4, v6;
  ip_udp::build_udp_packet(v4, {make_address("100.64.0.1"), 41588}, {make_address("100.64.0.2"), 5988}, payload);
  ip_udp::build_udp_packet(v6, {make_address("fd7a:115c:a1e0::1"), 41588}, {make_address("fd7a:115c:a1e0::2"), 5988},
                           payload);
  write(dir, "udp4", v4);
  write(dir, "udp6", v6);
  // Echo requests: the UDP packets with ICMP (type 8) and ICMPv6 (type 128) in place of UDP.
  brimlock::Bytes ping4 = v4, ping6 = v6;
  ping4[9] = 1;
  ping4[20] = 8;
  ping4[21] = 0;
  ping6[6] = 58;
  ping6[40] = 128;
  ping6[41] = 0;
  write(dir, "ping4", ping4);
  write(dir, "ping6", ping6);

  // The WireGuard target's peer (key 2) starting a handshake with it (key 1).
  const keys::PrivateKey ours = key_of(1), theirs = key_of(2);
  wireguard::WgPeer initiator(theirs, ours.public_key());
  if (auto init = initiator.initiate({})) write(dir, "initiation", *init);
  return 0;
}

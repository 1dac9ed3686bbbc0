// Writes the seeds of the demux fuzz target into the directory given: a
// STUN binding response, initiations from the target's peer straight, over
// DERP and behind a relay's Geneve header, and probe-shaped datagrams.

#include "brimlock_net/tailnet/probe.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"

#include <fstream>
#include <string>

using namespace brimlock_net::tailnet;

namespace {

void write(const std::string& dir, const std::string& name, std::uint8_t lead, const brimlock::Bytes& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(static_cast<char>(lead));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
  const brimlock::Bytes stun = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 1,    2,    3,
                                4,    5,    6,    7,    8,    9,    10,   11,   12,   0x00, 0x20,
                                0x00, 0x08, 0x00, 0x01, 0x21, 0x12, 0xe1, 0x21, 0xc0, 0x43};
  write(dir, "stun", 0, stun);
  wireguard::WgPeer peer(key_of(2), key_of(1).public_key());
  const auto initiation = peer.initiate({});
  if (!initiation) return 1;
  write(dir, "initiation", 0, *initiation);
  write(dir, "initiation-derp", 1, *initiation);
  write(dir, "initiation-relayed", 0, probe::geneve_wrap(false, probe::kGeneveWireGuard, 9, *initiation));
  const auto probe_packet = probe::build(key_of(3), key_of(4).public_key(), probe::Ping{});
  if (!probe_packet) return 1;
  write(dir, "probe", 0, *probe_packet);
  write(dir, "probe-derp", 1, *probe_packet);
  write(dir, "probe-relayed", 0, probe::geneve_wrap(true, probe::kGeneveProbe, 9, *probe_packet));
  return 0;
}

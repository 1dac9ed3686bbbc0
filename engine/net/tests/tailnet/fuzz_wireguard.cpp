// libFuzzer target for WgPeer::receive and the index lookups, which take
// every WireGuard datagram that reaches the node. The peer's static keys are
// fixed, so the seeds' initiation from it passes every check and mutations
// of it reach each one. Beyond memory safety: a refused message leaves the
// peer without a session, and an accepted initiation is answered with one
// 92-byte response.

#include "brimlock_net/tailnet/wireguard.hpp"

#include <cstdint>
#include <cstdlib>

using namespace brimlock_net::tailnet;

namespace {

keys::PrivateKey key_of(std::uint8_t v) {
  keys::Key32 k;
  k.fill(v);
  return keys::PrivateKey::from_bytes(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const keys::PrivateKey ours = key_of(1), theirs = key_of(2);
  const std::span<const std::uint8_t> packet(data, size);
  wireguard::WgPeer peer(ours, theirs.public_key());
  const auto sender = wireguard::initiation_sender_key(ours, packet);
  (void)wireguard::receiver_index(packet);
  const auto got = peer.receive(packet);
  if (!got) {
    if (peer.current() || peer.next() || peer.previous()) std::abort();
    return 0;
  }
  if (packet[0] == wireguard::kInitiationType) {
    if (sender != theirs.public_key() || got->outgoing.size() != 1 ||
        got->outgoing[0].size() != wireguard::kResponseSize || !peer.next()) {
      std::abort();
    }
  }
  return 0;
}

/*
 * Lets a test play everything around one node: it hands datagrams in through the inbound calls and
 * reads what the node does from the fake sockets, the relay queues or the overlay's tables. The
 * constructor builds the node first, then files a ready peer and opens region 1 as the home relay,
 * so a test starts with both a direct endpoint and a relay for that peer. Methods that touch the
 * tables take the overlay lock for themselves.
 */
#pragma once
// A data-plane node on fake lane sockets in virtual time, with one peer in
// its table whose keys the test holds (to seal probes and speak WireGuard
// as that peer), and relay handles whose commands the test reads.

#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/derp_client.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "brimlock_net/tailnet/probe.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"
#include "engine_testing/runtime.hpp"
#include "support/fake_udp_socket.hpp"

#include <boost/asio/ip/address.hpp>

#include <map>
#include <memory>
#include <vector>

namespace brimlock_net::tailnet::testing {

namespace ip = boost::asio::ip;

inline probe::Address addr(const char* address, std::uint16_t port) {
  return {ip::make_address(address), port};
}

// The private keys are random for each instance and info starts without their public halves: fill
// both in before add(), as the constructor does, or what this peer seals won't match the table.
struct Peer {
  keys::PrivateKey node = keys::PrivateKey::generate();
  keys::PrivateKey disco = keys::PrivateKey::generate();
  control::PeerInfo info;
};

struct OverlayNet {
  // Declared first and so destroyed last: the peer slots, and by default the node, run on its
  // clock.
  brimlock::testing::PolledRuntime polled;
  std::shared_ptr<FakeUdpSocket> v4 = std::make_shared<FakeUdpSocket>(addr("0.0.0.0", 41641));
  std::shared_ptr<FakeUdpSocket> v6 = std::make_shared<FakeUdpSocket>(addr("::", 41641));
  async::QueueReceiver<netcheck::StunReply> stun;
  std::map<std::uint16_t, async::QueueReceiver<derp::DerpCommand>> relays;
  std::shared_ptr<DataPlaneNode> node;
  Peer peer;

  explicit OverlayNet(NodeHooks hooks = {}) {
    // Replaces whatever hook the caller passed: no netcheck runs, and the receiver lands in stun.
    // The hook captures this, so the object must stay where it was built.
    hooks.start_netcheck = [this](std::shared_ptr<DataPlaneNode>, async::QueueReceiver<netcheck::StunReply> rx) {
      stun = std::move(rx);
      return async::Task();
    };
    if (!hooks.clock) hooks.clock = polled.runtime().shared_clock();
    auto state = keys::TailnetState::create("http://127.0.0.1:9", "studio", "");
    state.ipv4 = ip::make_address_v4("100.64.0.1");
    state.ipv6 = ip::make_address_v6("fd7a:115c:a1e0::1");
    auto made = DataPlaneNode::make(std::move(state), v4, v6, std::move(hooks));
    node = made ? *made : nullptr;
    peer.info.name = "peer";
    peer.info.node_key = peer.node.public_key();
    peer.info.disco_key = peer.disco.public_key();
    peer.info.home_derp = 1;
    peer.info.cap = 130;
    peer.info.ipv4 = ip::make_address_v4("100.64.0.2");
    peer.info.ipv6 = ip::make_address_v6("fd7a:115c:a1e0::2");
    peer.info.online = true;
    peer.info.endpoints = {addr("192.0.2.10", 41641)};
    add(peer);
    relay(1);
    // Taken only now, since add() and relay() each lock the overlay on their own.
    auto overlay = node->lock_overlay();
    overlay->home_region = 1;
  }
  ~OverlayNet() {
    // Members are destroyed after this body, so the node closes while its runtime, sockets and
    // queues still exist.
    if (node) node->close();
  }

  void add(const Peer& p) {
    auto overlay = node->lock_overlay();
    overlay->peers.insert_or_assign(p.info.node_key,
                                    peer::PeerSlot(node->node_key(), p.info, polled.runtime().shared_clock()));
    if (p.info.disco_key != keys::Key32{}) overlay->disco_peers[p.info.disco_key] = p.info.node_key;
    if (p.info.ipv4) overlay->ip_peers[ip::address(*p.info.ipv4)] = p.info.node_key;
    if (p.info.ipv6) overlay->ip_peers[ip::address(*p.info.ipv6)] = p.info.node_key;
  }

  // An open relay handle for `region` whose commands this test reads.
  void relay(std::uint16_t region) {
    auto [tx, rx] = async::make_queue<derp::DerpCommand>(derp::kCommandQueue);
    relays[region] = std::move(rx);
    auto overlay = node->lock_overlay();
    overlay->derp[region] = std::make_shared<derp::DerpHandle>(tx, region);
  }

  // The packets queued towards a region since the last look.
  std::vector<derp::SendCommand> derp_sent(std::uint16_t region) {
    std::vector<derp::SendCommand> out;
    // Takes what is queued without waiting. Commands of other kinds are dropped on the way, so a
    // later look won't find them.
    while (auto command = relays[region].try_receive()) {
      if (auto* send = std::get_if<derp::SendCommand>(&*command)) out.push_back(std::move(*send));
    }
    return out;
  }

  // Runs f under the lock and returns by value (plain auto copies a returned reference). An
  // unknown key throws.
  template <class F>
  auto with_slot(const keys::Key32& key, F&& f) {
    auto overlay = node->lock_overlay();
    return f(overlay->peers.at(key));
  }

  // The peer's probe to this node.
  brimlock::Bytes probe_from(const Peer& p, const probe::Message& m) {
    auto built = probe::build(p.disco, node->disco_public(), m);
    return built ? *built : brimlock::Bytes{};
  }
  // A probe this node sent to the peer, opened (nothing when it is none).
  std::optional<probe::Message> opened(const Peer& p, std::span<const std::uint8_t> bytes) {
    if (!probe::is_probe(bytes)) return std::nullopt;
    auto m = probe::parse(p.disco, node->disco_public(), bytes);
    if (!m) return std::nullopt;
    return *m;
  }

  void inbound(std::span<const std::uint8_t> bytes, const probe::Address& from) {
    overlay::handle_inbound_raw(*node, bytes, from, overlay::FromUdp{});
  }
  void inbound_derp(std::span<const std::uint8_t> bytes, const keys::Key32& source, std::uint16_t region = 1) {
    // Relayed bytes come without a source address; the region and the sender's node key identify
    // them instead.
    overlay::handle_inbound_raw(*node, bytes, std::nullopt, overlay::FromDerp{region, source});
  }
};

}  // namespace brimlock_net::tailnet::testing

// handle_inbound_raw under libFuzzer: the first byte chooses UDP (even) or
// DERP (odd), the rest is the datagram. The node has one peer with fixed
// keys (seeds carry its initiations) and a relay handle; what it sends goes
// to fake sockets and is dropped.
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/derp_client.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "support/fake_udp_socket.hpp"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace brimlock_net;
using namespace brimlock_net::tailnet;

namespace {

// Keys of one repeated byte, so that seeds written elsewhere can use the same ones: 1 is the node,
// 2 the peer's node key and 3 its disco key.
keys::PrivateKey key_of(std::uint8_t v) {
  keys::Key32 k;
  k.fill(v);
  return keys::PrivateKey::from_bytes(k);
}

// Members are built in the order declared: the runtime needs io's executor, and entered makes that
// runtime current before the constructor body builds the node.
struct World {
  boost::asio::io_context io;
  async::Runtime runtime{io.get_executor()};
  async::Runtime::Enter entered{runtime};
  std::shared_ptr<testing::FakeUdpSocket> v4 = std::make_shared<testing::FakeUdpSocket>();
  std::shared_ptr<testing::FakeUdpSocket> v6 = std::make_shared<testing::FakeUdpSocket>();
  // Kept here so the relay handle's queue has a receiver as long as the node lives.
  async::QueueReceiver<derp::DerpCommand> commands;
  std::shared_ptr<DataPlaneNode> node;

  World() {
    auto state = keys::TailnetState::create("http://127.0.0.1:9", "fuzz", "");
    // Replaces the created key, as the seeds' initiations are made for this one.
    state.node_key_hex = brimlock::to_hex(key_of(1).secret());
    state.ipv4 = boost::asio::ip::make_address_v4("100.64.0.1");
    node = *DataPlaneNode::make(std::move(state), v4, v6, {});
    control::PeerInfo peer;
    peer.node_key = key_of(2).public_key();
    peer.disco_key = key_of(3).public_key();
    peer.ipv4 = boost::asio::ip::make_address_v4("100.64.0.2");
    peer.home_derp = 1;
    peer.cap = 130;
    peer.endpoints = {{boost::asio::ip::make_address("192.0.2.10"), 41641}};
    auto [tx, rx] = async::make_queue<derp::DerpCommand>(derp::kCommandQueue);
    commands = std::move(rx);
    auto overlay = node->lock_overlay();
    // The three maps must agree: disco key and overlay address both lead to the node key under
    // which the peer's slot is stored.
    overlay->peers.emplace(peer.node_key, peer::PeerSlot(node->node_key(), peer));
    overlay->disco_peers[peer.disco_key] = peer.node_key;
    overlay->ip_peers[boost::asio::ip::address(*peer.ipv4)] = peer.node_key;
    overlay->home_region = 1;
    // No connection stands behind this handle; what is sent through it lands in commands.
    overlay->derp[1] = std::make_shared<derp::DerpHandle>(tx, 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and shared by all inputs, so node state carries over from one to the next.
  static World world;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> datagram(data + 1, size - 1);
  if (data[0] & 1) {
    overlay::handle_inbound_raw(*world.node, datagram, std::nullopt, overlay::FromDerp{1, key_of(2).public_key()});
  } else {
    overlay::handle_inbound_raw(*world.node, datagram,
                                quic::SocketAddr(boost::asio::ip::make_address("192.0.2.10"), 41641),
                                overlay::FromUdp{});
  }
  // An io_context that ran out of work stays stopped, and poll() would run nothing without this
  // restart.
  world.io.restart();
  world.io.poll();
  // Empties the bounded queue so that later inputs find room in it.
  while (world.commands.try_receive()) {
  }
  world.v4->clear_sent();
  world.v6->clear_sent();
  return 0;
}

// Two nodes whose lane sockets live in the two namespaces of a NetnsPair,
// with a map of our own and the test relay: payloads over DERP first, then
// straight once the probes found the path, then over DERP again when
// nftables drops UDP between them.
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "brimlock_net/transport/port.hpp"
#include "engine_testing/runtime.hpp"
#include "support/derp_relay.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <format>
#include <thread>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
using brimlock::testing::NetnsPair;
namespace ip = boost::asio::ip;

// Both callbacks are empty because the test reads payloads straight from the port with try_receive
// and answers none of them.
struct NullReply final : transport::Reply {
  void reply(const transport::SocketAddr&, std::span<const std::uint8_t>) override {}
  void accepted(transport::Connection&) override {}
};

// A half-built side is possible: a failed bind leaves lane with port 0 and a failed make leaves
// node null. The test checks both before it uses either side.
struct Side {
  std::shared_ptr<DataPlaneNode> node;
  quic::SocketAddr lane;  // where the other side reaches it
  ip::address_v4 tailnet;
};

// Tests the condition before looking at the deadline, so done() runs at least once even with a
// zero limit. It runs on the test's own thread every 20 ms, so it must take whatever lock guards
// the state it reads and let go of it again.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(OverlayNetns, DerpThenDirectThenDerpAgain) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair pair("ovl");
  ASSERT_TRUE(pair.ok());
  tailnet::testing::DerpRelay relay;
  ASSERT_TRUE(relay.started());
  brimlock::testing::LiveRuntime live;

  auto make_side = [&](bool in_a, const std::string& local, const char* tailnet) {
    // Run through in_a or in_b, because a socket belongs for life to the network namespace it was
    // created in. After that it can be used from code outside the namespace.
    auto bind = [&] {
      boost::system::error_code ec;
      auto socket = quic::AsioUdpSocket::bind(live.runtime().executor(), quic::SocketAddr(ip::address_v4::any(), 0), ec,
                                              quic::UdpOffload{false, false});
      return ec ? nullptr : socket;
    };
    auto socket = in_a ? pair.in_a(bind) : pair.in_b(bind);
    Side side;
    // The socket is bound to the any address with a port chosen by the kernel, so the address to
    // reach it is put together from the pair's address and the port really bound.
    side.lane = quic::SocketAddr(ip::make_address(local), socket ? socket->local_addr().port() : 0);
    side.tailnet = ip::make_address_v4(tailnet);
    auto state = keys::TailnetState::create("http://127.0.0.1:9", tailnet, "");
    state.ipv4 = side.tailnet;
    auto made = DataPlaneNode::make(std::move(state), socket, nullptr, overlay::node_hooks());
    side.node = made ? *made : nullptr;
    return side;
  };
  Side a = make_side(true, pair.local_a, "100.100.0.1");
  Side b = make_side(false, pair.local_b, "100.100.0.2");
  ASSERT_TRUE(a.node && b.node && a.lane.port() && b.lane.port());

  // Writes into self what a network map would bring about other. The three tables must agree:
  // peers holds the slot, while disco_peers and ip_peers lead to its node key from a disco key and
  // from a tailnet address. It changes one side only, hence the two calls below.
  auto meet = [&](Side& self, const Side& other) {
    control::PeerInfo info;
    info.name = "other";
    info.node_key = other.node->node_public();
    info.disco_key = other.node->disco_public();
    info.home_derp = 7;
    info.cap = 130;
    info.ipv4 = other.tailnet;
    info.online = true;
    info.endpoints = {other.lane};
    auto overlay = self.node->lock_overlay();
    overlay->derp_map.regions[7] = relay.region(7);
    overlay->home_region = 7;
    overlay->peers.emplace(info.node_key, peer::PeerSlot(self.node->node_key(), info));
    overlay->disco_peers[info.disco_key] = info.node_key;
    overlay->ip_peers[ip::address(other.tailnet)] = info.node_key;
  };
  meet(a, b);
  meet(b, a);
  auto port = transport::Port::make(nullptr);
  b.node->lock_overlay()->listener = ListenerSlot{port, std::make_shared<NullReply>()};
  ASSERT_TRUE(overlay::derp_client(*a.node, 7, true));
  ASSERT_TRUE(overlay::derp_client(*b.node, 7, true));
  // The first payload depends on the relay, so both nodes must be registered there before it is
  // sent.
  ASSERT_TRUE(eventually([&] { return relay.records("connected").size() == 2; }, 10s));

  const quic::SocketAddr from(a.tailnet, 41588), to(b.tailnet, 5988);
  // Empties the port until a 3-byte payload with the wanted first byte turns up and throws the
  // others away. Each send uses its own mark, so a late copy of an earlier payload cannot pass for
  // a later one.
  auto received = [&](std::uint8_t mark) {
    return eventually(
        [&] {
          std::array<std::uint8_t, 64> buffer{};
          boost::system::error_code ec;
          while (auto got = port->try_receive(buffer, ec)) {
            if (got->length == 3 && buffer[0] == mark) return true;
          }
          return false;
        },
        10s);
  };
  auto relayed_from_a = [&] {
    std::size_t n = 0;
    for (const auto& r : relay.records("frame"))
      if (r.at("from").as_string() == brimlock::to_hex(a.node->node_public()) && r.at("type").to_number<int>() == 4)
        ++n;
    return n;
  };
  // best_path takes the current time because a direct contact goes stale, so the answer can change
  // with no new packet. The lock is held for one look only, which lets the node work between
  // polls.
  auto a_path = [&] {
    auto overlay = a.node->lock_overlay();
    return overlay->peers.at(b.node->node_public()).best_path(a.node->now());
  };

  // First over DERP: no direct contact yet.
  ASSERT_TRUE(overlay::send_to_tailnet_ip(*a.node, from, to, brimlock::Bytes{1, 1, 1}));
  EXPECT_TRUE(received(1));
  EXPECT_GT(relayed_from_a(), 0u);

  // The probes of that send found the direct path.
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<peer::DirectPath>(a_path()); }, 10s));
  EXPECT_EQ(std::get<peer::DirectPath>(a_path()).address, b.lane);
  // Taken just before the second send. As received(2) waits for the arrival first, an unchanged
  // count afterwards means the payload did not pass through the relay.
  const auto before = relayed_from_a();
  ASSERT_TRUE(overlay::send_to_tailnet_ip(*a.node, from, to, brimlock::Bytes{2, 2, 2}));
  EXPECT_TRUE(received(2));
  EXPECT_EQ(relayed_from_a(), before);

  // UDP between them dropped: once the direct contact is stale, DERP again.
  const std::string table = std::format("ip netns exec {} nft add table inet ovldrop", pair.name_b());
  ASSERT_EQ(std::system(table.c_str()), 0);
  // The chain accepts by default, so the rule added next stops UDP alone and the relay's TCP
  // connections live on. The doubled braces are std::format escapes, and the single quotes keep
  // the shell from splitting the command at the semicolons.
  ASSERT_EQ(std::system(std::format("ip netns exec {} nft 'add chain inet ovldrop in {{ type filter hook input "
                                    "priority 0; policy accept; }}'",
                                    pair.name_b())
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(
          std::format("ip netns exec {} nft add rule inet ovldrop in meta l4proto udp drop", pair.name_b()).c_str()),
      0);
  // The limit must be longer than a direct contact stays valid; the peer table tests find one
  // stale after 40 s.
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<peer::DerpPath>(a_path()); }, 50s));
  ASSERT_TRUE(overlay::send_to_tailnet_ip(*a.node, from, to, brimlock::Bytes{3, 3, 3}));
  EXPECT_TRUE(received(3));
  EXPECT_GT(relayed_from_a(), before);

  a.node->close();
  b.node->close();
}

}  // namespace

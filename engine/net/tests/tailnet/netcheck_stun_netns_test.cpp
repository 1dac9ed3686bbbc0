// Measuring passes against coturn on a NetnsPair's NAT layout, from a
// node's IPv4 lane behind router a: the round trips, the router's mapping,
// the wake-up of endpoints_changed and the home's choice.
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tailnet/netcheck.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "engine_testing/runtime.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using brimlock::testing::NetnsPair;
namespace ip = boost::asio::ip;

derp::DerpRegion region(std::uint16_t id, const std::string& code, const std::string& ipv4) {
  derp::DerpNode node;
  node.host_name = code + ".test";
  node.ipv4 = ipv4;
  node.stun_port = 3478;
  derp::DerpRegion r;
  r.region_id = id;
  r.region_code = code;
  r.nodes = {node};
  return r;
}

TEST(NetcheckStunNetns, PassesRecordTheMappingWakeOnceAndChooseTheHome) {
  if (!NetnsPair::nat_available()) GTEST_SKIP() << "needs root, ip netns, nft and turnserver";
  NetnsPair pair("ncstun", NetnsPair::Nat::Masquerade, NetnsPair::Nat::Masquerade);
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(pair.start_stun());
  brimlock::testing::LiveRuntime live;

  auto socket = pair.in_a([&] {
    boost::system::error_code ec;
    auto s = quic::AsioUdpSocket::bind(live.runtime().executor(), quic::SocketAddr(ip::address_v4::any(), 0), ec,
                                       quic::UdpOffload{false, false});
    return ec ? nullptr : s;
  });
  ASSERT_TRUE(socket);
  const std::uint16_t lane_port = socket->local_addr().port();

  std::optional<async::QueueReceiver<netcheck::StunReply>> replies;
  std::mutex mutex;
  std::vector<std::pair<std::uint16_t, bool>> relays;  // what the node asked to connect
  auto hooks = overlay::node_hooks();
  hooks.start_netcheck = [&](std::shared_ptr<DataPlaneNode>, async::QueueReceiver<netcheck::StunReply> rx) {
    replies = std::move(rx);
    return async::Task();
  };
  hooks.derp_client = [&](DataPlaneNode&, std::uint16_t id, bool preferred) {
    std::lock_guard lock(mutex);
    relays.emplace_back(id, preferred);
    return std::shared_ptr<derp::DerpHandle>();
  };
  auto state = keys::TailnetState::create("http://127.0.0.1:9", "stun", "");
  auto made = DataPlaneNode::make(std::move(state), socket, nullptr, std::move(hooks));
  ASSERT_TRUE(made && replies);
  auto node = *made;
  netcheck::History history;
  const auto pass = [&] {
    live.run([](std::shared_ptr<DataPlaneNode> n, async::QueueReceiver<netcheck::StunReply>* rx,
                netcheck::History* h) -> boost::asio::awaitable<void> {
      co_await netcheck::run_pass(n, *rx, *h);
    }(node, &*replies, &history));
  };
  const auto home = [&] { return node->lock_overlay()->home_region; };
  // Region 3's address answers nothing.
  {
    auto overlay = node->lock_overlay();
    overlay->derp_map.regions[1] = region(1, "one", pair.stun_1);
    overlay->derp_map.regions[3] = region(3, "void", "192.0.2.1");
    overlay->home_region = 1;
  }

  // The first answer brings the router's mapping: one wake-up. Only region 1
  // answered, so the home stays.
  pass();
  ASSERT_EQ(history.size(), 1u);
  ASSERT_TRUE(history.front().contains(1));
  EXPECT_FALSE(history.front().contains(3));
  EXPECT_GT(history.front().at(1), async::Duration::zero());
  EXPECT_EQ(node->lock_overlay()->mappings,
            (std::vector<control::SocketAddress>{control::SocketAddress(ip::make_address(pair.public_a), lane_port)}))
      << "masquerade keeps the port";
  EXPECT_EQ(home(), 1);
  EXPECT_TRUE(node->endpoints_changed().try_take());
  EXPECT_FALSE(node->endpoints_changed().try_take());

  // The same mapping again wakes nobody.
  pass();
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(node->lock_overlay()->mappings.size(), 1u);
  EXPECT_FALSE(node->endpoints_changed().try_take());
  EXPECT_TRUE(relays.empty());

  // A second server, and a home that answers nothing: the pass moves it by
  // the rule, connects the new home as preferred and wakes the update.
  {
    auto overlay = node->lock_overlay();
    overlay->derp_map.regions[2] = region(2, "two", pair.stun_2);
    overlay->home_region = 3;
  }
  pass();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_TRUE(history.front().contains(1) && history.front().contains(2));
  const auto chosen = netcheck::choose_home(3, netcheck::best_recent(history));
  EXPECT_TRUE(chosen == 1 || chosen == 2) << chosen;
  EXPECT_EQ(home(), chosen);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(relays, (std::vector<std::pair<std::uint16_t, bool>>{{chosen, true}}));
  }
  EXPECT_TRUE(node->endpoints_changed().try_take());
  node->close();
}

}  // namespace

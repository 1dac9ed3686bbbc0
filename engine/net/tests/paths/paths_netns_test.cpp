// Dialing over a path set between two network namespaces: with the host's
// UDP dropped, the race falls back to TCP a little after QUIC's head start.

#include "brimlock_net/transport/connect.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <format>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::LiveRuntime;
using brimlock::testing::NetnsPair;
using brimlock::testing::Pair;

struct Dialed {
  bool connected = false, quic = false;
  std::chrono::milliseconds took{};
  std::string log;
};

TEST(PathsNetns, WithUdpDroppedTcpCarriesTheConnectionAfterQuicsHeadStart) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair ns("paths-tcp");
  ASSERT_TRUE(ns.ok());
  LiveRuntime host;
  Pair pair;
  auto listener = ns.in_b([&] {
    async::Runtime::Enter entered(host.runtime());
    return Listener::bind({boost::asio::ip::make_address(ns.local_b), 0}, pair.server());
  });
  ASSERT_TRUE(listener);
  const auto port = listener->address().port();
  const auto rule = std::format(
      "nft add table inet paths && nft add chain inet paths in '{{ type filter hook input priority 0; }}' && "
      "nft add rule inet paths in udp dport {} drop",
      port);
  ASSERT_EQ(ns.in_b([&] { return std::system(rule.c_str()); }), 0);

  const Dialed dialed = ns.in_a([&] {
    Dialed out;
    brimlock::log::Capture log;
    LiveRuntime phone;
    const auto start = std::chrono::steady_clock::now();
    auto paths = phone.run(
        [&]() -> boost::asio::awaitable<paths::Paths> { co_return paths::Paths::make(pair.client()).value(); }());
    auto connection = phone.run([&]() -> boost::asio::awaitable<std::expected<Connection, Error>> {
      co_await paths.add_address("LAN", {boost::asio::ip::make_address(ns.local_b), port});
      co_return co_await connect(paths);
    }());
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The UDP way's probe runs on to its 8 s limit; let it end first.
    EXPECT_FALSE(phone.run(paths.wait_for_ways({1})));
    out.connected = connection.has_value();
    out.quic = connection && connection->quic();
    out.log = log.text();
    return out;
  });
  EXPECT_TRUE(dialed.connected);
  EXPECT_FALSE(dialed.quic);
  EXPECT_GE(dialed.took, 300ms);
  EXPECT_NE(dialed.log.find("brimlock_net::transport::paths: connecting over TCP: QUIC's handshake took longer than "
                            "300ms"),
            std::string::npos);
  auto accepted = host.run(listener->accept());
  EXPECT_TRUE(accepted && !accepted->quic());
}

}  // namespace
}  // namespace brimlock_net::transport

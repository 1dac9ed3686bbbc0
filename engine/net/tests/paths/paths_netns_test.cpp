// Dialing over a path set between two network namespaces: with the host's
// UDP dropped, the race falls back to TCP a little after QUIC's head start.

#include "brimlock_net/transport/connect.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/transport/ice/ice_agent.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <format>
#include <thread>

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

boost::asio::awaitable<std::expected<ice::IceAgent, Error>> gather(std::string address) {
  co_return co_await ice::IceAgent::gather_on({}, {boost::asio::ip::make_address(address)});
}

// Frames from the host until one arrives after `since`, or none within 20 s.
boost::asio::awaitable<bool> arrives_after(Connection& dialer, Sender host,
                                           std::chrono::steady_clock::time_point since) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = async::Runtime::current().value();
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (std::uint32_t n = 0; std::chrono::steady_clock::now() < give_up; ++n) {
    co_await host.send(brimlock::testing::frame(wire::Channel::Control, std::format("tick {}", n)));
    auto got = co_await (dialer.receive() || runtime.sleep(200ms));
    if (got.index() == 0 && std::get<0>(got) && std::chrono::steady_clock::now() > since &&
        std::get<0>(got)->frame.channel() == wire::Channel::Control)
      co_return true;
  }
  co_return false;
}

// Frames from the host until the path set sends over a way whose name starts
// with `name`, or none within `limit`. On a loaded machine the ICE way may
// answer before the direct one; the direct way is taken once it has answered
// too.
boost::asio::awaitable<bool> settles_on(paths::Paths& paths, Connection& dialer, Sender host, std::string name,
                                        std::chrono::seconds limit = 20s) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = async::Runtime::current().value();
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (std::uint32_t n = 0; std::chrono::steady_clock::now() < give_up; ++n) {
    if (paths.active() && paths.active()->name.starts_with(name)) co_return true;
    co_await host.send(brimlock::testing::frame(wire::Channel::Control, std::format("settle {}", n)));
    (void)co_await (dialer.receive() || runtime.sleep(200ms));
  }
  co_return false;
}

TEST(PathsNetns, WhenTheDirectWayStopsAnsweringTrafficMovesToTheIceWay) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair ns("paths-ice");
  ASSERT_TRUE(ns.ok());
  Pair pair;
  auto host = ns.in_b([] { return std::make_unique<LiveRuntime>(); });
  auto phone = ns.in_a([] { return std::make_unique<LiveRuntime>(); });
  auto listener = ns.in_b([&] {
    async::Runtime::Enter entered(host->runtime());
    return Listener::bind({boost::asio::ip::make_address(ns.local_b), 0}, pair.server());
  });
  ASSERT_TRUE(listener);
  const auto port = listener->address().port();

  // The ICE pair, host to host on the same link, answered into the listener.
  auto host_agent = host->run(gather(ns.local_b));
  auto phone_agent = phone->run(gather(ns.local_a));
  ASSERT_TRUE(host_agent && phone_agent);
  const auto host_lines = host->run(host_agent->candidates());
  const auto phone_lines = phone->run(phone_agent->candidates());
  ASSERT_TRUE(host->run(host_agent->add_peer(phone_lines, ice::Mapping::Unknown)));
  ASSERT_TRUE(phone->run(phone_agent->add_peer(host_lines, ice::Mapping::Unknown)));
  const auto host_credentials = host_agent->agent()->credentials();
  const auto phone_credentials = phone_agent->agent()->credentials();
  auto outcome = host->run([&]() -> boost::asio::awaitable<std::shared_ptr<ice::AnswerOutcome>> {
    co_return listener->answerer().answer(std::move(*host_agent), phone_credentials.ufrag, phone_credentials.password);
  }());
  auto paths = phone->run(
      [&]() -> boost::asio::awaitable<paths::Paths> { co_return paths::Paths::make(pair.client()).value(); }());
  auto dialed = phone->run([&]() -> boost::asio::awaitable<std::expected<Connection, Error>> {
    auto selected =
        co_await ice::IceAgent::dial(std::move(*phone_agent), host_credentials.ufrag, host_credentials.password);
    if (!selected) co_return std::unexpected(selected.error());
    const auto ice_way = paths.add("ICE", "ice " + selected->first.text, selected->second, false);
    co_await paths.add_address("LAN", {boost::asio::ip::make_address(ns.local_b), port});
    EXPECT_TRUE(co_await paths.wait_for_ways({ice_way}));
    co_return co_await connect(paths);
  }());
  ASSERT_TRUE(dialed) << dialed.error().message();
  auto accepted = host->run(listener->accept());
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(phone->run(settles_on(paths, *dialed, accepted->sender(), "LAN"), 30s));
  EXPECT_EQ(paths.active()->name, "LAN");
  EXPECT_EQ(dialed->path_kind(), PathKind::Direct);

  // The listener's own port falls silent both ways; the ICE pair's sockets do not.
  const auto rule = std::format(
      "nft add table inet paths && nft add chain inet paths in '{{ type filter hook input priority 0; }}' && "
      "nft add chain inet paths out '{{ type filter hook output priority 0; }}' && "
      "nft add rule inet paths in udp dport {0} drop && nft add rule inet paths out udp sport {0} drop",
      port);
  ASSERT_EQ(ns.in_b([&] { return std::system(rule.c_str()); }), 0);
  // The host answers by whatever way the phone's datagrams come, so the
  // phone moves first. It only acknowledges the host's frames, which no
  // longer arrive, so it sends again with its idle ping 15 s after its last
  // datagram; the way is silent 3 s after that, seen at its next retry
  // (retries back off, doubling their gaps past 3 s).
  const auto dropped = std::chrono::steady_clock::now();
  EXPECT_TRUE(phone->run(settles_on(paths, *dialed, accepted->sender(), "ice ", 35s), 45s));
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, 3s) << "not before the direct way was silent for 3 s";
  EXPECT_TRUE(phone->run(arrives_after(*dialed, accepted->sender(), std::chrono::steady_clock::now()), 30s));
  ASSERT_TRUE(paths.active());
  EXPECT_TRUE(paths.active()->name.starts_with("ice ")) << paths.active()->name;
  EXPECT_EQ(dialed->path_kind(), PathKind::Lan);

  // The ICE attempt's pump ends once the phone's side is gone.
  {
    auto gone_dialed = std::move(*dialed);
    auto gone_accepted = std::move(*accepted);
    auto gone_paths = std::move(paths);
  }
  host->run(outcome->wait(), 30s);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (listener->port()->learned() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace brimlock_net::transport

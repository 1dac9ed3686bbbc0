// A listener in its own network namespace under two floods from another:
// forged QUIC Initials (real ClientHello flights from 100 source addresses
// beyond it that nobody holds) and 2,000 TCP connections that stay silent. What the
// process holds stays within a bound, and a good QUIC and a good TCP dial
// each get in within a second while the flood runs.

#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/flood.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <format>
#include <thread>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using brimlock::testing::LiveRuntime;
using brimlock::testing::NetnsPair;
using brimlock::testing::Pair;

// Bounds on what the floods may add to the process (live heap under the
// sanitizer; about 7 MB and 2 MB here): the QUIC flood can hold only the
// handshakes below the Retry threshold (64), well under the 256 of the cap;
// a silent TCP peer holds no TLS session, and only 16 per address are kept.
constexpr double kQuicFloodBoundMb = 20;
constexpr double kTcpFloodBoundMb = 8;

std::string host_in(const std::string& local, int host) {
  return local.substr(0, local.rfind('.') + 1) + std::to_string(host);
}

std::vector<std::string> hosts(const std::string& local, int first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(host_in(local, first + i));
  return out;
}

using brimlock::testing::Peak;

struct Dials {
  bool quic = false, tcp = false;
  std::chrono::milliseconds quic_took{}, tcp_took{};
};

Dials dial_both(LiveRuntime& phone, quic::Endpoint& endpoint, const Pair& pair, const SocketAddr& to) {
  Dials out;
  auto start = std::chrono::steady_clock::now();
  auto quic_dial = phone.run(dial_quic(endpoint, pair.client(), to), 5s);
  out.quic_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  out.quic = quic_dial.has_value();
  start = std::chrono::steady_clock::now();
  auto tcp_dial = phone.run(dial_stream({to.address(), to.port()}, pair.client()), 5s);
  out.tcp_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  out.tcp = tcp_dial.has_value();
  return out;
}

TEST(FloodNetns, ForgedInitialsAndSilentTcpHoldBoundedMemoryWhileGoodPeersGetIn) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair ns("flood");
  ASSERT_TRUE(ns.ok());
  LiveRuntime server;
  Pair pair;

  const auto fds = brimlock::testing::listener_sockets_in_a(ns);
  const SocketAddr address(boost::asio::ip::make_address(ns.local_a), fds.port);
  auto listener = server.run([&]() -> boost::asio::awaitable<std::optional<Listener>> {
    udp::socket udp_socket(server.runtime().executor(), udp::v4(), fds.udp);
    tcp::acceptor acceptor(server.runtime().executor(), tcp::v4(), fds.tcp);
    acceptor.listen();
    auto made = Listener::over(address, std::move(udp_socket), std::move(acceptor), pair.server());
    if (!made) co_return std::nullopt;
    co_return std::move(*made);
  }());
  ASSERT_TRUE(listener);
  auto drain = async::spawn(server.runtime(), [](Listener& l) -> boost::asio::awaitable<void> {
    // Kept open: a connection dropped at once could close before its
    // dialer has read the greeting.
    std::vector<Connection> kept;
    while (auto c = co_await l.accept()) kept.push_back(std::move(*c));
  }(*listener));

  const auto client = quic_transport::client_config(pair.client()).value();
  const auto flights = brimlock::testing::client_flights(
      server.runtime(), [&](boost::asio::awaitable<void> body) { server.run(std::move(body)); }, client, 300);
  ASSERT_GE(flights.size(), 250u);

  struct Outcome {
    Dials under_initials, under_tcp;
    Dials quiet;
    double initials_before = 0, initials_peak = 0, tcp_before = 0, tcp_peak = 0;
    std::size_t sent = 0, silent = 0;
  };
  const Outcome got = ns.in_b([&] {
    Outcome o;
    // Forged sources lie beyond namespace b, which namespace a routes to as
    // its gateway: answers to them leave at once and vanish there.
    std::vector<std::string> forged;
    for (int i = 0; i < 100; ++i) forged.push_back(std::format("198.18.0.{}", 10 + i));
    const auto held = hosts(ns.local_b, 100, 8);  // for TCP, which needs answers
    for (const auto& a : held) std::system(("ip addr add " + a + "/32 dev lo").c_str());
    LiveRuntime phone;
    auto endpoint = brimlock::testing::endpoint_on(phone.runtime(), {boost::asio::ip::make_address(ns.local_b), 0});
    const auto target = brimlock::testing::ipv4(ns.local_a, fds.port);
    // A dial on a quiet listener first: what is made once, on first use,
    // is not counted as the floods' doing.
    o.quiet = dial_both(phone, *endpoint, pair, address);
    std::this_thread::sleep_for(300ms);
    {
      o.tcp_before = brimlock::testing::held_megabytes();
      Peak peak;
      auto silent = brimlock::testing::open_silent(held, 250, target);
      o.silent = silent.size();
      std::this_thread::sleep_for(1s);
      o.under_tcp = dial_both(phone, *endpoint, pair, address);
      std::this_thread::sleep_for(500ms);
      o.tcp_peak = peak.stop();
      for (int fd : silent) ::close(fd);
    }
    {
      std::this_thread::sleep_for(300ms);  // the silent connections' ends settle
      o.initials_before = brimlock::testing::held_megabytes();
      Peak peak;
      std::thread flood([&] { o.sent = brimlock::testing::send_forged(flights, forged, target, 1'000, 4s); });
      std::this_thread::sleep_for(1500ms);
      o.under_initials = dial_both(phone, *endpoint, pair, address);
      flood.join();
      o.initials_peak = peak.stop();
    }
    return o;
  });
  drain.abort();

  EXPECT_GE(got.sent, 3'900u);
  EXPECT_EQ(got.silent, 2'000u);
  std::printf("initial flood growth %.1f MB, tcp half-open growth %.1f MB\n", got.initials_peak - got.initials_before,
              got.tcp_peak - got.tcp_before);
  EXPECT_LT(got.initials_peak - got.initials_before, kQuicFloodBoundMb);
  EXPECT_LT(got.tcp_peak - got.tcp_before, kTcpFloodBoundMb);
  EXPECT_TRUE(got.quiet.quic && got.quiet.tcp);
  for (const auto* dials : {&got.under_initials, &got.under_tcp}) {
    EXPECT_TRUE(dials->quic);
    EXPECT_TRUE(dials->tcp);
    EXPECT_LT(dials->quic_took, 1s);
    EXPECT_LT(dials->tcp_took, 1s);
  }
}

}  // namespace
}  // namespace brimlock_net::transport

// A listener in its own network namespace under floods of 10 s each from
// another namespace, at a fixed rate:
//
//   initial flood     2,000 real ClientHello flights a second from 100
//                     forged source addresses beyond the peer namespace
//   tcp half-open     600 TCP connections a second from 8 addresses, each
//                     silent after its connect
//   many-source tcp   256 silent TCP connections held from 16 addresses of
//                     the listener's own subnet, the oldest replaced by a
//                     new one 26 times a second
//   many-source quic  500 real QUIC clients a second from 64 addresses of
//                     the listener's own subnet, each answering the Retry
//                     and then hearing nothing more (it lets go after 1 s),
//                     from a process of its own
//
// For each: how much the process's resident memory grew (its peak over the
// flood, against just before it), and the p99 of good dials (QUIC and TCP,
// one of each every 200 ms) while it ran. Needs root and ip netns.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/flood.hpp"
#include "figures.hpp"
#include "live_runtime.hpp"
#include "testing/NetnsPair.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <format>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::transport;
using namespace std::chrono_literals;
using async::Runtime;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

constexpr double kInitialsPerSecond = 2'000;
constexpr double kTcpPerSecond = 600;
constexpr double kManyTcpPerSecond = 26;
constexpr double kRetryAnswersPerSecond = 500;
constexpr auto kFlood = 10s;

using Live = brimlock::bench::LiveRuntime;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::ranges::sort(v);
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

using brimlock::testing::Peak;

struct Figures {
  double growth = 0;
  std::vector<double> quic_ms, tcp_ms;
};

// Good dials (QUIC, then TCP) every 200 ms until `stop`; a failed dial
// counts as 10 s.
void dial_meanwhile(Live& phone, quic::Endpoint& endpoint, std::shared_ptr<const tls::ClientConfig> client,
                    const SocketAddr& to, const std::atomic<bool>& stop, Figures& out) {
  while (!stop) {
    auto start = Clock::now();
    {
      auto dialed = phone.run([&]() -> boost::asio::awaitable<bool> {
        auto runtime = Runtime::current().value();
        auto c = co_await (dial_quic(endpoint, client, to) || runtime.sleep(10s));
        co_return c.index() == 0 && std::get<0>(c).has_value();
      }());
      out.quic_ms.push_back(dialed ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : 10'000);
    }
    start = Clock::now();
    {
      auto dialed = phone.run([&]() -> boost::asio::awaitable<bool> {
        auto runtime = Runtime::current().value();
        auto c = co_await (dial_stream({to.address(), to.port()}, client) || runtime.sleep(10s));
        co_return c.index() == 0 && std::get<0>(c).has_value();
      }());
      out.tcp_ms.push_back(dialed ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : 10'000);
    }
    std::this_thread::sleep_for(200ms);
  }
}

// A client's socket that lets only Retry packets in: its client answers the
// Retry with the token and then never hears the server again, so it holds
// its place at the listener for as long as the listener lets it.
class RetryOnly final : public quic::UdpSocket {
 public:
  explicit RetryOnly(std::shared_ptr<quic::UdpSocket> inner) : inner_(std::move(inner)) {}
  SocketAddr local_addr() const override { return inner_->local_addr(); }
  bool may_fragment() const override { return inner_->may_fragment(); }
  std::size_t max_receive_segments() const override { return 1; }
  std::size_t max_transmit_segments() const override { return inner_->max_transmit_segments(); }
  boost::system::error_code try_send(const quic::Transmit& transmit) override { return inner_->try_send(transmit); }
  boost::asio::awaitable<void> writable() override { return inner_->writable(); }
  std::optional<quic::RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override {
    for (;;) {
      auto meta = inner_->try_receive(buffer, ec);
      if (!meta || ec) return meta;
      // A long header of type Retry (QUIC version 1).
      if (meta->length > 0 && (buffer[0] & 0xf0) == 0xf0) {
        meta->stride = meta->length;
        return meta;
      }
    }
  }
  boost::asio::awaitable<void> readable() override { return inner_->readable(); }

 private:
  std::shared_ptr<quic::UdpSocket> inner_;
};

// Adds `count` addresses of namespace b's subnet on its loopback, from `first`.
std::vector<std::string> own_subnet_addresses(const brimlock::testing::NetnsPair& ns, int first, int count) {
  std::vector<std::string> out;
  const auto base = ns.local_b.substr(0, ns.local_b.rfind('.') + 1);
  for (int i = 0; i < count; ++i) {
    out.push_back(base + std::to_string(first + i));
    std::system(("ip addr add " + out.back() + "/32 dev lo").c_str());
  }
  return out;
}

}  // namespace

// The many-source QUIC flood's own process (started inside the peer
// namespace): QUIC clients from each source address in turn, at the flood's
// rate for its length, each let go a second after it started.
int quic_flood(const std::string& to, std::uint16_t port, const std::string& pin,
               const std::vector<std::string>& sources) {
  const auto identity = tls::Identity::generate().value();
  const auto flood_client =
      quic_transport::client_config(tls::client_config(identity, tls::Only{{pin}}).value()).value();
  const SocketAddr address(boost::asio::ip::make_address(to), port);
  Live flooders;
  std::vector<std::shared_ptr<quic::Endpoint>> floods;
  for (const auto& a : sources) {
    boost::system::error_code bind_error;
    auto inner =
        quic::AsioUdpSocket::bind(flooders.runtime.executor(), {boost::asio::ip::make_address(a), 0}, bind_error);
    if (!bind_error) floods.push_back(quic::Endpoint::make(flooders.runtime, std::make_shared<RetryOnly>(inner)));
  }
  if (floods.empty()) return 1;
  std::deque<std::pair<Clock::time_point, quic::Connection>> open;
  const auto start = Clock::now();
  const auto gap = std::chrono::duration<double>(1.0 / kRetryAnswersPerSecond);
  for (std::size_t i = 0; Clock::now() - start < kFlood; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(gap * double(i)));
    flooders.run([&]() -> boost::asio::awaitable<void> {
      while (!open.empty() && Clock::now() - open.front().first > 1s) open.pop_front();
      if (auto c = floods[i % floods.size()]->connect(flood_client, address))
        open.emplace_back(Clock::now(), std::move(*c));
      co_return;
    }());
  }
  flooders.run([&]() -> boost::asio::awaitable<void> {
    open.clear();
    for (auto& e : floods) e->close();
    co_return;
  }());
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 6 && std::string_view(argv[1]) == "--quic-flood")
    return quic_flood(argv[2], static_cast<std::uint16_t>(std::stoi(argv[3])), argv[4],
                      std::vector<std::string>(argv + 5, argv + argc));
  if (!brimlock::testing::NetnsPair::available()) {
    std::fprintf(stderr, "bench_flood needs root and ip netns\n");
    return 1;
  }
  brimlock::testing::NetnsPair ns("bench-flood");
  if (!ns.ok()) return 1;
  // The listener's threads live where its sockets do, so it judges which
  // sources are on its own subnets by namespace a's interfaces (from the
  // root namespace the many-source floods looked like a distant network).
  if (!ns.enter_a()) return 1;
  const auto dialer = tls::Identity::generate().value();
  const auto host = tls::Identity::generate().value();
  const auto client = tls::client_config(dialer, tls::Only{{host.pin}}).value();
  const auto server_tls =
      std::make_shared<const tls::ServerConfig>(tls::server_config(host, tls::Only{{dialer.pin}}).value());

  Live server;
  const auto fds = brimlock::testing::listener_sockets_in_a(ns);
  const SocketAddr address(boost::asio::ip::make_address(ns.local_a), fds.port);
  auto listener = server.run([&]() -> boost::asio::awaitable<std::optional<Listener>> {
    udp::socket u(server.runtime.executor(), udp::v4(), fds.udp);
    tcp::acceptor t(server.runtime.executor(), tcp::v4(), fds.tcp);
    auto made = Listener::over(address, std::move(u), std::move(t), server_tls);
    if (!made) co_return std::nullopt;
    co_return std::move(*made);
  }());
  if (!listener) return 1;
  auto drain = async::spawn(server.runtime, [](Listener& l) -> boost::asio::awaitable<void> {
    // Kept open: a connection dropped at once could close before its
    // dialer has read the greeting.
    std::vector<Connection> kept;
    while (auto c = co_await l.accept()) kept.push_back(std::move(*c));
  }(*listener));
  const auto flights = brimlock::testing::client_flights(
      server.runtime, [&](boost::asio::awaitable<void> body) { server.run(std::move(body)); },
      quic_transport::client_config(client).value(), 500);

  Figures initials, half_open, many_tcp, many_quic;
  ns.in_b([&] {
    std::vector<std::string> forged, held;
    for (int i = 0; i < 100; ++i) forged.push_back(std::format("198.18.0.{}", 10 + i));
    const auto base = ns.local_b.substr(0, ns.local_b.rfind('.') + 1);
    for (int i = 0; i < 8; ++i) held.push_back(base + std::to_string(100 + i));
    for (const auto& a : held) std::system(("ip addr add " + a + "/32 dev lo").c_str());
    Live phone;
    boost::system::error_code ec;
    auto endpoint = quic::Endpoint::make(
        phone.runtime,
        quic::AsioUdpSocket::bind(phone.runtime.executor(), {boost::asio::ip::make_address(ns.local_b), 0}, ec));
    const auto target = brimlock::testing::ipv4(ns.local_a, fds.port);
    std::atomic<bool> stop{false};
    {  // warm-up: what is made once is not the flood's
      dial_meanwhile(phone, *endpoint, client, address, std::atomic<bool>{true}, initials);
      initials = {};
      std::this_thread::sleep_for(500ms);
    }
    {
      const double before = brimlock::testing::held_megabytes();
      Peak peak;
      std::thread dials([&] { dial_meanwhile(phone, *endpoint, client, address, stop, initials); });
      brimlock::testing::send_forged(flights, forged, target, kInitialsPerSecond, kFlood);
      stop = true;
      dials.join();
      initials.growth = peak.stop() - before;
    }
    std::this_thread::sleep_for(11s);  // the admitted forged handshakes run out of time
    {
      stop = false;
      const double before = brimlock::testing::held_megabytes();
      Peak peak;
      std::thread dials([&] { dial_meanwhile(phone, *endpoint, client, address, stop, half_open); });
      std::vector<int> silent;
      const auto start = Clock::now();
      const auto gap = std::chrono::duration<double>(1.0 / kTcpPerSecond) * static_cast<double>(held.size());
      for (int i = 0; Clock::now() - start < kFlood; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(gap * i));
        auto more = brimlock::testing::open_silent(held, 1, target);
        silent.insert(silent.end(), more.begin(), more.end());
      }
      stop = true;
      dials.join();
      half_open.growth = peak.stop() - before;
      for (int fd : silent) ::close(fd);
    }
    std::this_thread::sleep_for(11s);
    {  // many sources of the own subnet, each holding silent TCP connections
      const auto sources = own_subnet_addresses(ns, 120, 16);
      stop = false;
      const double before = brimlock::testing::held_megabytes();
      Peak peak;
      std::deque<int> silent;
      for (int fd : brimlock::testing::open_silent(sources, 16, target)) silent.push_back(fd);
      std::thread dials([&] { dial_meanwhile(phone, *endpoint, client, address, stop, many_tcp); });
      const auto start = Clock::now();
      const auto gap = std::chrono::duration<double>(1.0 / kManyTcpPerSecond);
      for (int i = 0; Clock::now() - start < kFlood; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(gap * i));
        ::close(silent.front());
        silent.pop_front();
        for (int fd :
             brimlock::testing::open_silent({sources[static_cast<std::size_t>(i) % sources.size()]}, 1, target))
          silent.push_back(fd);
      }
      stop = true;
      dials.join();
      many_tcp.growth = peak.stop() - before;
      for (int fd : silent) ::close(fd);
    }
    std::this_thread::sleep_for(11s);
    {  // many sources of the own subnet, each a client that answers the Retry,
       // in a process of its own: the memory figure is the listener's alone
      const auto sources = own_subnet_addresses(ns, 150, 64);
      std::vector<std::string> args{"/proc/self/exe", "--quic-flood", ns.local_a, std::to_string(fds.port), host.pin};
      args.insert(args.end(), sources.begin(), sources.end());
      stop = false;
      const double before = brimlock::testing::held_megabytes();
      Peak peak;
      std::thread dials([&] { dial_meanwhile(phone, *endpoint, client, address, stop, many_quic); });
      const auto start = Clock::now();
      if (ns.spawn_in_b(args)) std::this_thread::sleep_until(start + kFlood);
      stop = true;
      dials.join();
      many_quic.growth = peak.stop() - before;
    }
    return true;
  });
  drain.abort();

  brimlock::bench::figure("initial flood memory growth", initials.growth, "MB");
  brimlock::bench::figure("good dial under initial flood p99 quic", percentile(initials.quic_ms, 0.99), "ms");
  brimlock::bench::figure("good dial under initial flood p99 tcp", percentile(initials.tcp_ms, 0.99), "ms");
  brimlock::bench::figure("tcp half-open memory growth", half_open.growth, "MB");
  brimlock::bench::figure("good dial under tcp half-open flood p99 quic", percentile(half_open.quic_ms, 0.99), "ms");
  brimlock::bench::figure("good dial under tcp half-open flood p99 tcp", percentile(half_open.tcp_ms, 0.99), "ms");
  brimlock::bench::figure("many-source tcp flood memory growth", many_tcp.growth, "MB");
  brimlock::bench::figure("good dial under many-source flood p99 tcp", percentile(many_tcp.tcp_ms, 0.99), "ms");
  brimlock::bench::figure("good dial under many-source tcp flood p99 quic", percentile(many_tcp.quic_ms, 0.99), "ms");
  brimlock::bench::figure("many-source quic flood memory growth", many_quic.growth, "MB");
  brimlock::bench::figure("good dial under many-source flood p99 quic", percentile(many_quic.quic_ms, 0.99), "ms");
  brimlock::bench::figure("good dial under many-source flood p50 quic", percentile(many_quic.quic_ms, 0.5), "ms");
  brimlock::bench::figure("good dials under many-source quic flood", static_cast<double>(many_quic.quic_ms.size()),
                          "dials");
  brimlock::bench::figure(
      "good dials failed under many-source quic flood",
      static_cast<double>(std::ranges::count_if(many_quic.quic_ms, [](double ms) { return ms >= 10'000; })), "dials");
  brimlock::bench::figure("good dial under many-source quic flood p99 tcp", percentile(many_quic.tcp_ms, 0.99), "ms");
  return 0;
}

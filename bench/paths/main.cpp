// The multi-way socket on loopback:
//
//   mux try_send                  the choice of way for one 1200-byte
//                                 datagram to the peer, over a way that
//                                 only counts (ns per datagram)
//   quic over mux                 100 KB Video frames back to back from a
//                                 listener to a dialer whose endpoint runs
//                                 on a Mux with one UDP way (MB/s)
//   quic over plain socket        the same to a dialer on a plain UDP socket
//   paths throughput ratio        mux / plain
//
// Like with like: first both dialers with receive offload (UDP_GRO: the
// plain socket's coalesced receives, the way's coalesced runs), then both
// without ("without offload": the plain socket reads one datagram per call,
// the way one recvmmsg batch per call). The transfers run interleaved,
// with the order swapped each round, kRounds rounds: the throughputs are
// the medians, the ratio the median round's.
//
// The dialer over the Mux accepts UDP payloads of at most 1,340 bytes (room
// for the ways' own headers); the plain one is given the same limit, so both
// carry the same packets.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/connect.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/transport/paths/mux.hpp"
#include "brimlock_net/transport/paths/paths.hpp"
#include "brimlock_net/transport/paths/udp.hpp"
#include "brimlock_net/transport/quic_transport.hpp"
#include "figures.hpp"
#include "live_runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::transport;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Live = brimlock::bench::LiveRuntime;

constexpr std::size_t kFrame = 100'000;
constexpr int kFrames = 500;  // 50 MB each way
constexpr int kRounds = 7;

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? -1 : v[v.size() / 2];
}

class Counting final : public paths::Way {
 public:
  std::optional<async::Task> receive(std::shared_ptr<Way>, std::weak_ptr<paths::Inbound>, std::uint16_t) override {
    return std::nullopt;
  }
  void send(std::span<const std::uint8_t> datagram) override { bytes += datagram.size(); }
  PathKind kind() const override { return PathKind::Direct; }
  boost::asio::ip::address remote() const override { return boost::asio::ip::make_address("127.0.0.1"); }
  bool transient() const override { return false; }
  std::size_t bytes = 0;
};

void MuxTrySend(benchmark::State& state) {
  auto mux = paths::Mux::make(async::steady_clock());
  auto way = std::make_shared<Counting>();
  {
    auto s = mux->lock();
    paths::Leg leg;
    leg.id = s->draw();
    leg.name = leg.key = "127.0.0.1:1";
    leg.label = paths::label(leg.id);
    leg.way = way;
    leg.last_sent = mux->now();
    // Heard from "in the future": the way never falls silent while this runs.
    leg.last_heard = mux->now() + std::chrono::hours(1);
    leg.answering = true;
    s->peer = leg.label;
    s->current = leg.id;
    s->kind = PathKind::Direct;
    s->legs.push_back(std::move(leg));
  }
  const auto peer = paths::label(1);
  std::vector<std::uint8_t> datagram(1200, 0x40);
  for (auto _ : state) mux->try_send({peer, datagram, std::nullopt});
  benchmark::DoNotOptimize(way->bytes);
}

BENCHMARK(MuxTrySend);

wire::Frame video(std::uint32_t number) {
  std::vector<std::uint8_t> p(kFrame, 0x42);
  p[0] = number == 0 ? 1 : 0;
  for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  return {wire::Channel::Video, wire::Bytes::adopt(std::move(p))};
}

struct Setup {
  tls::Identity dialer = tls::Identity::generate().value();
  tls::Identity host = tls::Identity::generate().value();
  std::shared_ptr<const tls::ClientConfig> client = tls::client_config(dialer, tls::Only{{host.pin}}).value();
  std::shared_ptr<const tls::ServerConfig> server =
      std::make_shared<const tls::ServerConfig>(tls::server_config(host, tls::Only{{dialer.pin}}).value());
};

boost::asio::awaitable<void> send_burst(Sender sender) {
  for (int i = 0; i < kFrames; ++i) {
    if (!co_await sender.send(video(static_cast<std::uint32_t>(i)))) co_return;
  }
}

boost::asio::awaitable<void> receive_videos(Connection& c) {
  for (int got = 0; got < kFrames;) {
    auto in = co_await c.receive();
    if (!in) co_return;
    if (in->frame.channel() == wire::Channel::Video) ++got;
  }
}

// The listener's video to the dialer, in MB/s.
boost::asio::awaitable<double> throughput(boost::asio::awaitable<std::expected<Connection, Error>> dial,
                                          Listener& listener) {
  auto dialed = co_await std::move(dial);
  if (!dialed) {
    std::fprintf(stderr, "dial failed: %s\n", dialed.error().message().c_str());
    co_return -1;
  }
  auto accepted = co_await listener.accept();
  if (!accepted || !co_await dialed->receive()) co_return -1;  // the greeting
  const auto start = Clock::now();
  co_await (send_burst(accepted->sender()) && receive_videos(*dialed));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  co_return static_cast<double>(kFrames) * kFrame / 1e6 / seconds;
}

boost::asio::awaitable<std::expected<Connection, Error>> over_mux(const Setup& setup, const Listener& listener,
                                                                  quic::UdpOffload offload) {
  auto set = paths::Paths::make(setup.client);
  if (!set) co_return std::unexpected(set.error());
  auto executor = co_await boost::asio::this_coro::executor;
  auto socket = paths::Udp::open_toward(executor, listener.address());
  if (!socket) co_return std::unexpected(Error::io(socket.error()));
  auto way = std::make_shared<paths::Udp>(listener.address(), std::move(*socket), PathKind::Direct, offload);
  set->add(paths::address_text(listener.address()), "LAN", std::move(way), true);
  co_return co_await connect(*set);
}

// A dialer on a plain socket with the same largest UDP payload as the
// connection over the paths.
boost::asio::awaitable<std::expected<Connection, Error>> over_plain(quic::Endpoint& endpoint, const Setup& setup,
                                                                    SocketAddr address) {
  auto config = quic_transport::client_config(setup.client);
  if (!config) co_return std::unexpected(config.error());
  config->transport.max_udp_payload_size = paths::kMaxUdpPayload;
  auto connection = endpoint.connect(*config, address);
  if (!connection) co_return std::unexpected(Error::quic_connect(connection.error()));
  if (auto done = co_await connection->handshake(); !done)
    co_return std::unexpected(Error::quic_connection(done.error()));
  auto pin = quic_transport::verified_key(*connection);
  if (!pin) co_return std::unexpected(Error::tls(pin.error()));
  co_return co_await start_dialed(std::move(*connection), std::move(*pin));
}

}  // namespace

int main(int argc, char** argv) {
  const int status = brimlock::bench::runAndReport(argc, argv);
  if (status != 0) return status;
  const double per = brimlock::bench::secondsPerIteration("MuxTrySend");
  if (per >= 0) brimlock::bench::figure("mux try_send", per * 1e9, "ns/datagram");

  Live live;
  Setup setup;
  auto listener = Listener::bind({boost::asio::ip::make_address("127.0.0.1"), 0}, setup.server).value();
  for (const bool offload : {true, false}) {
    const quic::UdpOffload chosen{.send = offload, .receive = offload};
    boost::system::error_code ec;
    auto socket =
        quic::AsioUdpSocket::bind(live.runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, ec, chosen);
    auto endpoint = quic::Endpoint::make(live.runtime, socket);
    // Interleaved, the order swapped each round: the machine's other load
    // then weighs on both alike.
    std::vector<double> mux, plain, ratio;
    for (int round = 0; round < kRounds; ++round) {
      double m = -1, p = -1;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (round % 2 == 0)) {
          m = live.run(throughput(over_mux(setup, listener, chosen), listener));
        } else {
          p = live.run(throughput(over_plain(*endpoint, setup, listener.address()), listener));
        }
      }
      if (m <= 0 || p <= 0) return 1;
      mux.push_back(m);
      plain.push_back(p);
      ratio.push_back(m / p);
    }
    const std::string tag = offload ? "" : " without offload";
    brimlock::bench::figure("quic over mux" + tag, median(mux), "MB/s");
    brimlock::bench::figure("quic over plain socket" + tag, median(plain), "MB/s");
    brimlock::bench::figure("paths throughput ratio mux/plain" + tag, median(ratio), "");
  }
  for (int i = 0; i < 500 && quic::Endpoint::running_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  return 0;
}

// The peer transport on loopback, one connection at a time:
//
//   video throughput      100 KB Video frames sent back to back (MB/s)
//   frame latency         one-way time of a 100 KB frame sent 60 times a
//                         second (about 50 Mbit/s), p50 and p99
//   datagram latency      one-way time of a 1000-byte datagram sent 60
//                         times a second beside that stream, p99
//   set-up time           dial until the greeting arrives
//   video throughput ratio quic/tcp
//   frame latency p99 ratio quic/tcp
//   frame latency p99 ratio quic/udp floor
//   udp floor p99         the same frame as 70 datagrams over a plain
//                         loopback UDP socket, one datagram per call, 60
//                         times a second: from the first send to the last
//                         receive
//   allocations, timer re-arms and wakes per frame
//                         what the whole process spent on each paced frame
//                         (and the datagram beside it), both ends together:
//                         heap allocations, re-arms of the reactor's timer,
//                         and the times a thread slept waiting for work
//
// QUIC is the transport's carrier; the same figures over TCP follow with
// "tcp" in their names. Sender and receiver share one clock: each payload
// carries its send time. The three latencies (QUIC, TCP, the UDP floor) are
// timed in alternating rounds, so a change in the shared machine's speed
// falls on all three alike.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "counters.hpp"
#include "figures.hpp"
#include "live_runtime.hpp"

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
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::transport;
using namespace brimlock_net::async;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrame = 100'000;
constexpr std::size_t kDatagram = 1000;
constexpr auto kPeriod = std::chrono::microseconds(16'667);  // 60 per second
constexpr int kPacedFrames = 600;                            // 10 s
constexpr int kRounds = 6;
constexpr int kRoundFrames = kPacedFrames / kRounds;
constexpr int kBurstFrames = 2000;  // 200 MB
constexpr int kSetups = 20;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void put_time(std::vector<std::uint8_t>& p, std::size_t at) {
  const std::int64_t t = now_ns();
  std::memcpy(p.data() + at, &t, sizeof t);
}

std::int64_t sent_ns(const wire::Bytes& p, std::size_t at) {
  std::int64_t t = 0;
  std::memcpy(&t, p.data() + at, sizeof t);
  return t;
}

double since_ms(const wire::Bytes& p, std::size_t at) {
  return static_cast<double>(now_ns() - sent_ns(p, at)) / 1e6;
}

wire::Frame video(std::uint32_t number) {
  std::vector<std::uint8_t> p(kFrame, 0x42);
  p[0] = number == 0 ? 1 : 0;  // one keyframe first: later ones would cut older frames off
  for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  put_time(p, 5);
  return {wire::Channel::Video, wire::Bytes::adopt(std::move(p))};
}

wire::Frame audio() {
  std::vector<std::uint8_t> p(kDatagram, 0x24);
  put_time(p, 0);
  return {wire::Channel::Audio, wire::Bytes::adopt(std::move(p))};
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::ranges::sort(v);
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The floor under any transport on this machine: 70 datagrams making one
// frame, sent one per call and received one per call.
constexpr std::size_t kFloorPackets = 70;
constexpr std::size_t kFloorPacket = (kFrame + kFloorPackets - 1) / kFloorPackets;

std::vector<double> udp_floor(int frames) {
  boost::asio::io_context io;
  using udp = boost::asio::ip::udp;
  udp::socket receiver(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  udp::socket sender(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  receiver.set_option(boost::asio::socket_base::receive_buffer_size(4 * 1024 * 1024));
  const auto to = receiver.local_endpoint();
  std::vector<double> times;
  std::atomic<bool> stop{false};
  std::thread reading([&] {
    std::vector<std::uint8_t> buffer(65'536);
    while (!stop.load() && static_cast<int>(times.size()) < frames) {
      boost::system::error_code ec;
      const std::size_t n = receiver.receive(boost::asio::buffer(buffer), 0, ec);
      if (ec) return;
      if (n < kFloorPacket || buffer[0] != kFloorPackets - 1) continue;  // only a frame's last datagram ends it
      std::int64_t t = 0;
      std::memcpy(&t, buffer.data() + 1, sizeof t);
      times.push_back(static_cast<double>(now_ns() - t) / 1e6);
    }
  });
  std::vector<std::uint8_t> packet(kFloorPacket, 0x42);
  const auto start = Clock::now();
  for (int frame = 0; frame < frames; ++frame) {
    std::this_thread::sleep_until(start + frame * kPeriod);
    const std::int64_t t = now_ns();
    for (std::size_t i = 0; i < kFloorPackets; ++i) {
      packet[0] = static_cast<std::uint8_t>(i);
      std::memcpy(packet.data() + 1, &t, sizeof t);
      sender.send_to(boost::asio::buffer(packet), to);
    }
  }
  // A frame whose last datagram was lost would leave the reader waiting.
  std::this_thread::sleep_for(200ms);
  stop = true;
  boost::system::error_code ec;
  receiver.shutdown(udp::socket::shutdown_both, ec);  // ends a receive in progress
  reading.join();
  return times;
}

using Live = brimlock::bench::LiveRuntime;

struct Setup {
  tls::Identity dialer = tls::Identity::generate().value();
  tls::Identity host = tls::Identity::generate().value();
  std::shared_ptr<const tls::ClientConfig> client = tls::client_config(dialer, tls::Only{{host.pin}}).value();
  std::shared_ptr<const tls::ServerConfig> server =
      std::make_shared<const tls::ServerConfig>(tls::server_config(host, tls::Only{{dialer.pin}}).value());
};

enum class Carrier { Quic, Tcp };

struct Pair {
  std::optional<Connection> dialer, accepted;
};

boost::asio::awaitable<std::optional<Pair>> connect(Carrier carrier, Listener& listener, quic::Endpoint& endpoint,
                                                    const Setup& setup) {
  auto dialed = carrier == Carrier::Quic
                    ? co_await dial_quic(endpoint, setup.client, listener.address())
                    : co_await dial_stream({listener.address().address(), listener.address().port()}, setup.client);
  if (!dialed) {
    std::fprintf(stderr, "dial failed: %s\n", dialed.error().message().c_str());
    co_return std::nullopt;
  }
  auto accepted = co_await listener.accept();
  auto greeting = co_await dialed->receive();  // the greeting
  if (!accepted || !greeting) co_return std::nullopt;
  Pair pair;
  pair.dialer.emplace(std::move(*dialed));
  pair.accepted.emplace(std::move(*accepted));
  co_return pair;
}

boost::asio::awaitable<double> setup_ms(Carrier carrier, Listener& listener, quic::Endpoint& endpoint,
                                        const Setup& setup) {
  std::vector<double> times;
  for (int i = 0; i < kSetups; ++i) {
    const auto start = Clock::now();
    auto pair = co_await connect(carrier, listener, endpoint, setup);
    if (!pair) co_return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  co_return percentile(times, 0.5);
}

boost::asio::awaitable<void> send_burst(Sender sender) {
  for (int i = 0; i < kBurstFrames; ++i) {
    if (!co_await sender.send(video(static_cast<std::uint32_t>(i)))) co_return;
  }
}

boost::asio::awaitable<void> receive_videos(Connection& c, int count) {
  for (int got = 0; got < count;) {
    auto in = co_await c.receive();
    if (!in) co_return;
    if (in->frame.channel() == wire::Channel::Video) ++got;
  }
}

boost::asio::awaitable<double> throughput(Pair& pair) {
  const auto start = Clock::now();
  co_await (send_burst(pair.accepted->sender()) && receive_videos(*pair.dialer, kBurstFrames));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  co_return static_cast<double>(kBurstFrames) * kFrame / 1e6 / seconds;
}

// Frames first, first + 1, ... (numbers go on from round to round on one
// connection, so only the very first is a key frame).
boost::asio::awaitable<void> send_paced(Sender sender, int first, int count) {
  const auto start = Clock::now();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < count; ++i) {
    timer.expires_at(start + i * kPeriod);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (!co_await sender.send(video(static_cast<std::uint32_t>(first + i)))) co_return;
    timer.expires_at(start + i * kPeriod + kPeriod / 2);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (!co_await sender.send(audio())) co_return;
  }
}

struct Latencies {
  std::vector<double> frames, datagrams;
};

boost::asio::awaitable<void> receive_paced(Connection& c, int count, Latencies& out) {
  // The previous round's last datagram may arrive now: it is not this round's.
  const std::int64_t round_start = now_ns();
  for (int frames = 0; frames < count;) {
    auto in = co_await c.receive();
    if (!in) co_return;
    if (in->frame.channel() == wire::Channel::Video) {
      out.frames.push_back(since_ms(in->frame.payload(), 5));
      ++frames;
    }
    if (in->frame.channel() == wire::Channel::Audio && sent_ns(in->frame.payload(), 0) >= round_start) {
      out.datagrams.push_back(since_ms(in->frame.payload(), 0));
    }
  }
}

boost::asio::awaitable<void> latency(Pair& pair, int first, int count, Latencies& out) {
  co_await (send_paced(pair.accepted->sender(), first, count) && receive_paced(*pair.dialer, count, out));
}

}  // namespace

int main() {
  Live live;
  Setup setup;
  auto listener = Listener::bind({boost::asio::ip::make_address("127.0.0.1"), 0}, setup.server).value();
  boost::system::error_code ec;
  auto socket = quic::AsioUdpSocket::bind(live.runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, ec);
  auto endpoint = quic::Endpoint::make(live.runtime, socket);

  double rates[2] = {};
  for (Carrier carrier : {Carrier::Quic, Carrier::Tcp}) {
    const std::string tag = carrier == Carrier::Quic ? "" : " tcp";
    auto pair = live.run(connect(carrier, listener, *endpoint, setup));
    if (!pair) return 1;
    rates[static_cast<int>(carrier)] = live.run(throughput(*pair));
    brimlock::bench::figure("video throughput" + tag, rates[static_cast<int>(carrier)], "MB/s");
  }
  brimlock::bench::figure("video throughput ratio quic/tcp", rates[0] / rates[1], "");

  // Latency: each carrier on a fresh connection, the rounds in turn (the
  // order reversed every other round), the floor beside them.
  std::optional<Pair> pairs[2];
  for (Carrier carrier : {Carrier::Quic, Carrier::Tcp}) {
    pairs[static_cast<int>(carrier)] = live.run(connect(carrier, listener, *endpoint, setup));
    if (!pairs[static_cast<int>(carrier)]) return 1;
  }
  Latencies lat[2];
  bench_transport::Counts spent[2];
  std::vector<double> floor;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int c = round % 2 == 0 ? k : 1 - k;
      const auto before = bench_transport::counts_now();
      live.run(latency(*pairs[c], round * kRoundFrames, kRoundFrames, lat[c]));
      spent[c] += bench_transport::counts_now() - before;
    }
    const auto times = udp_floor(kRoundFrames);
    floor.insert(floor.end(), times.begin(), times.end());
  }
  const Latencies& quic_lat = lat[static_cast<int>(Carrier::Quic)];
  const Latencies& tcp_lat = lat[static_cast<int>(Carrier::Tcp)];
  brimlock::bench::figure("frame latency p50", percentile(quic_lat.frames, 0.5), "ms");
  brimlock::bench::figure("frame latency p99", percentile(quic_lat.frames, 0.99), "ms");
  brimlock::bench::figure("datagram latency p50", percentile(quic_lat.datagrams, 0.5), "ms");
  brimlock::bench::figure("datagram latency p99", percentile(quic_lat.datagrams, 0.99), "ms");
  brimlock::bench::figure("frame latency p50 tcp", percentile(tcp_lat.frames, 0.5), "ms");
  brimlock::bench::figure("frame latency p99 tcp", percentile(tcp_lat.frames, 0.99), "ms");
  brimlock::bench::figure("audio latency p99 tcp", percentile(tcp_lat.datagrams, 0.99), "ms");
  for (Carrier carrier : {Carrier::Quic, Carrier::Tcp}) {
    const std::string tag = carrier == Carrier::Quic ? "" : " tcp";
    const auto& c = spent[static_cast<int>(carrier)];
    const double frames = static_cast<double>(kPacedFrames);
    brimlock::bench::figure("allocations per frame" + tag, static_cast<double>(c.allocations) / frames, "");
    brimlock::bench::figure("timer re-arms per frame" + tag, static_cast<double>(c.timer_rearms) / frames, "");
    brimlock::bench::figure("wakes per frame" + tag, static_cast<double>(c.sleeps) / frames, "");
  }
  pairs[0].reset();
  pairs[1].reset();

  brimlock::bench::figure("setup time quic", live.run(setup_ms(Carrier::Quic, listener, *endpoint, setup)), "ms");
  brimlock::bench::figure("setup time tcp", live.run(setup_ms(Carrier::Tcp, listener, *endpoint, setup)), "ms");
  brimlock::bench::figure("frame latency p99 ratio quic/tcp",
                          percentile(quic_lat.frames, 0.99) / percentile(tcp_lat.frames, 0.99), "");
  brimlock::bench::figure("udp floor p99", percentile(floor, 0.99), "ms");
  brimlock::bench::figure("frame latency p99 ratio quic/udp floor",
                          percentile(quic_lat.frames, 0.99) / percentile(floor, 0.99), "");
  // Let the closed connections finish before the runtime stops.
  for (int i = 0; i < 500 && quic::Endpoint::running_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  return 0;
}

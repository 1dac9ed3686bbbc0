// WireGuard throughput between two namespaces joined by a veth, 1200-byte
// UDP payloads inside the tunnel, each way:
//
//   ours          our harness to our harness (a WgPeer, inner packets and a
//                 UDP socket on each side, one thread each)
//   wireguard-go  iperf3 in UDP mode through two wireguard-go devices
//
// timed in alternating rounds, with the median round's ratio; and how many
// 1200-byte payloads one core seals and opens a second. Both throughputs
// count what arrived, not what was sent. Needs root, ip netns, wireguard-go,
// wg and iperf3.

#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"
#include "engine_testing/wg_harness.hpp"
#include "figures.hpp"
#include "testing/NetnsPair.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <format>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brimlock_net::tailnet;
using boost::asio::ip::make_address;
using brimlock::testing::NetnsPair;
using brimlock::testing::WgHarness;
using brimlock::testing::WireGuardGo;
using Endpoint = boost::asio::ip::udp::endpoint;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 1200;
constexpr int kRounds = 5;
constexpr auto kRound = std::chrono::seconds(2);  // per way and side: 10 s each way in all
constexpr std::size_t kBatch = 32;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Payload bytes that arrive in `kRound` from `from` to `to`, the sender as
// fast as its socket takes it. Both sessions exist already.
double ours_one_way(WgHarness& from, WgHarness& to) {
  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> arrived = 0;
  std::thread receiver([&] {
    std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
    std::vector<mmsghdr> headers(kBatch);
    std::vector<iovec> vectors(kBatch);
    std::vector<sockaddr_storage> sources(kBatch);
    std::uint64_t bytes = 0;
    while (!stop) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {buffers[i].data(), buffers[i].size()};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &sources[i];
        headers[i].msg_hdr.msg_namelen = sizeof sources[i];
      }
      pollfd p{to.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int n = ::recvmmsg(to.fd(), headers.data(), kBatch, MSG_DONTWAIT, nullptr);
      for (int i = 0; i < n; ++i) {
        if (auto udp = to.handle(std::span(buffers[i].data(), headers[i].msg_len), sources[i],
                                 headers[i].msg_hdr.msg_namelen)) {
          bytes += udp->payload.size();
        }
      }
    }
    arrived = bytes;
  });
  const brimlock::Bytes payload(kPayload, 0x42);
  const std::size_t inner = kPayload + ip_udp::kIpv4UdpHeader;
  std::vector<brimlock::Bytes> messages;
  std::vector<mmsghdr> headers(kBatch);
  std::vector<iovec> vectors(kBatch);
  const auto start = Clock::now();
  while (Clock::now() - start < kRound) {
    messages.clear();
    for (std::size_t i = 0; i < kBatch; ++i) {
      auto out = from.peer().encrypt({}, inner, from.self(), to.self(), payload);
      if (out) {
        for (auto& m : *out) messages.push_back(std::move(m));
      }
    }
    // The peer's address is connected below, so no name per message.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      vectors[i] = {messages[i].data(), messages[i].size()};
      headers[i] = {};
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (std::size_t sent = 0; sent < messages.size();) {
      const int n = ::sendmmsg(from.fd(), headers.data() + sent, static_cast<unsigned>(messages.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  const auto elapsed = Clock::now() - start;
  // Whatever is still on its way counts if it lands within a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  receiver.join();
  return static_cast<double>(arrived.load()) / seconds(elapsed);
}

// iperf3's delivered bytes a second through the wireguard-go devices.
double wireguard_go_one_way(const NetnsPair& pair, bool reverse) {
  const auto command = std::format("ip netns exec {} iperf3 -c 100.64.0.1 -u -b 0 -l {} -t {} {} --json 2>/dev/null",
                                   pair.name_b(), kPayload, kRound.count(), reverse ? "-R" : "");
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return 0;
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  ::pclose(out);
  boost::system::error_code ec;
  const auto json = boost::json::parse(text, ec);
  if (ec || !json.is_object() || !json.as_object().contains("end")) return 0;
  // What the receiving end counted (iperf3 sends far more than arrives).
  const auto& end = json.at("end").as_object();
  if (const auto* received = end.if_contains("sum_received")) {
    return received->at("bytes").to_number<double>() / received->at("seconds").to_number<double>();
  }
  const auto& sum = end.at("sum").as_object();
  const double lost = sum.at("lost_percent").to_number<double>();
  return sum.at("bytes").to_number<double>() * (1 - lost / 100) / sum.at("seconds").to_number<double>();
}

// One harness's first send and the other's answer, so both hold a session.
bool handshake(WgHarness& a, WgHarness& b) {
  const brimlock::Bytes hello(8, 1);
  for (int attempt = 0; attempt < 10; ++attempt) {
    a.send(b.self(), hello);
    b.receive(std::chrono::milliseconds(200));  // answers
    a.receive(std::chrono::milliseconds(200));  // completes, sends the queue
    if (b.receive(std::chrono::milliseconds(200)) && b.peer().current()) return true;
  }
  return false;
}

double seal_open_per_second() {
  const keys::Key32 key{7};
  const auto now = std::chrono::steady_clock::now();
  wireguard::WgSession sender(1, 2, key, key, true, now);
  wireguard::WgSession receiver(2, 1, key, key, true, now);
  const brimlock::Bytes payload(kPayload, 0x42);
  const Endpoint from(make_address("100.64.0.1"), 41588), to(make_address("100.64.0.2"), 5988);
  std::uint64_t done = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(2)) {
    auto message = sender.seal_udp({}, kPayload + ip_udp::kIpv4UdpHeader, from, to, payload);
    const std::uint64_t counter = sender.send_counter() - 1;
    if (!message || !receiver.open_data(counter, std::span(*message).subspan(16))) return -1;
    ++done;
  }
  return static_cast<double>(done) / seconds(Clock::now() - start);
}

}  // namespace

int main() {
  using brimlock::bench::figure;
  figure("wireguard seal+open per second", seal_open_per_second(), "1/s");

  if (!NetnsPair::available() || !WireGuardGo::available() || std::system("command -v iperf3 >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "wireguard: the throughput needs root, ip netns, wireguard-go, wg and iperf3\n");
    return 1;
  }
  NetnsPair pair("wgbench");
  if (!pair.ok()) return 1;

  // Ours: a harness in each namespace on the veth.
  const auto ka = keys::PrivateKey::generate(), kb = keys::PrivateKey::generate();
  const Endpoint self_a(make_address("100.64.0.1"), 5988), self_b(make_address("100.64.0.2"), 41588);
  auto a = pair.in_a([&] {
    return std::make_unique<WgHarness>(ka, kb.public_key(), Endpoint(make_address(pair.local_a), 0), self_a);
  });
  auto b = pair.in_b([&] {
    return std::make_unique<WgHarness>(kb, ka.public_key(), Endpoint(make_address(pair.local_b), 0), self_b);
  });
  const Endpoint outer_a(make_address(pair.local_a), a->port()), outer_b(make_address(pair.local_b), b->port());
  a->set_endpoint(outer_b);
  b->set_endpoint(outer_a);
  // Connected, so the senders' batches carry no addresses.
  for (auto [h, to] : {std::pair{a.get(), outer_b}, std::pair{b.get(), outer_a}}) {
    ::connect(h->fd(), to.data(), static_cast<socklen_t>(to.size()));
  }
  if (!handshake(*b, *a)) {
    std::fprintf(stderr, "wireguard: our harnesses found no session\n");
    return 1;
  }

  // wireguard-go: a device in each namespace, iperf3's server in a.
  const auto ga = keys::PrivateKey::generate(), gb = keys::PrivateKey::generate();
  WireGuardGo device_a(pair, true, "wgbencha", "100.64.0.1", 51820, ga);
  WireGuardGo device_b(pair, false, "wgbenchb", "100.64.0.2", 51821, gb);
  if (!device_a.ok() || !device_b.ok() ||
      !device_a.add_peer(gb.public_key(), "100.64.0.2/32", std::format("{}:51821", pair.local_b)) ||
      !device_b.add_peer(ga.public_key(), "100.64.0.1/32", std::format("{}:51820", pair.local_a)) ||
      !pair.spawn_in_a({"iperf3", "-s", "-B", "100.64.0.1"})) {
    std::fprintf(stderr, "wireguard: wireguard-go or iperf3 did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  double ours_total = 0, theirs_total = 0;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double ours = (ours_one_way(*b, *a) + ours_one_way(*a, *b)) / 2;
    const double theirs = (wireguard_go_one_way(pair, false) + wireguard_go_one_way(pair, true)) / 2;
    ours_total += ours;
    theirs_total += theirs;
    ratios.push_back(theirs > 0 ? ours / theirs : 0);
  }
  std::ranges::sort(ratios);
  figure("wireguard ours", ours_total / kRounds / 1e6, "MB/s");
  figure("wireguard-go", theirs_total / kRounds / 1e6, "MB/s");
  figure("wireguard ratio ours/wireguard-go", ratios[ratios.size() / 2], "");
  return 0;
}

// The overlay route against a plain direct way (root): two nodes logged in
// through the test coordination server with their lanes in the two
// namespaces of a NetnsPair, the straight path between them found first.
// Node A serves and node B dials a media session over the overlay; in the
// same run a second session joins the same namespaces over a plain UDP way.
// Each gets 10 s of 100 KB video frames at 50 Mbit/s beside 1000-byte
// datagrams at 60 per second, from A to B, in alternating rounds (the order
// swapped every round) so that the shared machine's changes of speed fall on
// both alike.
//
//   overlay|direct throughput           video bytes received per second (MB/s)
//   overlay|direct frame latency p50/p99  send to receipt of a frame (ms)
//   overlay|direct datagram latency p99   the same for a datagram (ms)
//   overlay cost p99                    the difference of the frame p99s (ms)

#include "brimlock_core/media/dial.hpp"
#include "brimlock_core/media/session.hpp"
#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/connect.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/transport/paths/udp.hpp"
#include "figures.hpp"
#include "support/mesh_testbed.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using brimlock::testing::NetnsPair;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace ffi = brimlock_ffi::native;
namespace media = brimlock_core::media;
namespace net = brimlock_net;
namespace tailnet = brimlock_net::tailnet;

constexpr std::size_t kFrame = 100'000;
constexpr auto kFrameEvery = std::chrono::nanoseconds(kFrame * 8 * 1'000'000'000ULL / 50'000'000);  // 50 Mbit/s
constexpr std::size_t kDatagram = 1000;
constexpr auto kDatagramEvery = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr int kRounds = 5;
constexpr auto kRound = 2s;  // 10 s a case
constexpr auto kDrain = 300ms;
// The send time rides in the frame after its flag and counter, in a
// datagram at its start.
constexpr std::size_t kFrameStamp = 5;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
void stamp(Bytes& b, std::size_t at) {
  const auto t = now_ns();
  std::memcpy(b.data() + at, &t, sizeof t);
}
std::int64_t stamp_of(const Bytes& b, std::size_t at) {
  std::int64_t t = 0;
  if (b.size() >= at + sizeof t) std::memcpy(&t, b.data() + at, sizeof t);
  return t;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// One session's sending side (A) and receiving side (B), and what B got.
struct Case {
  std::string name;
  std::unique_ptr<media::Session> owned_host, owned_phone;  // the direct case's
  media::Session* host = nullptr;
  media::Session* phone = nullptr;
  std::mutex mutex;
  std::vector<double> frame_ms, datagram_ms;
  std::uint64_t video_bytes = 0;
  Clock::duration active{};
  std::uint64_t refused = 0;
  net::async::Task receiver;

  void start_receiving(const net::async::Runtime& runtime) {
    receiver = net::async::spawn(runtime, [](Case* c) -> boost::asio::awaitable<void> {
      while (auto got = co_await c->phone->receive(false)) {
        const double ms = static_cast<double>(now_ns() - stamp_of(got->bytes, got->kind == 2 ? kFrameStamp : 0)) / 1e6;
        std::lock_guard lock(c->mutex);
        if (got->kind == 2) {
          c->frame_ms.push_back(ms);
          c->video_bytes += got->bytes.size();
        } else if (got->kind == 4) {
          c->datagram_ms.push_back(ms);
        }
      }
    }(this));
  }

  // One round of paced sending, then a pause for what is in flight.
  void round() {
    Bytes frame(kFrame, 0), datagram(kDatagram, 7);
    const auto start = Clock::now(), end = start + kRound;
    auto next_frame = start, next_datagram = start;
    while (Clock::now() < end) {
      const auto next = std::min(next_frame, next_datagram);
      std::this_thread::sleep_until(next);
      if (Clock::now() >= next_frame) {
        frame[0] = 1;
        stamp(frame, kFrameStamp);
        if (!host->send(frame, 2)) ++refused;
        next_frame += kFrameEvery;
      }
      if (Clock::now() >= next_datagram) {
        stamp(datagram, 0);
        if (!host->send(datagram, 4)) ++refused;
        next_datagram += kDatagramEvery;
      }
    }
    active += Clock::now() - start;
    std::this_thread::sleep_for(kDrain);
  }

  double frame_p99() {
    std::lock_guard lock(mutex);
    return percentile(frame_ms, 0.99);
  }
  void report() {
    std::lock_guard lock(mutex);
    const double seconds = std::chrono::duration<double>(active).count();
    brimlock::bench::figure(name + " throughput", static_cast<double>(video_bytes) / 1e6 / seconds, "MB/s");
    brimlock::bench::figure(name + " frame latency p50", percentile(frame_ms, 0.50), "ms");
    brimlock::bench::figure(name + " frame latency p99", percentile(frame_ms, 0.99), "ms");
    brimlock::bench::figure(name + " datagram latency p99", percentile(datagram_ms, 0.99), "ms");
    if (refused)
      std::fprintf(stderr, "%s: %llu sends refused (a queue was full)\n", name.c_str(),
                   static_cast<unsigned long long>(refused));
  }
};

int fail(const char* what) {
  std::fprintf(stderr, "bench overlay: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  if (!NetnsPair::available()) return fail("needs root and ip netns");
  NetnsPair pair("overlay-bench");
  if (!pair.ok()) return fail("could not make the namespaces");
  tailnet::testing::MeshTestbed bed;
  if (!bed.started()) return fail("the test servers did not start");
  brimlock::testing::LiveRuntime live;
  const auto& runtime = live.runtime();

  auto node_a = bed.node(live, "studio", tailnet::testing::inside_a(pair));
  auto node_b = bed.node(live, "phone", tailnet::testing::inside_b(pair));
  if (!node_a || !node_b || !bed.await_meeting(*node_a, *node_b)) return fail("the nodes did not meet");
  auto mesh_a = brimlock_ffi::abi::Ref<ffi::MeshNode>::make(node_a);
  auto mesh_b = brimlock_ffi::abi::Ref<ffi::MeshNode>::make(node_b);
  auto id_a = brimlock_ffi::abi::Ref<ffi::MediaIdentity>::make(net::tls::Identity::generate().value());
  auto id_b = brimlock_ffi::abi::Ref<ffi::MediaIdentity>::make(net::tls::Identity::generate().value());

  // The overlay session, once B has the straight path to A.
  const auto straight = [&] {
    auto overlay = node_b->lock_overlay();
    const auto slot = overlay->peers.find(node_a->node_public());
    return slot != overlay->peers.end() &&
           std::holds_alternative<tailnet::peer::DirectPath>(slot->second.best_path(node_b->now()));
  };
  auto listener = mesh_a->serve(id_a, {id_b->pin()});
  if (!listener) return fail("no overlay listener");
  auto accepted = std::make_shared<std::optional<std::optional<ffi::SocketRef>>>();
  auto accepting = net::async::spawn(
      runtime, [](brimlock_ffi::abi::Ref<ffi::MeshListener> l, auto out) -> boost::asio::awaitable<void> {
        *out = co_await l->accept();
      }(*listener, accepted));
  auto dialed = live.run(mesh_b->dial(id_b, id_a->pin(), mesh_a->status().ip), 25s);
  if (!dialed || !tailnet::testing::eventually([&] { return accepted->has_value(); }, 5s) || !**accepted)
    return fail("the overlay dial failed");
  ffi::SocketRef overlay_host = ***accepted, overlay_phone = *dialed;
  // The dial's own probes find it if the nodes had not yet.
  if (!tailnet::testing::eventually(straight, 20s) ||
      !tailnet::testing::eventually([&] { return overlay_phone->path_code() != 4; }, 10s))
    return fail("no straight path between the nodes");

  // The direct session: A's listener and B's way bound in their namespaces.
  auto server = net::tls::server_config(id_a->identity(), net::tls::Only{{id_b->pin()}});
  if (!server) return fail("no server configuration");
  auto shared = std::make_shared<const net::tls::ServerConfig>(std::move(*server));
  auto direct_listener = pair.in_a([&] {
    net::async::Runtime::Enter entered(runtime);
    return net::transport::Listener::bind({boost::asio::ip::make_address(pair.local_a), 0}, shared);
  });
  if (!direct_listener) return fail("no direct listener");
  const net::transport::SocketAddr host_address(boost::asio::ip::make_address(pair.local_a),
                                                direct_listener->address().port());
  auto paths = live.run(
      [](const net::tls::Identity& id, std::string pin) -> boost::asio::awaitable<std::optional<media::Paths>> {
        co_return media::paths(id, {pin});
      }(id_b->identity(), id_a->pin()));
  if (!paths) return fail("no path set");
  auto socket = pair.in_b([&] { return net::transport::paths::Udp::open_toward(runtime.executor(), host_address); });
  if (!socket) return fail("no direct socket");
  paths->add(net::transport::paths::address_text(host_address), "direct",
             std::make_shared<net::transport::paths::Udp>(host_address, std::move(*socket)), true);
  auto direct_accepted = std::make_shared<std::optional<std::optional<net::transport::Connection>>>();
  auto direct_accepting =
      net::async::spawn(runtime, [](net::transport::Listener* l, auto out) -> boost::asio::awaitable<void> {
        *out = co_await l->accept();
      }(&*direct_listener, direct_accepted));
  auto connection = live.run(net::transport::connect(*paths), 20s);
  if (!connection || !tailnet::testing::eventually([&] { return direct_accepted->has_value(); }, 5s) ||
      !**direct_accepted)
    return fail("the direct dial failed");

  Case overlay, direct;
  overlay.name = "overlay";
  overlay.host = &overlay_host->session();
  overlay.phone = &overlay_phone->session();
  direct.name = "direct";
  direct.owned_host = media::Session::create(std::move(***direct_accepted), media::kAccepting);
  direct.owned_phone = media::Session::create(std::move(*connection), media::kDialing);
  if (!direct.owned_host || !direct.owned_phone) return fail("no direct session");
  direct.owned_phone->keep_ways(std::move(*paths));
  direct.host = direct.owned_host.get();
  direct.phone = direct.owned_phone.get();

  overlay.start_receiving(runtime);
  direct.start_receiving(runtime);
  for (int round = 0; round < kRounds; ++round) {
    Case& first = round % 2 == 0 ? overlay : direct;
    Case& second = round % 2 == 0 ? direct : overlay;
    first.round();
    second.round();
  }
  overlay.report();
  direct.report();
  brimlock::bench::figure("overlay cost p99", overlay.frame_p99() - direct.frame_p99(), "ms");

  overlay.host->close();
  overlay.phone->close();
  direct.host->close();
  direct.phone->close();
  (*listener)->close();
  tailnet::testing::eventually([&] { return overlay.receiver.finished() && direct.receiver.finished(); }, 5s);
  return 0;
}

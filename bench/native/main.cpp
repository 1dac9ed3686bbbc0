// The native road live on loopback: a phone dials the Mac's standing direct
// port, the host's native stream rides on the link, and 1080p frames of the
// virtual Mac at 60 per second go through the HEVC encoder (preset clear),
// the engine's media session and the phone's decoder. Each frame carries its
// capture time as a frame stamp; the phone reads it from the decoded picture.
//
//   glass-to-glass p50 / p99: capture time stamp to decoded picture, ms
//   native video bitrate: the video bytes the phone received, Mbit/s

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "connectivity/codecs/VideoRecords.hpp"
#include "connectivity/links/NativeLink.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "connectivity/links/NativeStream.hpp"
#include "connectivity/sim/SimEmbeddedNetwork.hpp"
#include "figures.hpp"
#include "frame_stamp.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/FrameRenderer.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::bench::FrameStamp;
using brimlock::connectivity::HEVCDecoder;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::NativePlan;
using brimlock::connectivity::NativeStream;
using brimlock::testing::Actor;
using brimlock::testing::Detached;
using MediaSocketRef = std::shared_ptr<BrimlockEngine::MediaSocket>;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 60;
constexpr double warmUp = 2.0;     // s: the first key frame and the rate's start
constexpr double measured = 10.0;  // s

const auto region = *brimlock::protocol::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");

// The main actor's work waits for engine results that other threads hand back.
template <class T>
std::optional<T> live(platform::VirtualRuntime& rt, BrimlockEngine::EngineAwaitable<T> call) {
  auto out = std::make_shared<std::optional<T>>();
  [](BrimlockEngine::EngineAwaitable<T> c, std::shared_ptr<std::optional<T>> o) -> Detached { o->emplace(co_await c); }(
                                                                                    std::move(call), out);
  rt.runUntil([&] { return out->has_value(); }, 20s);
  return *out;
}

template <class T>
std::optional<T> live(platform::VirtualRuntime& rt, QCoro::Task<T> task) {
  std::optional<T> result;
  auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
  platform::Task::start(
      [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
      rt);
  rt.runUntil([&] { return result.has_value(); }, 20s);
  return result;
}

struct Phone {
  MediaSocketRef socket;
  HEVCDecoder decoder;
  std::int64_t measureFrom = 0;  // µs on the stamp's clock
  std::vector<double> delays;    // ms
  std::int64_t bytes = 0;
  std::int64_t unread = 0;
  bool ended = false;

  static Detached read(Phone* phone) {
    auto socket = phone->socket;
    while (auto frame = co_await socket->receive(false)) {
      if (frame->kind != 2) continue;
      const auto got = phone->decoder.decode(frame->bytes, region);
      if (got.status != HEVCDecoder::Status::picture) continue;
      const auto stamp = FrameStamp::read(*got.output.image, 0, 0);
      const auto now = FrameStamp::nowMicros();
      if (!stamp) {
        ++phone->unread;
        continue;
      }
      if (std::int64_t(*stamp) < phone->measureFrom) continue;
      phone->delays.push_back(double(now - std::int64_t(*stamp)) / 1000.0);
      phone->bytes += std::int64_t(frame->bytes.size());
    }
    phone->ended = true;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto i = std::size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  platform::VirtualRuntime rt;
  Actor general;
  BrimlockEngine::installAsyncExecutor({[&general](std::function<void()> w) { general.post(std::move(w)); },
                                        [&rt](std::function<void()> w) { rt.main().post(std::move(w)); }});
  brimlock::connectivity::sim::SimEmbeddedNetwork network;
  network.identity = *BrimlockEngine::newMediaIdentity();
  const auto phoneKey = *BrimlockEngine::newMediaIdentity();

  auto listener = live(rt, BrimlockEngine::bindDirectListener(network.identity, {phoneKey->pin()}));
  if (!listener || !*listener) {
    std::fprintf(stderr, "bench native: the standing port 49542 could not be bound\n");
    return 1;
  }
  auto accepted = std::make_shared<std::optional<std::optional<MediaSocketRef>>>();
  [](BrimlockEngine::EngineAwaitable<std::optional<MediaSocketRef>> c, auto out) -> Detached {
    out->emplace(co_await c);
  }((**listener)->accept(), accepted);
  Phone phone;
  auto dialed =
      live(rt, BrimlockEngine::dialDirectMedia(phoneKey, network.identity->pin(), {"127.0.0.1:49542"}, 10000));
  rt.runUntil([&] { return accepted->has_value(); }, 10s);
  if (!dialed || !*dialed || !accepted->has_value() || !**accepted) {
    std::fprintf(stderr, "bench native: the phone could not reach the standing port\n");
    return 1;
  }
  phone.socket = **dialed;

  auto link = std::make_shared<NativeLink>(***accepted);
  const brimlock::session::NativeMedia phoneMedia{phoneKey->pin(), std::nullopt, std::nullopt};
  auto plan = live(rt, NativePlan::prepare(brimlock::protocol::Route::local, network, link, phoneMedia,
                                           NativePlan::Environment{rt}));
  if (!plan || !*plan) return 1;
  auto stream = NativeStream::make(**plan, brimlock::protocol::VideoQuality::clear, std::nullopt, {.runtime = rt});
  auto socket = live(rt, (**plan)->connect(phoneMedia));
  if (!socket || !*socket) return 1;
  auto owner = std::make_shared<int>(0);
  if (!stream->activate(**socket, region, {.peer = owner, .onMessage = {}, .onEnd = {}})) return 1;
  Phone::read(&phone);

  // The capture: the virtual Mac's desktop at 1080p with a still window,
  // rendered once, and a window moving across it, drawn into a copy per
  // frame (rendering a whole 1080p frame would not keep 60 per second); each
  // frame is stamped with its capture time as it is handed over.
  platform::sim::Mac mac;
  mac.desktop = {20, 40, 90};
  mac.displays = {{.id = 1, .bounds = {0, 0, width, height}, .mode = platform::sim::DisplayMode{width, height}}};
  mac.mainDisplay = 1;
  mac.windows = {{.number = 2, .ownerPid = 11, .name = "Still", .frame = {900, 500, 800, 450}, .fill = {40, 200, 60}}};
  const auto base = platform::sim::renderFrame(mac, {.display = 1, .width = width, .height = height});
  if (!base) return 1;
  const auto red = platform::sim::toVideoRange({220, 30, 30});
  auto frameAt = [&](int left) {
    auto f = *base;
    for (int y = 200; y < 600; ++y) std::fill_n(f.luma.begin() + y * width + left, 640, red.y);
    for (int y = 100; y < 300; ++y)
      for (int x = left / 2; x < left / 2 + 320; ++x) {
        f.chroma[std::size_t(y) * width + std::size_t(x) * 2] = red.cb;
        f.chroma[std::size_t(y) * width + std::size_t(x) * 2 + 1] = red.cr;
      }
    return f;
  };
  std::atomic<bool> done = false;
  const auto start = FrameStamp::nowMicros();
  phone.measureFrom = start + std::int64_t(warmUp * 1e6);
  std::thread capture([&] {
    const auto interval = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < int((warmUp + measured) * fps); ++i) {
      auto frame = std::make_optional(frameAt(100 + (i * 8) % 1100));
      std::this_thread::sleep_until(next);
      next += interval;
      const auto captured = FrameStamp::nowMicros();
      FrameStamp::draw(*frame, std::uint64_t(captured));
      stream->publish(std::make_shared<const platform::capture::PixelBuffer>(std::move(*frame)), captured * 1000);
    }
    done = true;
  });
  rt.runUntil([&] { return done.load(); }, std::chrono::milliseconds(int((warmUp + measured) * 1000) + 30000));
  rt.runUntil([] { return false; }, 500ms);  // the last frames on their way
  capture.join();
  const double seconds = double(FrameStamp::nowMicros() - phone.measureFrom) / 1e6;

  stream->close();
  phone.socket->close();
  rt.runUntil([&] { return phone.ended; }, 5s);
  (**listener)->close();

  if (phone.delays.empty()) {
    std::fprintf(stderr, "bench native: no stamped picture arrived (%lld unread)\n", (long long)phone.unread);
    return 1;
  }
  brimlock::bench::figure("glass-to-glass p50", percentile(phone.delays, 0.50), "ms");
  brimlock::bench::figure("glass-to-glass p99", percentile(phone.delays, 0.99), "ms");
  brimlock::bench::figure("native video bitrate", double(phone.bytes) * 8 / std::min(seconds, measured) / 1e6,
                          "Mbit/s");
  brimlock::bench::figure("native pictures decoded", double(phone.delays.size()), "frames");
  return 0;
}

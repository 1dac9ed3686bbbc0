// The native road live on loopback: a phone dials the Mac's standing direct
// port, the host's native stream rides on the link, and 1080p frames of the
// virtual Mac at 60 per second go through the HEVC encoder (preset clear),
// the engine's media session and the phone's decoder. Each frame carries its
// capture time as a frame stamp; the phone reads it from the decoded picture.
//
// The phone behaves as a phone does: it decodes on a thread of its own,
// measures how late the video arrives with a delay meter and reports that
// queue twice a second, and sends a link sample (with the capacity its media
// socket measured) and a heartbeat every second. The host hands the reports
// to the encoder as its message dispatch does, and sends its own pulse
// (encoder delay and video state) every second. The first seconds are a
// warm-up: the first key frame and the rate control's first steps are left
// out.
//
//   glass-to-glass p50 / p99: capture time stamp to decoded picture, ms
//   capture-to-encoded p50 / p99: capture time stamp to the packet's send
//     time (waiting for the encoder, encoding, the hand-over to the engine)
//   encoded-to-received p50 / p99: the packet's send time to its arrival at
//     the phone (engine, QUIC, loopback, the phone's receive)
//   received-to-decoded p50 / p99: arrival to the decoded picture
//   capture wait p50 / p99: a frame's tick to its hand-over to the encoder
//     (the previous frame still held the capture queue)
//   encoder submit p50 / p99: how long the encoder holds the capture queue
//     while it takes a frame (the compression itself, on x265)
//   native video bitrate: the video bytes the phone received, Mbit/s
//   native pictures per second: stamped pictures decoded per second
//   capture frames dropped: ticks whose frame found the capture queue full
//   encoder bit rate / encoder frame rate: the host's video state (the last
//     bit rate, the median frame rate of the measured seconds)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "connectivity/codecs/DelayMeter.hpp"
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
using brimlock::connectivity::DelayMeter;
using brimlock::connectivity::HEVCDecoder;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::NativePlan;
using brimlock::connectivity::NativeStream;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::testing::Actor;
using brimlock::testing::Detached;
using MediaSocketRef = std::shared_ptr<BrimlockEngine::MediaSocket>;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 60;
constexpr double warmUp = 3.0;     // s: the first key frame and the rate control's first steps
constexpr double measured = 10.0;  // s
constexpr auto reportEvery = 500ms;
constexpr auto linkEvery = 1000ms;
constexpr auto pulseEvery = 1000ms;

const auto region = *brimlock::protocol::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
const auto session = *brimlock::protocol::Uuid::parse("FFEEDDCC-BBAA-9988-7766-554433221100");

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

std::vector<std::uint8_t> bytesOf(const DesktopMessage& message) {
  const auto json = message.encoded();
  if (!json) return {};
  return {json->begin(), json->end()};
}

// Delays of one stage, ms.
struct Stage {
  const char* name;
  std::vector<double> ms;
  void add(std::int64_t micros) { ms.push_back(double(micros) / 1000.0); }
};

struct Phone {
  MediaSocketRef socket;
  HEVCDecoder decoder;
  Actor decoding;                // the phone's own thread: decoding never holds up the receive
  std::int64_t measureFrom = 0;  // µs on the stamp's clock

  std::mutex lock;  // guards what follows: the reader, the decoder and the pulse share it
  DelayMeter meter;
  std::int64_t received = 0;  // bytes of every frame, for the link sample
  std::int64_t bytes = 0;     // video bytes of measured pictures
  std::int64_t unread = 0;
  Stage glass{"glass-to-glass", {}};
  Stage encoded{"capture-to-encoded", {}};
  Stage carried{"encoded-to-received", {}};
  Stage decoded{"received-to-decoded", {}};
  std::atomic<bool> ended = false;

  static Detached read(Phone* phone) {
    auto socket = phone->socket;
    while (auto frame = co_await socket->receive(false)) {
      const auto arrival = FrameStamp::nowMicros();
      {
        std::lock_guard hold(phone->lock);
        phone->received += std::int64_t(frame->bytes.size());
        if (frame->kind == 2) phone->meter.record(frame->bytes, arrival);
      }
      if (frame->kind != 2) continue;
      phone->decoding.post(
          [phone, arrival, packet = std::make_shared<std::vector<std::uint8_t>>(std::move(frame->bytes))] {
            phone->decode(*packet, arrival);
          });
    }
    phone->ended = true;
  }

  void decode(const std::vector<std::uint8_t>& packet, std::int64_t arrival) {
    const auto got = decoder.decode(packet, region);
    if (got.status != HEVCDecoder::Status::picture) return;
    const auto stamp = FrameStamp::read(*got.output.image, 0, 0);
    const auto now = FrameStamp::nowMicros();
    std::lock_guard hold(lock);
    if (!stamp) {
      ++unread;
      return;
    }
    const auto captured = std::int64_t(*stamp);
    if (captured < measureFrom) return;
    const auto sent = std::int64_t(got.sendMicros);
    glass.add(now - captured);
    encoded.add(sent - captured);
    carried.add(arrival - sent);
    decoded.add(now - arrival);
    bytes += std::int64_t(packet.size());
  }

  // What a phone sends back while it watches: its receive queue (the delay
  // meter's peak since the last report), a link sample with the capacity its
  // socket measured, and its heartbeat.
  void pulse(const std::atomic<bool>& done) {
    auto nextReport = std::chrono::steady_clock::now() + reportEvery;
    auto nextLink = std::chrono::steady_clock::now() + linkEvery;
    std::int64_t linkMark = 0;
    while (!done) {
      std::this_thread::sleep_until(std::min(nextReport, nextLink));
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextReport) {
        nextReport += reportEvery;
        std::int64_t queued = 0;
        {
          std::lock_guard hold(lock);
          queued = std::min<std::int64_t>(meter.peak / 1000, 60000);
          meter.peak = 0;
        }
        socket->send(bytesOf({session, region, DesktopAction::Report{{.value = queued}}}), 1);
      }
      if (now >= nextLink) {
        nextLink += linkEvery;
        brimlock::protocol::LinkSample sample;
        {
          std::lock_guard hold(lock);
          sample.bytes = received - linkMark;
          linkMark = received;
        }
        sample.capacity = std::int64_t(std::min<std::uint64_t>(socket->capacityKbps(), 1u << 31));
        socket->send(bytesOf({session, region, DesktopAction::Link{sample}}), 1);
        socket->send(bytesOf({session, region, DesktopAction::Heartbeat{}}), 1);
      }
    }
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
  phone.socket->start();  // as a phone does: its session's liveness starts

  auto link = std::make_shared<NativeLink>(***accepted);
  const brimlock::session::NativeMedia phoneMedia{phoneKey->pin(), std::nullopt, std::nullopt};
  auto plan = live(rt, NativePlan::prepare(brimlock::protocol::Route::local, network, link, phoneMedia,
                                           NativePlan::Environment{rt}));
  if (!plan || !*plan) return 1;
  auto stream = NativeStream::make(**plan, brimlock::protocol::VideoQuality::clear, std::nullopt, {.runtime = rt});
  stream->prepareVideo(width, height);  // as the host's capture does before its first frame
  auto socket = live(rt, (**plan)->connect(phoneMedia));
  if (!socket || !*socket) return 1;
  auto owner = std::make_shared<int>(0);
  // The host's dispatch of the phone's video and link controls.
  auto onMessage = [&stream](const DesktopMessage& message, bool) {
    if (const auto* report = std::get_if<DesktopAction::Report>(&message.action)) {
      stream->encoder().report(report->value);
    } else if (const auto* sample = std::get_if<DesktopAction::Link>(&message.action)) {
      stream->encoder().setCapacity(sample->sample.capacity);
    }
  };
  if (!stream->activate(**socket, region, {.peer = owner, .onMessage = onMessage, .onEnd = {}})) return 1;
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
  std::thread phonePulse([&] { phone.pulse(done); });
  // The host's session pulse: its encoder delay and video state.
  std::vector<brimlock::protocol::VideoState> states;  // those the measured seconds saw, read after the join
  std::thread hostPulse([&] {
    auto next = std::chrono::steady_clock::now() + pulseEvery;
    while (!done) {
      std::this_thread::sleep_until(next);
      next += pulseEvery;
      if (auto delay = stream->encoder().takeEncodeDelay())
        stream->send({session, region, DesktopAction::HostDelay{{.value = *delay}}});
      if (auto state = stream->encoder().videoState()) {
        stream->send({session, region, DesktopAction::Quality{*state}});
        if (FrameStamp::nowMicros() >= phone.measureFrom && !done) states.push_back(*state);
      }
    }
  });
  // The screen is captured on a 60 Hz tick, and a frame carries its tick as
  // its capture time. When the encoder still holds the capture queue at the
  // next tick, that frame waits, and the wait counts, as it does behind a
  // real capture stream; one that finds the stream's queue depth of frames
  // already waiting is dropped, as the stream drops it. The pictures are
  // drawn ahead on a thread of their own, which a real capture does not
  // spend the queue's time on.
  constexpr int queueDepth = 5;
  const int frames = int((warmUp + measured) * fps);
  std::mutex drawnLock;
  std::condition_variable drawnChanged;
  std::deque<platform::capture::PixelBuffer> drawn;
  std::thread painter([&] {
    for (int i = 0; i < frames; ++i) {
      auto frame = frameAt(100 + (i * 8) % 1100);
      std::unique_lock hold(drawnLock);
      drawnChanged.wait(hold, [&] { return drawn.size() < 3; });
      drawn.push_back(std::move(frame));
      drawnChanged.notify_all();
    }
  });
  Stage waits{"capture wait", {}};      // tick to hand-over
  Stage submits{"encoder submit", {}};  // the capture queue held while the encoder takes the frame
  int dropped = 0;
  std::thread capture([&] {
    const auto interval = std::chrono::microseconds(1000000 / fps);
    auto tick = std::chrono::steady_clock::now() + 100ms;
    for (int i = 0; i < frames; ++i, tick += interval) {
      platform::capture::PixelBuffer frame;
      {
        std::unique_lock hold(drawnLock);
        drawnChanged.wait(hold, [&] { return !drawn.empty(); });
        frame = std::move(drawn.front());
        drawn.pop_front();
        drawnChanged.notify_all();
      }
      std::this_thread::sleep_until(tick);
      const auto late = std::chrono::steady_clock::now() - tick;
      const auto handed = FrameStamp::nowMicros();
      const auto captured = handed - std::chrono::duration_cast<std::chrono::microseconds>(late).count();
      if (late >= queueDepth * interval) {
        if (captured >= phone.measureFrom) ++dropped;
        continue;
      }
      FrameStamp::draw(frame, std::uint64_t(captured));
      stream->publish(std::make_shared<const platform::capture::PixelBuffer>(std::move(frame)), captured * 1000);
      if (captured >= phone.measureFrom) {
        waits.add(handed - captured);
        submits.add(FrameStamp::nowMicros() - handed);
      }
    }
    done = true;
  });
  rt.runUntil([&] { return done.load(); }, std::chrono::milliseconds(int((warmUp + measured) * 1000) + 30000));
  const double seconds = double(FrameStamp::nowMicros() - phone.measureFrom) / 1e6;
  rt.runUntil([] { return false; }, 500ms);  // the last frames on their way
  capture.join();
  painter.join();
  hostPulse.join();
  phonePulse.join();

  stream->close();
  phone.socket->close();
  rt.runUntil([&] { return phone.ended.load(); }, 5s);
  (**listener)->close();
  rt.runUntil([] { return false; }, 300ms);  // the host's reader sees its socket end
  // What the phone's thread still holds is decoded before the figures.
  std::promise<void> drained;
  phone.decoding.post([&] { drained.set_value(); });
  drained.get_future().wait();

  std::lock_guard hold(phone.lock);
  if (phone.glass.ms.empty()) {
    std::fprintf(stderr, "bench native: no stamped picture arrived (%lld unread)\n", (long long)phone.unread);
    return 1;
  }
  for (const Stage* stage : {&phone.glass, &phone.encoded, &phone.carried, &phone.decoded, &waits, &submits}) {
    brimlock::bench::figure(std::string(stage->name) + " p50", percentile(stage->ms, 0.50), "ms");
    brimlock::bench::figure(std::string(stage->name) + " p99", percentile(stage->ms, 0.99), "ms");
  }
  brimlock::bench::figure("native video bitrate", double(phone.bytes) * 8 / seconds / 1e6, "Mbit/s");
  brimlock::bench::figure("native pictures decoded", double(phone.glass.ms.size()), "frames");
  brimlock::bench::figure("native pictures per second", double(phone.glass.ms.size()) / seconds, "fps");
  brimlock::bench::figure("capture frames dropped", double(dropped), "frames");
  if (!states.empty()) {
    std::vector<double> rates;
    for (const auto& state : states) rates.push_back(double(state.fps));
    brimlock::bench::figure("encoder bit rate", double(states.back().bitrate) / 1e6, "Mbit/s");
    brimlock::bench::figure("encoder frame rate", percentile(rates, 0.5), "fps");
  }
  return 0;
}

// The native encoders on virtual-Mac screen frames, preset clear: our HEVC
// encoder (x265 behind the compression session, frame submitted to packet
// handed to the socket) at 1920 x 1080 and at the virtual Mac's 2048 x 1280,
// on a desktop in use (a window moving, one changing colour) and on full
// motion (every pixel moves and changes, as a video played full screen);
// each case's steady state (from the second half second on) and its first
// frame apart: through a session made and warmed ahead, as the host prepares
// one while the session is set up, and through one made by that frame. Then
// libavcodec's libx265 with the same settings in the same run at 1080p, the
// AAC-ELD encoder per packet, and the whole pipeline at 60 frames per second:
// the virtual Mac's screen capture through the host's capture into the
// encoder, from a frame's capture time stamp to its packet taken by the
// socket.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <time.h>

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "BrimlockEngine/Fakes.hpp"
#include "connectivity/codecs/AudioEncoder.hpp"
#include "connectivity/codecs/HEVCEncoder.hpp"
#include "figures.hpp"
#include "host/capture/CapturePeer.hpp"
#include "host/capture/ScreenCapture.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "platform/sim/FrameRenderer.hpp"
#include "platform/sim/SimAudio.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimScreenCapture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace brimlock;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 300;
constexpr int caseFrames = 150;
constexpr int settled = 30;  // frames before the steady state

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = std::size_t(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// A desktop with a few windows; one moves and one changes colour every frame,
// as on a screen in use.
std::vector<platform::capture::PixelBufferRef> screenFrames(int w = width, int h = height, int count = frameCount) {
  platform::sim::Mac mac;
  mac.displays = {{.id = 1, .bounds = {0, 0, double(w), double(h)}, .mode = platform::sim::DisplayMode{w, h}}};
  mac.mainDisplay = 1;
  mac.windows = {
      {.number = 1,
       .ownerPid = 10,
       .name = "Editor - notes.txt",
       .frame = {100, 80, 900, 700},
       .fill = {250, 250, 245}},
      {.number = 2, .ownerPid = 11, .name = "Terminal", .frame = {1050, 120, 760, 480}, .fill = {30, 30, 30}},
      {.number = 3, .ownerPid = 12, .name = "Music", .frame = {1100, 650, 600, 360}, .fill = {200, 60, 90}},
  };
  std::vector<platform::capture::PixelBufferRef> frames;
  for (int i = 0; i < count; ++i) {
    mac.windows[0].frame.x = 100 + (i % 120) * 3;
    mac.windows[2].fill = {std::uint8_t(200 - i % 100), 60, std::uint8_t(90 + i % 100)};
    auto f = platform::sim::renderFrame(mac, {.display = 1, .width = w, .height = h});
    frames.push_back(std::make_shared<const platform::capture::PixelBuffer>(std::move(*f)));
  }
  return frames;
}

// Full motion: a textured picture (coarse and fine detail) panning across the
// screen at an uneven pace, and grain that differs in every frame, so no
// block is ever found unchanged.
std::vector<platform::capture::PixelBufferRef> motionFrames(int w, int h, int count) {
  std::mt19937 random(7);
  const int tw = w + 640, th = h + 400;
  std::vector<std::uint8_t> texture(std::size_t(tw) * std::size_t(th));
  std::vector<float> coarse(std::size_t(tw / 64 + 2) * std::size_t(th / 64 + 2));
  for (auto& c : coarse) c = float(random() % 256);
  const int cw = tw / 64 + 2;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const float fx = float(x) / 64, fy = float(y) / 64;
      const int ix = int(fx), iy = int(fy);
      const float ax = fx - float(ix), ay = fy - float(iy);
      const auto at = [&](int cx, int cy) { return coarse[std::size_t(cy) * std::size_t(cw) + std::size_t(cx)]; };
      const float smooth = at(ix, iy) * (1 - ax) * (1 - ay) + at(ix + 1, iy) * ax * (1 - ay) +
                           at(ix, iy + 1) * (1 - ax) * ay + at(ix + 1, iy + 1) * ax * ay;
      const float fine = float(random() % 64) - 32;
      texture[std::size_t(y) * std::size_t(tw) + std::size_t(x)] =
          std::uint8_t(std::clamp(16.f + smooth * 0.8f + fine, 16.f, 235.f));
    }
  std::vector<platform::capture::PixelBufferRef> frames;
  for (int i = 0; i < count; ++i) {
    auto f = platform::capture::PixelBuffer::filled(w, h);
    const int ox = (i * 7 + (i % 5) * 3) % 640, oy = (i * 3) % 400;
    for (int y = 0; y < h; ++y) {
      const auto* row = &texture[std::size_t(y + oy) * std::size_t(tw) + std::size_t(ox)];
      auto* out = &f.luma[std::size_t(y) * std::size_t(w)];
      for (int x = 0; x < w; ++x) out[x] = std::uint8_t(std::clamp(int(row[x]) + int(random() % 9) - 4, 16, 235));
    }
    for (int y = 0; y < f.chromaHeight(); ++y)
      for (int x = 0; x < f.chromaWidth(); ++x) {
        const auto v = texture[std::size_t(2 * y + oy) * std::size_t(tw) + std::size_t(2 * x + ox)];
        f.chroma[std::size_t(y) * std::size_t(f.chromaStride()) + std::size_t(2 * x)] = std::uint8_t(96 + v / 4);
        f.chroma[std::size_t(y) * std::size_t(f.chromaStride()) + std::size_t(2 * x) + 1] = std::uint8_t(176 - v / 5);
      }
    frames.push_back(std::make_shared<const platform::capture::PixelBuffer>(std::move(f)));
  }
  return frames;
}

// Notes when each packet was handed over.
class TimingSocket : public BrimlockEngine::FakeMediaSocket {
 public:
  std::mutex lock;
  std::condition_variable sent;
  std::vector<Clock::time_point> sentAt;
  bool send(const std::vector<std::uint8_t>&, std::uint8_t) override {
    {
      std::lock_guard guard(lock);
      sentAt.push_back(Clock::now());
    }
    sent.notify_one();
    return true;
  }
  std::uint64_t backlog() override { return 0; }
  void waitFor(std::size_t count) {
    std::unique_lock guard(lock);
    sent.wait(guard, [&] { return sentAt.size() >= count; });
  }
};

// Each frame submitted to its packet, ms, waiting for each packet before the
// next frame. `prepared`: the session is made and warmed ahead, as the host
// does while the session is set up, and the first frame comes once that work
// is done (the host's answer and path check take longer).
std::vector<double> ours(const std::vector<platform::capture::PixelBufferRef>& frames, bool prepared = false) {
  connectivity::HEVCEncoder encoder(protocol::VideoQuality::clear, std::nullopt);
  auto socket = std::make_shared<TimingSocket>();
  const auto region = protocol::Uuid::random();
  if (prepared) {
    encoder.prepare(frames[0]->width, frames[0]->height);
    (void)encoder.videoState();  // waits for the queue
  }
  // Capture times a frame interval apart, so the pacing takes every frame.
  const std::int64_t interval = 1000000000 / 60;
  std::vector<double> ms;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // A frame that takes longer than the still refresh's wait is followed by
    // a refresh of it: the frame's own packet is the first after its submit.
    (void)encoder.videoState();  // the queue idle
    std::size_t before = 0;
    {
      std::lock_guard guard(socket->lock);
      before = socket->sentAt.size();
    }
    const auto submitted = Clock::now();
    encoder.submit(frames[i], std::int64_t(i + 1) * interval, region, socket);
    // The packet leaves on the encoder's queue; wait for it before the next frame.
    socket->waitFor(before + 1);
    std::lock_guard guard(socket->lock);
    ms.push_back(std::chrono::duration<double, std::milli>(socket->sentAt[before] - submitted).count());
  }
  return ms;
}

double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

// One size and content: the steady state of two sessions, and the first
// frame of three prepared sessions and three made by their first frame, each
// pair in turn.
void encodeCase(const std::string& name, const std::vector<platform::capture::PixelBufferRef>& frames) {
  std::vector<double> steady;
  for (int round = 0; round < 2; ++round) {
    const auto x = ours(frames, true);
    steady.insert(steady.end(), x.begin() + settled, x.end());
  }
  const std::vector<platform::capture::PixelBufferRef> opening(frames.begin(), frames.begin() + 3);
  std::vector<double> warm, cold;
  for (int round = 0; round < 3; ++round) {
    warm.push_back(ours(opening, true)[0]);
    cold.push_back(ours(opening, false)[0]);
  }
  bench::figure("hevc encode " + name + " steady p50", percentile(steady, 0.5), "ms");
  bench::figure("hevc encode " + name + " steady p99", percentile(steady, 0.99), "ms");
  bench::figure("hevc encode " + name + " first frame", median(warm), "ms");
  bench::figure("hevc encode " + name + " first frame unprepared", median(cold), "ms");
}

std::vector<double> libavcodec(const std::vector<platform::capture::PixelBufferRef>& frames) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (codec == nullptr) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  const std::int64_t rate = 4LL * width * height;  // what our encoder runs at for this size
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, 1000000000};
  ctx->framerate = {60, 1};
  ctx->bit_rate = rate;
  ctx->rc_max_rate = rate * 5 / 4;
  ctx->rc_buffer_size = int(rate * 5 / 4);
  ctx->max_b_frames = 0;
  ctx->gop_size = 36000;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "x265-params", "log-level=error:scenecut=0:min-keyint=1:qpmin=22:info=0:open-gop=0", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) return {};
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  std::vector<double> ms;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto start = Clock::now();
    // The same work as ours: NV12 in, planar chroma for the encoder.
    av_frame_make_writable(frame);
    const auto& f = *frames[i];
    for (int y = 0; y < height; ++y)
      std::memcpy(frame->data[0] + y * frame->linesize[0], &f.luma[std::size_t(y) * width], width);
    for (int y = 0; y < height / 2; ++y) {
      const auto* row = &f.chroma[std::size_t(y) * std::size_t(f.chromaStride())];
      auto* u = frame->data[1] + y * frame->linesize[1];
      auto* v = frame->data[2] + y * frame->linesize[2];
      for (int x = 0; x < width / 2; ++x) {
        u[x] = row[2 * x];
        v[x] = row[2 * x + 1];
      }
    }
    frame->pts = std::int64_t(i) * (1000000000 / 60);
    frame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return ms;
}

double aacPerPacket() {
  connectivity::AudioEncoder encoder;
  std::vector<platform::audio::PCMBufferRef> buffers;
  for (std::uint32_t n = 0; n < 100; ++n) {
    auto b = *platform::audio::PCMBuffer::make(connectivity::AudioEncoder::workingFormat(), 480);
    b.frameLength = 480;
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < 480; ++i) {
        const float v = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(n * 480 + i) / 48000.0));
        std::memcpy(b.buffers[c].data->data() + i * 4, &v, 4);
      }
    buffers.push_back(std::make_shared<const platform::audio::PCMBuffer>(std::move(b)));
  }
  std::size_t packets = 0;
  for (int i = 0; i < 100; ++i) packets += encoder.encode(buffers[std::size_t(i)]).size();  // warm up
  packets = 0;
  const auto start = Clock::now();
  for (int round = 0; round < 20; ++round)
    for (const auto& b : buffers) packets += encoder.encode(b).size();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return packets == 0 ? -1 : us / double(packets);
}

// The host clock that stamps captured frames.
std::int64_t hostNanos() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Hands each captured frame to the encoder and waits (on the frames queue, as
// a native peer may) for its packet, so every packet is matched to its frame.
class EncodingPeer final : public host::CapturePeer {
 public:
  std::vector<double> ms;  // capture stamp to packet, per frame that became one
  bool isNative() const override { return true; }
  void prepare(int width, int height) override { encoder_.prepare(width, height); }
  void publish(const platform::capture::PixelBufferRef& frame, std::int64_t nanoseconds) override {
    std::unique_lock guard(socket_->lock);
    const auto before = socket_->sentAt.size();
    guard.unlock();
    encoder_.submit(frame, nanoseconds, region_, socket_);
    guard.lock();
    if (!socket_->sent.wait_for(guard, std::chrono::milliseconds(200), [&] { return socket_->sentAt.size() > before; }))
      return;  // paced out: no packet for this frame
    ms.push_back(double(socket_->hostAt.back() - nanoseconds) / 1e6);
  }
  void publishAudio(const platform::capture::SampleBufferRef&) override {}
  void publishAudio(const platform::audio::PCMBufferRef&) override {}

 private:
  struct Socket final : TimingSocket {
    std::vector<std::int64_t> hostAt;
    bool send(const std::vector<std::uint8_t>& data, std::uint8_t kind) override {
      {
        std::lock_guard guard(lock);
        hostAt.push_back(hostNanos());
      }
      return TimingSocket::send(data, kind);
    }
  };
  connectivity::HEVCEncoder encoder_{protocol::VideoQuality::clear, std::nullopt};
  std::shared_ptr<Socket> socket_ = std::make_shared<Socket>();
  protocol::Uuid region_ = protocol::Uuid::random();
};

// Six seconds of the virtual Mac's 1080p screen, captured at 60 frames per
// second by the host's capture on the real runtime.
std::vector<double> pipeline(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::QtRuntime runtime;
  platform::sim::Mac mac;
  mac.setClock([&runtime] { return runtime.now().sinceOrigin; });
  mac.ownPid = 500;
  mac.launch({.pid = 500, .bundleIdentifier = "app.brimlock.host", .name = "Tovik"});
  mac.launch({.pid = 10, .bundleIdentifier = "com.apple.TextEdit", .name = "TextEdit"});
  mac.displays = {{.id = 1, .bounds = {0, 0, 1920, 1080}, .mode = platform::sim::DisplayMode{1920, 1080}}};
  mac.mainDisplay = 1;
  mac.windows = {
      {.number = 1, .ownerPid = 10, .name = "notes.txt", .frame = {100, 80, 900, 700}, .fill = {250, 250, 245}},
      {.number = 2, .ownerPid = 10, .name = "todo.txt", .frame = {1050, 120, 760, 480}, .fill = {200, 60, 90}},
  };
  platform::sim::SimDisplays displays(mac);
  platform::sim::SimScreenCaptureKit kit(mac, runtime);
  platform::sim::SimAudio audio(mac, runtime);
  platform::sim::SimPermissions permissions(mac);
  auto peer = std::make_shared<EncodingPeer>();
  auto capture = host::ScreenCapture::make({displays, kit, audio, permissions, mac.ownPid, runtime}, peer,
                                           protocol::VideoQuality::clear, std::nullopt, [](std::string) {});
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> {
        if (!co_await capture->start(1, std::nullopt, false))
          for (int i = 0; i < 360; ++i) {
            // Something moves every frame, as on a screen in use.
            mac.windows[0].frame.x = 100 + (i % 120) * 3;
            co_await runtime.sleep(std::chrono::milliseconds(1000 / 60));
          }
        (void)co_await capture->stop();
        app.quit();
      },
      runtime);
  app.exec();
  capture.reset();
  QCoreApplication::sendPostedEvents();
  // The first second warms the encoder and caches.
  auto ms = peer->ms;
  ms.erase(ms.begin(), ms.begin() + std::min<std::ptrdiff_t>(60, std::ptrdiff_t(ms.size())));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [w, h, size] : {std::tuple{1920, 1080, "1080p"}, std::tuple{2048, 1280, "2048x1280"}}) {
    encodeCase(std::string(size) + " desktop", screenFrames(w, h, caseFrames));
    encodeCase(std::string(size) + " full motion", motionFrames(w, h, caseFrames));
  }
  const auto frames = screenFrames();
  // Two rounds each, taken in turn, so neither side has the machine to itself
  // or the warm caches for longer. Both sides' figures leave out the
  // session's first half second, as the steady state above does.
  std::vector<double> a;
  std::vector<double> b;
  for (int round = 0; round < 2; ++round) {
    const auto x = ours(frames, true);
    a.insert(a.end(), x.begin() + settled, x.end());
    const auto y = libavcodec(frames);
    if (y.size() > std::size_t(settled)) b.insert(b.end(), y.begin() + settled, y.end());
  }
  bench::figure("hevc encode 1080p p50", percentile(a, 0.5), "ms");
  bench::figure("hevc encode 1080p p99", percentile(a, 0.99), "ms");
  if (!b.empty()) {
    bench::figure("libavcodec encode 1080p p50", percentile(b, 0.5), "ms");
    bench::figure("libavcodec encode 1080p p99", percentile(b, 0.99), "ms");
    bench::figure("encode ratio ours/libavcodec", percentile(a, 0.5) / percentile(b, 0.5), "");
  }
  bench::figure("aac-eld encode per packet", aacPerPacket(), "µs");
  const auto added = pipeline(argc, argv);
  if (!added.empty()) {
    bench::figure("pipeline added latency p50", percentile(added, 0.5), "ms");
    bench::figure("pipeline added latency p99", percentile(added, 0.99), "ms");
  }
  return 0;
}

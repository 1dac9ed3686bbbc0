// Glass to glass over the whole road: a whole host on the virtual Mac in one
// network namespace, the phone command in another across their veth. The
// phone pairs by code, offers a native session on the local route with the
// "clear" preset, and the host shares the Mac's 1920 x 1080 display at 60
// frames per second. The capture's frames are stamped with their capture time
// as they are handed to the host; the phone reads each stamp back from the
// decoded picture and notes, beside it, its packet's send time (the Mac's
// uptime, the same monotonic clock), its arrival and its decoding.
//
//   glass-to-glass p50 / p99       stamp to decoded picture, ms
//   capture-to-encoded p50 / p99   stamp to the packet's send time (encoding), ms
//   encoded-to-received p50 / p99  send time to the phone's session (the road), ms
//   received-to-decoded p50 / p99  arrival to decoded picture (the phone's inbox and decoder), ms
//   frames lost                  frames stamped in the measured span whose stamp no picture showed

#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostOnTheVeth.hpp"
#include "figures.hpp"
#include "frame_stamp.hpp"
#include "platform/sim/FrameRenderer.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::bench::FrameStamp;
using brimlock::phone::testing::HostOnTheVeth;
using brimlock::phone::testing::Place;
using brimlock::phone::testing::runUntil;

constexpr int fps = 60;
constexpr std::int64_t warmUp = 3'000'000;     // µs: the first key frame and the rate's start
constexpr std::int64_t measured = 30'000'000;  // µs
// The virtual Mac's external display: 1920 x 1080 pixels, which the preset keeps as it is.
constexpr std::uint32_t externalDisplay = 2;

// The capture's frames, handed to the host's stream in place of the virtual
// Mac's own rendering: the display rendered once, a block moving across it
// (so every frame has something to encode), and the capture time stamped in
// the top-left corner as the frame goes. A thread keeps the beat; the frame
// is handed over on the main actor, where the stream starts and stops, so
// none reaches a stopped stream. As ScreenCaptureKit's surface pool does, a
// frame is dropped while the host still holds `depth` of them.
class StampedCapture {
 public:
  StampedCapture(std::shared_ptr<platform::sim::SimStream> stream, platform::capture::PixelBuffer base, int depth,
                 platform::Runtime& runtime)
      : state_(std::make_shared<State>(std::move(stream), std::size_t(depth))),
        base_(std::move(base)),
        runtime_(runtime) {
    thread_ = std::thread([this] { run(); });
  }
  ~StampedCapture() { stop(); }
  // On the main actor.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    state_->stopped = true;
  }
  // Once stopped: the capture times of the frames handed over (µs), and how
  // many found the pool full.
  const std::vector<std::int64_t>& stamps() const { return state_->stamps; }
  std::int64_t dropped() const { return state_->dropped; }

 private:
  // Touched on the main actor only, but for `stream`'s outputs.
  struct State {
    State(std::shared_ptr<platform::sim::SimStream> s, std::size_t d) : stream(std::move(s)), depth(d) {}
    std::shared_ptr<platform::sim::SimStream> stream;
    std::size_t depth;
    std::vector<platform::capture::PixelBufferRef> held;
    std::vector<std::int64_t> stamps;
    std::int64_t dropped = 0;
    bool stopped = false;
  };

  static void hand(State& state, platform::capture::PixelBuffer& frame, platform::Runtime& runtime) {
    if (state.stopped || !state.stream->running()) return;
    std::erase_if(state.held, [](const platform::capture::PixelBufferRef& f) { return f.use_count() == 1; });
    if (state.held.size() >= state.depth) {
      ++state.dropped;
      return;
    }
    const auto captured = FrameStamp::nowMicros();
    FrameStamp::draw(frame, std::uint64_t(captured));
    auto sample = std::make_shared<platform::capture::SampleBuffer>();
    const auto now = runtime.now().sinceOrigin;
    sample->presentationSeconds = platform::toSeconds(now);
    sample->attachments = {
        {{platform::capture::frameInfoStatus, platform::defaults::Value(platform::capture::frameStatusComplete)},
         {platform::capture::frameInfoDisplayTime, platform::defaults::Value(std::int64_t(now.count()))}}};
    sample->imageBuffer = std::make_shared<const platform::capture::PixelBuffer>(std::move(frame));
    state.held.push_back(sample->imageBuffer);
    state.stream->deliver(std::move(sample), platform::capture::OutputType::screen);
    state.stamps.push_back(captured);
  }

  void run() {
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    const int width = base_.width, height = base_.height;
    const int block = std::min(width / 3, 480), top = height / 3;
    for (int i = 0; !stopping_; ++i) {
      auto frame = std::make_shared<platform::capture::PixelBuffer>(base_);
      const int left = (i * 8) % (width - block);
      for (int y = top; y < top + block / 2; ++y)
        std::fill_n(frame->luma.begin() + std::ptrdiff_t(y) * frame->lumaStride() + left, block, std::uint8_t(200));
      std::this_thread::sleep_until(next);
      next += interval;
      runtime_.main().post([state = state_, frame, &runtime = runtime_] { hand(*state, *frame, runtime); });
    }
  }

  std::shared_ptr<State> state_;
  platform::capture::PixelBuffer base_;
  platform::Runtime& runtime_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// One decoded picture as the phone noted it (µs of the monotonic clock).
struct Noted {
  std::int64_t stamp = 0, sent = 0, received = 0, decoded = 0;
};

std::vector<Noted> readNoted(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<Noted> out;
  for (Noted n; file >> n.stamp >> n.sent >> n.received >> n.decoded;) out.push_back(n);
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto i = std::size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int fail(const std::string& why, const std::string& errors = {}) {
  std::fprintf(stderr, "bench glass: %s\n%s", why.c_str(), errors.c_str());
  return 1;
}

}  // namespace

int main() {
  if (!brimlock::testing::NetnsPair::available()) return fail("needs root and ip netns");
  // The namespaces first: every thread of the host starts inside the first.
  Place place("glass");
  if (!place.entered) return fail("could not enter the host's namespace");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_glass";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  auto host = std::make_unique<HostOnTheVeth>(place);
  if (!runUntil([&] { return host->listening(); })) return fail("the local listener did not start");

  // The Mac's streams send only the stamped frames.
  host->screenCapture.onMake = [](platform::sim::SimStream& stream) { stream.rendersFrames = false; };
  host->model().displayID = externalDisplay;  // as the user's choice
  host->writePassword("correct horse");       // the virtual Mac's login password
  host->model().createInvitation();
  if (!runUntil([&] { return host->model().pairingCode.get().has_value(); })) return fail("no pairing code shown");
  const auto code = *host->model().pairingCode.get();

  // Once the session's stream runs, the stamped capture starts.
  std::unique_ptr<StampedCapture> capture;
  std::int64_t started = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (capture) return;
    for (const auto& weak : host->screenCapture.streams) {
      auto stream = weak.lock();
      if (!stream || !stream->running() || stream->outputs(platform::capture::OutputType::screen) == 0) continue;
      const auto& c = stream->configuration();
      auto base = platform::sim::renderFrame(
          *host->mac,
          {.display = stream->filter().display, .source = c.sourceRect, .width = c.width, .height = c.height});
      if (!base) continue;
      started = FrameStamp::nowMicros();
      capture = std::make_unique<StampedCapture>(stream, std::move(*base), c.queueDepth.value_or(3), host->runtime);
      const auto& every = c.minimumFrameInterval;
      std::fprintf(stderr, "bench glass: capturing %d x %d, at most %lld frames a second\n", c.width, c.height,
                   every.value > 0 ? static_cast<long long>(every.timescale / every.value) : 0LL);
      return;
    }
  });
  watch.start(5);

  const auto noted = place.directory / "stamps";
  const auto seconds = std::to_string((warmUp + measured) / 1'000'000 + 3);
  const auto run =
      host->phone("glass", {"pair " + code, "offer clear", "wait " + seconds, "finish"}, {"--stamps", noted.string()});
  watch.stop();
  if (capture) capture->stop();
  const bool answered = run.lines.size() >= 2 && run.lines[1] == "offer: answer";
  if (!answered) return fail("the phone's session did not start", host->lastErrors);
  if (!capture) return fail("the host's capture never ran", host->lastErrors);

  // The measured span: after the warm-up, frames stamped in `measured`.
  const auto from = started + warmUp, until = from + measured;
  const auto& stamps = capture->stamps();
  const auto sent = std::count_if(stamps.begin(), stamps.end(), [&](auto s) { return s >= from && s < until; });
  std::set<std::int64_t> seen;
  std::vector<double> glass, encoding, road, decoding;
  for (const auto& n : readNoted(noted)) {
    if (n.stamp < from || n.stamp >= until || !seen.insert(n.stamp).second) continue;
    glass.push_back(double(n.decoded - n.stamp) / 1000.0);
    encoding.push_back(double(n.sent - n.stamp) / 1000.0);
    road.push_back(double(n.received - n.sent) / 1000.0);
    decoding.push_back(double(n.decoded - n.received) / 1000.0);
  }
  if (glass.empty()) return fail("no stamped picture was decoded in the measured span");
  using brimlock::bench::figure;
  for (const auto& [stageName, stage] :
       {std::pair{"glass-to-glass", &glass}, std::pair{"capture-to-encoded", &encoding},
        std::pair{"encoded-to-received", &road}, std::pair{"received-to-decoded", &decoding}}) {
    figure(std::string(stageName) + " p50", percentile(*stage, 0.50), "ms");
    figure(std::string(stageName) + " p99", percentile(*stage, 0.99), "ms");
  }
  figure("frames lost", double(sent - std::int64_t(seen.size())), "frames");
  std::fprintf(stderr, "bench glass: %lld frames found the capture's pool full\n",
               static_cast<long long>(capture->dropped()));
  return 0;
}

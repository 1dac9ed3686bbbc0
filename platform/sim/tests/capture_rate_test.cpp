// The virtual Mac's capture stream keeps the rates it is asked for: frames and
// sound buffers come on fixed deadlines whatever a wake's lateness and the
// drawing time, and a wake later than a period skips what it missed rather
// than sending it in a burst. In virtual time with scripted late wakes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimScreenCapture.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Duration;
using platform::Instant;
using platform::capture::OutputType;

// Wakes each timer of the virtual runtime `late(deadline)` after its
// deadline, as a loaded machine does.
class LateRuntime final : public platform::Runtime, private platform::Clock {
 public:
  LateRuntime(platform::VirtualRuntime& inner, std::function<Duration(Instant)> late)
      : inner_(inner), late_(std::move(late)) {}
  platform::MainActor& main() override { return inner_.main(); }
  platform::Clock& clock() override { return *this; }

 private:
  Instant now() const override { return inner_.clock().now(); }
  TimerId schedule(Instant deadline, std::function<void()> work) override {
    return inner_.clock().schedule(deadline + late_(deadline), std::move(work));
  }
  void cancel(TimerId id) override { inner_.clock().cancel(id); }

  platform::VirtualRuntime& inner_;
  std::function<Duration(Instant)> late_;
};

// The seconds of every sample of each type, as the stream stamps them.
struct Seen final : platform::capture::StreamOutput {
  void didOutputSampleBuffer(platform::capture::Stream&, const platform::capture::SampleBufferRef& sample,
                             OutputType type) override {
    std::lock_guard lock(mutex);
    (type == OutputType::screen ? frames : sounds).push_back(sample->presentationSeconds);
  }
  std::size_t count(OutputType type) {
    std::lock_guard lock(mutex);
    return (type == OutputType::screen ? frames : sounds).size();
  }
  std::mutex mutex;
  std::vector<double> frames, sounds;
};

struct Screen {
  platform::sim::Mac mac;
  explicit Screen(int width, int height) {
    mac.displays = {{.id = 1,
                     .bounds = {0, 0, static_cast<double>(width) / 2, static_cast<double>(height) / 2},
                     .mode = platform::sim::DisplayMode{width, height}}};
    mac.mainDisplay = 1;
    mac.screenRecording = platform::sim::ScreenRecording::granted;
    mac.launch({.pid = 62, .bundleIdentifier = "com.apple.TextEdit", .name = "TextEdit"});
    mac.windows = {{.number = 5, .ownerPid = 62, .name = "Notes", .frame = {100, 100, 400, 300}}};
  }
  std::shared_ptr<platform::capture::Stream> stream(platform::sim::SimScreenCaptureKit& kit, int width, int height,
                                                    int fps, const std::shared_ptr<Seen>& seen,
                                                    platform::SerialQueue& queue) {
    auto stream =
        kit.makeStream({.display = 1},
                       {.width = width, .height = height, .minimumFrameInterval = {1, fps}, .capturesAudio = true}, {});
    stream->addStreamOutput(seen, OutputType::screen, queue);
    stream->addStreamOutput(seen, OutputType::audio, queue);
    return stream;
  }
};

TEST(SimCaptureRate, FramesAndSoundKeepTheirDeadlinesThroughLateWakesAndSkipWhatALongOneMissed) {
  const struct Row {
    const char* name;
    int fps;
    Duration late;
  } rows[] = {
      {"60 a second, each wake 6 ms late", 60, 6ms},
      {"30 a second, each wake 8 ms late", 30, 8ms},
      {"12 a second, each wake 3 ms late", 12, 3ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::VirtualRuntime virtualTime;
    // Each wake later than the drawing takes, yet within a sound buffer's 10 ms.
    LateRuntime late(virtualTime, [&](Instant) { return row.late; });
    Screen screen(64, 40);
    platform::sim::SimScreenCaptureKit kit(screen.mac, late);
    platform::SerialQueue queue("test.capture");
    auto seen = std::make_shared<Seen>();
    auto stream = screen.stream(kit, 64, 40, row.fps, seen, queue);
    stream->startCapture([](auto) {});
    virtualTime.runPending();
    virtualTime.advance(5s);
    queue.sync([] {});
    const auto frames = static_cast<double>(seen->count(OutputType::screen));
    EXPECT_NEAR(frames, 5.0 * row.fps, 1.0);
    EXPECT_NEAR(static_cast<double>(seen->count(OutputType::audio)), 500.0, 1.0) << "10 ms buffers";
    stream->stopCapture([](auto) {});
    virtualTime.runPending();
  }

  // One wake 2 periods late: the deadlines it passed are skipped, and the
  // next frame keeps the old cadence instead of following at once.
  platform::VirtualRuntime virtualTime;
  const Instant slow{500ms};
  LateRuntime late(virtualTime, [&](Instant deadline) {
    return deadline >= slow - 5ms && deadline < slow + 5ms ? 35ms : Duration::zero();
  });
  Screen screen(64, 40);
  platform::sim::SimScreenCaptureKit kit(screen.mac, late);
  platform::SerialQueue queue("test.capture");
  auto seen = std::make_shared<Seen>();
  auto stream = screen.stream(kit, 64, 40, 60, seen, queue);
  stream->startCapture([](auto) {});
  virtualTime.runPending();
  virtualTime.advance(2s);
  queue.sync([] {});
  const auto& times = seen->frames;
  ASSERT_GE(times.size(), 100u);
  const double period = 1.0 / 60;
  int skipped = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double gap = times[i] - times[i - 1];
    EXPECT_GT(gap, period * 0.5) << "no burst after frame " << i;
    if (gap > period * 1.5) skipped += static_cast<int>(std::lround(gap / period)) - 1;
  }
  EXPECT_GE(skipped, 1) << "the long wake's missed deadlines are skipped";
  EXPECT_LE(skipped, 3);
  stream->stopCapture([](auto) {});
  virtualTime.runPending();
}

}  // namespace

// The screen capture on the virtual Mac: its configuration per path, the
// frames it forwards and those it drops, source switches, cursor changes,
// stream errors, races of start and stop, and the system-audio choice.

#include <gtest/gtest.h>

#include "FakePeer.hpp"
#include "Run.hpp"
#include "brimlock/systemlog.hpp"
#include "host/capture/ScreenCapture.hpp"
#include "platform/sim/SimAudio.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimScreenCapture.hpp"

namespace {

using namespace brimlock;
using namespace brimlock::host;
using namespace std::chrono_literals;
using brimlock::host::testing::FakePeer;
using brimlock::host::testing::run;
using connectivity::LinkError;
using platform::capture::Error;
using platform::capture::OutputType;
using platform::displays::Rect;
using protocol::VideoQuality;

// One virtual Mac with everything a capture needs, on one clock. Tests script the simulators
// first, then start, advance time, flush and read the peer.
struct World {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimDisplays displays{mac};
  platform::sim::SimScreenCaptureKit kit{mac, rt};
  platform::sim::SimAudio audio{mac, rt};
  platform::sim::SimPermissions permissions{mac};
  std::shared_ptr<FakePeer> peer;
  std::vector<std::string> ended;
  std::shared_ptr<ScreenCapture> capture;

  explicit World(bool native, VideoQuality quality = VideoQuality::clear) : peer(std::make_shared<FakePeer>(native)) {
    mac.setClock([this] { return rt.now().sinceOrigin; });
    mac.ownPid = 500;
    mac.launch({.pid = 500, .bundleIdentifier = "app.brimlock.host", .name = "Tovik"});
    mac.launch({.pid = 60, .bundleIdentifier = "com.apple.WindowManager", .name = "WindowManager"});
    mac.launch({.pid = 61, .bundleIdentifier = "com.apple.wallpaper.agent", .name = "Wallpaper"});
    mac.launch({.pid = 62, .bundleIdentifier = "com.apple.TextEdit", .name = "TextEdit"});
    // Display 1 has 2880 pixels over 1440 points, a scale of 2. Display 2 has no mode, so its
    // scale falls back to 1.
    mac.displays = {{.id = 1, .bounds = {0, 0, 1440, 900}, .mode = platform::sim::DisplayMode{2880, 1800}},
                    {.id = 2, .bounds = {1440, 0, 800, 600}}};
    mac.mainDisplay = 1;
    mac.windows = {{.number = 5, .ownerPid = 62, .name = "Notes", .frame = {100, 100, 400, 300}}};
    capture = ScreenCapture::make({displays, kit, audio, permissions, mac.ownPid, rt}, peer, quality, std::nullopt,
                                  [this](std::string text) { ended.push_back(std::move(text)); });
  }
  ~World() {
    if (capture) {
      // Stopping is a coroutine and needs the runtime to run before it completes. The task holds
      // its own reference, and the runtime is run once more after the release so that leftover
      // work ends while the simulators still exist.
      auto stopped = run<std::optional<Error>>(rt, [c = capture] { return c->stop(); });
      rt.runPending();
      capture.reset();
    }
    rt.runPending();
  }

  std::optional<ScreenCapture::Failure> start(std::uint32_t display, std::optional<Rect> crop = {},
                                              bool systemAudio = false) {
    auto outcome = run<std::optional<ScreenCapture::Failure>>(
        rt, [this, display, crop, systemAudio] { return capture->start(display, crop, systemAudio); });
    // Pending work runs without the clock moving, so a start that waits for virtual time fails the
    // check below. The test that delays a start therefore calls run itself.
    rt.runPending();
    EXPECT_TRUE(outcome->done);
    // An unfinished start would leave an empty value, which reads as success; the check above is
    // what tells the two apart.
    return outcome->value;
  }
  std::shared_ptr<platform::sim::SimStream> stream() {
    // The kit holds streams weakly, so this is null before the first one is made and again once
    // the last one made has been released.
    return kit.streams.empty() ? nullptr : kit.streams.back().lock();
  }
  // Lets the queues run what reached them.
  void flush() {
    // Frames and sound arrive on separate queues, and both must be emptied before the peer's
    // counts can be relied on.
    capture->frames().sync([] {});
    capture->sounds().sync([] {});
  }
};

// Builds one stream sample. An empty status or display time leaves its key out of the attachments,
// which is a different case from a key with a wrong value.
platform::capture::SampleBufferRef frame(int width, int height, std::optional<platform::defaults::Value> status,
                                         std::optional<platform::defaults::Value> displayTime, double seconds,
                                         bool image = true) {
  auto s = std::make_shared<platform::capture::SampleBuffer>();
  s->presentationSeconds = seconds;
  platform::defaults::Dictionary info;
  if (status) info.emplace(platform::capture::frameInfoStatus, *status);
  if (displayTime) info.emplace(platform::capture::frameInfoDisplayTime, *displayTime);
  s->attachments = {info};
  if (image)
    s->imageBuffer =
        std::make_shared<const platform::capture::PixelBuffer>(platform::capture::PixelBuffer::filled(width, height));
  return s;
}

TEST(ScreenCaptureSize, FromPointsThroughTheBackingScale) {
  platform::sim::Mac mac;
  mac.displays = {{.id = 1, .bounds = {0, 0, 1440, 900}, .mode = platform::sim::DisplayMode{2880, 1800}},
                  {.id = 2, .bounds = {0, 0, 1000.9, 700}},
                  {.id = 3, .bounds = {0, 0, 1, 1}, .mode = platform::sim::DisplayMode{4, 4}}};
  platform::sim::SimDisplays displays(mac);
  const VideoQuality clear = VideoQuality::clear;
  struct Row {
    const char* name;
    std::uint32_t display;
    std::optional<Rect> crop;
    bool native;
    std::pair<std::int64_t, std::int64_t> expected;
  };
  // A crop is given in points and multiplied by the backing scale: 400 x 300 becomes 800 x 600
  // pixels. The portrait crop becomes 1200 x 2000, and its longer side is cut to 1920, a factor of
  // 0.96, which leaves 1152 for the shorter. Display 3 would have a scale of 4 by its mode, but a
  // width of 1 point is too small to divide by and gives 1.
  const Row rows[] = {
      {"400 x 300 points at 2x, native", 1, Rect{10, 10, 400, 300}, true, clear.hevcSize(800, 600)},
      {"400 x 300 points at 2x, WebRTC", 1, Rect{10, 10, 400, 300}, false, clear.captureSize(800, 600)},
      {"whole display, native", 1, std::nullopt, true, clear.hevcSize(2880, 1800)},
      {"portrait crop fits the box longer side first", 1, Rect{0, 0, 600, 1000}, false, {1152, 1920}},
      {"no mode: the bounds truncated, scale 1", 2, std::nullopt, true, clear.hevcSize(1000, 699)},
      {"bounds of at most 1 point: scale 1", 3, std::nullopt, true, clear.hevcSize(1, 1)},
  };
  // Most rows take their expectation from the quality's own functions, so one result is pinned
  // here as plain numbers.
  EXPECT_EQ(clear.hevcSize(800, 600), (std::pair<std::int64_t, std::int64_t>(800, 600)));
  for (const auto& row : rows)
    EXPECT_EQ(ScreenCapture::outputSize(displays, row.display, row.crop, clear, row.native), row.expected) << row.name;
}

TEST(ScreenCaptureStart, ConfigurationAndFilterPerPath) {
  {
    World w(true);
    ASSERT_FALSE(w.start(1, Rect{100, 50, 400, 300}));
    auto s = w.stream();
    ASSERT_TRUE(s && s->running());
    const auto& c = s->configuration();
    // The output size is in pixels, while the source rectangle below stays in points: 400 x 300 at
    // scale 2.
    EXPECT_EQ(std::pair(c.width, c.height), std::pair(800, 600));
    EXPECT_EQ(c.sourceRect, (Rect{100, 50, 400, 300}));
    EXPECT_TRUE(c.opaqueBlackBackground);
    EXPECT_EQ(c.minimumFrameInterval, (platform::capture::Time{1, 60}));
    EXPECT_EQ(c.queueDepth, 5);
    EXPECT_TRUE(c.capturesAudio && c.excludesCurrentProcessAudio);
    EXPECT_EQ(std::pair(c.sampleRate, c.channelCount), std::pair(48000, 2));
    EXPECT_EQ(c.pixelFormat, 875704438u);
    EXPECT_EQ(c.colorMatrix, "ITU_R_709_2");
    EXPECT_EQ(c.colorSpace, "sRGB");
    // Of the four launched processes just these two are left out of a cropped capture; TextEdit
    // and the host itself stay in the filter.
    EXPECT_EQ(s->filter().excludedApplications, (std::vector<int>{60, 61})) << "the window manager and wallpaper";
    EXPECT_EQ(s->outputs(OutputType::screen), 1);
    EXPECT_EQ(s->outputs(OutputType::audio), 1);
  }
  {
    World w(true);
    ASSERT_FALSE(w.start(1, std::nullopt, /*systemAudio=*/true));
    auto s = w.stream();
    // With both sources on, the peer would get the same sound twice, once as stream samples and
    // once as PCM buffers.
    EXPECT_FALSE(s->configuration().capturesAudio) << "the tap delivers the sound";
    EXPECT_EQ(s->outputs(OutputType::audio), 0);
    EXPECT_FALSE(s->configuration().sourceRect || s->configuration().opaqueBlackBackground);
    EXPECT_TRUE(s->filter().excludedApplications.empty()) << "the whole display excludes nothing";
  }
  {
    World w(false);
    ASSERT_FALSE(w.start(1));
    auto s = w.stream();
    EXPECT_FALSE(s->configuration().capturesAudio) << "no sound on the WebRTC road";
    // The queue depth of 5 and the 60 frames a second belong to the native path. This one leaves
    // the depth unset and asks for 30.
    EXPECT_EQ(s->configuration().queueDepth, std::nullopt);
    EXPECT_EQ(s->configuration().minimumFrameInterval, (platform::capture::Time{1, 30}));
    EXPECT_EQ(s->outputs(OutputType::audio), 0);
  }
}

TEST(ScreenCaptureStart, Failures) {
  struct Row {
    const char* name;
    std::uint32_t display;
    std::optional<Rect> crop;
    std::function<void(World&)> script;
    ScreenCapture::Failure expected;
  };
  const Error refused{"test", 7, "refused"};
  // The third crop ends at 1200 + 300 = 1500 points, past the display's 1440. Bad requests come
  // back as a link error, while an error from the capture kit is passed on unchanged.
  const Row rows[] = {
      {"display not shareable", 9, std::nullopt, nullptr, LinkError::incompatible},
      {"empty crop", 1, Rect{10, 10, 0, 0}, nullptr, LinkError::incompatible},
      {"crop past the bounds", 1, Rect{1200, 0, 300, 100}, nullptr, LinkError::incompatible},
      {"content refused", 1, std::nullopt, [&](World& w) { w.kit.contentError = refused; }, refused},
      {"output refused", 1, std::nullopt,
       [&](World& w) { w.kit.onMake = [&](platform::sim::SimStream& s) { s.refuseOutput = refused; }; }, refused},
      {"start refused", 1, std::nullopt,
       [&](World& w) { w.kit.onMake = [&](platform::sim::SimStream& s) { s.startError = refused; }; }, refused},
  };
  for (const auto& row : rows) {
    World w(true);
    // The script has to run before the start, because onMake is called while the stream is being
    // created.
    if (row.script) row.script(w);
    auto failure = w.start(row.display, row.crop);
    ASSERT_TRUE(failure) << row.name;
    EXPECT_EQ(*failure, row.expected) << row.name;
  }
}

TEST(ScreenCaptureStart, AStopDuringTheStartLeavesNoStream) {
  {
    World w(true);
    std::shared_ptr<platform::sim::SimStream> made;
    w.kit.onMake = [&](platform::sim::SimStream& s) {
      s.startDelay = 100ms;
      // The kit's own reference is weak, so the test keeps a strong one to look at the stream
      // after the capture has let go of it.
      made = s.shared_from_this();
    };
    auto started = run<std::optional<ScreenCapture::Failure>>(w.rt, [&] { return w.capture->start(1, {}, false); });
    // This brings the start as far as its 100 ms delay. The stop then arrives in the middle of it,
    // and 200 ms are enough for both to finish.
    w.rt.runPending();
    auto stopped = run<std::optional<Error>>(w.rt, [&] { return w.capture->stop(); });
    w.rt.advance(200ms);
    ASSERT_TRUE(started->done && stopped->done);
    EXPECT_EQ(started->value, ScreenCapture::Failure(LinkError::closed));
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->running()) << "the late start was stopped";
  }
  {
    World w(true);
    // A stop before any start also retires the capture, so one object serves a single session and
    // a new session needs a new capture.
    auto stopped = run<std::optional<Error>>(w.rt, [&] { return w.capture->stop(); });
    w.rt.runPending();
    EXPECT_EQ(w.start(1), ScreenCapture::Failure(LinkError::closed)) << "retired for good";
    EXPECT_FALSE(w.stream() && w.stream()->running());
  }
}

TEST(ScreenCaptureFrames, RenderedFramesReachThePeerWithTheirTimes) {
  World w(false);
  ASSERT_FALSE(w.start(1));
  w.rt.advance(100ms);
  w.flush();
  auto frames = w.peer->frames();
  // At 30 frames a second the frames fall at about 33, 67 and just under 100 ms, so the third
  // still fits.
  ASSERT_EQ(frames.size(), 3u) << "30 per second";
  EXPECT_EQ(frames[0].nanoseconds, std::chrono::nanoseconds(33333333).count());
  // The display's 2880 x 1800 pixels are scaled by two thirds to bring the longer side to 1920.
  EXPECT_EQ(std::pair(frames[0].width, frames[0].height), std::pair(1920, 1200));

  w.capture->stopAccepting();
  w.rt.advance(100ms);
  w.flush();
  EXPECT_EQ(w.peer->frames().size(), 3u) << "silenced, though the stream runs";
  EXPECT_TRUE(w.stream()->running());
}

TEST(ScreenCaptureFrames, DropsWhatIsNotAWholeFrameAndPassesSound) {
  World w(true);
  // With rendering off, the frames that arrive are those the test delivers itself, so the counts
  // are exact.
  w.kit.onMake = [](platform::sim::SimStream& s) { s.rendersFrames = false; };
  ASSERT_FALSE(w.start(1));
  auto s = w.stream();
  using V = platform::defaults::Value;
  struct Row {
    const char* name;
    platform::capture::SampleBufferRef sample;
    bool published;
  };
  // This sample and the next are copies of a good frame with a single flaw, so that flaw alone can
  // explain the drop.
  auto invalid = std::make_shared<platform::capture::SampleBuffer>(*frame(8, 8, V(0), V(1), 1));
  invalid->valid = false;
  auto bare = std::make_shared<platform::capture::SampleBuffer>(*frame(8, 8, V(0), V(1), 1));
  bare->attachments.clear();
  const Row rows[] = {
      {"complete", frame(8, 8, V(0), std::nullopt, 1.5), true},
      {"idle status", frame(8, 8, V(1), std::nullopt, 1), false},
      {"blank status", frame(8, 8, V(2), std::nullopt, 1), false},
      {"no status", frame(8, 8, std::nullopt, std::nullopt, 1), false},
      {"status not an integer", frame(8, 8, V("0"), std::nullopt, 1), false},
      {"no image", frame(8, 8, V(0), std::nullopt, 1, false), false},
      {"invalid sample", invalid, false},
      {"no attachments", bare, false},
  };
  std::size_t expected = 0;
  for (const auto& row : rows) {
    s->deliver(row.sample, OutputType::screen);
    w.flush();
    // The peer's list keeps growing through the loop, so each row is checked against the running
    // total.
    expected += row.published ? 1 : 0;
    EXPECT_EQ(w.peer->frames().size(), expected) << row.name;
  }
  // The time is the presentation time in nanoseconds: 1.5 s becomes 1,500,000,000.
  EXPECT_EQ(w.peer->frames()[0].nanoseconds, 1'500'000'000);
  EXPECT_EQ(w.peer->frames()[0].buffer, rows[0].sample->imageBuffer.get()) << "forwarded without a copy";

  w.capture->stopAccepting();
  auto sound = std::make_shared<platform::capture::SampleBuffer>();
  s->deliver(sound, OutputType::audio);
  // The microphone sample must not be passed on: the count below stays at 1 for two sound
  // deliveries.
  s->deliver(sound, OutputType::microphone);
  s->deliver(frame(8, 8, V(0), std::nullopt, 2), OutputType::screen);
  w.flush();
  EXPECT_EQ(w.peer->samples(), 1) << "sound passes even while not accepting";
  EXPECT_EQ(w.peer->frames().size(), expected);
}

TEST(ScreenCaptureFrames, TheStreamsOwnSoundReachesANativePeer) {
  World w(true);
  w.kit.onMake = [](platform::sim::SimStream& s) { s.rendersFrames = false; };
  ASSERT_FALSE(w.start(1));
  w.rt.advance(50ms);
  w.flush();
  // Sound follows its own clock and still flows with frame rendering off: 50 ms give five samples.
  EXPECT_EQ(w.peer->samples(), 5) << "480 frames every 10 ms";
}

TEST(ScreenCaptureSwitch, WaitsForAFreshFrameOfTheNewSize) {
  World w(true);
  w.kit.onMake = [](platform::sim::SimStream& s) { s.rendersFrames = false; };
  ASSERT_FALSE(w.start(1));
  auto s = w.stream();
  // Moves the clock off zero, so the switch has a moment that a frame's display time can be
  // compared with.
  w.rt.advance(1s);
  using V = platform::defaults::Value;

  auto switched =
      run<std::expected<bool, Error>>(w.rt, [&] { return w.capture->switchSource(1, Rect{0, 0, 200, 100}); });
  w.rt.runPending();
  EXPECT_EQ(s->configuration().width, 400);
  // Running pending work leaves the clock alone, so this is still the moment of the switch. The
  // three frames below each miss one condition: later than this moment, the new size of 400 x 200,
  // or a display time at all.
  const std::int64_t moment = w.rt.now().sinceOrigin.count();
  s->deliver(frame(400, 200, V(0), V(moment), 1.0), OutputType::screen);        // not later than the switch
  s->deliver(frame(2880, 1800, V(0), V(moment + 1), 1.1), OutputType::screen);  // the old size
  s->deliver(frame(400, 200, V(0), std::nullopt, 1.2), OutputType::screen);     // no display time
  // Long enough for the waiting switch to look again, so its staying unfinished shows that none of
  // the three counted as fresh.
  w.rt.advance(25ms);
  w.flush();
  EXPECT_TRUE(w.peer->frames().empty());
  EXPECT_FALSE(switched->done);

  // Later than the switch and of the right size, this frame is published and ends the comparison
  // at once. The old-size frame right behind it passes for that reason, which makes two.
  s->deliver(frame(400, 200, V(0), V(moment + 2), 1.3), OutputType::screen);
  s->deliver(frame(2880, 1800, V(0), V(moment + 3), 1.4), OutputType::screen);  // no longer compared
  w.rt.advance(25ms);
  w.flush();
  ASSERT_TRUE(switched->done);
  EXPECT_EQ(switched->value, true);
  ASSERT_EQ(w.peer->frames().size(), 2u);
  EXPECT_EQ(w.peer->frames()[1].width, 2880);
}

TEST(ScreenCaptureSwitch, RefusalsAndTimeout) {
  World w(true);
  w.kit.onMake = [](platform::sim::SimStream& s) { s.rendersFrames = false; };
  ASSERT_FALSE(w.start(1));
  auto s = w.stream();
  auto call = [&](std::uint32_t display, Rect crop) {
    auto r =
        run<std::expected<bool, Error>>(w.rt, [&, display, crop] { return w.capture->switchSource(display, crop); });
    // One second covers the whole wait for a fresh frame, so a switch that times out is finished
    // here too.
    w.rt.advance(1s);
    EXPECT_TRUE(r->done);
    return r->value;
  };
  EXPECT_EQ(call(2, Rect{0, 0, 100, 100}), false) << "another display";
  EXPECT_EQ(call(1, Rect{0, 0, 0, 0}), false) << "empty crop";
  EXPECT_EQ(call(1, Rect{1400, 0, 100, 100}), false) << "past the bounds";
  // Requests refused for their display or crop must not reach the stream, which goes on with its
  // old configuration.
  EXPECT_EQ(s->updates, 0);

  EXPECT_EQ(call(1, Rect{0, 0, 200, 100}), false) << "no fresh frame in 14 checks";
  // The size matches and the display time is the largest possible, so the frame cannot be dropped
  // as stale or as the wrong size.
  s->deliver(frame(400, 200, platform::defaults::Value(0), platform::defaults::Value(INT64_MAX), 9),
             OutputType::screen);
  w.flush();
  EXPECT_TRUE(w.peer->frames().empty()) << "accepting was cleared";

  s->updateError = Error{"test", 3, "busy"};
  auto failed = call(1, Rect{0, 0, 300, 100});
  // A refused update comes back as an error, unlike the plain false for a bad crop or a timeout,
  // so a caller can tell them apart.
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, 3);
}

TEST(ScreenCaptureSwitch, AStopDuringASwitchEndsItFalse) {
  World w(true);
  w.kit.onMake = [](platform::sim::SimStream& s) { s.rendersFrames = false; };
  ASSERT_FALSE(w.start(1));
  auto s = w.stream();
  auto switched =
      run<std::expected<bool, Error>>(w.rt, [&] { return w.capture->switchSource(1, Rect{0, 0, 200, 100}); });
  // The switch has to be waiting for its frame before the stop is started, or the two would not
  // overlap.
  w.rt.runPending();
  auto stopped = run<std::optional<Error>>(w.rt, [&] { return w.capture->stop(); });
  w.rt.runPending();
  // This frame would have completed the switch. Arriving after the stop, it must neither do that
  // nor reach the peer.
  s->deliver(frame(400, 200, platform::defaults::Value(0), platform::defaults::Value(INT64_MAX), 9),
             OutputType::screen);
  w.rt.advance(1s);
  w.flush();
  ASSERT_TRUE(switched->done && stopped->done);
  EXPECT_EQ(switched->value, false);
  EXPECT_FALSE(s->running());
  EXPECT_TRUE(w.peer->frames().empty());
  EXPECT_EQ(w.start(1), ScreenCapture::Failure(LinkError::closed));
}

TEST(ScreenCaptureErrors, AStoppedStreamEndsTheSessionUnlessASwitchWaits) {
  {
    World w(false);
    ASSERT_FALSE(w.start(1));
    auto s = w.stream();
    s->fail(Error{"test", 9, "显示器已断开"});
    w.flush();
    EXPECT_EQ(w.ended, (std::vector<std::string>{"显示器已断开"}));
    // The frame is complete and would be published by a running capture, so its absence comes from
    // the failure alone.
    s->deliver(frame(8, 8, platform::defaults::Value(0), std::nullopt, 1), OutputType::screen);
    w.flush();
    EXPECT_TRUE(w.peer->frames().empty()) << "the stream is gone";
  }
  {
    World w(false);
    w.kit.onMake = [](platform::sim::SimStream& s) { s.rendersFrames = false; };
    ASSERT_FALSE(w.start(1));
    auto switched =
        run<std::expected<bool, Error>>(w.rt, [&] { return w.capture->switchSource(1, Rect{0, 0, 200, 100}); });
    w.rt.runPending();
    auto s = w.stream();
    s->fail(Error{"test", 9, "gone"});
    // While a switch is waiting, a stream failure is reported through the switch's false result
    // and not through the end callback as well.
    w.rt.advance(1s);
    w.flush();
    EXPECT_TRUE(w.ended.empty());
    EXPECT_TRUE(switched->done && switched->value == false);
  }
}

TEST(ScreenCaptureCursor, ReconfiguresOnlyOnChange) {
  World w(false);
  w.capture->showCursor(false);  // before the start: taken by it
  ASSERT_FALSE(w.start(1, Rect{0, 0, 400, 300}));
  auto s = w.stream();
  EXPECT_FALSE(s->configuration().showsCursor);
  w.capture->showCursor(false);
  w.rt.runPending();
  // Setting the value already in force costs no stream update; the first real change below makes
  // exactly one.
  EXPECT_EQ(s->updates, 0);
  w.capture->showCursor(true);
  w.rt.runPending();
  EXPECT_EQ(s->updates, 1);
  EXPECT_TRUE(s->configuration().showsCursor);
  EXPECT_EQ(s->configuration().sourceRect, (Rect{0, 0, 400, 300})) << "the crop is kept";
}

TEST(ScreenCaptureAudio, TheTapRunsWhenAllowed) {
  struct Row {
    const char* name;
    std::optional<int> preflight;
    bool tapFails;
    bool runs;
  };
  // A preflight of 0 allows the tap and 1 forbids it. An unreachable preflight counts as leave to
  // try, so the tap itself then decides.
  const Row rows[] = {
      {"granted", 0, false, true},
      {"preflight unreachable", std::nullopt, false, true},
      {"refused", 1, false, false},
      {"tap refused", 0, true, false},
  };
  for (const auto& row : rows) {
    World w(true);
    w.mac.audioCapture = row.preflight;
    if (row.tapFails) w.audio.failures["aggregate"] = -50;
    log::Capture logged;
    // The tap needs no running stream: this World never calls start, so what the peer hears comes
    // from the tap alone.
    EXPECT_EQ(w.capture->startSystemAudio(), row.runs) << row.name;
    EXPECT_EQ(w.audio.aggregates.size(), row.runs ? 1u : 0u) << row.name;
    if (row.tapFails) {
      // The log line carries the failing step and the scripted status of -50, and the false result
      // lets the caller fall back to the stream's sound.
      EXPECT_EQ(logged.text(),
                "Brimlock: sound tap refused, using ScreenCaptureKit audio: the system audio tap was refused at "
                "step aggregate (status -50)\n");
    }
    if (!row.runs) continue;
    w.rt.advance(30ms);
    w.flush();
    // Three cycles of 10 ms, delivered as PCM buffers rather than as stream samples.
    EXPECT_EQ(w.peer->pcm().size(), 3u) << row.name;
    w.capture->stopSystemAudio();
    // Stopping must remove both the aggregate device and the tap.
    EXPECT_TRUE(w.audio.aggregates.empty() && w.audio.taps.empty()) << row.name;
  }
}

}  // namespace

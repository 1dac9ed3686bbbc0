/*
 * Runs the encoder on fake codecs in virtual time to check how it picks, lowers and raises its bit
 * rate, thins out frames and re-sends a still screen. A submitted frame opens the fake session,
 * whose starting rate is read from its properties, later rate changes from its rates and frames
 * from its encodes. Time moves only when a test advances the queue, and rate steps are taken as
 * frames are submitted, so tests advance first and then submit again. The pacing and still-refresh
 * decisions are also called directly, without an encoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/codecs/StillRefresh.hpp"
#include "connectivity/codecs/VideoPacing.hpp"
#include "connectivity/codecs/testing/EncoderRig.hpp"

namespace brimlock::connectivity {
namespace {

using protocol::VideoLimits;
using protocol::VideoQuality;
using testing::EncoderRig;

TEST(RateControl, StartingRateFromQualityLimitsCapAndSaving) {
  struct Case {
    std::string name;
    VideoQuality quality;
    std::optional<VideoLimits> limits;
    std::optional<std::int64_t> phoneCap;
    bool saving;
    int width, height;
    std::int64_t rate;
  };
  // The pixel cap is 4 w h: 1920 * 1200 * 4 = 9216000. At 4K it would be 33177600, so the 12
  // Mbit/s start is lower and wins; at 320x200 it is 256000, so the floor applies. While saving,
  // 1920 * 1080 * 3 / 2 = 3110400, but 640x400 gives only 384000 and is lifted to 1 Mbit/s.
  const std::vector<Case> cases = {
      {"clear at 1920x1200: the pixel cap", VideoQuality::clear, {}, {}, false, 1920, 1200, 9216000},
      {"clear at 4K: the probing start", VideoQuality::clear, {}, {}, false, 3840, 2160, 12000000},
      {"small frame: the 4 Mbit/s floor of the pixel cap", VideoQuality::clear, {}, {}, false, 320, 200, 4000000},
      {"saver: its own ceiling", VideoQuality::saver, {}, {}, false, 640, 400, 900000},
      {"saver saving at 640x400: the ceiling is lower than 1 Mbit/s",
       VideoQuality::saver,
       {},
       {},
       true,
       640,
       400,
       900000},
      {"smooth saving at 640x400: 1 Mbit/s", VideoQuality::smooth, {}, {}, true, 640, 400, 1000000},
      {"smooth saving at 1920x1080: 3 w h / 2", VideoQuality::smooth, {}, {}, true, 1920, 1080, 3110400},
      {"limits below the preset count as they are",
       VideoQuality::clear,
       VideoLimits{30, 2000000},
       {},
       false,
       3840,
       2160,
       2000000},
      {"invalid limits are the preset's", VideoQuality::clear, VideoLimits{30, 200000}, {}, false, 1920, 1200, 9216000},
      {"phone cap 250000 is no cap", VideoQuality::clear, {}, 250000, false, 1920, 1200, 9216000},
      {"phone cap 300000 is taken", VideoQuality::clear, {}, 300000, false, 1920, 1200, 300000},
      {"phone cap above 50 Mbit/s is no cap", VideoQuality::clear, {}, 50000001, false, 1920, 1200, 9216000},
  };
  for (const auto& c : cases) {
    EncoderRig rig(c.quality, c.limits);
    // Cap and saving are set before the first frame, so they shape the session's starting rate
    // instead of changing a running one.
    if (c.phoneCap) rig.encoder->setPhoneCap(*c.phoneCap);
    rig.encoder->setSaving(c.saving);
    rig.submit(EncoderRig::frame(c.width, c.height));
    ASSERT_EQ(rig.session().properties.size(), 1u) << c.name;
    EXPECT_EQ(rig.session().properties[0].averageBitRate, c.rate) << c.name;
  }
}

TEST(RateControl, ACapOrSavingLowersTheRunningRateButNeverRaisesIt) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame(1920, 1080));
  rig.encoder->setPhoneCap(2000000);
  // The cap is applied on the work queue, so the queue has to run before the rates are read.
  rig.queue->run();
  EXPECT_EQ(rig.session().rates, (std::vector<std::int64_t>{2000000}));
  // 2 Mbit/s is 250000 bytes a second, and the limit allows 2.5 times that: 625000 bytes in 1.0 s.
  EXPECT_EQ(rig.session().limits.back(), (platform::codecs::DataRateLimit{625000, 1.0}));
  rig.encoder->setPhoneCap(8000000);
  rig.queue->run();
  // A higher cap only makes room; no new rate is set until a step is due.
  EXPECT_EQ(rig.session().rates.size(), 1u);
  // The next due step raises it by half while probing.
  rig.queue->advance(0.3);
  rig.submit(EncoderRig::frame(1920, 1080));
  // 2000000 + 1000000, still below both the 8 Mbit/s cap and the pixel cap of 8294400.
  EXPECT_EQ(rig.session().rates.back(), 3000000);
}

TEST(RateControl, CongestionLowersTheRate) {
  struct Case {
    std::string name;
    std::int64_t cap;
    std::optional<std::int64_t> capacityKbps;
    double capacityAge;
    std::int64_t rate;
  };
  // A fresh capacity gives four fifths of itself: 2000 kbit/s becomes 1600000. Without one the
  // rate falls to three quarters: 4000000 becomes 3000000. Four fifths of 100 kbit/s is 80000, so
  // the 600000 floor applies, unless the cap is already lower. The largest capacity must not
  // overflow when turned into bits, and three quarters is then the smaller result.
  const std::vector<Case> cases = {
      {"fresh capacity 2000 kbit/s", 4000000, 2000, 0, 1600000},
      {"no capacity: three quarters", 4000000, {}, 0, 3000000},
      {"stale capacity is not used", 4000000, 2000, 2.5, 3000000},
      {"not below 600000", 700000, 100, 0, 600000},
      {"unless the ceiling is lower", 400000, 100, 0, 400000},
      {"a capacity at the top of the range saturates", 4000000, std::numeric_limits<std::int64_t>::max(), 0, 3000000},
  };
  for (const auto& c : cases) {
    EncoderRig rig;
    rig.encoder->setPhoneCap(c.cap);
    if (c.capacityKbps) rig.encoder->setCapacity(*c.capacityKbps);
    rig.queue->advance(c.capacityAge);  // the capacity ages before the session starts
    rig.submit(EncoderRig::frame(1920, 1080));
    // Counted after the session has opened, as the first submission can already make a step.
    const auto before = rig.session().rates.size();
    rig.encoder->report(151);  // a pressure verdict at once
    // Pressure ends probing, so the step waits a whole second.
    rig.queue->advance(0.5);
    rig.submit(EncoderRig::frame(1920, 1080));
    EXPECT_EQ(rig.session().rates.size(), before) << c.name;
    rig.queue->advance(0.5);
    rig.submit(EncoderRig::frame(1920, 1080));
    // If no rate was ever set, the session still runs at its starting rate, which is the cap in
    // these cases.
    const std::int64_t now = rig.session().rates.empty() ? c.cap : rig.session().rates.back();
    EXPECT_EQ(now, c.rate) << c.name;
  }
}

TEST(RateControl, ProbingEndsForGoodAndIncreasesSlowDown) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame(3840, 2160));
  EXPECT_EQ(rig.session().properties[0].averageBitRate, 12000000);
  // 12000000 + 6000000 would be 18000000, so the ceiling of 16000000 cuts it. The step comes with
  // the very submission that opens the session.
  EXPECT_EQ(rig.session().rates, (std::vector<std::int64_t>{16000000}));  // + rate / 2, to the ceiling
  rig.socket->backlogResult = 1 << 20;  // above max(rate / 128, 256 KiB): pressure, and no encode
  // At 16 Mbit/s, rate / 128 is 125000, so the threshold is 262144 bytes, and the backlog of
  // 1048576 is well above it.
  rig.queue->advance(1.0);
  const auto encodes = rig.encodes();
  rig.submit(EncoderRig::frame(3840, 2160));
  EXPECT_EQ(rig.encodes(), encodes);
  // Three quarters of 16000000. The rate drops even though the frame itself is not encoded.
  EXPECT_EQ(rig.session().rates.back(), 12000000);
  rig.socket->backlogResult = 0;
  rig.queue->advance(1.0);
  rig.submit(EncoderRig::frame(3840, 2160));
  EXPECT_EQ(rig.session().rates.back(), 13200000);  // + rate / 10 after probing
  // A phone report over 30 within 1.5 s blocks the increase.
  rig.encoder->report(40);
  rig.queue->advance(1.0);
  rig.submit(EncoderRig::frame(3840, 2160));
  EXPECT_EQ(rig.session().rates.back(), 13200000);
  // A new session starts from 6 Mbit/s: probing does not come back.
  rig.submit(EncoderRig::frame(1920, 1080));
  // The pixel cap for this size is 8294400, so the 6 Mbit/s start is what limits it.
  EXPECT_EQ(rig.session().properties[0].averageBitRate, 6000000);
}

TEST(RateControl, ARefusedRateChangeStillCountsAsAStep) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame(1920, 1080));
  // The fake session now refuses new rates but still records each attempt.
  rig.session().rateResult = false;
  rig.encoder->report(151);
  rig.queue->advance(1.0);
  rig.submit(EncoderRig::frame(1920, 1080));
  ASSERT_EQ(rig.session().rates.size(), 1u);
  // The reported rate stays at the last one the session accepted, 8294400, not the one that was
  // asked for.
  EXPECT_EQ(rig.encoder->videoState()->bitrate, 1920 * 1080 * 4);
  rig.session().rateResult = true;
  rig.queue->advance(0.5);
  rig.submit(EncoderRig::frame(1920, 1080));
  EXPECT_EQ(rig.session().rates.size(), 1u);  // not due yet, and the pressure was used up
  rig.queue->advance(0.5);
  rig.submit(EncoderRig::frame(1920, 1080));
  EXPECT_EQ(rig.session().rates.size(), 1u);  // at the ceiling: no increase to make
}

TEST(RateControl, FrameRateFollowsTheRate) {
  struct Case {
    std::string name;
    std::int64_t cap;
    std::size_t encoded;  // of 60 frames captured at 60 per second
  };
  for (const Case& c : {Case{"4 Mbit/s: every frame", 4000000, 60}, Case{"1 Mbit/s: 30 per second", 1000000, 30},
                        Case{"700 kbit/s: 15 per second", 700000, 15}}) {
    EncoderRig rig;
    rig.encoder->setPhoneCap(c.cap);
    for (int i = 0; i < 60; ++i) {
      rig.submit(EncoderRig::frame());
      // Finishes the newest encode before time moves on, so unfinished encodes do not pile up and
      // affect which frames are taken.
      rig.completeAll(rig.session().encodes.size() - 1);
      rig.queue->advance(1.0 / 60);
    }
    std::size_t frames = 0;
    const auto start = rig.session().encodes.front().value;
    for (const auto& e : rig.session().encodes) {
      // One frame is 16666666 and two thirds ns, so the remainder grows by about 0.67 a frame, to
      // about 39 at frame 59; 60 leaves room for that. Re-sent frames have times off this grid and
      // are not counted.
      const auto offset = e.value - start;
      // Captured frames have the capture times the rig gave: multiples of 1/60 s.
      if (offset % 16666666 <= 60) ++frames;
    }
    EXPECT_EQ(frames, c.encoded) << c.name;
  }
}

TEST(RateControl, PacingToleratesUpToThreeMillisecondsEarly) {
  // One frame at 30 per second, in nanoseconds.
  const std::int64_t interval = 33333333;
  struct Case {
    std::string name;
    std::int64_t early;
    bool taken;
  };
  for (const Case& c :
       {Case{"5 ms early", 5000000, false}, Case{"3 ms early", 3000000, true}, Case{"on time", 0, true}}) {
    VideoPacing pacing;
    ASSERT_TRUE(pacing.admit(0, 30, false));
    // Three milliseconds early is 30333333 and just counts; five is 28333333 and does not.
    EXPECT_EQ(pacing.admit(interval - c.early, 30, false), c.taken) << c.name;
  }
  // Two taken frames are never closer than 3/4 of an interval.
  VideoPacing pacing;
  pacing.admit(0, 30, false);
  pacing.admit(interval + 10000000, 30, false);
  // The second frame came 10 ms late, at 43333333. On a plain grid the next would be due at
  // 66666666, only 23333333 later, so the minimum gap of 24999999 moves it to 68333332.
  EXPECT_EQ(pacing.nextCapture, interval + 10000000 + 3 * interval / 4);
}

TEST(RateControl, PhoneReportsGivePressureVerdicts) {
  struct Report {
    std::int64_t queued;
    double at;
    bool verdict;
  };
  struct Case {
    std::string name;
    std::vector<Report> reports;
  };
  // One report over 150 is enough alone. Reports over 60 need two in a row within 0.75 s, and a
  // fast one between them starts the count again.
  const std::vector<Case> cases = {
      {"two of 70 within 0.75 s", {{70, 0, false}, {70, 0.5, true}}},
      {"one of 151", {{151, 0, true}}},
      {"70 a second apart never chain", {{70, 0, false}, {70, 1.0, false}, {70, 2.0, false}}},
      {"a fast report breaks the chain", {{70, 0, false}, {20, 0.2, false}, {70, 0.4, false}}},
      {"60 is not slow", {{60, 0, false}, {60, 0.1, false}}},
  };
  for (const auto& c : cases) {
    VideoPacing pacing;
    // Reports of one case share a pacing object, because a verdict depends on the reports before
    // it.
    for (const auto& r : c.reports) EXPECT_EQ(pacing.report(r.queued, 100 + r.at), r.verdict) << c.name;
  }
  VideoPacing pacing;
  pacing.report(151, 100);
  // A verdict holds the frame rate at 30 for one second. 4 Mbit/s alone allows 60, which is back
  // at exactly 101.0.
  EXPECT_EQ(pacing.frameRate(60, 4000000, 100.9), 30);
  EXPECT_EQ(pacing.frameRate(60, 4000000, 101.0), 60);
}

// When the encoder re-sends a still screen: the times (after the last
// submitted frame) at which each re-encode happens.
std::vector<double> refreshTimes(EncoderRig& rig, double from, double over) {
  // Encodes made before the call are left out.
  const std::size_t seen = rig.encodes();
  rig.queue->advance(over);
  std::vector<double> times;
  // Encode times are nanoseconds; they become milliseconds after `from`, are rounded, then turned
  // into seconds. The rounding lets the tests compare doubles for equality.
  for (std::size_t i = seen; i < rig.encodes(); ++i)
    times.push_back(std::round(double(rig.session().encodes[i].value) / 1e6 - from * 1e3) / 1e3);
  return times;
}

TEST(RateControl, StillScreenRefresh) {
  {
    EncoderRig rig;
    const double t0 = rig.queue->uptime();
    rig.submit(EncoderRig::frame());
    // The first pass comes 0.12 s after the submission and the others 0.2 s apart. After the third
    // the encoder stays quiet, though the clock runs on to 2.0.
    EXPECT_EQ(refreshTimes(rig, t0, 2.0), (std::vector<double>{0.12, 0.32, 0.52}));
    // Each pass arms the timer with a 4 ms leeway.
    EXPECT_EQ(rig.queue->armings().back().leeway, 0.004);
  }
  {
    EncoderRig rig;
    rig.encoder->setSaving(true);
    const double t0 = rig.queue->uptime();
    rig.submit(EncoderRig::frame());
    EXPECT_EQ(refreshTimes(rig, t0, 2.0), (std::vector<double>{0.12}));
  }
  {
    // A frame paced out is sent 0.07 s after the previous submission, then the passes.
    EncoderRig rig;
    const double t0 = rig.queue->uptime();
    rig.submit(EncoderRig::frame());
    // Far less than a frame interval, so the next frame is held instead of encoded.
    rig.queue->advance(0.005);
    auto paced = EncoderRig::frame();
    rig.submit(paced);
    ASSERT_EQ(rig.encodes(), 1u);
    // The held frame goes out at 0.07 and counts as a submission, so the passes start again from
    // it: 0.07 + 0.12 = 0.19, then 0.2 apart.
    EXPECT_EQ(refreshTimes(rig, t0, 1.0), (std::vector<double>{0.07, 0.19, 0.39, 0.59}));
    EXPECT_EQ(rig.session().encodes[1].frame, paced);
  }
  {
    // A key-frame request on a still screen: a key frame 0.12 s after the
    // last submission (at once when that has passed), then the passes anew.
    EncoderRig rig;
    rig.submit(EncoderRig::frame());
    // Long enough for all three passes to be over, the last at 0.52.
    rig.queue->advance(1.05);
    const double asked = rig.queue->uptime();
    rig.encoder->requestKeyframe();
    EXPECT_EQ(refreshTimes(rig, asked, 0.2), (std::vector<double>{0.0, 0.12}));
    EXPECT_TRUE(rig.session().encodes.end()[-2].forceKeyFrame);
    EXPECT_FALSE(rig.session().encodes.end()[-1].forceKeyFrame);
    const double pass = double(rig.session().encodes.back().value) / 1e9;
    rig.encoder->requestKeyframe();
    // The last pass was only 0.08 s before this request, so the key frame waits until 0.12 s after
    // that pass. Its own first pass follows at 0.24.
    EXPECT_EQ(refreshTimes(rig, pass, 0.3), (std::vector<double>{0.12, 0.24}));
    EXPECT_TRUE(rig.session().encodes.end()[-2].forceKeyFrame);
  }
  {
    // A full backlog puts a refresh off by 60 ms, without leeway.
    EncoderRig rig;
    const double t0 = rig.queue->uptime();
    rig.submit(EncoderRig::frame());
    rig.socket->backlogResult = 1 << 20;
    rig.queue->advance(0.13);
    EXPECT_EQ(rig.encodes(), 1u);
    EXPECT_EQ(rig.queue->armings().back().after, 0.06);
    EXPECT_EQ(rig.queue->armings().back().leeway, 0.0);
    rig.socket->backlogResult = 0;
    // The refresh was due at 0.12 and put off by 0.06, so it goes at 0.18 once the backlog is
    // gone.
    EXPECT_EQ(refreshTimes(rig, t0, 0.1), (std::vector<double>{0.18}));
  }
}

TEST(RateControl, PauseStoresFramesAndResumeSendsAKeyFrame) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame());
  rig.completeAll();
  const double first = rig.queue->uptime();
  rig.encoder->setPaused(true);
  rig.queue->advance(0.05);
  auto latest = EncoderRig::frame();
  rig.submit(latest);
  // Neither the stored frame nor any refresh is encoded during the pause.
  EXPECT_EQ(refreshTimes(rig, 0, 3.0), std::vector<double>{});
  rig.encoder->setPaused(false);
  // The last submission was 3 s ago: the key frame goes at once.
  EXPECT_EQ(refreshTimes(rig, first, 0.1), (std::vector<double>{3.05}));
  EXPECT_TRUE(rig.session().encodes.back().forceKeyFrame);
  EXPECT_EQ(rig.session().encodes.back().frame, latest);

  // Pause outlives the session: a new size makes a session that encodes nothing.
  rig.encoder->setPaused(true);
  rig.submit(EncoderRig::frame(128, 64));
  ASSERT_EQ(rig.codecs.sessions.size(), 2u);
  rig.queue->advance(1.0);
  EXPECT_TRUE(rig.session().encodes.empty());
  rig.encoder->setPaused(false);
  rig.queue->advance(0.01);
  // The frame submitted during the pause was kept, and it opens the new session's stream as a key
  // frame.
  ASSERT_EQ(rig.session().encodes.size(), 1u);
  EXPECT_TRUE(rig.session().encodes[0].forceKeyFrame);
}

TEST(StillRefreshDecision, InOrder) {
  using A = StillRefresh::Action;
  struct Case {
    std::string name;
    bool needSync, saving, pending;
    std::int64_t passes;
    StillRefresh::Decision decision;
  };
  // With 10 as the last submission, a key frame or first pass is due 0.12 later, a pending frame
  // 0.07 and a later pass 0.2. A needed key frame wins over a pending frame, and both win even
  // when the passes are used up.
  const std::vector<Case> cases = {
      {"key frame first", true, false, true, 3, {A::keyframe, 10.12}},
      {"then a pending frame", false, false, true, 3, {A::refresh, 10.07}},
      {"first pass", false, false, false, 0, {A::pass, 10.12}},
      {"later passes", false, false, false, 2, {A::pass, 10.2}},
      {"three passes", false, false, false, 3, {A::none, 0}},
      {"one pass while saving", false, true, false, 1, {A::none, 0}},
  };
  for (const auto& c : cases) {
    const auto d = StillRefresh::decide(c.needSync, c.saving, c.pending, c.passes, 10);
    EXPECT_EQ(d.action, c.decision.action) << c.name;
    EXPECT_NEAR(d.due, c.decision.due, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace brimlock::connectivity

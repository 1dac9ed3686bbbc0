/*
 * Drives the HEVC encoder with fake compression sessions, a fake socket and a virtual clock, and
 * checks which packets go out and when a key frame is forced. A submitted frame appears in the
 * session's encodes list; the test completes, fails or drops it by index and runs the queue, and a
 * packet that was let through then appears in the socket's sendCalls. Clock steps of 1/60 s
 * between frames satisfy the encoder's pacing. A picture that never reached the phone cannot be
 * predicted from, which is why so much here turns on forceKeyFrame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "connectivity/codecs/HEVCEncoder.hpp"
#include "connectivity/codecs/VideoPacket.hpp"
#include "connectivity/codecs/testing/EncoderRig.hpp"

namespace brimlock::connectivity {
namespace {

using platform::codecs::EncoderSpecification;
using platform::codecs::testing::FakeCompressionSession;
using testing::EncoderRig;

// at() throws when fewer packets went out, so a wrong count fails the test. The reference points
// into the fake's call list and may not survive another send.
const std::vector<std::uint8_t>& sent(EncoderRig& rig, std::size_t i) {
  return std::get<0>(rig.socket->sendCalls.at(i));
}

std::uint64_t sendTime(const std::vector<std::uint8_t>& p) {
  std::uint64_t v = 0;
  for (int i = 5; i < 13; ++i) v = (v << 8) | p[std::size_t(i)];
  return v;
}

TEST(HEVCEncoder, FirstPacketIsAKeyFrameWithItsParameterSetsAndRegion) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame());
  ASSERT_EQ(rig.encodes(), 1u);
  EXPECT_TRUE(rig.session().encodes[0].forceKeyFrame);
  EXPECT_EQ(rig.session().encodes[0].timescale, 1000000000);
  rig.completeAll();
  ASSERT_EQ(rig.socket->sendCalls.size(), 1u);
  const auto& p = sent(rig, 0);
  EXPECT_EQ(std::get<1>(rig.socket->sendCalls[0]), 2);
  // 29 header bytes, 6 length bytes with 3 + 4 + 5 bytes of parameter sets, 16 of frame.
  ASSERT_EQ(p.size(), 29u + 6 + 12 + 16);
  EXPECT_EQ(p[0], 1);
  // Bytes 1 to 4 are the frame counter, left at zero here because the sender's engine writes it.
  EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 1, p.begin() + 5)), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(sendTime(p), std::uint64_t(rig.queue->nowNanos() / 1000));
  const std::vector<std::uint8_t> region{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 13, p.begin() + 29)), region);
  // Each set follows its own two-byte length: 2 + 3, 2 + 4 and 2 + 5 bytes make 18, from byte 29
  // to byte 46.
  const std::vector<std::uint8_t> sets{0,    3,    0x40, 0x40, 0x40, 0,    4,    0x42, 0x42,
                                       0x42, 0x42, 0,    5,    0x44, 0x44, 0x44, 0x44, 0x44};
  EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 29, p.begin() + 47)), sets);
  // The frame opens with a four-byte length of 12, which with the 12 bytes it counts makes the 16
  // above.
  EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 47, p.begin() + 51)), (std::vector<std::uint8_t>{0, 0, 0, 12}));

  // A later P-frame is 29 bytes plus its data.
  rig.queue->advance(1.0 / 60);
  rig.submit(EncoderRig::frame());
  rig.completeAll(1);
  ASSERT_EQ(rig.socket->sendCalls.size(), 2u);
  EXPECT_EQ(sent(rig, 1).size(), 29u + 16);
  EXPECT_EQ(sent(rig, 1)[0], 0);
}

TEST(HEVCEncoder, NoPFrameGoesOutWhileWaitingForAKeyFrame) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame());
  rig.queue->advance(1.0 / 60);
  rig.submit(EncoderRig::frame());
  ASSERT_EQ(rig.encodes(), 2u);
  EXPECT_FALSE(rig.session().encodes[1].forceKeyFrame);
  rig.session().complete(1, false);  // the P-frame finishes first
  rig.queue->run();
  // A P-frame that overtakes its key frame has nothing on the phone to build on. It is dropped,
  // not held back: after the key frame the count below is 1, not 2.
  EXPECT_TRUE(rig.socket->sendCalls.empty());
  rig.session().complete(0, true);
  rig.queue->run();
  ASSERT_EQ(rig.socket->sendCalls.size(), 1u);
  EXPECT_EQ(sent(rig, 0)[0], 1);
}

TEST(HEVCEncoder, ASizeOrRegionChangeStartsANewSessionWithAKeyFrame) {
  const auto other = *protocol::Uuid::parse("F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F");
  struct Case {
    const char* name;
    int width, height;
    bool newRegion;
  };
  for (const Case& c : {Case{"size", 128, 64, false}, Case{"region", 64, 32, true}}) {
    EncoderRig rig;
    rig.submit(EncoderRig::frame());
    rig.completeAll();
    // Kept by pointer because rig.session() means the newest session once the change is made.
    auto first = rig.codecs.sessions.back();
    rig.queue->advance(1.0 / 60);
    rig.submit(EncoderRig::frame());  // stays in flight across the change
    rig.queue->advance(1.0 / 60);
    rig.submit(EncoderRig::frame(c.width, c.height), c.newRegion ? other : rig.region);
    ASSERT_EQ(rig.codecs.sessions.size(), 2u) << c.name;
    EXPECT_TRUE(first->invalidated) << c.name;
    EXPECT_EQ(rig.session().width, c.width) << c.name;
    EXPECT_TRUE(rig.session().encodes[0].forceKeyFrame) << c.name;
    first->complete(1, false);  // output of the old session is ignored
    rig.queue->run();
    EXPECT_EQ(rig.socket->sendCalls.size(), 1u) << c.name;
    rig.completeAll();
    ASSERT_EQ(rig.socket->sendCalls.size(), 2u) << c.name;
    EXPECT_EQ(sent(rig, 1)[0], 1) << c.name;
    // Byte 13 is the first byte of the region, so it tells the two regions apart.
    EXPECT_EQ(sent(rig, 1)[13], c.newRegion ? 0xF0 : 0x00) << c.name;
  }
}

TEST(HEVCEncoder, EqualTimeStampsGetTAndTPlusOneAndOnlyTheFirstCountsForDelay) {
  EncoderRig rig;
  const auto t = rig.queue->nowNanos();
  rig.submit(EncoderRig::frame());
  rig.encoder->requestKeyframe();  // lets the second frame past the pacing
  rig.encoder->submit(EncoderRig::frame(), t, rig.region, rig.socket);
  ASSERT_EQ(rig.encodes(), 2u);
  EXPECT_EQ(rig.session().encodes[0].value, t);
  // The clock has not moved, so both frames carry t; the second is encoded as t + 1 so that the
  // session does not get the same time twice.
  EXPECT_EQ(rig.session().encodes[1].value, t + 1);
  rig.queue->advance(0.005);
  rig.session().complete(0, true);
  rig.queue->run();
  rig.queue->advance(0.004);
  rig.session().complete(1, true);
  rig.queue->run();
  // The outputs come 5 ms and 9 ms after the submits. An average would give 7 and a maximum 9, so
  // 5 shows that the second was left out. Taking the value also clears it, as the next line
  // checks.
  EXPECT_EQ(rig.encoder->takeEncodeDelay(), 5);
  EXPECT_EQ(rig.encoder->takeEncodeDelay(), std::nullopt);
}

TEST(HEVCEncoder, UnbuildablePacketsForceAKeyFrame) {
  // 29 + 16 + data: the largest P-frame that fits, then one byte more.
  const std::size_t fits = VideoPacket::maxSize - 29;
  // Frame data starts with a four-byte length, so 4 bytes hold no picture at all and 5 is the
  // least that can be sent.
  struct Case {
    const char* name;
    std::size_t frameBytes;
    bool sentOut;
  };
  for (const Case& c : {Case{"exactly 8 MiB", fits, true}, Case{"one byte over", fits + 1, false},
                        Case{"frame data under 5 bytes", 4, false}}) {
    EncoderRig rig;
    rig.submit(EncoderRig::frame());
    rig.completeAll();
    rig.queue->advance(1.0 / 60);
    rig.submit(EncoderRig::frame());
    rig.session().complete(1, false, c.frameBytes);
    rig.queue->run();
    EXPECT_EQ(rig.socket->sendCalls.size(), c.sentOut ? 2u : 1u) << c.name;
    if (c.sentOut) {
      EXPECT_EQ(sent(rig, 1).size(), VideoPacket::maxSize) << c.name;
    }
    rig.queue->advance(1.0 / 60);
    rig.submit(EncoderRig::frame());
    // The phone never got the unsent P-frame, so the next frame cannot be predicted from it. Where
    // the packet did go out, an ordinary P-frame follows.
    EXPECT_EQ(rig.session().encodes.back().forceKeyFrame, !c.sentOut) << c.name;
  }
}

TEST(HEVCEncoder, FailuresForceAKeyFrameAndHoldSending) {
  struct Case {
    const char* name;
    // Takes the second frame, encode 1, to its failure. The lambdas capture nothing, so they
    // convert to plain function pointers.
    void (*secondFrame)(EncoderRig&);
  };
  const Case cases[] = {
      {"error status",
       [](EncoderRig& r) {
         r.submit(EncoderRig::frame());
         r.session().fail(1);
       }},
      {"dropped key frame",
       [](EncoderRig& r) {
         // The request makes encode 1 a key frame itself. Losing it must lead to another one, or
         // the phone would go on waiting.
         r.encoder->requestKeyframe();
         r.submit(EncoderRig::frame());
         r.session().drop(1);
       }},
      {"refused by the engine",
       [](EncoderRig& r) {
         r.submit(EncoderRig::frame());
         r.socket->sendResult = false;
         r.session().complete(1, false);
       }},
      {"encode call fails",
       [](EncoderRig& r) {
         r.session().encodeResult = false;
         r.submit(EncoderRig::frame());
         r.session().encodeResult = true;
       }},
  };
  for (const auto& c : cases) {
    EncoderRig rig;
    rig.submit(EncoderRig::frame());
    rig.completeAll();
    rig.queue->advance(1.0 / 60);
    c.secondFrame(rig);
    rig.queue->run();
    rig.socket->sendResult = true;
    const auto sends = rig.socket->sendCalls.size();
    rig.queue->advance(1.0 / 60);
    rig.submit(EncoderRig::frame());
    // The last index, not a fixed 2, so the check does not depend on whether a failed encode call
    // is listed.
    const auto next = rig.session().encodes.size() - 1;
    EXPECT_TRUE(rig.session().encodes[next].forceKeyFrame) << c.name;
    rig.session().complete(next, true);
    rig.queue->run();
    EXPECT_EQ(rig.socket->sendCalls.size(), sends + 1) << c.name;
  }
}

TEST(HEVCEncoder, SessionSpecificationsAndProperties) {
  {
    EncoderRig rig;
    rig.submit(EncoderRig::frame(1920, 1200));
    ASSERT_EQ(rig.codecs.specificationsTried, (std::vector{EncoderSpecification::lowLatencyRateControl}));
    const auto& s = rig.session();
    ASSERT_EQ(s.properties.size(), 1u);
    const auto& p = s.properties[0];
    EXPECT_TRUE(p.realTime);
    EXPECT_FALSE(p.allowFrameReordering);
    EXPECT_EQ(p.averageBitRate, 4 * 1920 * 1200);  // the pixel cap, under the probing start
    EXPECT_EQ(p.expectedFrameRate, 60);
    // 36000 frames at 60 per second last 600 seconds, the same span as the next limit, so periodic
    // key frames are rare.
    EXPECT_EQ(p.maxKeyFrameInterval, 36000);
    EXPECT_EQ(p.maxKeyFrameIntervalDuration, 600);
    // 9216000 * 5 / 16 = 2880000 per 1.0 s. Counted in bytes that is 23040000 bits, 2.5 times the
    // average rate, which leaves room for bursts.
    EXPECT_EQ(p.dataRateLimits, (platform::codecs::DataRateLimit{4 * 1920 * 1200 * 5 / 16, 1.0}));
    EXPECT_EQ(s.minQP, 22);
    EXPECT_TRUE(s.prepared);
  }
  {
    EncoderRig rig(protocol::VideoQuality::smooth, protocol::VideoLimits{24, 2000000});
    rig.codecs.refused = {EncoderSpecification::lowLatencyRateControl};
    rig.submit(EncoderRig::frame());
    EXPECT_EQ(rig.session().specification, EncoderSpecification::hardwareAccelerated);
    EXPECT_EQ(rig.session().properties[0].expectedFrameRate, 24);
    EXPECT_EQ(rig.session().properties[0].averageBitRate, 2000000);
    // Falling back to the second specification is not a failure, so the socket must stay open.
    EXPECT_TRUE(rig.socket->calls.end() == std::find(rig.socket->calls.begin(), rig.socket->calls.end(), "close"));
  }
  {
    EncoderRig rig;
    rig.codecs.refused = {EncoderSpecification::lowLatencyRateControl, EncoderSpecification::hardwareAccelerated};
    rig.submit(EncoderRig::frame());
    // With both specifications refused there is no session to encode with, and the socket is
    // closed once.
    EXPECT_EQ(rig.socket->calls, (std::vector<std::string>{"close"}));
    EXPECT_EQ(rig.encoder->videoState(), std::nullopt);
  }
}

TEST(HEVCEncoder, RefusedPropertiesCloseTheSocket) {
  struct Refusing final : platform::codecs::Codecs {
    std::shared_ptr<FakeCompressionSession> made;
    bool refuseProperties = true;
    std::shared_ptr<platform::codecs::CompressionSession> makeCompressionSession(int, int,
                                                                                 EncoderSpecification) override {
      made = std::make_shared<FakeCompressionSession>();
      made->propertiesResult = !refuseProperties;
      // Refused in both runs: a session that does not take a minimum QP is still used, as the
      // second run shows.
      made->minQPResult = false;
      return made;
    }
    std::unique_ptr<platform::codecs::AudioConverter> makeAudioConverter(
        const platform::audio::AudioFormat&, const platform::codecs::StreamDescription&) override {
      return nullptr;
    }
    std::unique_ptr<platform::codecs::AudioConverter> makeAudioConverter(const platform::audio::AudioFormat&,
                                                                         const platform::audio::AudioFormat&) override {
      return nullptr;
    }
  };
  for (bool refuse : {true, false}) {
    Refusing codecs;
    codecs.refuseProperties = refuse;
    HEVCEncoder encoder(protocol::VideoQuality::clear, std::nullopt, codecs,
                        std::make_unique<testing::VirtualWorkQueue>());
    auto socket = std::make_shared<BrimlockEngine::FakeMediaSocket>();
    encoder.submit(EncoderRig::frame(), 0, protocol::Uuid{}, socket);
    EXPECT_EQ(codecs.made->invalidated, refuse);
    EXPECT_EQ(std::count(socket->calls.begin(), socket->calls.end(), "close"), refuse ? 1 : 0);
    EXPECT_EQ(codecs.made->encodes.size(), refuse ? 0u : 1u);
  }
}

TEST(HEVCEncoder, VideoStateMeasuresTheRateOverAtLeastPointNineSeconds) {
  EncoderRig rig;
  const auto start = rig.encoder->videoState();
  EXPECT_EQ(start, std::nullopt);
  rig.submit(EncoderRig::frame());
  rig.completeAll();
  for (int i = 1; i < 45; ++i) {
    rig.queue->advance(1.0 / 60);
    rig.submit(EncoderRig::frame());
    rig.completeAll(rig.session().encodes.size() - 1);
  }
  // The 44 steps above brought the clock to 44/60 s; this takes it just past 1 s, with a
  // microsecond to spare for rounding.
  rig.queue->advance(1.0 - 44.0 / 60 + 1e-6);
  const auto first = rig.encoder->videoState();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fps, 45);  // 45 packets in 1 s
  EXPECT_EQ(first->width, 64);
  EXPECT_EQ(first->height, 32);
  // Four bits per pixel would be only 4 * 64 * 32 = 8192, so the pixel cap of the 1920 x 1200 case
  // does not set the rate for so small a picture.
  EXPECT_EQ(first->bitrate, 4000000);
  rig.queue->advance(0.5);
  // Half a second is under the 0.9 s minimum, so the last measurement comes back. A new one would
  // find no packets and give 0 fps.
  EXPECT_EQ(rig.encoder->videoState(), first);
}

TEST(HEVCEncoder, TeardownEndsTheSession) {
  EncoderRig rig;
  rig.submit(EncoderRig::frame());
  rig.completeAll();
  rig.encoder->teardown();
  EXPECT_TRUE(rig.session().invalidated);
  EXPECT_EQ(rig.encoder->videoState(), std::nullopt);
  rig.queue->advance(1.0);
  rig.submit(EncoderRig::frame());
  // Teardown ends the session but not the encoder: the next frame gets a session of its own and
  // starts with a key frame.
  EXPECT_EQ(rig.codecs.sessions.size(), 2u);
  EXPECT_TRUE(rig.session().encodes[0].forceKeyFrame);
}

TEST(HEVCEncoder, APreparedSessionServesTheFirstFrameOfItsSizeOnly) {
  struct Case {
    const char* name;
    int preparedWidth;
    int frameWidth;
    bool capMeanwhile;  // the phone lowers its cap before the first frame
    bool tornDown;      // the stream moves to a new region before it
    // Whether the frame goes to the prepared session; if not, that session is invalidated and a
    // second one is made.
    bool reused;
  };
  const Case cases[] = {
      {"the same size", 64, 64, false, false, true},
      {"the same size, the cap lowered meanwhile", 64, 64, true, false, true},
      {"another size", 128, 64, false, false, false},
      {"torn down before the first frame", 64, 64, false, true, false},
  };
  for (const auto& c : cases) {
    EncoderRig rig;
    rig.encoder->prepare(c.preparedWidth, 32);
    rig.queue->run();
    ASSERT_EQ(rig.codecs.sessions.size(), 1u) << c.name;
    // Refers to the session itself, not to its place in the list, so it stays valid when a second
    // session is added.
    auto& prepared = *rig.codecs.sessions[0];
    EXPECT_TRUE(prepared.prepared) << c.name;
    EXPECT_EQ(prepared.width, c.preparedWidth) << c.name;
    // Warmed: a key frame and a predicted one, whose output goes nowhere.
    ASSERT_EQ(prepared.encodes.size(), 2u) << c.name;
    EXPECT_TRUE(prepared.encodes[0].forceKeyFrame) << c.name;
    EXPECT_FALSE(prepared.encodes[1].forceKeyFrame) << c.name;
    prepared.complete(0, true);
    prepared.complete(1, false);
    rig.queue->run();
    EXPECT_TRUE(rig.socket->sendCalls.empty()) << c.name;
    EXPECT_EQ(rig.encoder->videoState(), std::nullopt) << c.name;  // no session shows before the first frame
    // The lower cap must reach the prepared session as a rate change, not by making a new session.
    if (c.capMeanwhile) rig.encoder->setPhoneCap(1000000);
    if (c.tornDown) rig.encoder->teardown();
    rig.queue->run();

    rig.submit(EncoderRig::frame(c.frameWidth, 32));
    ASSERT_EQ(rig.codecs.sessions.size(), c.reused ? 1u : 2u) << c.name;
    EXPECT_EQ(prepared.invalidated, !c.reused) << c.name;
    auto& used = rig.session();
    ASSERT_FALSE(used.encodes.empty()) << c.name;
    // The warm-up key frame was never sent, so even in a reused session the first real frame must
    // be a key frame.
    EXPECT_TRUE(used.encodes.back().forceKeyFrame) << c.name;
    if (c.reused) {
      EXPECT_GT(used.encodes.back().value, used.encodes.front().value) << c.name;  // after the warm-up
    }
    if (c.capMeanwhile) {
      ASSERT_FALSE(used.rates.empty()) << c.name;
      EXPECT_EQ(used.rates.back(), 1000000) << c.name;
    }
    // The index depends on the case: a reused session already lists two warm-up encodes, so the
    // frame is encode 2 there.
    used.complete(used.encodes.size() - 1, true);
    rig.queue->run();
    ASSERT_EQ(rig.socket->sendCalls.size(), 1u) << c.name;
    EXPECT_EQ(sent(rig, 0)[0], 1) << c.name;
    const auto state = rig.encoder->videoState();
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->width, c.frameWidth) << c.name;
  }
}

}  // namespace
}  // namespace brimlock::connectivity

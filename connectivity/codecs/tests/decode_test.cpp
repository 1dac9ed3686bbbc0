// The receiving side on the system's codecs: our HEVC encoder's packets
// decode back to the picture they were made from, a lost, late or broken
// packet makes the decoder wait for a key frame, and AAC-ELD packets decode
// back to the tone they carry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "BrimlockEngine/Fakes.hpp"
#include "connectivity/codecs/AudioEncoder.hpp"
#include "connectivity/codecs/HEVCEncoder.hpp"
#include "connectivity/codecs/VideoRecords.hpp"
#include "connectivity/codecs/testing/Tones.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "platform/sim/FrameRenderer.hpp"

namespace brimlock::connectivity {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = HEVCDecoder::Status;
using testing::tone;
using testing::toneShare;

const auto regionA = *protocol::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const auto regionB = *protocol::Uuid::parse("11111111-2222-3333-4444-555555555555");

// The virtual Mac's display through our encoder on x265, as the engine sends
// it: each packet numbered by the session's frame counter.
struct Stream {
  platform::sim::Mac mac;
  testing::VirtualWorkQueue* queue = nullptr;
  std::unique_ptr<HEVCEncoder> encoder;
  std::shared_ptr<BrimlockEngine::FakeMediaSocket> socket = std::make_shared<BrimlockEngine::FakeMediaSocket>();
  std::vector<platform::capture::PixelBufferRef> sources;

  Stream() {
    mac.desktop = {20, 40, 90};
    mac.displays = {{.id = 1, .bounds = {0, 0, 640, 360}, .mode = platform::sim::DisplayMode{640, 360}}};
    mac.mainDisplay = 1;
    mac.windows = {
        {.number = 1, .ownerPid = 10, .name = "Moving", .frame = {40, 40, 160, 100}, .fill = {220, 30, 30}},
        {.number = 2, .ownerPid = 11, .name = "Green", .frame = {320, 160, 240, 140}, .fill = {40, 200, 60}},
    };
    auto q = std::make_unique<testing::VirtualWorkQueue>();
    queue = q.get();
    encoder = std::make_unique<HEVCEncoder>(protocol::VideoQuality::clear, std::nullopt,
                                            platform::codecs::Codecs::system(), std::move(q));
    socket->sendResult = true;
  }

  // One packet per frame at 60 per second; the front window moves 4 points a frame.
  std::vector<Bytes> frames(int count, const protocol::Uuid& region, int keyAt = -1) {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i) {
      if (i == keyAt) encoder->requestKeyframe();
      mac.windows[0].frame.x += 4;
      auto frame = platform::sim::renderFrame(mac, {.display = 1, .width = 640, .height = 360});
      EXPECT_TRUE(frame);
      sources.push_back(std::make_shared<const platform::capture::PixelBuffer>(std::move(*frame)));
      const auto before = socket->sendCalls.size();
      encoder->submit(sources.back(), queue->nowNanos(), region, socket);
      queue->run();
      queue->advance(1.0 / 60);
      EXPECT_EQ(socket->sendCalls.size(), before + 1) << "frame " << i;
      if (socket->sendCalls.size() == before + 1) {
        Bytes packet = std::get<0>(socket->sendCalls.back());
        for (int b = 0; b < 4; ++b) packet[1 + b] = std::uint8_t(counter >> (24 - 8 * b));
        ++counter;
        out.push_back(std::move(packet));
      }
    }
    return out;
  }
  std::uint32_t counter = 0;
};

TEST(Decode, EncoderOutputDecodesToTheSourcePicture) {
  Stream s;
  const auto packets = s.frames(20, regionA);
  ASSERT_EQ(packets.size(), 20u);
  HEVCDecoder decoder;
  platform::capture::PixelBufferRef last;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto got = decoder.decode(packets[i], regionA);
    ASSERT_EQ(got.status, Status::picture) << "packet " << i;
    EXPECT_EQ(got.keyFrame, i == 0);
    last = got.output.image;
  }
  ASSERT_TRUE(last);
  ASSERT_EQ(last->width, 640);
  ASSERT_EQ(last->height, 360);
  ASSERT_EQ(last->luma.size(), 640u * 360u);
  ASSERT_EQ(last->chroma.size(), 640u * 180u);
  EXPECT_FALSE(decoder.needSync);

  // Every 8 x 8 block of the last picture against the frame it came from.
  const auto& source = *s.sources.back();
  int worst = 0;
  for (int y = 4; y < 360; y += 8)
    for (int x = 4; x < 640; x += 8) {
      worst = std::max(worst, std::abs(int(last->luma[y * 640 + x]) - int(source.luma[y * 640 + x])));
      const std::size_t c = std::size_t(y / 2) * 640 + std::size_t(x / 2) * 2;
      worst = std::max(worst, std::abs(int(last->chroma[c]) - int(source.chroma[c])));
      worst = std::max(worst, std::abs(int(last->chroma[c + 1]) - int(source.chroma[c + 1])));
    }
  EXPECT_LE(worst, 12);
  const auto green = platform::sim::toVideoRange({40, 200, 60});
  EXPECT_NEAR(last->luma[230 * 640 + 440], green.y, 6);
  EXPECT_NEAR(last->chroma[115 * 640 + 220 * 2], green.cb, 6);
  EXPECT_NEAR(last->chroma[115 * 640 + 220 * 2 + 1], green.cr, 6);
}

TEST(Decode, ALostLateOrBrokenPacketWaitsForTheNextKeyFrame) {
  Stream s;
  const auto packets = s.frames(14, regionA, 10);  // a key frame at 0 and at 10
  ASSERT_EQ(packets.size(), 14u);
  const Bytes broken(packets[3].begin(), packets[3].begin() + 40);
  const auto P = Status::picture;
  const auto K = Status::needKeyframe;
  struct Case {
    const char* name;
    std::vector<int> feed;  // packet indices; -1 is a packet cut short
    std::vector<Status> want;
    bool needSyncAfter;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2, 3}, {P, P, P, P}, false},
      {"a lost packet", {0, 1, 3, 4, 10, 11}, {P, P, K, K, P, P}, false},
      {"lost, and no key frame yet", {0, 1, 3}, {P, P, K}, true},
      {"a late packet", {0, 2, 1, 3, 10}, {P, K, Status::stale, K, P}, false},
      {"a repeated packet", {0, 1, 1, 2}, {P, P, Status::stale, P}, false},
      {"joining mid-stream", {4, 5, 10, 11}, {K, K, P, P}, false},
      {"a packet cut short", {0, 1, -1, 2, 10}, {P, P, Status::invalid, K, P}, false},
  };
  for (const auto& c : cases) {
    HEVCDecoder decoder;
    std::vector<Status> got;
    for (int i : c.feed) got.push_back(decoder.decode(i < 0 ? broken : packets[std::size_t(i)], regionA).status);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(decoder.needSync, c.needSyncAfter) << c.name;
  }
}

// The packet with the second half of its last NAL unit gone (its length
// rewritten to match), as when a piece of the frame was lost on the way: the
// wavefront rows that slice threads decode side by side run out of data.
Bytes cutShort(const Bytes& packet) {
  std::size_t at = 29;
  if (packet[0] == 1)
    for (int set = 0; set < 3; ++set) at += 2 + (std::size_t(packet[at]) << 8 | packet[at + 1]);
  std::size_t last = at;
  while (at + 4 <= packet.size()) {
    last = at;
    at += 4 + (std::size_t(packet[at]) << 24 | std::size_t(packet[at + 1]) << 16 | std::size_t(packet[at + 2]) << 8 |
               packet[at + 3]);
  }
  const std::size_t size = packet.size() - last - 4;
  Bytes cut(packet.begin(), packet.begin() + std::ptrdiff_t(last + 4 + size / 2));
  const auto kept = std::uint32_t(size / 2);
  for (int b = 0; b < 4; ++b) cut[last + std::size_t(b)] = std::uint8_t(kept >> (24 - 8 * b));
  return cut;
}

TEST(Decode, AFrameMissingAPieceIsNeverShownAndTheNextKeyFrameRecovers) {
  Stream s;
  // Busy frames, so every picture fills all its wavefront rows.
  for (int i = 0; i < 12; ++i)
    s.mac.windows.push_back({.number = std::uint32_t(10 + i),
                             .ownerPid = 12,
                             .name = "Tile",
                             .frame = {double(20 + (i % 6) * 100), double(20 + (i / 6) * 170), 90, 150},
                             .fill = {std::uint8_t(20 * i), std::uint8_t(250 - 20 * i), std::uint8_t(90 + 10 * i)}});
  const auto packets = s.frames(13, regionA, 10);
  ASSERT_EQ(packets.size(), 13u);
  const auto P = Status::picture;
  const auto K = Status::needKeyframe;
  struct Case {
    const char* name;
    std::size_t cut;  // the packet that lost its piece
    std::vector<std::size_t> feed;
    std::vector<Status> want;
  };
  const Case cases[] = {
      {"a predicted frame", 3, {0, 1, 2, 3, 4, 10, 11}, {P, P, P, K, K, P, P}},
      {"the key frame", 0, {0, 1, 2, 10, 11, 12}, {K, K, K, P, P, P}},
  };
  for (const auto& c : cases) {
    HEVCDecoder decoder;
    std::vector<Status> got;
    for (auto i : c.feed) got.push_back(decoder.decode(i == c.cut ? cutShort(packets[i]) : packets[i], regionA).status);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_FALSE(decoder.needSync) << c.name;
  }
}

TEST(Decode, OnlyTheCurrentRegionIsDecoded) {
  Stream s;
  auto first = s.frames(3, regionA);
  s.counter = 0;  // a new region is a new media stream
  auto second = s.frames(3, regionB);
  HEVCDecoder decoder;
  EXPECT_EQ(decoder.decode(first[0], regionA).status, Status::picture);
  EXPECT_EQ(decoder.decode(first[1], regionA).status, Status::picture);
  // The phone switched to B: A's packets still in flight are dropped, and B
  // starts at its key frame.
  EXPECT_EQ(decoder.decode(first[2], regionB).status, Status::otherRegion);
  EXPECT_TRUE(decoder.needSync);
  EXPECT_EQ(decoder.decode(second[1], regionB).status, Status::needKeyframe);
  EXPECT_EQ(decoder.region, regionB);
  HEVCDecoder fresh;
  EXPECT_EQ(fresh.decode(second[0], regionB).status, Status::picture);
  EXPECT_EQ(fresh.decode(second[1], regionB).status, Status::picture);
  EXPECT_EQ(fresh.decode(second[2], regionB).status, Status::picture);
}

// Sends `buffers` of a tone through the encoder and the decoder; the decoded
// right channel.
std::vector<float> roundTrip(AudioEncoder& encoder, AudioDecoder& decoder, double hz, int buffers) {
  std::vector<float> right;
  for (int i = 0; i < buffers; ++i)
    for (const auto& packet : encoder.encode(tone(std::uint32_t(i) * 480, 480, hz, 0.5f))) {
      const auto pcm = decoder.decode(packet);
      EXPECT_TRUE(pcm);
      if (!pcm) continue;
      EXPECT_EQ(pcm->format, AudioEncoder::workingFormat());
      EXPECT_EQ(pcm->frameLength, 480u);
      for (std::uint32_t f = 0; f < pcm->frameLength; ++f) right.push_back(pcm->floatSample(1, f));
    }
  return right;
}

TEST(Decode, AToneSurvivesAndTheSilenceMarkerRestartsTheDecoder) {
  AudioEncoder encoder;
  AudioDecoder decoder;
  const auto first = roundTrip(encoder, decoder, 1000, 100);
  ASSERT_GT(first.size(), 24000u);
  const std::vector<float> tail(first.end() - 24000, first.end());
  EXPECT_GT(toneShare(tail, 1000), 0.9);
  EXPECT_LT(toneShare(tail, 440), 0.01);
  double energy = 0;
  for (float x : tail) energy += double(x) * x;
  EXPECT_NEAR(std::sqrt(energy / double(tail.size())), 0.5 / std::sqrt(2.0), 0.05);

  // 100 ms of silence ends with the marker, which decodes to nothing and
  // drops the converter; the next sound comes from a fresh encoder and decodes.
  std::vector<Bytes> silent;
  for (int i = 0; i < 10; ++i)
    for (auto& p : encoder.encode(tone(0, 480, 1000, 0.0f))) silent.push_back(std::move(p));
  ASSERT_FALSE(silent.empty());
  ASSERT_TRUE(silent.back().empty());
  for (std::size_t i = 0; i + 1 < silent.size(); ++i) EXPECT_TRUE(decoder.decode(silent[i]));
  EXPECT_FALSE(decoder.decode(silent.back()));
  EXPECT_FALSE(decoder.converter);
  const auto second = roundTrip(encoder, decoder, 440, 60);
  ASSERT_GT(second.size(), 12000u);
  EXPECT_GT(toneShare(std::vector<float>(second.end() - 12000, second.end()), 440), 0.9);
}

TEST(Decode, APacketThatDoesNotDecodeGivesNothingAndDecodingGoesOn) {
  AudioEncoder encoder;
  AudioDecoder decoder;
  roundTrip(encoder, decoder, 1000, 5);
  EXPECT_FALSE(decoder.decode(Bytes(1100, 0xFF)));
  const auto after = roundTrip(encoder, decoder, 1000, 50);
  ASSERT_GT(after.size(), 12000u);
  EXPECT_GT(toneShare(std::vector<float>(after.end() - 12000, after.end()), 1000), 0.9);
}

}  // namespace
}  // namespace brimlock::connectivity

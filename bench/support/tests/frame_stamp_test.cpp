// The frame stamp reads back what was drawn, refuses what it cannot trust,
// and survives our HEVC encoder and decoder.

#include <gtest/gtest.h>

#include "BrimlockEngine/Fakes.hpp"
#include "connectivity/codecs/HEVCEncoder.hpp"
#include "connectivity/codecs/VideoRecords.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "frame_stamp.hpp"

namespace {

using brimlock::bench::FrameStamp;
using platform::capture::PixelBuffer;

// Draws and reads at the same corner for values at both ends of the 48-bit range, then tries
// pictures that must give no value: one too small, two plain ones and one damaged stamp.
TEST(FrameStamp, ReadsBackWhatWasDrawnAndNothingElse) {
  struct Case {
    const char* name;
    std::uint64_t value;
    // Kept apart from the value drawn because the two differ when bits above 48 are set: 2^60 + 77
    // comes back as 77.
    std::uint64_t read;
    int x, y;
  };
  for (const auto& c : {Case{"zero", 0, 0, 0, 0}, Case{"a time", 1234567890123, 1234567890123, 0, 0},
                        Case{"the widest value", (1ull << 48) - 1, (1ull << 48) - 1, 0, 0},
                        Case{"the high bits are dropped", (1ull << 60) | 77, 77, 0, 0},
                        Case{"away from the corner", 42, 42, 100, 64}}) {
    auto frame = PixelBuffer::filled(1280, 720, 90, 60, 200);
    // Stops the test on failure, since reading a frame that was never stamped would tell nothing.
    ASSERT_TRUE(FrameStamp::draw(frame, c.value, c.x, c.y)) << c.name;
    EXPECT_EQ(FrameStamp::read(frame, c.x, c.y), c.read) << c.name;
  }
  auto small = PixelBuffer::filled(640, 360);
  EXPECT_FALSE(FrameStamp::draw(small, 1)) << "896 pixels do not fit";
  EXPECT_EQ(FrameStamp::read(small), std::nullopt);
  // Every block reads 0, so value and check byte are both 0, but the CRC of zero is not 0 because
  // it starts from 0xFF.
  EXPECT_EQ(FrameStamp::read(PixelBuffer::filled(1280, 720)), std::nullopt) << "a black picture holds no stamp";
  EXPECT_EQ(FrameStamp::read(PixelBuffer::filled(1280, 720, 235)), std::nullopt) << "nor does a white one";
  auto flipped = PixelBuffer::filled(1280, 720);
  FrameStamp::draw(flipped, 5);
  // Whitens the first block, which holds bit 47 of the value. That bit is 0 in 5, so the reader
  // sees 2^47 + 5 beside the check byte of 5. The index takes 1280 as the luma stride.
  for (int y = 0; y < FrameStamp::blockSize; ++y)
    for (int x = 0; x < FrameStamp::blockSize; ++x) flipped.luma[std::size_t(y) * 1280 + std::size_t(x)] = 235;
  EXPECT_EQ(FrameStamp::read(flipped), std::nullopt) << "one wrong block fails the check";
}

TEST(FrameStamp, SurvivesTheEncoderAndDecoder) {
  auto q = std::make_unique<brimlock::connectivity::testing::VirtualWorkQueue>();
  // The raw pointer is taken before the queue moves into the encoder, so the test can still drive
  // it by hand.
  auto* queue = q.get();
  brimlock::connectivity::HEVCEncoder encoder(brimlock::protocol::VideoQuality::clear, std::nullopt,
                                              platform::codecs::Codecs::system(), std::move(q));
  auto socket = std::make_shared<BrimlockEngine::FakeMediaSocket>();
  socket->sendResult = true;
  const auto region = *brimlock::protocol::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  // One decoder serves the whole loop, as the encoder does, so pictures coded against earlier ones
  // can be decoded.
  brimlock::connectivity::HEVCDecoder decoder;
  for (std::uint32_t i = 0; i < 10; ++i) {
    auto frame = PixelBuffer::filled(1280, 720, 120, 90, 160);
    // Grows by 100000 per frame, so a repeated older picture would fail the comparison below.
    const std::uint64_t stamp = 987654321000 + i * 100000;
    ASSERT_TRUE(FrameStamp::draw(frame, stamp));
    encoder.submit(std::make_shared<const PixelBuffer>(std::move(frame)), queue->nowNanos(), region, socket);
    queue->run();
    queue->advance(0.1);  // under every frame-rate cap
    // Exactly one send per submitted frame; this also makes back() the packet of this frame.
    ASSERT_EQ(socket->sendCalls.size(), i + 1);
    auto packet = std::get<0>(socket->sendCalls.back());
    packet[4] = std::uint8_t(i);  // the sending engine's frame counter
    const auto got = decoder.decode(packet, region);
    // Must hold before the image is dereferenced on the next line.
    ASSERT_EQ(got.status, brimlock::connectivity::HEVCDecoder::Status::picture) << i;
    EXPECT_EQ(FrameStamp::read(*got.output.image), stamp) << i;
  }
}

}  // namespace

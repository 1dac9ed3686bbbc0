// The incremental decoder: which frames each end takes and refuses, that
// headers are judged before payloads arrive (and nothing is allocated for a
// refused one), the Control limit and inflation bounds, gathering video, and
// payloads that stay intact as more bytes arrive.

#include <gtest/gtest.h>

#include <variant>

#include "testing/HeapWatch.hpp"
#include "wire_test_util.hpp"

namespace brimlock_net::wire {
namespace {

using namespace test;

struct Taken {
  Channel channel;
  std::size_t size;
};

TEST(WireDecoder, TakesAndRefusesFramesByChannelDirectionAndLength) {
  constexpr bool dialing = true, accepting = false;
  const struct {
    const char* name;
    bool dialing;
    ByteVector input;  // a whole frame, or just the header of a refused one
    std::variant<Taken, Error> expected;
  } cases[] = {
      {"control", accepting, raw_frame(1, 100), Taken{Channel::Control, 100}},
      {"video on the accepting end", accepting, raw_frame(2, 10), Taken{Channel::Video, 10}},
      {"video on the dialing end", dialing, raw_frame(2, 10), Taken{Channel::Video, 10}},
      {"empty video", dialing, raw_frame(2, 0), Taken{Channel::Video, 0}},
      {"audio on the dialing end", dialing, raw_frame(3, 65536), Taken{Channel::Audio, 65536}},
      {"audio on the accepting end", accepting, raw_frame(3, 4), Error::unexpected_channel(Channel::Audio)},
      {"blob on the accepting end", accepting, raw_frame(5, 4), Error::unexpected_channel(Channel::Blob)},
      {"input on the accepting end", accepting, raw_frame(4, 1100), Taken{Channel::Input, 1100}},
      {"input on the dialing end", dialing, raw_frame(4, 4), Error::unexpected_channel(Channel::Input)},
      {"report on the accepting end", accepting, raw_frame(8, 24), Taken{Channel::Report, 24}},
      {"report on the dialing end", dialing, raw_frame(8, 24), Error::unexpected_channel(Channel::Report)},
      {"pong", dialing, raw_frame(7, 8), Taken{Channel::Pong, 8}},
      {"bottle of 256", dialing, raw_frame(66, 256), Taken{Channel::Bottle, 256}},
      {"video part of 65536", accepting, raw_frame(9, 65536), Taken{Channel::VideoPart, 65536}},
      {"video with the deflate bit", dialing, raw_frame(0x82, 4), Error::unknown_channel(0x82)},
      {"bottle with the deflate bit", dialing, raw_frame(0xC2, 4), Error::unknown_channel(0xC2)},
      {"channel 10", dialing, raw_frame(0x0a, 4), Error::unknown_channel(0x0a)},
      {"channel 0", dialing, raw_frame(0x00, 4), Error::unknown_channel(0x00)},
      {"channel 0x8a", dialing, raw_frame(0x8a, 4), Error::unknown_channel(0x8a)},
      {"ping of 7", dialing, raw_frame(6, 7), Error::malformed(Channel::Ping)},
      {"ping of 9", dialing, header(6, 9), Error::oversize(Channel::Ping, 9)},
      {"report of 23", accepting, raw_frame(8, 23), Error::malformed(Channel::Report)},
      {"report of 25", accepting, header(8, 25), Error::oversize(Channel::Report, 25)},
      {"input of 1101", accepting, header(4, 1101), Error::oversize(Channel::Input, 1101)},
      {"audio of 65537", dialing, header(3, 65537), Error::oversize(Channel::Audio, 65537)},
      {"video part of 65537", dialing, header(9, 65537), Error::oversize(Channel::VideoPart, 65537)},
      {"bottle of 257", dialing, header(66, 257), Error::oversize(Channel::Bottle, 257)},
      {"video over 16 MiB", dialing, header(2, 16777217), Error::oversize(Channel::Video, 16777217)},
      {"blob over 16 MiB", dialing, header(5, 16777217), Error::oversize(Channel::Blob, 16777217)},
      {"video of 4 GiB", accepting, header(2, 0xFFFFFFFF), Error::oversize(Channel::Video, 0xFFFFFFFF)},
      {"control over the accepting limit", accepting, header(1, 4097), Error::oversize(Channel::Control, 4097)},
      {"control over the dialing limit", dialing, header(1, 1048577), Error::oversize(Channel::Control, 1048577)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder decoder(c.dialing);
    decoder.push(c.input);
    const auto result = decoder.next_wire_frame();
    if (const auto* taken = std::get_if<Taken>(&c.expected)) {
      ASSERT_TRUE(result) << result.error().message();
      ASSERT_TRUE(*result);
      EXPECT_EQ((*result)->channel(), taken->channel);
      EXPECT_EQ((*result)->payload().size(), taken->size);
      EXPECT_EQ(decoder.buffered(), 0u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), std::get<Error>(c.expected)) << result.error().debug();
    }
  }
}

TEST(WireDecoder, WaitsForWholeFramesAndConsumesNothingMeanwhile) {
  FrameDecoder decoder(false);
  EXPECT_EQ(decoder.next_frame().value(), std::nullopt);
  const ByteVector frame = raw_frame(1, 100);
  decoder.push({frame.data(), 4});
  EXPECT_EQ(decoder.next_wire_frame().value(), std::nullopt);
  for (std::size_t i = 4; i < frame.size() - 1; ++i) {
    decoder.push({frame.data() + i, 1});
    ASSERT_EQ(decoder.next_wire_frame().value(), std::nullopt) << i;
    ASSERT_EQ(decoder.buffered(), i + 1);
  }
  decoder.push({frame.data() + frame.size() - 1, 1});
  const auto taken = decoder.next_wire_frame();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->payload(), bytes(ByteVector(100, 0x61)));
  EXPECT_EQ(decoder.next_wire_frame().value(), std::nullopt);
}

TEST(WireDecoder, RefusesAHugeLengthFromTheHeaderWithoutAllocatingForIt) {
  FrameDecoder decoder(false);
  auto room = decoder.read_buffer(65536);
  const ByteVector head = header(2, 0xFFFFFFF0);
  std::copy(head.begin(), head.end(), room.begin());
  decoder.commit_read(head.size());
  brimlock::testing::HeapWatch heap;
  EXPECT_EQ(decoder.next_frame().error(), Error::oversize(Channel::Video, 0xFFFFFFF0));
  if (brimlock::testing::HeapWatch::available()) {
    EXPECT_LT(heap.largest(), 1024u);
  }
}

TEST(WireDecoder, ControlLimitIsRaisedOnAdmissionAndNeverLowered) {
  FrameDecoder decoder(false);
  EXPECT_EQ(decoder.control_limit(), 4096u);
  decoder.push(raw_frame(1, 4096));
  EXPECT_TRUE(decoder.next_wire_frame().value());

  decoder.raise_control_limit(262144);
  decoder.raise_control_limit(1000);
  EXPECT_EQ(decoder.control_limit(), 262144u);
  decoder.push(raw_frame(1, 262144));
  EXPECT_EQ(decoder.next_wire_frame().value()->payload().size(), 262144u);
  decoder.push(header(1, 262145));
  EXPECT_EQ(decoder.next_wire_frame().error(), Error::oversize(Channel::Control, 262145));

  EXPECT_EQ(FrameDecoder(true).control_limit(), 1048576u);
}

TEST(WireDecoder, InflatesControlWithinTheLimit) {
  const auto deflated = [](std::size_t n) {
    const WireFrame w = Frame(Channel::Control, bytes(ByteVector(n, 'a'))).wire();
    return ByteVector(w.payload.begin(), w.payload.end());
  };
  const auto decode = [](bool dialing, const ByteVector& input) {
    FrameDecoder decoder(dialing);
    decoder.push(input);
    return decoder.next_wire_frame();
  };

  const auto back = decode(false, raw_frame(0x81, deflated(4096)));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->payload(), bytes(ByteVector(4096, 'a')));

  // Small on the wire, over the limit once inflated.
  EXPECT_EQ(decode(false, raw_frame(0x81, deflated(4097))).error(), Error::oversize(Channel::Control, 4097));
  EXPECT_EQ(decode(true, raw_frame(0x81, deflated(2 * 1048576))).error(), Error::oversize(Channel::Control, 1048577));

  // Not deflate at all, a stream cut short, and bytes after its end.
  EXPECT_EQ(decode(true, raw_frame(0x81, ByteVector{0xFF, 0xFF, 0xFF})).error(), Error::malformed(Channel::Control));
  ByteVector cut = deflated(1000);
  cut.pop_back();
  EXPECT_EQ(decode(true, raw_frame(0x81, cut)).error(), Error::malformed(Channel::Control));
  ByteVector extra = deflated(1000);
  extra.push_back(0);
  EXPECT_EQ(decode(true, raw_frame(0x81, extra)).error(), Error::malformed(Channel::Control));
}

TEST(WireDecoder, GathersVideoPartsUpTo16MiB) {
  FrameDecoder decoder(true);
  decoder.push(raw_frame(9, 16384, 1));
  decoder.push(raw_frame(6, 8, 7));  // a ping between the parts comes out first
  decoder.push(raw_frame(9, 16384, 2));
  EXPECT_EQ(decoder.next_frame().value()->channel(), Channel::Ping);
  EXPECT_EQ(decoder.next_frame().value(), std::nullopt);
  EXPECT_TRUE(decoder.gathering());
  decoder.push(raw_frame(2, 100, 3));
  const auto video = decoder.next_frame();
  ASSERT_TRUE(video && *video);
  EXPECT_EQ((*video)->channel(), Channel::Video);
  ASSERT_EQ((*video)->payload().size(), 2 * 16384u + 100);
  EXPECT_EQ((*video)->payload()[0], 1);
  EXPECT_EQ((*video)->payload()[16384], 2);
  EXPECT_EQ((*video)->payload()[2 * 16384], 3);
  EXPECT_FALSE(decoder.gathering());

  // Exactly 16 MiB in all is a frame; one byte more is refused from the header.
  FrameDecoder full(true);
  for (int i = 0; i < 256; ++i) {
    full.push(raw_frame(9, 65536));
    ASSERT_EQ(full.next_frame().value(), std::nullopt);
  }
  full.push(header(2, 1));
  EXPECT_EQ(full.next_frame().error(), Error::oversize(Channel::Video, 16777217));
  FrameDecoder exact(true);
  for (int i = 0; i < 256; ++i) exact.push(raw_frame(9, 65536));
  exact.push(raw_frame(2, 0));
  EXPECT_EQ(exact.next_frame().value()->payload().size(), 16777216u);
}

TEST(WireDecoder, PayloadsAreSlicesThatLaterReadsLeaveIntact) {
  FrameDecoder decoder(true);
  auto room = decoder.read_buffer(65536);
  ASSERT_GE(room.size(), 65536u);
  const ByteVector first = raw_frame(1, 300, 0x11);
  std::copy(first.begin(), first.end(), room.begin());
  decoder.commit_read(first.size());
  const Frame kept = decoder.next_wire_frame().value().value();
  EXPECT_EQ(kept.payload().data(), room.data() + 5);  // no copy

  // Many more reads, a partial frame among them, force the buffer to move on.
  for (int i = 0; i < 40; ++i) {
    const ByteVector next = raw_frame(2, 60000, static_cast<std::uint8_t>(i));
    auto r = decoder.read_buffer(65536);
    std::copy(next.begin(), next.end(), r.begin());
    decoder.commit_read(next.size());
    ASSERT_EQ(decoder.next_wire_frame().value()->payload()[59999], static_cast<std::uint8_t>(i));
  }
  decoder.push(header(2, 200000));
  decoder.push(ByteVector(70000, 0x22));
  EXPECT_EQ(decoder.next_wire_frame().value(), std::nullopt);
  decoder.push(ByteVector(130000, 0x22));
  EXPECT_EQ(decoder.next_wire_frame().value()->payload().size(), 200000u);
  EXPECT_EQ(kept.payload(), bytes(ByteVector(300, 0x11)));
}

TEST(WireDecoder, OnlyFrameWantsNothingAfterIt) {
  FrameDecoder decoder(true);
  EXPECT_EQ(decoder.only_frame().error(), Error::truncated());
  decoder.push(join({raw_frame(2, 20), {0x02}}));
  EXPECT_EQ(decoder.only_frame().error(), Error::trailing_bytes());
  FrameDecoder single(true);
  single.push(raw_frame(2, 20));
  EXPECT_EQ(single.only_frame()->payload().size(), 20u);
}

}  // namespace
}  // namespace brimlock_net::wire

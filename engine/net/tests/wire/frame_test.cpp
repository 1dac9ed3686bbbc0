// Frames going out: the header, deflate only for large Control payloads and
// only when shorter, Bottle texts, decoding one exact frame, cutting video
// for byte streams, and the texts of the errors.

#include <gtest/gtest.h>

#include <string>

#include "wire_test_util.hpp"

namespace brimlock_net::wire {
namespace {

using namespace test;

TEST(WireFrame, DeflatesOnlyLargeControlPayloadsThatShrink) {
  const struct {
    const char* name;
    Channel channel;
    ByteVector payload;
    bool deflated;
  } cases[] = {
      {"control of 255 letters stays plain", Channel::Control, ByteVector(255, 'a'), false},
      {"control of 256 letters is deflated", Channel::Control, ByteVector(256, 'a'), true},
      {"control that deflate cannot shrink stays plain", Channel::Control, incompressible(256), false},
      {"video is never deflated", Channel::Video, ByteVector(5000, 'a'), false},
      {"blob is never deflated", Channel::Blob, ByteVector(5000, 'a'), false},
      {"empty control", Channel::Control, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame frame(c.channel, bytes(c.payload));
    const WireFrame w = frame.wire();
    EXPECT_EQ(w.header[0], number(c.channel) | (c.deflated ? deflate_bit : 0));
    const std::uint32_t length = (std::uint32_t{w.header[1]} << 24) | (std::uint32_t{w.header[2]} << 16) |
                                 (std::uint32_t{w.header[3]} << 8) | w.header[4];
    EXPECT_EQ(length, w.payload.size());
    if (c.deflated) {
      EXPECT_LT(w.payload.size(), c.payload.size());
    } else if (!c.payload.empty()) {
      EXPECT_TRUE(w.payload.shares_storage_with(frame.payload()));  // sent as it is, not copied
    }
    // encode() is the same bytes in one piece, and the peer reads back the plain payload.
    const ByteVector encoded = frame.encode();
    EXPECT_EQ(ByteVector(encoded.begin(), encoded.begin() + 5), ByteVector(w.header.begin(), w.header.end()));
    const auto back = Frame::decode_exact(bytes(encoded), true);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, frame);
  }
}

TEST(WireFrame, DecodeExactWantsOneWholeFrame) {
  const ByteVector ping = raw_frame(number(Channel::Ping), 8);
  EXPECT_EQ(Frame::decode_exact(bytes(join({ping, {0x00}})), true).error(), Error::trailing_bytes());
  EXPECT_EQ(Frame::decode_exact(bytes(header(number(Channel::Ping), 8)), true).error(), Error::truncated());
  EXPECT_EQ(Frame::decode_exact(bytes({}), true).error(), Error::truncated());
  // It does not gather video: a part is a frame of its own.
  EXPECT_EQ(Frame::decode_exact(bytes(raw_frame(number(Channel::VideoPart), 10)), false)->channel(),
            Channel::VideoPart);
  // Control limits of an admitted peer: 256 KiB accepting, 1 MiB dialing.
  EXPECT_TRUE(Frame::decode_exact(bytes(raw_frame(1, 262144)), false));
  EXPECT_EQ(Frame::decode_exact(bytes(raw_frame(1, 262145)), false).error(), Error::oversize(Channel::Control, 262145));
  EXPECT_TRUE(Frame::decode_exact(bytes(raw_frame(1, 1048576)), true));
  EXPECT_EQ(Frame::decode_exact(bytes(header(1, 1048577)), true).error(), Error::oversize(Channel::Control, 1048577));
  // The payload is a slice of the buffer, not a copy.
  const Bytes buffer = bytes(ping);
  EXPECT_EQ(Frame::decode_exact(buffer, true)->payload().data(), buffer.data() + 5);
}

TEST(WireFrame, PingPongAndBottle) {
  const std::array<std::uint8_t, 8> counter = {0, 0, 0, 0, 0, 0, 0, 1};
  const Frame ping = Frame::ping(counter);
  EXPECT_EQ(ping.channel(), Channel::Ping);
  const Frame pong = Frame::pong(ping);
  EXPECT_EQ(pong.channel(), Channel::Pong);
  EXPECT_TRUE(pong.payload().shares_storage_with(ping.payload()));
  EXPECT_EQ(pong.payload(), bytes(ByteVector(counter.begin(), counter.end())));

  EXPECT_TRUE(Frame::bottle(std::string(256, 'x')));
  EXPECT_EQ(Frame::bottle(std::string(257, 'x')).error(), Error::oversize(Channel::Bottle, 257));
  EXPECT_EQ(Frame::bottle("héllo, 你好")->bottle_text(), "héllo, 你好");
  EXPECT_EQ(Frame(Channel::Bottle, bytes({0x68, 0xC3})).bottle_text(), std::nullopt);        // cut short
  EXPECT_EQ(Frame(Channel::Bottle, bytes({0xED, 0xA0, 0x80})).bottle_text(), std::nullopt);  // a surrogate
  EXPECT_EQ(Frame(Channel::Bottle, bytes({0xC0, 0xAF})).bottle_text(), std::nullopt);        // overlong
  EXPECT_EQ(Frame(Channel::Control, Bytes::copy("text")).bottle_text(), std::nullopt);
}

TEST(WireParts, CutsLongVideoIntoPartsAndLeavesTheRestAlone) {
  const auto cut = [](Frame frame) {
    std::vector<Frame> out;
    Parts parts(std::move(frame));
    while (auto f = parts.next()) out.push_back(*f);
    return out;
  };
  const auto exact = cut(Frame(Channel::Video, bytes(ByteVector(16384, 1))));
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].channel(), Channel::Video);

  const Frame video(Channel::Video, bytes(incompressible(2 * 16384 + 1)));
  const auto pieces = cut(video);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].channel(), Channel::VideoPart);
  EXPECT_EQ(pieces[0].payload().size(), 16384u);
  EXPECT_EQ(pieces[1].channel(), Channel::VideoPart);
  EXPECT_EQ(pieces[2].channel(), Channel::Video);
  EXPECT_EQ(pieces[2].payload().size(), 1u);
  EXPECT_TRUE(pieces[2].payload().shares_storage_with(video.payload()));

  // The receiving end joins them again, with a ping passing in between.
  FrameDecoder decoder(true);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    decoder.push(pieces[i].encode());
    if (i == 0) decoder.push(Frame::ping(std::array<std::uint8_t, 8>{}).encode());
  }
  EXPECT_EQ(decoder.next_frame()->value().channel(), Channel::Ping);
  EXPECT_EQ(decoder.next_frame()->value(), video);

  const auto control = cut(Frame(Channel::Control, bytes(ByteVector(40000, 1))));
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].channel(), Channel::Control);
}

TEST(WireError, DisplayAndDebugTexts) {
  const struct {
    Error error;
    const char* message;
    const char* debug;
  } cases[] = {
      {Error::bad_preamble({'G', 'E', 'T', ' '}), "bad preamble [47, 45, 54, 20]", "BadPreamble([71, 69, 84, 32])"},
      {Error::unsupported_version(2), "the peer speaks protocol version 2", "UnsupportedVersion(2)"},
      {Error::unknown_channel(0x0a), "unknown channel 0x0a", "UnknownChannel(10)"},
      {Error::unknown_channel(0x82), "unknown channel 0x82", "UnknownChannel(130)"},
      {Error::unexpected_channel(Channel::Audio), "a Audio frame from an end that sends none, or where none may come",
       "UnexpectedChannel(Audio)"},
      {Error::malformed(Channel::Ping), "malformed Ping payload", "Malformed(Ping)"},
      {Error::oversize(Channel::VideoPart, 65537), "65537 bytes is too long for a VideoPart payload",
       "Oversize { channel: VideoPart, length: 65537 }"},
      {Error::truncated(), "truncated frame", "Truncated"},
      {Error::trailing_bytes(), "bytes after the frame", "TrailingBytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace brimlock_net::wire

// AAC-ELD on libfdk-aac, checked by FFmpeg's AAC decoder configured from the
// packet format alone (an AudioSpecificConfig written here: object type 39,
// 48 kHz, two channels, 480-sample frames, no SBR).

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "connectivity/codecs/AudioEncoder.hpp"
#include "connectivity/codecs/testing/Tones.hpp"

namespace brimlock::connectivity {
namespace {

using testing::tone;
using testing::toneShare;

using Bytes = std::vector<std::uint8_t>;

struct BitWriter {
  Bytes bytes;
  int used = 0;
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= std::uint8_t(0x80 >> (used % 8));
      ++used;
    }
  }
};

Bytes eldConfig() {
  BitWriter w;
  w.put(31, 5);  // audio object type escape
  w.put(39 - 32, 6);
  w.put(3, 4);  // 48000 Hz
  w.put(2, 4);  // two channels
  // ELD specific config: 480-sample frames, no resilience tools, no SBR, no extensions.
  w.put(1, 1);
  w.put(0, 3);
  w.put(0, 1);
  w.put(0, 4);
  w.put(0, 2);  // error protection config
  return w.bytes;
}

TEST(AudioPeer, FFmpegDecodesTheToneFromTheFormatAlone) {
  AudioEncoder encoder;
  std::vector<Bytes> packets;
  for (std::uint32_t i = 0; i < 100; ++i)
    for (auto& p : encoder.encode(tone(i * 480, 480, 1000, 0.5f))) packets.push_back(std::move(p));
  ASSERT_GE(packets.size(), 95u);
  for (const auto& p : packets) {
    EXPECT_FALSE(p.empty());
    EXPECT_LE(p.size(), 1100u);
  }

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  const Bytes config = eldConfig();
  ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(ctx->extradata, config.data(), config.size());
  ctx->extradata_size = int(config.size());
  ctx->sample_rate = 48000;
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> left;
  int frames = 0;
  for (const auto& p : packets) {
    ASSERT_EQ(av_new_packet(packet, int(p.size())), 0);
    std::memcpy(packet->data, p.data(), p.size());
    ASSERT_EQ(avcodec_send_packet(ctx, packet), 0);
    av_packet_unref(packet);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++frames;
      EXPECT_EQ(frame->nb_samples, 480);
      EXPECT_EQ(frame->ch_layout.nb_channels, 2);
      ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      const auto* samples = reinterpret_cast<const float*>(frame->extended_data[0]);
      left.insert(left.end(), samples, samples + frame->nb_samples);
    }
  }
  EXPECT_EQ(frames, int(packets.size()));
  // Past the codec's delay the tone is there, at its level.
  ASSERT_GT(left.size(), 48000u / 2);
  const std::vector<float> tail(left.end() - 24000, left.end());
  EXPECT_GT(toneShare(tail, 1000), 0.9);
  double energy = 0;
  for (float x : tail) energy += double(x) * x;
  EXPECT_NEAR(std::sqrt(energy / double(tail.size())), 0.5 / std::sqrt(2.0), 0.05);

  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

TEST(AudioPeer, SilenceAfterTheToneEndsWithTheMarker) {
  AudioEncoder encoder;
  for (std::uint32_t i = 0; i < 10; ++i) encoder.encode(tone(i * 480, 480, 1000, 0.5f));
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 12; ++i) {
    const auto packets = encoder.encode(tone(0, 480, 1000, 0.0f));
    sizes.push_back(packets.size() == 1 && packets[0].empty() ? 0 : packets.size() == 0 ? 99 : packets.size());
  }
  // Nine silent buffers are still encoded (one packet each), the tenth is the marker, then nothing.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 99, 99}));
}

}  // namespace
}  // namespace brimlock::connectivity

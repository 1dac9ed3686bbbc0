/*
 * Checks AudioEncoder against fake converters: when it yields a packet, the empty marker or
 * nothing, what happens when a converter fails or cannot be had, and which buffers it resamples or
 * accepts. The fakes keep a list of the converters made, so a test can tell a continued encoder
 * from a fresh one. Input comes from small helpers that build buffers with known samples.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connectivity/codecs/AudioEncoder.hpp"
#include "platform/codecs/testing/FakeCodecs.hpp"

namespace brimlock::connectivity {
namespace {

using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using platform::audio::SampleType;
using platform::codecs::testing::FakeCodecs;

AudioFormat pcm(double rate, std::uint32_t channels, SampleType type, bool interleaved) {
  return AudioFormat{rate, channels, type, interleaved};
}

// A working-format buffer of 480 frames: 'S' sound, '.' zeros, 'z' negative
// zeros, '1' zeros but one sample of the right channel.
platform::audio::PCMBufferRef buffer(char kind, std::uint32_t frames = 480) {
  auto b = *PCMBuffer::make(AudioEncoder::workingFormat(), frames);
  b.frameLength = frames;
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      // The single sample of '1' is the very last one of the second channel and tiny, so a silence
      // check that skips a channel, stops early or uses a coarser threshold fails the test.
      const float v = kind == 'S'                                  ? 0.25f
                      : kind == 'z'                                ? -0.0f
                      : (kind == '1' && c == 1 && i == frames - 1) ? 1e-6f
                                                                   : 0.0f;
      std::memcpy(b.buffers[c].data->data() + i * 4, &v, 4);
    }
  }
  return std::make_shared<const PCMBuffer>(std::move(b));
}

TEST(AudioEncoder, SilenceGate) {
  struct Case {
    std::string name;
    std::string input;     // one buffer of 480 frames per character
    std::string expected;  // per buffer: 'p' one packet, 'e' the empty marker, '-' nothing
    std::size_t converters;
  };
  // In the third case the sound and nine silent buffers give ten 'p', the tenth silent buffer
  // gives 'e', and the next gives '-'. The first case expects no converter at all, so one is made
  // only when sound comes; the last expects a second one for sound after the marker.
  const std::vector<Case> cases = {
      {"silence before the first sound sends nothing", ".....", "-----", 0},
      {"sound is encoded", "SSS", "ppp", 1},
      {"nine silent buffers go out, the tenth marks the silence", "S...........", "ppppppppppe--", 1},
      {"negative zeros are silence", "Szzzzzzzzzzz", "ppppppppppe-", 1},
      {"one non-zero sample is sound and resets the count", "S.........1.........", "pppppppppppppppppppp", 1},
      {"returning sound starts a fresh encoder", "S..........S", "ppppppppppep", 2},
  };
  for (const auto& c : cases) {
    FakeCodecs codecs;
    AudioEncoder encoder(codecs);
    std::string got;
    for (char k : c.input) {
      const auto packets = encoder.encode(buffer(k));
      // An empty list and a list holding one empty packet are different results: the first sends
      // nothing, the second is the marker.
      if (packets.empty())
        got += '-';
      else if (packets.size() == 1 && packets[0].empty())
        got += 'e';
      else if (packets.size() == 1)
        got += 'p';
      else
        got += '?';
    }
    // Cutting to the input's length allows an expected string to run on: the third case has 12
    // buffers and 13 marks.
    EXPECT_EQ(got, c.expected.substr(0, c.input.size())) << c.name;
    EXPECT_EQ(codecs.converters.size(), c.converters) << c.name;
  }
}

TEST(AudioEncoder, PacketsAreTheConvertersBytesInOrder) {
  FakeCodecs codecs;
  AudioEncoder encoder(codecs);
  // The expected first byte goes from 1 to 2 over the two calls, and the second is the low byte of
  // the frame count: 480 gives 224, 100 stays 100. Reordered or altered packets would not match.
  EXPECT_EQ(encoder.encode(buffer('S')), (std::vector<std::vector<std::uint8_t>>{{1, 480 & 0xFF, 0xEE}}));
  EXPECT_EQ(encoder.encode(buffer('S', 100)), (std::vector<std::vector<std::uint8_t>>{{2, 100, 0xEE}}));
  // Both calls, though of different lengths, must have gone through the same converter.
  ASSERT_EQ(codecs.converters.size(), 1u);
  EXPECT_EQ(codecs.converters[0]->bitRate, 96000);
  EXPECT_EQ(codecs.converters[0]->outputDescription(), AudioEncoder::packetFormat());
  EXPECT_EQ(AudioEncoder::packetFormat().formatID, platform::codecs::fourCC("aace"));
  EXPECT_EQ(AudioEncoder::packetFormat().framesPerPacket, 480u);
  // A conversion error ends the pass with nothing.
  codecs.converters[0]->failConversion = true;
  EXPECT_TRUE(encoder.encode(buffer('S')).empty());
}

TEST(AudioEncoder, WithoutAConverterNothingUntilSoundReturns) {
  FakeCodecs codecs;
  codecs.refuseConverters = true;
  AudioEncoder encoder(codecs);
  EXPECT_TRUE(encoder.encode(buffer('S')).empty());
  EXPECT_TRUE(encoder.encode(buffer('S')).empty());
  codecs.refuseConverters = false;
  EXPECT_TRUE(encoder.encode(buffer('S')).empty());  // still sounding: no fresh converter yet
  // Ten silent buffers are the run that ends a sound, so the next 'S' counts as returning sound
  // and a converter is tried again.
  for (int i = 0; i < 10; ++i) encoder.encode(buffer('.'));
  EXPECT_EQ(encoder.encode(buffer('S')).size(), 1u);
}

TEST(AudioEncoder, Resampled) {
  FakeCodecs codecs;
  AudioEncoder encoder(codecs);
  auto same = buffer('S');
  // Compares pointers: a buffer already in the working format comes back itself, not as a copy.
  EXPECT_EQ(encoder.resampled(same), same);

  struct Case {
    std::string name;
    AudioFormat format;
    std::uint32_t frames;
    std::uint32_t capacity;
  };
  // Each input lasts 10 ms, which is 480 frames at 48 kHz: 441 * 48000 / 44100 and 240 * 48000 /
  // 24000 both give 480. The last case has the rate already and differs only in its interleaving.
  const std::vector<Case> cases = {
      {"441 frames at 44.1 kHz", pcm(44100, 2, SampleType::float32, false), 441, 512},
      {"16-bit interleaved at 44.1 kHz", pcm(44100, 2, SampleType::int16, true), 441, 512},
      {"mono at 24 kHz", pcm(24000, 1, SampleType::float32, false), 240, 512},
      {"48 kHz interleaved", pcm(48000, 2, SampleType::float32, true), 480, 512},
  };
  for (const auto& c : cases) {
    auto in = *PCMBuffer::make(c.format, c.frames);
    in.frameLength = c.frames;
    auto out = encoder.resampled(std::make_shared<const PCMBuffer>(in));
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->format, AudioEncoder::workingFormat()) << c.name;
    EXPECT_EQ(out->frameCapacity, c.capacity) << c.name;
    // The length is held to a range, so the test does not depend on how many frames the resampler
    // yields on its first call.
    EXPECT_GE(out->frameLength, 1u) << c.name;
    EXPECT_LE(out->frameLength, c.capacity) << c.name;
  }
  // This buffer has room for 16 frames, but its frameLength is not set as it is in the cases
  // above; no output is expected from it.
  auto empty = std::make_shared<const PCMBuffer>(*PCMBuffer::make(pcm(44100, 2, SampleType::float32, false), 16));
  EXPECT_EQ(encoder.resampled(empty), nullptr);
}

TEST(AudioEncoder, PcmBufferTakesOnly48kHzFloatStereo) {
  FakeCodecs codecs;
  AudioEncoder encoder(codecs);
  auto sample = [](AudioFormat f, std::uint32_t n) {
    platform::capture::SampleBuffer s;
    s.audioFormat = f;
    s.sampleCount = n;
    const std::size_t bytes = std::size_t(f.bytesPerFrame()) * n;
    s.audioData.resize(f.bufferCount());
    for (auto& b : s.audioData) {
      b.data.emplace(bytes);
      for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        // Each float encodes its own byte offset, so a value read back tells where it was taken
        // from.
        const float v = float(i) / 4096.0f;
        std::memcpy(b.data->data() + i, &v, 4);
      }
    }
    return s;
  };
  const auto planar = pcm(48000, 2, SampleType::float32, false);
  auto ok = encoder.pcmBuffer(sample(planar, 480));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->frameLength, 480u);
  // Frame 479 of a planar channel starts at byte 479 * 4 = 1916.
  EXPECT_FLOAT_EQ(ok->floatSample(1, 479), float(479 * 4) / 4096.0f);

  auto interleaved = encoder.pcmBuffer(sample(pcm(48000, 2, SampleType::float32, true), 4));
  ASSERT_TRUE(interleaved);
  // An interleaved stereo frame takes 8 bytes, so frame 1 has its left sample at byte 8 and its
  // right one at byte 12.
  EXPECT_FLOAT_EQ(interleaved->floatSample(0, 1), 8.0f / 4096.0f);
  EXPECT_FLOAT_EQ(interleaved->floatSample(1, 1), 12.0f / 4096.0f);

  // These four are refused for their rate, sample type, channel count and zero length in turn.
  EXPECT_EQ(encoder.pcmBuffer(sample(pcm(44100, 2, SampleType::float32, false), 441)), nullptr);
  EXPECT_EQ(encoder.pcmBuffer(sample(pcm(48000, 2, SampleType::int16, false), 480)), nullptr);
  EXPECT_EQ(encoder.pcmBuffer(sample(pcm(48000, 1, SampleType::float32, false), 480)), nullptr);
  EXPECT_EQ(encoder.pcmBuffer(sample(planar, 0)), nullptr);
  auto invalid = sample(planar, 480);
  invalid.valid = false;
  EXPECT_EQ(encoder.pcmBuffer(invalid), nullptr);
  auto noFormat = sample(planar, 480);
  noFormat.audioFormat.reset();
  EXPECT_EQ(encoder.pcmBuffer(noFormat), nullptr);
  auto shortData = sample(planar, 480);
  // Only the second channel is cut short: 480 frames need 1920 bytes and it keeps 100, so checking
  // the first buffer alone would not be enough.
  shortData.audioData[1].data->resize(100);
  EXPECT_EQ(encoder.pcmBuffer(shortData), nullptr);
}

}  // namespace
}  // namespace brimlock::connectivity

#pragma once
// Scriptable codecs for the encoders' tests: compression sessions that record
// every call and hold each frame's output handler until the test completes it,
// and an AAC-ELD converter that turns every buffer it is fed into one small
// packet at once (no encoder delay).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/codecs/Codecs.hpp"

namespace platform::codecs::testing {

class FakeCompressionSession final : public CompressionSession {
 public:
  struct Encode {
    capture::PixelBufferRef frame;
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    bool forceKeyFrame = false;
    OutputHandler handler;
  };

  int width = 0;
  int height = 0;
  EncoderSpecification specification{};
  std::vector<SessionProperties> properties;
  std::optional<int> minQP;
  bool prepared = false;
  bool invalidated = false;
  std::vector<std::int64_t> rates;  // every average bit rate set after the properties
  std::vector<DataRateLimit> limits;
  std::vector<Encode> encodes;

  bool propertiesResult = true;
  bool minQPResult = true;
  bool prepareResult = true;
  bool rateResult = true;
  bool encodeResult = true;

  bool setProperties(const SessionProperties& p) override {
    properties.push_back(p);
    return propertiesResult;
  }
  bool setMinAllowedFrameQP(int qp) override {
    minQP = qp;
    return minQPResult;
  }
  bool prepareToEncodeFrames() override {
    prepared = prepareResult;
    return prepareResult;
  }
  bool setAverageBitRate(std::int64_t bitsPerSecond) override {
    rates.push_back(bitsPerSecond);
    return rateResult;
  }
  bool setDataRateLimits(DataRateLimit limit) override {
    limits.push_back(limit);
    return rateResult;
  }
  bool encodeFrame(const capture::PixelBufferRef& frame, std::int64_t value, std::int32_t timescale, bool forceKeyFrame,
                   OutputHandler handler) override {
    if (!encodeResult) return false;
    encodes.push_back({frame, value, timescale, forceKeyFrame, std::move(handler)});
    return true;
  }
  void invalidate() override { invalidated = true; }

  // Completes encode `index` with a sample of `frameBytes` bytes of frame data.
  void complete(std::size_t index, bool key, std::size_t frameBytes = 16) {
    encodes.at(index).handler(0, EncodeInfo{}, sample(key, frameBytes, encodes.at(index).value));
  }
  void fail(std::size_t index, EncodeStatus status = -1) {
    encodes.at(index).handler(status, EncodeInfo{}, std::nullopt);
  }
  void drop(std::size_t index) { encodes.at(index).handler(0, EncodeInfo{.frameDropped = true}, std::nullopt); }

  // A sample as the system makes it: one NAL unit behind its 4-byte length
  // (filled with 0xAB), and three parameter sets of 3, 4 and 5 bytes.
  static EncodedSample sample(bool key, std::size_t frameBytes, std::int64_t time = 0) {
    auto format = std::make_shared<FormatDescription>();
    format->parameterSets = {Bytes(3, 0x40), Bytes(4, 0x42), Bytes(5, 0x44)};
    auto data = std::make_shared<Bytes>(frameBytes, 0xAB);
    const std::size_t n = frameBytes >= 4 ? frameBytes - 4 : 0;
    if (frameBytes >= 4) {
      (*data)[0] = std::uint8_t(n >> 24);
      (*data)[1] = std::uint8_t(n >> 16);
      (*data)[2] = std::uint8_t(n >> 8);
      (*data)[3] = std::uint8_t(n);
    }
    EncodedSample s;
    if (!key) s.notSync = true;
    s.data = data;
    s.format = format;
    s.presentationTime = time;
    return s;
  }
};

// Packets of 3 bytes: the number of the buffer fed to this converter, its
// frame count's low byte and 0xEE.
class FakeAacConverter final : public AudioConverter {
 public:
  FakeAacConverter(const audio::AudioFormat& from, const StreamDescription& to) : input_(from), output_(to) {}
  std::int64_t bitRate = 0;
  int fed = 0;
  bool failConversion = false;

  const audio::AudioFormat& inputFormat() const override { return input_; }
  const StreamDescription& outputDescription() const override { return output_; }
  bool setBitRate(std::int64_t bitsPerSecond) override {
    bitRate = bitsPerSecond;
    return true;
  }
  std::uint32_t maximumOutputPacketSize() const override { return 64; }
  OutputStatus convert(CompressedBuffer& output, const InputBlock& input) override {
    if (failConversion) return OutputStatus::error;
    while (output.packetCount() < output.packetCapacity()) {
      InputStatus status = InputStatus::haveData;
      audio::PCMBufferRef buffer = input(480, status);
      if (status != InputStatus::haveData || !buffer) return OutputStatus::inputRanDry;
      ++fed;
      const std::uint8_t packet[3] = {std::uint8_t(fed), std::uint8_t(buffer->frameLength), 0xEE};
      output.append(packet, 3);
    }
    return OutputStatus::haveData;
  }
  OutputStatus convert(audio::PCMBuffer&, const InputBlock&) override { return OutputStatus::error; }
  OutputStatus convert(audio::PCMBuffer&, const PacketInputBlock&) override { return OutputStatus::error; }

 private:
  audio::AudioFormat input_;
  StreamDescription output_;
};

// Makes fake sessions and AAC-ELD converters; PCM conversion goes to the
// system's resampler. Keeps every session and converter it made.
class FakeCodecs final : public Codecs {
 public:
  std::vector<std::shared_ptr<FakeCompressionSession>> sessions;
  std::vector<EncoderSpecification> specificationsTried;
  std::vector<FakeAacConverter*> converters;  // owned by their users
  // Specifications for which no session can be made.
  std::vector<EncoderSpecification> refused;
  bool refuseConverters = false;

  std::shared_ptr<CompressionSession> makeCompressionSession(int width, int height,
                                                             EncoderSpecification specification) override {
    specificationsTried.push_back(specification);
    for (auto r : refused)
      if (r == specification) return nullptr;
    auto session = std::make_shared<FakeCompressionSession>();
    session->width = width;
    session->height = height;
    session->specification = specification;
    sessions.push_back(session);
    return session;
  }
  std::unique_ptr<AudioConverter> makeAudioConverter(const audio::AudioFormat& from,
                                                     const audio::AudioFormat& to) override {
    return Codecs::system().makeAudioConverter(from, to);
  }
  std::unique_ptr<AudioConverter> makeAudioConverter(const audio::AudioFormat& from,
                                                     const StreamDescription& to) override {
    if (refuseConverters) return nullptr;
    auto converter = std::make_unique<FakeAacConverter>(from, to);
    converters.push_back(converter.get());
    return converter;
  }
  // Decoding is the system's.
  std::shared_ptr<DecompressionSession> makeDecompressionSession(const FormatDescription& format) override {
    return Codecs::system().makeDecompressionSession(format);
  }
  std::unique_ptr<AudioConverter> makeAudioConverter(const StreamDescription& from,
                                                     const audio::AudioFormat& to) override {
    return Codecs::system().makeAudioConverter(from, to);
  }
  FakeCompressionSession& session() { return *sessions.back(); }
};

}  // namespace platform::codecs::testing

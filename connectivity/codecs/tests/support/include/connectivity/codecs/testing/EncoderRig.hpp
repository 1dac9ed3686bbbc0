#pragma once
// An HEVC encoder on fake codecs, a virtual work queue and a recording media
// socket that accepts every packet.

#include <memory>
#include <optional>

#include "BrimlockEngine/Fakes.hpp"
#include "connectivity/codecs/HEVCEncoder.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "platform/codecs/testing/FakeCodecs.hpp"

namespace brimlock::connectivity::testing {

struct EncoderRig {
  platform::codecs::testing::FakeCodecs codecs;
  VirtualWorkQueue* queue = nullptr;
  std::unique_ptr<HEVCEncoder> encoder;
  std::shared_ptr<BrimlockEngine::FakeMediaSocket> socket = std::make_shared<BrimlockEngine::FakeMediaSocket>();
  protocol::Uuid region = *protocol::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");

  explicit EncoderRig(protocol::VideoQuality quality = protocol::VideoQuality::clear,
                      std::optional<protocol::VideoLimits> limits = std::nullopt) {
    auto q = std::make_unique<VirtualWorkQueue>();
    queue = q.get();
    encoder = std::make_unique<HEVCEncoder>(quality, limits, codecs, std::move(q));
    socket->sendResult = true;
  }

  static platform::capture::PixelBufferRef frame(int width = 64, int height = 32) {
    return std::make_shared<const platform::capture::PixelBuffer>(
        platform::capture::PixelBuffer::filled(width, height));
  }

  // Submits a frame captured now (virtual time).
  void submit(const platform::capture::PixelBufferRef& f, std::optional<protocol::Uuid> r = std::nullopt) {
    encoder->submit(f, queue->nowNanos(), r.value_or(region), socket);
  }
  platform::codecs::testing::FakeCompressionSession& session() { return codecs.session(); }
  std::size_t encodes() { return codecs.sessions.empty() ? 0 : session().encodes.size(); }
  // Completes every encode of the current session from `from` on as it was asked (key when forced).
  void completeAll(std::size_t from = 0, std::size_t frameBytes = 16) {
    for (std::size_t i = from; i < session().encodes.size(); ++i)
      session().complete(i, session().encodes[i].forceKeyFrame, frameBytes);
    queue->run();
  }
};

}  // namespace brimlock::connectivity::testing

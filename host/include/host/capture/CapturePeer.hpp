#pragma once
// What the screen capture hands its frames and sound to: the session's peer.
// publish runs on the capture's frames queue (and may block it while an
// encoder takes the frame); publishAudio on its sounds queue.

#include <cstdint>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"

namespace brimlock::host {

class CapturePeer {
 public:
  virtual ~CapturePeer() = default;
  // A native link (the host's own encoders) rather than the WebRTC road.
  virtual bool isNative() const = 0;
  // The pixel size the frames will have, told before the first: a native
  // link's encoder gets ready for it (any thread; it only queues the work).
  virtual void prepare(int /*width*/, int /*height*/) {}
  virtual void publish(const platform::capture::PixelBufferRef& frame, std::int64_t nanoseconds) = 0;
  // The stream's own sound.
  virtual void publishAudio(const platform::capture::SampleBufferRef& sample) = 0;
  // The system-audio tap's sound.
  virtual void publishAudio(const platform::audio::PCMBufferRef& buffer) = 0;
};

}  // namespace brimlock::host

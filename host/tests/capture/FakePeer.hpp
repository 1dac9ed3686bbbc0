/*
 * Stands in for a real peer in the capture tests. The publishing calls add to two lists and a
 * counter under one mutex, and the readers return copies taken under that mutex, so a test may
 * look while a capture queue still delivers.
 */
#pragma once
// A peer that records what the capture hands it, from any queue.

#include <mutex>
#include <vector>

#include "host/capture/CapturePeer.hpp"

namespace brimlock::host::testing {

class FakePeer final : public CapturePeer {
 public:
  explicit FakePeer(bool native) : native_(native) {}
  struct Frame {
    std::int64_t nanoseconds;
    int width;
    int height;
    // This pointer keeps nothing alive: compare addresses with it, but don't read pixels through
    // it.
    const void* buffer;  // the very buffer handed over
  };
  bool isNative() const override { return native_; }
  void publish(const platform::capture::PixelBufferRef& frame, std::int64_t nanoseconds) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({nanoseconds, frame->width, frame->height, frame.get()});
  }
  void publishAudio(const platform::capture::SampleBufferRef&) override {
    // Only the number of stream samples is kept, unlike the PCM buffers below.
    std::lock_guard lock(mutex_);
    ++samples_;
  }
  void publishAudio(const platform::audio::PCMBufferRef& buffer) override {
    std::lock_guard lock(mutex_);
    pcm_.push_back(buffer);
  }
  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<platform::audio::PCMBufferRef> pcm() const {
    std::lock_guard lock(mutex_);
    return pcm_;
  }

 private:
  bool native_;
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
  int samples_ = 0;
  std::vector<platform::audio::PCMBufferRef> pcm_;
};

}  // namespace brimlock::host::testing

#pragma once
// The transfer time of received frames, shared by the stream pump and the
// QUIC control-stream reader: for a Video frame, from the read that brought
// its first bytes (for one gathered from VideoPart pieces, the first bytes
// of its first piece) to the read that completed it; zero for every other
// frame. Frames that pass between the pieces do not move the first piece's
// start.

#include "brimlock_net/transport/runtime.hpp"
#include "brimlock_net/wire/frame.hpp"

namespace brimlock_net::transport::detail {

class TransferClock {
 public:
  explicit TransferClock(Instant now) noexcept : frame_start_(now), gather_start_(now) {}

  // A read at `now` brought bytes into a buffer that was empty before it.
  void read_into_empty(Instant now) noexcept { frame_start_ = now; }
  // Before each decode: while no pieces are being gathered, a first piece
  // would start with the next frame.
  void before_decode(bool gathering) noexcept {
    if (!gathering) gather_start_ = frame_start_;
  }
  // A frame came out of the read at `now`: its transfer time. The next
  // frame starts with this read.
  Duration took(const wire::Frame& frame, Instant now) noexcept {
    const Duration t = frame.channel() == wire::Channel::Video ? now - gather_start_ : Duration{};
    frame_start_ = now;
    return t;
  }

 private:
  Instant frame_start_;
  Instant gather_start_;
};

}  // namespace brimlock_net::transport::detail

#pragma once
// The frames that one frame becomes on a byte stream: a Video payload over
// 16,384 bytes goes out as 16,384-byte VideoPart frames and a final Video
// frame with the rest, so that other frames can pass between the pieces.
// Every other frame goes out unchanged. No payload bytes are copied.

#include <optional>

#include "brimlock_net/wire/frame.hpp"

namespace brimlock_net::wire {

class Parts {
 public:
  explicit Parts(Frame frame) noexcept : pending_(std::move(frame)) {}

  // The next frame to write, nothing once all are out.
  std::optional<Frame> next();

 private:
  std::optional<Frame> pending_;
};

}  // namespace brimlock_net::wire

#pragma once
// Puts video frames that arrived on streams of their own, in any order, back
// in sequence by the frame number in payload bytes 1..4 (byte 0 is 1 for a
// keyframe). Numbers compare as wrapping 32-bit values. A keyframe newer
// than the next expected number skips ahead: everything older still waiting
// is dropped. Frames waiting for a gap to fill are bounded at 16 MiB.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/wire/error.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <cstdint>
#include <expected>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brimlock_net::transport {

class VideoOrder {
 public:
  struct Entry {
    wire::Frame frame;
    async::Duration took{};
  };

  static constexpr std::size_t kMinPayload = 13;  // flag byte, number, and more
  static constexpr std::uint64_t kMaxWaiting = 16 * 1024 * 1024;

  // a is newer than b (wrapping).
  static bool newer(std::uint32_t a, std::uint32_t b) noexcept { return static_cast<std::int32_t>(a - b) > 0; }

  // The frames now due, in number order (often none). Malformed for a
  // payload of 12 bytes or fewer; Oversize when waiting frames would pass
  // 16 MiB.
  std::expected<std::vector<Entry>, wire::Error> take(wire::Frame frame, async::Duration took);

  std::uint32_t next() const noexcept { return next_; }
  std::uint64_t waiting_bytes() const noexcept { return waiting_bytes_; }
  std::size_t waiting() const noexcept { return waiting_.size(); }
  // For tests: start expecting `n`.
  void set_next(std::uint32_t n) noexcept { next_ = n; }

 private:
  void hand_on(std::uint32_t number, Entry entry, std::vector<Entry>& out);

  std::unordered_map<std::uint32_t, Entry> waiting_;
  std::uint64_t waiting_bytes_ = 0;
  std::uint32_t next_ = 0;
};

}  // namespace brimlock_net::transport

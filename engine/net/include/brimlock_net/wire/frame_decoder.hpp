#pragma once
// The incremental decoder of one received byte stream. The reader asks for
// room (read_buffer), receives into it, records how much arrived
// (commit_read), then takes frames until there is no whole frame left.
//
// Every header is checked as soon as its 5 bytes are in, before the payload
// is waited for: a length that can never be accepted is refused from the
// header alone, and nothing is allocated for it. Together with the 16 MiB
// bound on gathered video and the Control limit (also on inflated data) this
// bounds the memory one peer can make the decoder hold.
//
// After an error the owner stops reading; the decoder is not reused.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "brimlock_net/wire/bytes.hpp"
#include "brimlock_net/wire/error.hpp"
#include "brimlock_net/wire/frame.hpp"

namespace brimlock_net::wire {

class FrameDecoder {
 public:
  // dialing: true on the end that opened the connection. It decides which
  // channels may arrive and the first Control limit (1 MiB when dialing,
  // 4,096 bytes when accepting).
  explicit FrameDecoder(bool dialing) noexcept;

  // Appends received bytes.
  void push(std::span<const std::uint8_t> bytes);
  // Room for at least n more bytes at the end of the buffer, to receive
  // into directly; then commit_read with the number of bytes written.
  std::span<std::uint8_t> read_buffer(std::size_t n);
  void commit_read(std::size_t n) noexcept;

  // One frame off the buffer, VideoPart frames included; nothing while the
  // buffer holds no whole frame (nothing is consumed then).
  std::expected<std::optional<Frame>, Error> next_wire_frame();
  // Like next_wire_frame, but VideoPart payloads are gathered and come out
  // joined with the Video frame that ends them. Other frames may travel
  // between the parts and come out at once.
  std::expected<std::optional<Frame>, Error> next_frame();
  // One frame, and nothing after it: Truncated when there is no whole frame,
  // TrailingBytes when bytes are left.
  std::expected<Frame, Error> only_frame();

  std::size_t control_limit() const noexcept { return control_limit_; }
  // Raises the Control limit (the reader does so once the peer is admitted);
  // a lower value leaves it as it is.
  void raise_control_limit(std::size_t limit) noexcept;

  bool dialing() const noexcept { return dialing_; }
  // Received bytes not yet decoded.
  std::size_t buffered() const noexcept { return end_ - begin_; }
  // True while VideoPart payloads wait for their Video frame.
  bool gathering() const noexcept { return !assembly_.empty(); }

 private:
  void make_room(std::size_t n);

  // Received bytes live in chunk_[begin_, end_). Payloads handed out are
  // slices of the chunk; once one has been, the chunk's bytes before end_
  // are never written again and more room means a new chunk.
  std::shared_ptr<std::uint8_t[]> chunk_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool sliced_ = false;

  std::vector<std::uint8_t> assembly_;  // gathered VideoPart payloads
  std::size_t control_limit_;
  bool dialing_;
};

}  // namespace brimlock_net::wire

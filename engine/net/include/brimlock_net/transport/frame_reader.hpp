#pragma once
// The reading side of a frame stream, without the I/O: the one loop both
// carriers run on their byte stream (the TCP pump's read side and the QUIC
// control-stream reader).
//
//   FrameReader reader(link->dialed, link->now());
//   auto room = reader.buffer(kReadChunk);   // read into it, then:
//   reader.commit(n, link->now());
//   while (auto out = reader.next(link->admitted)) ...   // until nothing or an error
//
// Each Video frame comes out with its transfer time: from the read that
// brought its first bytes into an empty buffer (for one gathered from
// VideoPart pieces, the first bytes of its first piece) to the read that
// completed it; every other frame with zero. Frames that pass between the
// pieces do not move the first piece's start. Pings come out as Ping, for the
// carrier to answer. The accepting end raises the Control limit once the peer
// is admitted, before the next frame is decoded.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/wire/error.hpp"
#include "brimlock_net/wire/frame.hpp"
#include "brimlock_net/wire/frame_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

namespace brimlock_net::transport {

class FrameReader {
 public:
  // A Ping to answer with a Pong.
  struct Ping {
    wire::Frame frame;
  };
  using Output = std::variant<Inbound, Ping>;

  FrameReader(bool dialed, async::Instant now) : decoder_(dialed), frame_start_(now), gather_start_(now) {}

  // Room for the next read, at least `room` bytes.
  std::span<std::uint8_t> buffer(std::size_t room);
  // `n` bytes (more than none) were read into buffer() at `now`.
  void commit(std::size_t n, async::Instant now);

  // The next frame or ping from what has been read; nothing until more bytes
  // come. After an error the carrier stops reading.
  std::expected<std::optional<Output>, wire::Error> next(bool admitted);

  // Received bytes not yet decoded.
  std::size_t buffered() const noexcept { return decoder_.buffered(); }

 private:
  wire::FrameDecoder decoder_;
  bool was_empty_ = true;     // the buffer was empty before the read in progress
  async::Instant last_read_;  // when the newest bytes came
  async::Instant frame_start_;
  async::Instant gather_start_;
};

}  // namespace brimlock_net::transport

#pragma once
// What a media session needs of the peer transport's connection: its remote
// pin and sender figures, sending one frame, and receiving the next one.
//
// The peer transport's connection is adapted to this; tests use an in-memory
// one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock/bytes.hpp"

#include "brimlock_net/wire/channel.hpp"
#include "brimlock_net/wire/frame.hpp"

namespace brimlock_core::media {

using brimlock::Bytes;
using Channel = brimlock_net::wire::Channel;
using Frame = brimlock_net::wire::Frame;

// A frame to send, or nothing when the payload breaks its channel's size
// rule: Control at most 1048576 bytes, Audio and VideoPart at most 65536,
// Input at most 1100, Ping and Pong exactly 8, Report exactly 24, Bottle at
// most 256, Video and Blob at most 16777216. Takes the bytes without copying.
std::optional<Frame> make_frame(Channel channel, Bytes payload);

struct Inbound {
  Frame frame;
  // For Video frames: how long the frame's stream took, first data to last byte.
  std::optional<std::chrono::microseconds> transfer;
};

// The end of a connection: the transport error's debug form.
struct Ended {
  std::string error;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // The verified peer key's pin.
  virtual std::string remote_pin() const = 0;
  // The QUIC round-trip estimate; nothing on the TCP stream transport.
  virtual std::optional<std::chrono::nanoseconds> rtt() const = 0;
  // 0 Direct, 1 Lan, 2 Punched, 3 PeerRelay, 4 Relayed, 5 Unknown.
  virtual std::uint8_t path_kind() const = 0;
  // Video bytes handed to the transport whose sending has not finished.
  virtual std::uint64_t video_backlog() const = 0;
  virtual void admit() = 0;
  virtual void enter_session() = 0;
  // Sends one frame by its channel's route; false when the send failed.
  // send() and receive() run concurrently, on different threads.
  virtual boost::asio::awaitable<bool> send(Frame frame) = 0;
  // The next inbound frame, or the connection's end. Must end promptly when
  // the awaiting coroutine is cancelled.
  virtual boost::asio::awaitable<std::variant<Inbound, Ended>> receive() = 0;
};

}  // namespace brimlock_core::media

#pragma once
// The control pipe's session: what runs on an authenticated connection.
//
// Each side writes the 7-byte preamble "QVCTRL1" on the one bidirectional
// stream and reads the peer's (bounded by 4 s), the host is told that the pipe
// is up by an empty ordered packet, and then the pump moves messages:
//   ordered: on the stream, each as a 2-byte big-endian length and the message;
//   motion:  each as one QUIC datagram.
// Every arriving message is classified before the host sees it: an ordered
// frame that is not an ordered-lane message ends the session, a datagram that
// is not a motion message is dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include "brimlock/bytes.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"

namespace brimlock_core::transport {

using brimlock::Bytes;

// One packet of a pipe's receive queue. An ordered packet with empty bytes is
// the signal that the pipe is up; it is never a message.
struct ControlPacket {
  bool motion = false;  // came as a datagram
  Bytes bytes;          // the message exactly as received

  friend bool operator==(const ControlPacket&, const ControlPacket&) = default;
};

// The host's messages out (ordered and motion) and the packets it receives.
using MessageSender = brimlock_net::async::QueueSender<Bytes>;
using MessageReceiver = brimlock_net::async::QueueReceiver<Bytes>;
using PacketSender = brimlock_net::async::QueueSender<ControlPacket>;
using PacketReceiver = brimlock_net::async::QueueReceiver<ControlPacket>;

inline constexpr std::size_t kOrderedCapacity = 64;
inline constexpr std::size_t kMotionCapacity = 16;
inline constexpr std::size_t kReceiveCapacity = 64;

// The queue ends a session works with: the outgoing ordered and motion queues
// it drains and the receive queue it fills. Dropping them closes all three,
// so `send` fails and the host's receive ends once the queue is empty.
struct PipeParts {
  // Declared first so it goes last: once receiving has ended, sending fails too.
  PacketSender received;
  MessageReceiver ordered_out;
  MessageReceiver motion_out;
};

enum class Side { Accepting, Connecting };

// The connection as the session sees it. Every operation must complete
// promptly when its awaiting coroutine is cancelled.
class PipeConnection {
 public:
  virtual ~PipeConnection() = default;
  // The accepting side waits for the bidirectional stream the peer opens; the
  // connecting side opens it. False when that fails.
  virtual boost::asio::awaitable<bool> open_stream(Side side) = 0;
  // Writes all bytes to the stream; false on failure.
  virtual boost::asio::awaitable<bool> write(std::span<const std::uint8_t> bytes) = 0;
  // Reads exactly out.size() bytes; false when the stream ends first or fails.
  virtual boost::asio::awaitable<bool> read_exact(std::span<std::uint8_t> out) = 0;
  // Sends one datagram; false when it cannot be sent.
  virtual boost::asio::awaitable<bool> send_datagram(Bytes datagram) = 0;
  // The next datagram; nothing once the connection is closed or failed.
  virtual boost::asio::awaitable<std::optional<Bytes>> receive_datagram() = 0;
};

inline constexpr std::string_view kPreamble = "QVCTRL1";
inline constexpr std::chrono::milliseconds kPreambleBound{4000};

// The preamble exchange (unbounded; establish bounds it): nothing on success,
// else the reason.
boost::asio::awaitable<std::optional<std::string>> exchange_preamble(PipeConnection& connection, Side side);

// Waits `d` on `clock`; also ends (by throwing) when the waiting task is cancelled.
boost::asio::awaitable<void> sleep_for(brimlock_net::async::Clock& clock, std::chrono::milliseconds d);

// Runs the whole session: preamble (bounded on `clock`), the "up" packet, the
// pump. Returns the reason it ended. The parts are dropped (queues closed) on
// return.
boost::asio::awaitable<std::string> establish(PipeConnection& connection, Side side, PipeParts parts,
                                              brimlock_net::async::Clock& clock);

// The four activities of the pump, until the first of them ends.
boost::asio::awaitable<std::string> pump(PipeConnection& connection, PipeParts& parts);

}  // namespace brimlock_core::transport

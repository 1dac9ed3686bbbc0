#pragma once
// One media connection between the host and a phone over the peer transport.
//
// Outgoing messages are admitted by a small numeric kind, by size, by side
// and by lane, and wait in three small queues that a session task turns into
// transport frames (ordered before datagrams before video). Incoming frames
// come up as MediaFrames of the same kinds.
//
// Send kinds:
//   0 control bytes   1..4096 bytes, either side                 -> Control
//   1 ordered JSON    lane Ordered within 1 MiB (accepting side)
//                     or 256 KiB (dialing side)                  -> Control
//   2 video frame     accepting side; 34..16777216 bytes; first
//                     byte 0 or 1 (key flag); bytes 1..4 get the
//                     session's frame counter                    -> Video
//   3 motion JSON     dialing side; lane Motion within 65535     -> Input
//   4 audio packet    accepting side; at most 1100 bytes         -> Audio
// Received kinds: 0 Control on a bootstrap receive (at most 4096 bytes);
// 1 Control, ordered within 256 KiB (accepting) or 1 MiB (dialing); 2 Video on
// the dialing side; 3 Input motion on the accepting side; 4 Audio on the
// dialing side (at most 1100 bytes).
//
// send(), the accessors and close() may be called from any thread and never
// wait. Dropping the session closes it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brimlock_core/media/connection.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/paths/paths.hpp"

namespace brimlock_core::media {

inline constexpr std::uint8_t kDialing = 0;
inline constexpr std::uint8_t kAccepting = 1;

struct MediaFrame {
  std::uint8_t kind = 0;
  Bytes bytes;

  friend bool operator==(const MediaFrame&, const MediaFrame&) = default;
};

class Session {
 public:
  static constexpr std::size_t kOrderedCapacity = 96;
  static constexpr std::size_t kVideoCapacity = 3;
  static constexpr std::size_t kDatagramCapacity = 12;

  // Takes the connection over and starts the session task on the runtime at
  // once (sending works before start()). Nothing when the runtime is missing.
  // `kept` lives as long as the session.
  static std::unique_ptr<Session> create(std::unique_ptr<Connection> connection, std::uint8_t role,
                                         std::shared_ptr<void> kept = nullptr);
  // The same over a finished peer-transport connection, taken whole.
  static std::unique_ptr<Session> create(brimlock_net::transport::Connection connection, std::uint8_t role,
                                         std::shared_ptr<void> kept = nullptr);
  ~Session();  // close()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Admits and queues one message; false when refused or a queue is full.
  bool send(Bytes bytes, std::uint8_t kind);
  void close();
  // Marks the connection admitted and in session (in-session liveness).
  void start();
  // The connection runs over the TCP stream transport (no QUIC estimate).
  bool stream() const;
  // The QUIC round-trip estimate in whole milliseconds; 0 without one.
  std::uint64_t rtt() const;
  // The path kind code, 0..5.
  std::uint8_t path() const;
  // Bytes of video handed to the transport whose sending has not finished.
  std::uint64_t backlog() const;
  // Smoothed capacity estimate in kbit/s from received video.
  std::uint64_t capacity() const;
  // Confirms the kept ways anew after a network change (inside the engine
  // runtime); false without them.
  bool network_changed();
  // Keeps the dial's path set (the one kept before is released).
  void keep_ways(brimlock_net::transport::paths::Paths paths);
  std::string remote_pin() const { return remote_pin_; }

  // The next acceptable frame; nothing when the session is closed, the
  // connection ended, or a frame was refused or did not suit a bootstrap
  // receive. One receive runs at a time.
  boost::asio::awaitable<std::optional<MediaFrame>> receive(bool bootstrap);

  struct State;

 private:
  Session(std::shared_ptr<State> state, std::string remote_pin);
  std::shared_ptr<State> state_;
  std::string remote_pin_;
  std::mutex ways_mutex_;
  std::optional<brimlock_net::transport::paths::Paths> ways_;
};

// The capacity estimate after one received video frame of `bytes` bytes that
// took `micros` microseconds (unchanged for small or fast frames).
std::uint64_t next_capacity(std::uint64_t capacity, std::size_t bytes, std::uint64_t micros);

}  // namespace brimlock_core::media

#pragma once
// Connection: one established, authenticated link to a peer, over QUIC or
// over TLS on TCP. Whatever carries it, its owner sees the same parts:
//
//   conn.sender()                  sends frames (shared; may outlive conn)
//   co_await conn.receive()        the next Inbound, or why the link ended
//   conn.admit(); conn.enter_session();   as the media session starts
//
// receive() applies the dead-peer rule: nothing from the peer for 45 s (6 s
// once in a session) gives Dead; the connection itself stays up, the caller
// decides. Dropping the Connection aborts every task it owns and closes a
// QUIC connection with code 0 and an empty reason.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/transport/sender.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace brimlock_net::transport {

using SocketAddr = quic::SocketAddr;

// One received frame and, for video, the time from the arrival of its first
// bytes to the read that completed it (zero for every other frame).
struct Inbound {
  wire::Frame frame;
  async::Duration took{};
};

// An item of a connection's receive queue: a frame, or the reason the
// transport's reader stopped.
using Received = std::expected<Inbound, Error>;
inline constexpr std::size_t kReceiveQueue = 64;

// The tasks of one connection and, over QUIC, its connection: dropping them
// aborts the tasks, then closes the QUIC connection (code 0, no reason).
class Tasks {
 public:
  Tasks() = default;
  Tasks(Tasks&& other) noexcept : tasks_(std::move(other.tasks_)), quic_(std::exchange(other.quic_, std::nullopt)) {}
  Tasks& operator=(Tasks&&) noexcept;
  ~Tasks();

  void push(async::Task task) { tasks_.push(std::move(task)); }
  void hold(quic::Connection connection) { quic_ = std::move(connection); }

 private:
  void release();
  async::TaskList tasks_;
  std::optional<quic::Connection> quic_;
};

class Connection {
 public:
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The peer's pin, taken from the certificate it presented.
  const std::string& key() const noexcept { return key_; }
  const SocketAddr& remote() const noexcept { return remote_; }
  Sender& sender() noexcept { return sender_; }
  const std::shared_ptr<Link>& link() const noexcept { return link_; }
  // True over QUIC, false over TLS on TCP.
  bool quic() const noexcept { return quic_; }

  // The next received frame; the reader's reason once it stopped (then
  // Closed on every later call); Dead after the peer's silence.
  boost::asio::awaitable<std::expected<Inbound, Error>> receive();

  void admit() { sender_.admit(); }
  void enter_session() { sender_.enter_session(); }
  std::optional<async::Duration> rtt() const { return sender_.rtt(); }
  PathKind path_kind() const { return sender_.path_kind(); }
  void set_path_kind(PathKind kind);
  PathUpdater path_updater() const { return PathUpdater(link_->path); }
  // Whether the peer is of this end's own overlay account (set by the
  // reply side that accepted it).
  bool same_user() const noexcept { return same_user_; }
  void set_same_user(bool same) noexcept { same_user_ = same; }
  // Keeps `object` alive as long as the connection (the one held before is released).
  void keep(std::shared_ptr<void> object) { keep_ = std::move(object); }

 private:
  friend Connection connection(bool quic, std::string key, SocketAddr remote, Sender sender,
                               async::QueueReceiver<Received> inbound, Tasks tasks);
  Connection(bool quic, std::string key, SocketAddr remote, Sender sender, async::QueueReceiver<Received> inbound,
             Tasks tasks);

  std::string key_;
  Tasks tasks_;
  SocketAddr remote_;
  Sender sender_;
  async::QueueReceiver<Received> inbound_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<void> keep_;
  bool quic_;
  bool same_user_ = false;
  bool stopped_ = false;  // the reader's reason was handed out
};

// Assembles a Connection from what a transport start made, and starts its
// liveness task (pings after ping_after() of send silence, carrying a
// counter from 1) on the current runtime.
Connection connection(bool quic, std::string key, SocketAddr remote, Sender sender,
                      async::QueueReceiver<Received> inbound, Tasks tasks);

}  // namespace brimlock_net::transport

#pragma once
// The control pipe endpoint.
//
// Each end creates a pipe and sends its certificate to the other over the
// existing signalling path; then one end listens and the other connects, and
// each end accepts only the certificate it was given. Ordered control
// messages travel on one bidirectional QUIC stream, motion messages as QUIC
// datagrams (see pipe_session.hpp).
//
// A pipe is single-use: the first `listen` or `connect` takes its queues,
// whatever then happens. No operation reports a reason: failures are
// nothing, false, or the end of the receive queue.
//
//   fresh     send() queues up to 64 ordered and 16 motion messages
//   started   listen() gave a port or connect() gave true; a task owns the queues
//   connected the host received an empty ordered packet; messages flow
//   ended     the task ended or close(): send() is false, receive() yields
//             what is queued and then nothing

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"

#include "brimlock_core/transport/pipe_identity.hpp"
#include "brimlock_core/transport/pipe_network.hpp"
#include "brimlock_core/transport/pipe_session.hpp"

namespace brimlock_core::transport {

// The accepting side's whole search for a peer, and the handshake bounds.
inline constexpr std::chrono::milliseconds kSearchBound{25000};
inline constexpr std::chrono::milliseconds kAcceptHandshakeBound{3000};
inline constexpr std::chrono::milliseconds kDialHandshakeBound{4000};

class Pipe {
 public:
  // A new pipe with its own certificate; nothing when the key or the
  // certificate cannot be made. Needs no runtime.
  static std::unique_ptr<Pipe> create();
  // The same over another network, with its tasks on `runtime` rather than
  // the engine runtime (tests: virtual time).
  static std::unique_ptr<Pipe> create(std::shared_ptr<PipeNetwork> network,
                                      std::optional<brimlock_net::async::Runtime> runtime = std::nullopt);

  ~Pipe();  // close()
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // A copy of the pipe's own certificate (DER).
  Bytes certificate() const { return identity_.certificate; }

  // Starts accepting on route 1 (local network) or 3 (overlay); the local UDP
  // port, or nothing.
  std::optional<std::uint16_t> listen(std::span<const std::uint8_t> peer_certificate, std::uint8_t route);

  // Starts dialling the first address of the route's class; true when started.
  bool connect(std::span<const std::uint8_t> peer_certificate, std::span<const std::string> addresses,
               std::uint16_t port, std::uint8_t route);

  // Queues one message on the motion lane (motion true) or the ordered lane;
  // false when its lane does not match, or the queue is full or closed. Never
  // waits.
  bool send(std::span<const std::uint8_t> bytes, bool motion);

  // Stops the pipe.
  void close();

  // The next packet; nothing once the pipe has ended and nothing is left.
  // Concurrent receivers are served one at a time.
  boost::asio::awaitable<std::optional<ControlPacket>> receive();

 private:
  Pipe(PipeIdentity identity, std::shared_ptr<PipeNetwork> network,
       std::optional<brimlock_net::async::Runtime> runtime);
  std::optional<PipeParts> take_parts_locked();
  std::optional<brimlock_net::async::Runtime> task_runtime() const;

  PipeIdentity identity_;
  std::shared_ptr<PipeNetwork> network_;
  std::optional<brimlock_net::async::Runtime> runtime_;
  // The host's ends of the queues: close() drops the senders, so sending
  // fails from then on; the receiver outlives a receive still waiting.
  std::mutex send_mutex_;
  std::optional<MessageSender> ordered_;
  std::optional<MessageSender> motion_;
  std::shared_ptr<PacketReceiver> received_;

  std::mutex task_mutex_;  // taken before parts_mutex_
  brimlock_net::async::Task task_;
  std::mutex parts_mutex_;
  std::optional<PipeParts> parts_;
};

}  // namespace brimlock_core::transport

#pragma once
// The sending side of one QUIC connection: how each frame travels.
//
//   Video    a unidirectional stream of its own, priority 0 (below the
//            control stream's 1); a keyframe resets the streams of older
//            video still being written (code 0)
//   Audio    an unreliable datagram
//   Input    a datagram when it repeats the previous input state and fits,
//            otherwise the control stream (reliable, in order)
//   others   the control stream, one frame at a time under its lock
//
// Datagrams carry a per-connection number from 0 (wrapping), which the
// receiver uses to drop late ones. Input payloads are JSON text (first byte
// "{") or a 10-byte binary message (first byte 1, state in byte 9).

#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace brimlock_net::transport {

class Route {
 public:
  // The QUIC limit on a datagram of this transport, whatever the path allows.
  static constexpr std::size_t kMaxDatagram = 1200;
  static constexpr int kControlPriority = 1;
  static constexpr int kVideoPriority = 0;

  // `control`: the sending half of the control stream. Writer tasks are
  // spawned on `runtime`, the connection's (beside its driver).
  Route(quic::Connection connection, std::shared_ptr<Link> link, quic::SendStream control, async::Runtime runtime);

  // True when a payload of n bytes fits in one datagram now (with its
  // 5-byte header, within min(the connection's limit, 1,200)).
  bool fits(std::size_t n) const;
  // Sends channel and payload as one numbered datagram. DatagramTooLarge
  // (the encoded size; the number is used up all the same) or QuicDatagram.
  std::expected<void, Error> send_datagram(wire::Channel channel, wire::Bytes payload);
  // Replaces the pong waiting to be sent and wakes the pong task.
  void put_pong(wire::Frame pong);
  // A receiver of the pong slot for the pong task.
  async::WatchReceiver<std::optional<wire::Frame>> pong_slot() const { return pong_rx_; }
  async::Duration rtt() const { return connection_.rtt(); }
  const quic::Connection& connection() const noexcept { return connection_; }

  // The QUIC half of Sender::send (the caller stamped the send).
  boost::asio::awaitable<std::expected<void, Error>> send(wire::Frame frame);

 private:
  boost::asio::awaitable<std::expected<void, Error>> send_control(const wire::Frame& frame);
  boost::asio::awaitable<std::expected<void, Error>> send_video(wire::Frame frame);
  bool input_may_be_datagram(const wire::Bytes& payload);

  quic::Connection connection_;
  std::shared_ptr<Link> link_;
  async::Runtime runtime_;
  async::WatchSender<std::optional<wire::Frame>> pong_tx_;
  async::WatchReceiver<std::optional<wire::Frame>> pong_rx_;
  async::WatchSender<std::uint64_t> keyframes_tx_;
  async::WatchReceiver<std::uint64_t> keyframes_rx_;
  async::AsyncLock control_lock_;
  quic::SendStream control_;
  std::atomic<std::uint32_t> datagram_number_{0};
  std::atomic<std::uint16_t> input_state_{0xFFFF};
};

}  // namespace brimlock_net::transport

#pragma once
// One QUIC connection (RFC 9000, datagrams RFC 9221) and its streams, driven
// by ngtcp2 without I/O of its own: packets come in from its endpoint, go out
// through the endpoint's socket, and its timers are the runtime's clock.
//
//   auto conn = endpoint->connect(config, address);           // or an accepted one
//   if (auto ok = co_await conn->handshake(); !ok) ...         // QUIC and TLS done
//   auto [send, recv] = (co_await conn->open_bidi()).value();
//   co_await send.write({header, payload});
//   auto n = co_await recv.read(buffer);                       // nullopt: stream finished
//
// Handles are shared: copies of Connection (and every stream handle) refer to
// one connection. When the last Connection handle is dropped the connection
// is closed with application code 0, unless it was closed already. Every
// operation is safe from any task; waits end with operation_aborted when
// their task is aborted.
//
// Streams are sent by priority (higher first; the same priority in the
// order the streams were opened), datagrams ahead of all stream data.

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/errors.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/wire/bytes.hpp"

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace brimlock_net::quic {

namespace detail {
class ConnState;
struct StreamState;
}  // namespace detail

class SendStream {
 public:
  SendStream() = default;
  SendStream(const SendStream&) = default;
  SendStream(SendStream&&) noexcept = default;
  SendStream& operator=(const SendStream&) = default;
  SendStream& operator=(SendStream&&) noexcept = default;
  ~SendStream();
  std::int64_t id() const noexcept { return id_; }

  // Queues the pieces in order (they are kept, not copied, until the peer
  // acknowledges them); waits while the stream holds more unacknowledged
  // bytes than its send buffer allows.
  boost::asio::awaitable<std::expected<void, WriteError>> write(std::span<const wire::Bytes> pieces);
  boost::asio::awaitable<std::expected<void, WriteError>> write(std::initializer_list<wire::Bytes> pieces) {
    return write(std::span<const wire::Bytes>(pieces.begin(), pieces.size()));
  }
  // Ends the stream after what was written.
  std::expected<void, WriteError> finish();
  // Abandons the stream (RESET_STREAM with `code`); unsent data is dropped.
  void reset(std::uint64_t code);
  // Waits until the stream is done: everything (and the end) acknowledged
  // by the peer; Stopped when the peer stopped it, ClosedStream when this
  // end reset it, ConnectionLost when the connection ended first.
  boost::asio::awaitable<std::expected<void, WriteError>> done();
  // Higher goes first; new streams have 0.
  void set_priority(int priority);

 private:
  friend class Connection;
  SendStream(std::shared_ptr<detail::ConnState> conn, std::shared_ptr<detail::StreamState> stream, std::int64_t id)
      : conn_(std::move(conn)), stream_(std::move(stream)), id_(id) {}
  std::shared_ptr<detail::ConnState> conn_;
  std::shared_ptr<detail::StreamState> stream_;
  std::int64_t id_ = -1;
};

class RecvStream {
 public:
  RecvStream() = default;
  RecvStream(RecvStream&&) noexcept = default;
  RecvStream& operator=(RecvStream&&) noexcept;
  RecvStream(const RecvStream&) = delete;
  RecvStream& operator=(const RecvStream&) = delete;
  // Dropping a stream that has not ended stops it (STOP_SENDING, code 0).
  ~RecvStream();

  std::int64_t id() const noexcept { return id_; }

  // Copies up to out.size() bytes in order; nothing once the stream has
  // ended and everything was read.
  boost::asio::awaitable<std::expected<std::optional<std::size_t>, ReadError>> read(std::span<std::uint8_t> out);
  // Reads nothing more; asks the peer to stop sending (STOP_SENDING).
  void stop(std::uint64_t code);

 private:
  friend class Connection;
  RecvStream(std::shared_ptr<detail::ConnState> conn, std::shared_ptr<detail::StreamState> stream, std::int64_t id)
      : conn_(std::move(conn)), stream_(std::move(stream)), id_(id) {}
  std::shared_ptr<detail::ConnState> conn_;
  std::shared_ptr<detail::StreamState> stream_;
  std::int64_t id_ = -1;
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<detail::ConnState> state);

  // Waits until the QUIC and TLS handshake completed.
  boost::asio::awaitable<std::expected<void, ConnectionError>> handshake();
  bool is_server() const;

  SocketAddr remote_address() const;
  // The runtime the connection's driver runs on: its endpoint's strand.
  // Tasks serving the connection spawned there never run beside the driver
  // or the endpoint's reader, and what they wait for is handed over on it.
  const async::Runtime& runtime() const;
  // The place an accepted connection holds in its endpoint's admission
  // budget (Endpoint::set_admission), for the caller to give back when the
  // connection's setup is over; nothing for a dialed one or once taken.
  std::optional<brimlock::AdmissionBudget::Ticket> take_place();
  // Runs `with` on the connection's TLS session, under the connection's lock
  // (the peer's certificate, the agreed application protocol).
  void with_tls(const std::function<void(SSL*)>& with) const;

  // Opens a stream once the peer's stream limit allows it.
  boost::asio::awaitable<std::expected<std::pair<SendStream, RecvStream>, ConnectionError>> open_bidi();
  boost::asio::awaitable<std::expected<SendStream, ConnectionError>> open_uni();
  // The next stream the peer opened.
  boost::asio::awaitable<std::expected<std::pair<SendStream, RecvStream>, ConnectionError>> accept_bidi();
  boost::asio::awaitable<std::expected<RecvStream, ConnectionError>> accept_uni();

  // Queues one unreliable datagram; the oldest queued are dropped when the
  // send buffer is full.
  std::expected<void, DatagramError> send_datagram(wire::Bytes data);
  // The largest datagram payload that fits now; nothing when the peer
  // accepts none.
  std::optional<std::size_t> max_datagram_size() const;
  // The next received datagram.
  boost::asio::awaitable<std::expected<wire::Bytes, ConnectionError>> read_datagram();

  // Smoothed round-trip estimate.
  async::Duration rtt() const;

  // Closes with an application error code and reason (once; later calls
  // and calls after the connection ended do nothing).
  void close(std::uint64_t code, std::string_view reason);
  // Why the connection ended, once it has.
  std::optional<ConnectionError> close_reason() const;
  // Waits until the connection has ended.
  boost::asio::awaitable<ConnectionError> closed();

  const std::shared_ptr<detail::ConnState>& state() const noexcept { return state_; }

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
  std::shared_ptr<detail::ConnState> state_;
};

}  // namespace brimlock_net::quic

// The handles of a QUIC connection and its streams; each operation takes the
// connection's lock, changes its state and wakes its driver when there is
// something to send.

#include "quic/state.hpp"

#include <algorithm>
#include <cstring>

namespace brimlock_net::quic {

using detail::ConnState;
using detail::StreamState;

namespace {

// Falls back to LocallyClosed when no error is recorded, which can happen where a caller acts on a
// stream that closed while the connection itself still has none.
ConnectionError lost(const ConnState& s) {
  return s.error.value_or(ConnectionError{ConnectionError::Kind::LocallyClosed});
}

}  // namespace

// --- SendStream ------------------------------------------------------------------

SendStream::~SendStream() {
  // A moved-from handle holds no stream and has nothing to give back.
  if (!stream_) return;
  std::lock_guard lock(conn_->mutex);
  conn_->recycle(std::move(stream_));
}

// Queues all pieces as one batch, or none of them. It suspends while too many bytes are
// unacknowledged and completes once the batch is queued, not once it is sent; done() is what waits
// for acknowledgement.
boost::asio::awaitable<std::expected<void, WriteError>> SendStream::write(std::span<const wire::Bytes> pieces) {
  auto& s = *conn_;
  auto& st = *stream_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    // The checks run again after every wait, because the peer, another handle or the driver may
    // have changed the stream meanwhile. A stop by the peer is reported ahead of a local close or
    // a lost connection, so its code is not hidden.
    if (st.stopped) co_return std::unexpected(WriteError{WriteError::Kind::Stopped, *st.stopped});
    if (st.reset_by_us || st.fin_queued) co_return std::unexpected(WriteError{WriteError::Kind::ClosedStream});
    if (s.error || st.closed) {
      co_return std::unexpected(WriteError{WriteError::Kind::ConnectionLost, 0, lost(s)});
    }
    // The limit is tested before the batch is added and does not count its size, so a batch larger
    // than the buffer still gets through. With a buffer of 100, queued 250 and acked 150 leave 100
    // outstanding and pass; a batch of 500 then makes 600 outstanding, and the next write waits
    // until that is back to 100.
    if (st.queued - st.acked <= s.config.stream_send_buffer) break;
    co_await st.changed.wait(lock);
  }
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    // Each piece is stored with its offset in the stream. With queued at 10, pieces of 4 and 6
    // bytes get offsets 10 and 14, and queued ends at 20.
    st.pieces.push_back({st.queued, piece});
    st.queued += piece.size();
  }
  s.wake.notify();
  co_return std::expected<void, WriteError>{};
}

std::expected<void, WriteError> SendStream::finish() {
  auto& s = *conn_;
  auto& st = *stream_;
  std::lock_guard lock(s.mutex);
  if (st.stopped) return std::unexpected(WriteError{WriteError::Kind::Stopped, *st.stopped});
  if (st.reset_by_us || st.fin_queued) return std::unexpected(WriteError{WriteError::Kind::ClosedStream});
  if (s.error) return std::unexpected(WriteError{WriteError::Kind::ConnectionLost, 0, lost(s)});
  // Marks the end without waiting for earlier data to go out. From here write() and a second
  // finish() fail with ClosedStream.
  st.fin_queued = true;
  s.wake.notify();
  return {};
}

void SendStream::reset(std::uint64_t code) {
  auto& s = *conn_;
  auto& st = *stream_;
  std::lock_guard lock(s.mutex);
  // A finished stream can still be reset, since fin_queued is not tested here. The null check
  // matters because the ngtcp2 call below needs a live connection object.
  if (st.reset_by_us || st.closed || s.error || !s.conn) return;
  st.reset_by_us = true;
  st.send_closed = true;
  ngtcp2_conn_shutdown_stream_write(s.conn, 0, st.id, code);
  // Coroutines parked in write() or done() wake, see reset_by_us and return ClosedStream.
  st.changed.wake_all();
  s.wake.notify();
}

boost::asio::awaitable<std::expected<void, WriteError>> SendStream::done() {
  auto& s = *conn_;
  auto& st = *stream_;
  std::unique_lock lock(s.mutex);
  // A bidirectional stream closes only when both directions are done; its
  // sending half is done once everything up to the end was acknowledged.
  auto sent_and_acked = [&] { return st.bidi && st.fin_sent && st.acked >= st.queued; };
  while (!st.closed && !sent_and_acked() && !st.stopped && !st.reset_by_us && !s.error) {
    co_await st.changed.wait(lock);
  }
  if (st.stopped) co_return std::unexpected(WriteError{WriteError::Kind::Stopped, *st.stopped});
  if (st.reset_by_us) co_return std::unexpected(WriteError{WriteError::Kind::ClosedStream});
  // Tested again because the loop may have ended through s.error: if everything had been
  // acknowledged by then, the result is still success.
  if (!st.closed && !sent_and_acked()) {
    co_return std::unexpected(WriteError{WriteError::Kind::ConnectionLost, 0, lost(s)});
  }
  co_return std::expected<void, WriteError>{};
}

void SendStream::set_priority(int priority) {
  std::lock_guard lock(conn_->mutex);
  stream_->priority = priority;
}

// --- RecvStream ------------------------------------------------------------------

RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
  if (this != &other) {
    if (stream_) stop(0);
    conn_ = std::move(other.conn_);
    stream_ = std::move(other.stream_);
    id_ = other.id_;
  }
  return *this;
}

RecvStream::~RecvStream() {
  if (!stream_) return;
  // stop() takes and releases the connection's mutex itself, so it has to run before the lock
  // below.
  stop(0);
  std::lock_guard lock(conn_->mutex);
  conn_->recycle(std::move(stream_));
}

boost::asio::awaitable<std::expected<std::optional<std::size_t>, ReadError>> RecvStream::read(
    std::span<std::uint8_t> out) {
  auto& s = *conn_;
  auto& st = *stream_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    // The order of these checks decides what the reader sees: a local stop discards everything,
    // but bytes already buffered are delivered before a reset, the end of the stream or a lost
    // connection is reported.
    if (st.recv_stopped) co_return std::unexpected(ReadError{ReadError::Kind::ClosedStream});
    if (st.received.size() > 0) {
      const std::size_t copied = st.received.read(out);
      // Reports the bytes as read only now, so flow control follows the reader's pace rather than
      // the arrival of data.
      s.consumed(st, copied);
      co_return std::optional<std::size_t>(copied);
    }
    if (st.reset) co_return std::unexpected(ReadError{ReadError::Kind::Reset, *st.reset});
    // An empty optional means the end of the stream, as opposed to an error.
    if (st.fin_received) co_return std::optional<std::size_t>();
    if (s.error) co_return std::unexpected(ReadError{ReadError::Kind::ConnectionLost, 0, lost(s)});
    // Lend `out` while parked: data arriving in order is copied straight
    // into it. Taken back with the lock held however the wait ends.
    st.lent = out;
    st.lent_filled = 0;
    // Declared after the lock, so it is destroyed first, while the mutex has not yet been released
    // by that lock. It also runs at the end of each pass, and the next pass lends the span again.
    struct TakeBack {
      StreamState& st;
      ~TakeBack() { st.lent = {}; }
    } take_back{st};
    co_await st.changed.wait(lock);
    // These bytes are already in the caller's span and not in st.received. The count must be taken
    // before looping, since the next pass sets it to zero and the data would be lost to the
    // caller.
    if (const std::size_t filled = std::exchange(st.lent_filled, 0); filled > 0) {
      s.consumed(st, filled);
      co_return std::optional<std::size_t>(filled);
    }
  }
}

void RecvStream::stop(std::uint64_t code) {
  auto& s = *conn_;
  auto& st = *stream_;
  std::lock_guard lock(s.mutex);
  if (st.recv_stopped) return;
  st.recv_stopped = true;
  // Once the peer has finished or reset the stream there is nothing left to ask it to stop.
  const bool ended = st.fin_received || st.reset || st.closed;
  if (s.conn && !s.error) {
    if (!ended) ngtcp2_conn_shutdown_stream_read(s.conn, 0, st.id, code);
    // Unread bytes still count against the connection-wide window. Dropping 3,000 of them without
    // this would leave the other streams with 3,000 bytes less credit, so it must happen before
    // the buffer is cleared.
    if (st.received.size() > 0) ngtcp2_conn_extend_max_offset(s.conn, st.received.size());
  }
  st.received.clear();
  st.changed.wake_all();
  s.wake.notify();
}

// --- Connection ------------------------------------------------------------------

// The one object behind every Connection handle of a connection: when the
// last handle goes, the connection is closed.
struct Connection::Owner {
  explicit Owner(std::shared_ptr<ConnState> s) : state(std::move(s)) {}
  ~Owner() {
    std::lock_guard lock(state->mutex);
    state->close_locked(0, "");
  }
  std::shared_ptr<ConnState> state;
};

Connection::Connection(std::shared_ptr<ConnState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  // The state refers to its owner weakly, because the owner holds the state strongly and a strong
  // link back would keep both alive forever. Doing the lookup and the creation under one lock
  // makes concurrent handles share one owner.
  owner_ = std::static_pointer_cast<Owner>(state_->owner.lock());
  if (!owner_) {
    owner_ = std::make_shared<Owner>(state_);
    state_->owner = owner_;
  }
}

boost::asio::awaitable<std::expected<void, ConnectionError>> Connection::handshake() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  while (!s.established && !s.error) co_await s.state_changed.wait(lock);
  // An error wins even if the handshake had completed before it.
  if (s.error) co_return std::unexpected(*s.error);
  co_return std::expected<void, ConnectionError>{};
}

bool Connection::is_server() const {
  return state_->server;
}

std::optional<brimlock::AdmissionBudget::Ticket> Connection::take_place() {
  std::lock_guard lock(state_->mutex);
  // Leaves the slot empty, so the ticket is handed out once and later calls get nullopt.
  return std::exchange(state_->place, std::nullopt);
}

const async::Runtime& Connection::runtime() const {
  return state_->runtime;
}

SocketAddr Connection::remote_address() const {
  std::lock_guard lock(state_->mutex);
  return state_->remote;
}

// The callback runs with the connection's mutex held, so it must not call methods of this handle
// that lock it.
void Connection::with_tls(const std::function<void(SSL*)>& with) const {
  std::lock_guard lock(state_->mutex);
  with(state_->ssl);
}

boost::asio::awaitable<std::expected<std::pair<SendStream, RecvStream>, ConnectionError>> Connection::open_bidi() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.error) co_return std::unexpected(*s.error);
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(s.conn, &id, nullptr);
    if (rv == 0) {
      auto stream = s.open_stream(id, true, true);
      co_return std::pair<SendStream, RecvStream>(SendStream(state_, stream, id), RecvStream(state_, stream, id));
    }
    // Being blocked means the peer's stream limit is used up, which can pass, so the coroutine
    // waits and tries again. Other failures are returned at once.
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      co_return std::unexpected(ConnectionError{ConnectionError::Kind::TransportError, 0, ngtcp2_strerror(rv)});
    }
    co_await s.state_changed.wait(lock);
  }
}

boost::asio::awaitable<std::expected<SendStream, ConnectionError>> Connection::open_uni() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.error) co_return std::unexpected(*s.error);
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_uni_stream(s.conn, &id, nullptr);
    if (rv == 0) co_return SendStream(state_, s.open_stream(id, true, false), id);
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      co_return std::unexpected(ConnectionError{ConnectionError::Kind::TransportError, 0, ngtcp2_strerror(rv)});
    }
    co_await s.state_changed.wait(lock);
  }
}

boost::asio::awaitable<std::expected<std::pair<SendStream, RecvStream>, ConnectionError>> Connection::accept_bidi() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  while (s.incoming_bidi.empty() && !s.error) co_await s.incoming_changed.wait(lock);
  // Tests the queue rather than the error, so streams that arrived before the connection failed
  // are still handed out. When the queue is empty here, the loop can only have ended because
  // s.error is set.
  if (s.incoming_bidi.empty()) co_return std::unexpected(*s.error);
  auto stream = std::move(s.incoming_bidi.front());
  s.incoming_bidi.pop_front();
  const auto id = stream->id;
  co_return std::pair<SendStream, RecvStream>(SendStream(state_, stream, id), RecvStream(state_, stream, id));
}

boost::asio::awaitable<std::expected<RecvStream, ConnectionError>> Connection::accept_uni() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  while (s.incoming_uni.empty() && !s.error) co_await s.incoming_changed.wait(lock);
  if (s.incoming_uni.empty()) co_return std::unexpected(*s.error);
  auto stream = std::move(s.incoming_uni.front());
  s.incoming_uni.pop_front();
  // Read before the move below, because the order in which arguments are evaluated is not fixed.
  const auto id = stream->id;
  co_return RecvStream(state_, std::move(stream), id);
}

std::expected<void, DatagramError> Connection::send_datagram(wire::Bytes data) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.error) return std::unexpected(DatagramError{DatagramError::Kind::ConnectionLost, lost(s)});
  auto limit = s.max_datagram_size_locked();
  if (!limit) return std::unexpected(DatagramError{DatagramError::Kind::UnsupportedByPeer});
  if (data.size() > *limit) return std::unexpected(DatagramError{DatagramError::Kind::TooLarge});
  s.datagrams_out_bytes += data.size();
  s.datagrams_out.push_back(std::move(data));
  // Drops the oldest datagrams to make room for the new one. With a limit of 1,000 and 600 and 300
  // queued, adding 400 gives 1,300, so the 600 goes and 700 remain. The newest always stays, even
  // if it alone exceeds the limit.
  while (s.datagrams_out_bytes > s.config.datagram_send_buffer && s.datagrams_out.size() > 1) {
    s.datagrams_out_bytes -= s.datagrams_out.front().size();
    s.datagrams_out.pop_front();
  }
  s.wake.notify();
  return {};
}

std::optional<std::size_t> Connection::max_datagram_size() const {
  std::lock_guard lock(state_->mutex);
  if (state_->error) return std::nullopt;
  return state_->max_datagram_size_locked();
}

boost::asio::awaitable<std::expected<wire::Bytes, ConnectionError>> Connection::read_datagram() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  while (s.datagrams_in.empty() && !s.error) co_await s.datagrams_changed.wait(lock);
  // Datagrams received before the error can still be read; the error is returned once they run
  // out.
  if (s.datagrams_in.empty()) co_return std::unexpected(*s.error);
  auto data = std::move(s.datagrams_in.front());
  s.datagrams_in.pop_front();
  s.datagrams_in_bytes -= data.size();
  co_return data;
}

async::Duration Connection::rtt() const {
  std::lock_guard lock(state_->mutex);
  // Yields zero when there is no ngtcp2 connection to ask.
  if (!state_->conn) return {};
  ngtcp2_conn_info info{};
  ngtcp2_conn_get_conn_info2(state_->conn, &info);
  return std::chrono::duration_cast<async::Duration>(std::chrono::nanoseconds(info.smoothed_rtt));
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  std::lock_guard lock(state_->mutex);
  state_->close_locked(code, reason);
}

std::optional<ConnectionError> Connection::close_reason() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

boost::asio::awaitable<ConnectionError> Connection::closed() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  while (!s.error) co_await s.state_changed.wait(lock);
  co_return *s.error;
}

}  // namespace brimlock_net::quic

#pragma once
// The inside of a QUIC connection and its endpoint: the ngtcp2 connection,
// the state of its streams and datagrams, and the waits on them. Everything
// of a connection is guarded by its one mutex; ngtcp2 is only ever called
// with it held, and its callbacks run under it.

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/detail/wait_queue.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/quic/config.hpp"
#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/quic/detail/received_bytes.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/quic/errors.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/wire/bytes.hpp"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_ossl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brimlock_net::quic::detail {

class EndpointState;

// Packets ready to send: one, or several of `segment` bytes back to back
// toward one destination (the last may be shorter), for one segmented send.
struct Outgoing {
  std::vector<std::uint8_t> bytes;
  std::size_t segment = 0;
  std::size_t count = 0;  // packets in it
  SocketAddr to;
};

// A connection's outgoing batches, whose buffers are kept from one write to
// the next so a steady stream allocates none.
class OutgoingPool {
 public:
  // A new empty batch at the end (references to earlier ones stay valid).
  Outgoing& add() {
    if (used_ == batches_.size()) batches_.emplace_back();
    auto& batch = batches_[used_++];
    batch.bytes.clear();
    batch.segment = 0;
    batch.count = 0;
    return batch;
  }
  // Drops the newest batch (it stayed empty).
  void drop_last() { --used_; }
  std::size_t size() const noexcept { return used_; }
  Outgoing& operator[](std::size_t i) { return batches_[i]; }
  // Every batch is free again; their buffers are kept.
  void clear() noexcept { used_ = 0; }

 private:
  std::deque<Outgoing> batches_;
  std::size_t used_ = 0;
};

struct StreamState {
  explicit StreamState(std::mutex& m, std::int64_t stream_id) : id(stream_id), changed(m) {}
  std::int64_t id;
  int priority = 0;
  std::uint64_t order = 0;  // opening order, for equal priorities

  // Sending: pieces queued, each kept until the peer acknowledged it.
  struct Piece {
    std::uint64_t offset;  // stream offset of its first byte
    wire::Bytes bytes;
  };
  std::deque<Piece> pieces;  // not yet acknowledged, in stream order
  std::uint64_t queued = 0;  // stream offset after the last queued byte
  std::uint64_t sent = 0;    // bytes handed to ngtcp2
  std::uint64_t acked = 0;   // bytes acknowledged, in order
  bool fin_queued = false;
  bool fin_sent = false;
  bool send_blocked = false;             // waiting for MAX_STREAM_DATA
  bool send_closed = false;              // reset by us, stopped by the peer, or all done
  std::optional<std::uint64_t> stopped;  // the peer's STOP_SENDING code
  bool reset_by_us = false;

  // Receiving: in-order bytes not yet read.
  ReceivedBytes received;
  // The buffer of a reader parked in read() while nothing was unread: data
  // arriving in order goes straight from the packet into it.
  std::span<std::uint8_t> lent;
  std::size_t lent_filled = 0;
  bool fin_received = false;
  std::optional<std::uint64_t> reset;  // the peer's RESET_STREAM code
  bool recv_stopped = false;

  bool closed = false;  // ngtcp2 closed it (both directions done)
  bool local = false;   // opened by this end
  bool bidi = false;
  async::detail::WaitQueue changed;

  bool has_send_work() const { return !send_closed && (sent < queued || (fin_queued && !fin_sent)) && !send_blocked; }

  // Makes a closed stream nobody holds any more new again as `stream_id`,
  // keeping its queues' storage (and its wait queue's) for the next stream.
  void reuse(std::int64_t stream_id);
};

class ConnState : public std::enable_shared_from_this<ConnState> {
 public:
  ConnState(std::shared_ptr<EndpointState> endpoint, async::Runtime runtime, bool server, TransportConfig config,
            TlsSetup tls);
  ~ConnState();

  // Client: dcid chosen here; server: from the first Initial packet's header.
  std::expected<void, ConnectError> start_client(const SocketAddr& local, const SocketAddr& remote);
  // `retried`: the original destination of a client that came back with a
  // valid Retry token (the token is in `initial`).
  std::expected<void, ConnectError> start_server(const SocketAddr& local, const SocketAddr& remote,
                                                 const ngtcp2_pkt_hd& initial,
                                                 const std::optional<ngtcp2_cid>& retried = std::nullopt);
  // Spawns the driver task.
  void run();

  // One packet from the endpoint.
  void receive(std::span<const std::uint8_t> packet, const SocketAddr& local, const SocketAddr& remote);

  // --- used by the handles (all take the lock) ---
  std::mutex mutex;
  bool server;
  const TransportConfig config;
  async::Runtime runtime;

  std::optional<ConnectionError> error;  // set once the connection ended
  bool established = false;
  SocketAddr remote;
  SocketAddr local;

  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::shared_ptr<StreamState>> incoming_bidi, incoming_uni;
  std::deque<wire::Bytes> datagrams_in;
  std::size_t datagrams_in_bytes = 0;
  std::deque<wire::Bytes> datagrams_out;
  std::size_t datagrams_out_bytes = 0;
  std::uint64_t next_order = 0;
  // Closed streams nobody holds, made new for the next streams opened.
  std::vector<std::shared_ptr<StreamState>> spare_streams;
  static constexpr std::size_t kSpareStreams = 8;
  // Received-byte storage a kept stream holds on to at most (a usual frame).
  static constexpr std::size_t kKeptReceiveBytes = 256 * 1024;

  async::detail::WaitQueue state_changed{mutex};  // handshake, close, stream credit
  async::detail::WaitQueue incoming_changed{mutex};
  async::detail::WaitQueue datagrams_changed{mutex};
  async::Notify wake;  // the driver: something to send, or a timer changed

  // The connection's place in its endpoint's admission budget, until a
  // holder takes it (Connection::take_place) or the connection goes.
  std::optional<brimlock::AdmissionBudget::Ticket> place;

  // Connection handle bookkeeping: the one owner object of all handles.
  std::weak_ptr<void> owner;

  ngtcp2_conn* conn = nullptr;
  SSL* ssl = nullptr;
  std::shared_ptr<EndpointState> endpoint;

  // With the lock held.
  std::shared_ptr<StreamState> open_stream(std::int64_t id, bool local, bool bidi);
  void close_locked(std::uint64_t app_code, std::string_view reason);
  // Closes as close_locked does, but keeps no closing period: the close goes
  // out once and the state is let go (a handshake that lost its place to a
  // newer one, where a flood would otherwise keep thousands lingering).
  void abandon_locked(std::uint64_t app_code, std::string_view reason);
  void consumed(StreamState& stream, std::size_t n);  // flow control credit after a read
  // Stream data in order: into the parked reader's buffer, the rest queued.
  void take_stream_data(StreamState& stream, const std::uint8_t* data, std::size_t length);
  // Keeps `stream` for a later open_stream once it is closed and `stream`
  // is its last holder; else lets it be.
  void recycle(std::shared_ptr<StreamState>&& stream);
  void end_locked(ConnectionError why);  // marks the connection ended, wakes everyone
  std::optional<std::size_t> max_datagram_size_locked() const;

 private:
  friend struct Callbacks;
  static boost::asio::awaitable<void> drive_task(std::shared_ptr<ConnState> self);
  boost::asio::awaitable<void> drive();
  // Writes what is ready into the connection's outgoing batches. Returns
  // the expiry to wait for when everything went and the pacer's next send
  // time is left out of it (see there); nothing when the usual one stands.
  std::optional<ngtcp2_tstamp> write_locked(ngtcp2_tstamp ts);
  void write_close_locked(ngtcp2_tstamp ts);
  void fail_locked(int liberr);
  void handle_read_error_locked(int rv);
  ngtcp2_tstamp timestamp() const;
  std::shared_ptr<StreamState> next_sendable_locked();
  void release_acked(StreamState& stream, std::uint64_t end);
  void init_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params);
  std::expected<void, ConnectError> attach_tls(ngtcp2_conn* c);
  // After the ngtcp2 connection was made (`created` its result): TLS, the
  // keep-alive, and the connection IDs the endpoint routes by.
  std::expected<void, ConnectError> finish_start(int created, std::initializer_list<ngtcp2_cid> ids);

  TlsSetup tls_;
  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_crypto_ossl_ctx* octx_ = nullptr;
  ngtcp2_ccerr ccerr_{};   // what we close with
  bool closing_ = false;   // we sent (or must send) CONNECTION_CLOSE
  bool draining_ = false;  // the peer closed; we stay quiet
  std::optional<async::Instant> linger_until_;
  std::string close_reason_text_;           // ccerr_ points into it
  std::vector<std::uint8_t> close_packet_;  // resent when the peer keeps talking
  SocketAddr close_to_;
  bool resend_close_ = false;
  // Packets heard while closing, and the count at which the close goes again.
  std::uint64_t heard_while_closing_ = 0;
  std::uint64_t answer_closing_at_ = 1;
  std::vector<ngtcp2_cid> cids_;  // registered with the endpoint
  async::Task driver_;
  OutgoingPool outgoing_;  // the driver's alone: filled under the lock, sent after it
};

class EndpointState : public std::enable_shared_from_this<EndpointState> {
 public:
  EndpointState(async::Runtime runtime, std::shared_ptr<UdpSocket> socket);
  ~EndpointState();

  void start();
  boost::asio::awaitable<void> receive_loop(std::weak_ptr<EndpointState> weak);
  void dispatch(std::span<const std::uint8_t> packet, const SocketAddr& from);
  // Sends one packet or a batch of `segment`-byte packets, waiting for room
  // when the socket is full.
  boost::asio::awaitable<void> send(std::span<const std::uint8_t> packet, const SocketAddr& to,
                                    std::size_t segment = 0);

  void associate(const ngtcp2_cid& cid, const std::shared_ptr<ConnState>& conn);
  void dissociate(const ngtcp2_cid& cid);
  void connection_ended();
  // Answers a new connection's Initial with a Retry carrying a token bound
  // to `from`; nothing is kept.
  void send_retry(const ngtcp2_pkt_hd& initial, const SocketAddr& from);
  // The original destination ID of an Initial whose token is a valid Retry
  // token for `from`, or nothing.
  std::optional<ngtcp2_cid> retried(const ngtcp2_pkt_hd& initial, const SocketAddr& from) const;

  async::Runtime runtime;  // on the endpoint's strand
  std::shared_ptr<UdpSocket> socket;
  SocketAddr local;

  std::mutex mutex;
  std::shared_ptr<const ServerConfig> server;
  bool closed = false;
  // Looked up by a view of the packet's connection ID bytes: no key is
  // built for each packet.
  struct CidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
  };
  std::unordered_map<std::string, std::weak_ptr<ConnState>, CidHash, std::equal_to<>> by_cid;  // by connection ID bytes
  std::optional<async::QueueSender<Connection>> incoming_tx;
  async::QueueReceiver<Connection> incoming_rx;
  std::atomic<std::size_t> open{0};
  std::atomic<std::uint64_t> handshakes{0};
  std::atomic<std::uint64_t> retries{0};
  std::shared_ptr<brimlock::AdmissionBudget> budget;  // none: every new connection is taken
  std::size_t retry_above = 0;
  std::array<std::uint8_t, 32> token_secret{};  // for Retry tokens, this endpoint's only
  async::TaskList tasks;
};

std::size_t running_connections();

ngtcp2_cid random_cid();
ngtcp2_addr as_addr(const SocketAddr& a);
void init_once();  // the crypto helpers of ngtcp2

// Bytes one segmented send carries at most (below UDP's 65,507 over IPv4).
inline constexpr std::size_t kMaxTransmitBytes = 65'000;
// Bytes one wake of a driver writes at most (the congestion window may stop it sooner).
inline constexpr std::size_t kMaxBurst = 256 * 1024;

// What a packet spends besides stream data, at most: its short header, the
// AEAD tag, a STREAM frame's header and room for a small ACK beside it.
inline constexpr std::size_t kPacketOverhead = 80;

// Short-header connection ID length of our connections.
inline constexpr std::size_t kCidLength = 18;

}  // namespace brimlock_net::quic::detail

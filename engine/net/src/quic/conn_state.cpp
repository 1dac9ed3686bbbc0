// Driving one ngtcp2 connection: packets in (receive), packets out and timers
// (the driver task), and the callbacks through which ngtcp2 reports streams,
// acknowledgements and datagrams.

#include "quic/state.hpp"

#include <boost/asio/this_coro.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace brimlock_net::quic::detail {
namespace {

// Filled once per process on first use, so the stateless reset tokens of all connections here
// derive from the same key and a token can be recomputed from its connection ID alone.
const std::array<std::uint8_t, 32>& reset_secret() {
  static const std::array<std::uint8_t, 32> secret = [] {
    std::array<std::uint8_t, 32> s{};
    RAND_bytes(s.data(), static_cast<int>(s.size()));
    return s;
  }();
  return secret;
}

SocketAddr from_addr(const ngtcp2_addr& a) {
  SocketAddr out;
  // An empty or oversized address yields a default endpoint instead of overrunning the storage.
  if (a.addrlen > 0 && a.addrlen <= out.capacity()) {
    std::memcpy(out.data(), a.addr, a.addrlen);
    out.resize(a.addrlen);
  }
  return out;
}

ConnectionError peer_closed(const ngtcp2_ccerr& e) {
  // Copied because the reason bytes belong to ngtcp2, while the error outlives this call.
  std::string reason(reinterpret_cast<const char*>(e.reason), e.reasonlen);
  if (e.type == NGTCP2_CCERR_TYPE_APPLICATION) {
    return {ConnectionError::Kind::ApplicationClosed, e.error_code, std::move(reason)};
  }
  return {ConnectionError::Kind::ConnectionClosed, e.error_code, std::move(reason)};
}

// Counts drivers, not ConnState objects: run() raises it and the end of drive() lowers it.
std::atomic<std::size_t> running{0};

}  // namespace

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = kCidLength;
  RAND_bytes(cid.data, static_cast<int>(kCidLength));
  return cid;
}

// Borrows the endpoint's storage, so the SocketAddr must outlive every use of the result. The
// const_cast only satisfies ngtcp2's field type.
ngtcp2_addr as_addr(const SocketAddr& a) {
  ngtcp2_addr addr{};
  addr.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(a.data()));
  addr.addrlen = static_cast<ngtcp2_socklen>(a.size());
  return addr;
}

void init_once() {
  static const bool done = [] {
    ngtcp2_crypto_ossl_init();
    return true;
  }();
  (void)done;
}

// ngtcp2's callbacks; each runs with the connection's mutex held.
struct Callbacks {
  // The pointer is the `this` that start_client and start_server hand to ngtcp2 when they create
  // the connection.
  static ConnState* self(void* user_data) { return static_cast<ConnState*>(user_data); }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnState*>(ref->user_data)->conn; }

  static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    RAND_bytes(dest, static_cast<int>(length));
  }

  static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, ngtcp2_stateless_reset_token* token, std::size_t length,
                               void* user_data) {
    auto* s = self(user_data);
    cid->datalen = length;
    // A non-zero return makes ngtcp2 fail the call that invoked the callback, so no ID is
    // registered without its bytes and token.
    if (RAND_bytes(cid->data, static_cast<int>(length)) != 1) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (ngtcp2_crypto_generate_stateless_reset_token(token->data, reset_secret().data(), reset_secret().size(), cid) !=
        0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // Each ID is kept in two places: the endpoint's table, which routes packets here, and cids_,
    // which lets drive() unregister whatever is left at the end.
    s->cids_.push_back(*cid);
    s->endpoint->associate(*cid, s->shared_from_this());
    return 0;
  }

  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    auto* s = self(user_data);
    s->endpoint->dissociate(*cid);
    std::erase_if(s->cids_, [&](const ngtcp2_cid& c) { return ngtcp2_cid_eq(&c, cid) != 0; });
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    auto* s = self(user_data);
    s->established = true;
    s->state_changed.wake_all();
    return 0;
  }

  static int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    auto* s = self(user_data);
    auto stream = s->open_stream(id, false, ngtcp2_is_bidi_stream(id) != 0);
    (stream->bidi ? s->incoming_bidi : s->incoming_uni).push_back(stream);
    s->incoming_changed.wake_all();
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                              const std::uint8_t* data, std::size_t length, void* user_data, void*) {
    auto* s = self(user_data);
    auto it = s->streams.find(id);
    if (it == s->streams.end() || it->second->recv_stopped) {
      // Nobody reads it any more: give the credit straight back.
      ngtcp2_conn_extend_max_stream_offset(conn, id, length);
      ngtcp2_conn_extend_max_offset(conn, length);
      return 0;
    }
    auto& stream = *it->second;
    // No credit is returned for data that is kept. That happens in consumed(), once the reader has
    // taken the bytes, which is what holds back a fast sender.
    if (length > 0) s->take_stream_data(stream, data, length);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream.fin_received = true;
    stream.changed.wake_all();
    return 0;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                                      void* user_data, void*) {
    auto* s = self(user_data);
    auto it = s->streams.find(id);
    if (it == s->streams.end()) return 0;
    // ngtcp2 keeps pointers to stream data instead of copying it, so pieces may only be freed from
    // here on, once acknowledged.
    s->release_acked(*it->second, offset + length);
    it->second->changed.wake_all();
    return 0;
  }

  static int stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
    auto* s = self(user_data);
    auto it = s->streams.find(id);
    if (it == s->streams.end()) return 0;
    // Holds the stream alive across the erase, which may drop the last other reference.
    auto stream = it->second;
    s->streams.erase(it);
    stream->closed = true;
    stream->send_closed = true;
    stream->pieces.clear();  // ngtcp2 holds no reference to them any more
    if (!stream->local) {
      // The peer may open another one in its place.
      if (stream->bidi) {
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
      } else {
        ngtcp2_conn_extend_max_streams_uni(conn, 1);
      }
    }
    stream->changed.wake_all();
    // The credit granted above goes out only in a packet, and callbacks must not write one
    // themselves, so the driver is woken to do it.
    s->wake.notify();
    // Must come last: the map's reference is gone by now, so recycle() can tell from the use count
    // whether anybody else still holds the stream.
    s->recycle(std::move(stream));
    return 0;
  }

  static int stream_reset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data,
                          void*) {
    auto* s = self(user_data);
    auto it = s->streams.find(id);
    if (it == s->streams.end()) return 0;
    auto& stream = *it->second;
    stream.reset = code;
    // What arrived and will never be read no longer counts against the window.
    const std::size_t dropped = stream.received.size() + stream.lent_filled;
    if (dropped > 0) ngtcp2_conn_extend_max_offset(conn, dropped);
    stream.received.clear();
    stream.lent_filled = 0;
    stream.changed.wake_all();
    return 0;
  }

  static int recv_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user_data, void*) {
    auto* s = self(user_data);
    auto it = s->streams.find(id);
    if (it == s->streams.end()) return 0;
    it->second->stopped = code;
    it->second->send_closed = true;
    it->second->changed.wake_all();
    return 0;
  }

  static int extend_max_local_streams(ngtcp2_conn*, std::uint64_t, void* user_data) {
    self(user_data)->state_changed.wake_all();
    return 0;
  }

  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
    auto* s = self(user_data);
    auto it = s->streams.find(id);
    // Undoes the mark write_locked() sets when ngtcp2 reports the stream's flow control window as
    // full.
    if (it != s->streams.end()) it->second->send_blocked = false;
    s->wake.notify();
    return 0;
  }

  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t length, void* user_data) {
    auto* s = self(user_data);
    // The data is valid only during the callback, hence the copy.
    s->datagrams_in.push_back(wire::Bytes::copy({data, length}));
    s->datagrams_in_bytes += length;
    // Drops the oldest datagrams first but always keeps the newest, even one larger than the whole
    // limit. With a limit of 1000 and 600 bytes queued, another 600 make 1200, so the first goes
    // and 600 remain.
    while (s->datagrams_in_bytes > s->config.datagram_receive_buffer && s->datagrams_in.size() > 1) {
      s->datagrams_in_bytes -= s->datagrams_in.front().size();
      s->datagrams_in.pop_front();
    }
    s->datagrams_changed.wake_all();
    return 0;
  }

  // The two roles differ only in how the handshake begins: a server handles the client's first
  // Initial, while a client produces it and must also cope with a Retry. All other entries are
  // shared.
  static ngtcp2_callbacks make(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data2 = ngtcp2_crypto_get_path_challenge_data2_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id2 = new_connection_id;
    cb.remove_connection_id = remove_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.stream_open = stream_open;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.recv_stop_sending = recv_stop_sending;
    cb.extend_max_local_streams_bidi = extend_max_local_streams;
    cb.extend_max_local_streams_uni = extend_max_local_streams;
    cb.extend_max_stream_data = extend_max_stream_data;
    cb.recv_datagram = recv_datagram;
    return cb;
  }
};

ConnState::ConnState(std::shared_ptr<EndpointState> ep, async::Runtime rt, bool is_server, TransportConfig cfg,
                     TlsSetup tls)
    : server(is_server), config(cfg), runtime(std::move(rt)), endpoint(std::move(ep)), tls_(std::move(tls)) {
  init_once();
}

ConnState::~ConnState() {
  // The order matters. The connection goes first, as it uses the TLS context as its native handle.
  // The app data points at conn_ref_ inside this object and is cleared before the context and
  // session are freed, so that no TLS callback can follow it to the deleted connection.
  if (conn) ngtcp2_conn_del(conn);
  if (ssl) SSL_set_app_data(ssl, nullptr);
  if (octx_) ngtcp2_crypto_ossl_ctx_del(octx_);
  if (ssl) SSL_free(ssl);
}

ngtcp2_tstamp ConnState::timestamp() const {
  // Nanoseconds on the runtime's clock. Every time given to ngtcp2 must come from this clock, and
  // drive() turns ngtcp2's expiries back into instants on the same epoch.
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(runtime.now().time_since_epoch()).count());
}

void ConnState::init_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  settings.cc_algo = config.bbr ? NGTCP2_CC_ALGO_BBR : NGTCP2_CC_ALGO_CUBIC;
  settings.max_tx_udp_payload_size = config.max_tx_udp_payload_size;
  settings.ack_thresh = config.ack_thresh;
  // These two are ceilings for ngtcp2's automatic window growth; the windows it starts from are
  // the initial_max values set below.
  settings.max_window = config.max_receive_window;
  settings.max_stream_window = config.max_stream_receive_window;
  // Only the idle timeout bounds a handshake here; callers add their own limits.
  settings.handshake_timeout = UINT64_MAX;

  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = config.max_concurrent_bidi_streams;
  params.initial_max_streams_uni = config.max_concurrent_uni_streams;
  params.initial_max_stream_data_bidi_local = config.stream_receive_window;
  params.initial_max_stream_data_bidi_remote = config.stream_receive_window;
  params.initial_max_stream_data_uni = config.stream_receive_window;
  params.initial_max_data = config.receive_window;
  // ngtcp2 counts in nanoseconds: a configured count of 30 becomes 30,000,000.
  params.max_idle_timeout = static_cast<ngtcp2_duration>(config.max_idle_timeout.count()) * NGTCP2_MILLISECONDS;
  params.max_ack_delay = static_cast<ngtcp2_duration>(config.max_ack_delay.count()) * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = config.max_datagram_frame_size;
  params.max_udp_payload_size = config.max_udp_payload_size;
}

// Shared tail of both start functions, called with the mutex held. The object must already be
// owned by a shared_ptr, because registering IDs uses shared_from_this(). IDs are registered last,
// so a failed start leaves nothing in the endpoint's table, and the destructor frees whatever was
// created.
std::expected<void, ConnectError> ConnState::finish_start(int created, std::initializer_list<ngtcp2_cid> ids) {
  if (created != 0) {
    // Leaves the destructor nothing to delete, and makes receive() and the close calls return
    // early.
    conn = nullptr;
    return std::unexpected(ConnectError{ConnectError::Kind::Quic, ngtcp2_strerror(created)});
  }
  if (auto attached = attach_tls(conn); !attached) return attached;
  if (config.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(conn,
                                       static_cast<ngtcp2_duration>(config.keep_alive.count()) * NGTCP2_MILLISECONDS);
  }
  for (const auto& id : ids) {
    cids_.push_back(id);
    endpoint->associate(id, shared_from_this());
  }
  return {};
}

std::expected<void, ConnectError> ConnState::attach_tls(ngtcp2_conn* c) {
  if (!tls_.new_session) return std::unexpected(ConnectError{ConnectError::Kind::Tls, "no TLS session maker"});
  auto session = tls_.new_session();
  if (!session) return std::unexpected(ConnectError{ConnectError::Kind::Tls, session.error()});
  // Ownership passes to this object here, before the steps that can fail, so the destructor frees
  // the session on every path.
  ssl = session->release();
  const int configured =
      server ? ngtcp2_crypto_ossl_configure_server_session(ssl) : ngtcp2_crypto_ossl_configure_client_session(ssl);
  if (configured != 0) return std::unexpected(ConnectError{ConnectError::Kind::Tls, "TLS session refused QUIC"});
  // The ngtcp2 TLS helper gets from the SSL session to the connection through this reference. The
  // session stores its address, so it has to be a member and not a local.
  conn_ref_.get_conn = &Callbacks::get_conn;
  conn_ref_.user_data = this;
  SSL_set_app_data(ssl, &conn_ref_);
  if (ngtcp2_crypto_ossl_ctx_new(&octx_, ssl) != 0) {
    return std::unexpected(ConnectError{ConnectError::Kind::Tls, "no QUIC TLS context"});
  }
  ngtcp2_conn_set_tls_native_handle(c, octx_);
  return {};
}

std::expected<void, ConnectError> ConnState::start_client(const SocketAddr& local_addr, const SocketAddr& remote_addr) {
  std::lock_guard lock(mutex);
  local = local_addr;
  remote = remote_addr;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  init_settings(settings, params);
  const ngtcp2_cid dcid = random_cid();
  const ngtcp2_cid scid = random_cid();
  // The path borrows the members assigned above, not the temporaries of a call, so its addresses
  // stay valid.
  ngtcp2_path path{as_addr(local), as_addr(remote), nullptr};
  const ngtcp2_callbacks callbacks = Callbacks::make(false);
  const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                                        nullptr, this);
  return finish_start(rv, {scid});
}

std::expected<void, ConnectError> ConnState::start_server(const SocketAddr& local_addr, const SocketAddr& remote_addr,
                                                          const ngtcp2_pkt_hd& initial,
                                                          const std::optional<ngtcp2_cid>& retried) {
  std::lock_guard lock(mutex);
  local = local_addr;
  remote = remote_addr;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  init_settings(settings, params);
  // The server must echo the ID the client first chose, so that the client can verify nobody
  // altered the handshake on the way.
  params.original_dcid = initial.dcid;
  params.original_dcid_present = 1;
  if (retried) {
    // The client's address is validated; it now names the Retry's ID.
    params.original_dcid = *retried;
    // If the client first addressed A and the Retry told it to use B, this Initial arrives
    // addressed to B: `retried` holds A, the original ID, and B is reported as the Retry's own
    // source ID.
    params.retry_scid = initial.dcid;
    params.retry_scid_present = 1;
    settings.token = initial.token;
    settings.tokenlen = initial.tokenlen;
    settings.token_type = NGTCP2_TOKEN_TYPE_RETRY;
  }
  const ngtcp2_cid scid = random_cid();
  ngtcp2_path path{as_addr(local), as_addr(remote), nullptr};
  const ngtcp2_callbacks callbacks = Callbacks::make(true);
  const int rv = ngtcp2_conn_server_new(&conn, &initial.scid, &scid, &path, initial.version, &callbacks, &settings,
                                        &params, nullptr, this);
  // The client keeps using its own first destination until it learns ours.
  return finish_start(rv, {scid, initial.dcid});
}

// Takes the pointer by value so that the coroutine frame owns the connection: it cannot be
// destroyed while its driver runs, even if every other holder lets go.
boost::asio::awaitable<void> ConnState::drive_task(std::shared_ptr<ConnState> self) {
  co_await self->drive();
}

// Call only after a successful start: drive() uses the ngtcp2 connection without checking for
// null. The count goes up before the spawn, so it never lags behind a driver that is already
// running.
void ConnState::run() {
  ++running;
  driver_ = async::spawn(runtime, drive_task(shared_from_this()));
}

std::size_t running_connections() {
  return running.load();
}

// Returns a spare stream to its starting state. A field added to StreamState for a stream's
// progress must be reset here too, or it leaks from one stream into the next.
void StreamState::reuse(std::int64_t stream_id) {
  id = stream_id;
  priority = 0;
  order = 0;
  pieces.clear();
  queued = sent = acked = 0;
  fin_queued = fin_sent = send_blocked = send_closed = reset_by_us = false;
  stopped.reset();
  received.clear();
  lent_filled = 0;
  lent = {};
  fin_received = recv_stopped = closed = local = bidi = false;
  reset.reset();
}

std::shared_ptr<StreamState> ConnState::open_stream(std::int64_t id, bool is_local, bool bidi) {
  std::shared_ptr<StreamState> stream;
  if (spare_streams.empty()) {
    // The stream is built on the connection's own mutex, so one lock covers both the connection
    // and its streams.
    stream = std::make_shared<StreamState>(mutex, id);
  } else {
    stream = std::move(spare_streams.back());
    spare_streams.pop_back();
    stream->reuse(id);
  }
  stream->local = is_local;
  stream->bidi = bidi;
  // Grows with each stream opened, which lets next_sendable_locked() settle equal priorities in
  // favour of the older stream.
  stream->order = next_order++;
  // A stream only one side sends on: the other half starts out closed.
  if (!bidi) {
    if (is_local) {
      stream->fin_received = true;
    } else {
      stream->send_closed = true;
    }
  }
  streams[id] = stream;
  return stream;
}

// Frees whole pieces only. With pieces covering 0-100 and 100-250, an acknowledgement up to 120
// drops the first and keeps all of the second, since ngtcp2 may still resend its tail.
void ConnState::release_acked(StreamState& stream, std::uint64_t end) {
  stream.acked = std::max(stream.acked, end);
  while (!stream.pieces.empty() && stream.pieces.front().offset + stream.pieces.front().bytes.size() <= stream.acked) {
    stream.pieces.pop_front();
  }
}

// Puts arriving bytes straight into the buffer a reader has lent, and queues the rest. With 100
// bytes lent and 80 filled, 50 new bytes split into 20 copied and 30 queued; later data then joins
// the queue until it is empty again, which keeps the order.
void ConnState::take_stream_data(StreamState& stream, const std::uint8_t* data, std::size_t length) {
  std::size_t taken = 0;
  // Only while nothing is queued: the lent bytes come before any queued ones.
  if (stream.received.size() == 0 && stream.lent_filled < stream.lent.size()) {
    taken = std::min(length, stream.lent.size() - stream.lent_filled);
    std::memcpy(stream.lent.data() + stream.lent_filled, data, taken);
    stream.lent_filled += taken;
  }
  if (taken == length) return;
  stream.received.append(data + taken, length - taken);
}

// Keeps a stream for reuse only if it is closed and the caller's reference is the sole one.
// Otherwise somebody could still hold a handle that would suddenly refer to another stream.
// Trimming stops one large transfer from pinning its memory in the spare list.
void ConnState::recycle(std::shared_ptr<StreamState>&& stream) {
  if (!stream || !stream->closed || stream.use_count() != 1 || spare_streams.size() >= kSpareStreams) return;
  stream->received.trim(kKeptReceiveBytes);
  spare_streams.push_back(std::move(stream));
}

// Returns flow control credit for n bytes the reader has taken. A closed stream needs no window of
// its own, but its bytes still count against the connection's, so that part is always given back.
// The wake lets the driver send the update.
void ConnState::consumed(StreamState& stream, std::size_t n) {
  if (n == 0 || !conn) return;
  if (!stream.closed) ngtcp2_conn_extend_max_stream_offset(conn, stream.id, n);
  ngtcp2_conn_extend_max_offset(conn, n);
  wake.notify();
}

// Records why the connection ended and wakes every waiter so each can see it. The first error
// wins: a later failure during shutdown does not replace it.
void ConnState::end_locked(ConnectionError why) {
  if (!error) error = std::move(why);
  state_changed.wake_all();
  incoming_changed.wake_all();
  datagrams_changed.wake_all();
  for (auto& [id, stream] : streams) stream->changed.wake_all();
  // These queues need their own pass: stream_close() takes a stream out of the map even if it is
  // still waiting here to be accepted.
  for (auto& stream : incoming_bidi) stream->changed.wake_all();
  for (auto& stream : incoming_uni) stream->changed.wake_all();
  wake.notify();
}

void ConnState::close_locked(std::uint64_t app_code, std::string_view reason) {
  if (error || !conn) return;
  // ccerr_ stores only a pointer to the reason, and the close packet is written later by the
  // driver, so the text has to live in a member.
  close_reason_text_ = std::string(reason);
  ngtcp2_ccerr_set_application_error(
      &ccerr_, app_code, reinterpret_cast<const std::uint8_t*>(close_reason_text_.data()), close_reason_text_.size());
  closing_ = true;
  end_locked({ConnectionError::Kind::LocallyClosed, app_code, std::string(reason)});
}

void ConnState::abandon_locked(std::uint64_t app_code, std::string_view reason) {
  if (error || !conn) return;
  close_locked(app_code, reason);
  // A linger time of now makes the driver's next pass its last: it still writes and sends the
  // close packet, then ends without staying to answer the peer.
  linger_until_ = runtime.now();
  wake.notify();
}

void ConnState::fail_locked(int liberr) {
  // A close already under way keeps its own error code; a failure that follows from it must not
  // overwrite ccerr_.
  if (closing_ || draining_) return;
  ngtcp2_ccerr_set_liberr(&ccerr_, liberr, nullptr, 0);
  closing_ = true;
  end_locked({ConnectionError::Kind::TransportError, ccerr_.error_code, ngtcp2_strerror(liberr)});
}

void ConnState::handle_read_error_locked(int rv) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      // The peer has closed, so nothing more is sent. No linger time is set here, so the driver
      // stays for its default period and late packets still find this connection.
      draining_ = true;
      end_locked(peer_closed(*ngtcp2_conn_get_ccerr2(conn)));
      return;
    case NGTCP2_ERR_CLOSING: resend_close_ = true; return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      draining_ = true;
      // There is no one to wait for in these cases, so the driver finishes on its next pass and,
      // as this is draining and not closing, sends no close packet.
      linger_until_ = runtime.now();
      end_locked({ConnectionError::Kind::TransportError, 0, ngtcp2_strerror(rv)});
      return;
    case NGTCP2_ERR_CRYPTO: {
      std::uint8_t alert = ngtcp2_conn_get_tls_alert2(conn);
      // The TLS setup may pick a more specific alert than the one ngtcp2 recorded. It goes both to
      // the peer and into the local error.
      if (tls_.refusal_alert) {
        if (auto chosen = tls_.refusal_alert(ssl)) alert = *chosen;
      }
      ngtcp2_ccerr_set_tls_alert(&ccerr_, alert, nullptr, 0);
      closing_ = true;
      end_locked({ConnectionError::Kind::TlsRefused, alert, "TLS handshake failed"});
      return;
    }
    default: fail_locked(rv);
  }
}

void ConnState::receive(std::span<const std::uint8_t> packet, const SocketAddr& local_addr,
                        const SocketAddr& remote_addr) {
  std::lock_guard lock(mutex);
  if (!conn) return;
  if (closing_) {
    // The peer may not have heard the close: it is sent again, but for ever
    // fewer of its packets (the 1st, 2nd, 4th, 8th, ...). A peer that answers
    // every packet in turn (a listener's stateless Retry does) would
    // otherwise keep both ends sending as fast as the path carries.
    if (++heard_while_closing_ == answer_closing_at_) {
      answer_closing_at_ *= 2;
      resend_close_ = true;
      wake.notify();
    }
    return;
  }
  if (draining_) return;
  ngtcp2_path path{as_addr(local_addr), as_addr(remote_addr), nullptr};
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn, &path, &info, packet.data(), packet.size(), timestamp());
  if (rv != 0) handle_read_error_locked(rv);
  // Needed even after an error or a packet with no stream data: reading can make acknowledgements
  // due, open the congestion window or move the expiry, and only the driver acts on those.
  wake.notify();
}

std::shared_ptr<StreamState> ConnState::next_sendable_locked() {
  // Runs for every packet written: only the winner's handle is copied.
  const std::shared_ptr<StreamState>* best = nullptr;
  for (const auto& [id, stream] : streams) {
    if (!stream->has_send_work()) continue;
    // Highest priority first, then the lowest order. Among priority 0 order 5, priority 1 order 9
    // and priority 1 order 7, the last one wins.
    if (!best || stream->priority > (*best)->priority ||
        (stream->priority == (*best)->priority && stream->order < (*best)->order)) {
      best = &stream;
    }
  }
  return best ? *best : nullptr;
}

std::optional<std::size_t> ConnState::max_datagram_size_locked() const {
  if (!conn) return std::nullopt;
  const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params2(conn);
  // No value means datagrams cannot be sent at all, either because the peer's parameters are not
  // known yet or because it does not accept them. That differs from a limit of 0.
  if (params == nullptr || params->max_datagram_frame_size == 0) return std::nullopt;
  // Short header (flags, connection ID, largest packet number), AEAD tag,
  // DATAGRAM frame type and a two-byte length.
  const std::size_t overhead = 1 + ngtcp2_conn_get_dcid2(conn)->datalen + 4 + 16 + 1 + 2;
  const std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn);
  // With an 8-byte connection ID the overhead is 32, so a 1200-byte path leaves 1168. The
  // comparison guards the unsigned subtraction against wrapping.
  const std::size_t by_path = path_max > overhead ? path_max - overhead : 0;
  // The peer's limit covers the whole frame, so the type byte and the two-byte length come off it.
  const std::size_t by_peer = params->max_datagram_frame_size > 3 ? params->max_datagram_frame_size - 3 : 0;
  return std::min(by_path, by_peer);
}

// Fills outgoing_ with one burst of packets; drive() sends them after it releases the mutex. A
// returned time is the deadline to wait for in place of ngtcp2's current expiry. No value means
// use that expiry, or that the connection has just failed, which the caller sees from closing_.
std::optional<ngtcp2_tstamp> ConnState::write_locked(ngtcp2_tstamp ts) {
  const std::size_t payload = std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size2(conn), 1200);
  // Pacing: a burst per wake of BBR's send quantum, but at least a full
  // segmented send, and the whole of the stream data now in turn (a frame)
  // up to kMaxBurst. ngtcp2 puts the next send off by what was written at
  // its pacing rate, so the rate on the path stays BBR's while a frame
  // leaves at once rather than a quantum at a time.
  std::size_t burst = std::max<std::size_t>(ngtcp2_conn_get_send_quantum2(conn), kMaxTransmitBytes);
  // The stream in turn stays so until it runs out of work: nothing else
  // gains any while the lock is held here, so the scan of every stream runs
  // once a stream, not once a packet.
  std::shared_ptr<StreamState> in_turn = next_sendable_locked();
  if (in_turn) burst = std::max<std::size_t>(burst, static_cast<std::size_t>(in_turn->queued - in_turn->sent));
  // Counted in the stream bytes a full packet carries, not its size: a
  // frame's last packets would otherwise wait for the next wake.
  const std::size_t carried = payload - std::min(payload / 2, kPacketOverhead);
  // Rounds up, so a partly filled last packet counts: a burst of 10,000 at 1,400 carried bytes
  // gives 8 packets, not 7. The lower bound lets an acknowledgement out even when no stream has
  // data.
  const std::size_t max_packets =
      std::clamp<std::size_t>((std::min(burst, kMaxBurst) + carried - 1) / carried, 1, kMaxBurst / 1200);
  // Packets one segmented send may carry on this socket.
  const std::size_t per_transmit =
      std::clamp<std::size_t>(std::min(endpoint->socket->max_transmit_segments(), kMaxTransmitBytes / payload), 1, 64);

  Outgoing* batch = nullptr;  // the batch the next packet may join
  std::size_t packets = 0;
  bool drained = false;  // ngtcp2 had nothing more to write
  while (packets < max_packets) {
    if (!batch) batch = &outgoing_.add();
    // This reference and `batch` are still used after a later outgoing_.add(), so that container
    // must not move its existing elements when it grows.
    auto& buffer = batch->bytes;
    const std::size_t at = buffer.size();
    // Reserves a full packet behind those already in the batch, since the final size is known only
    // after ngtcp2 has written. The buffer must not be resized while `room` is in use.
    buffer.resize(at + payload);
    std::uint8_t* room = buffer.data() + at;
    // Gives back the room when nothing (more) was written into it.
    auto abandon = [&] {
      buffer.resize(at);
      // An empty start means this batch was added in this very round, so it is the last one and
      // can be dropped whole. Otherwise earlier packets stay in it.
      if (at == 0) {
        outgoing_.drop_last();
        batch = nullptr;
      }
    };
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize nwrite = 0;
    bool datagram_tried = false;

    for (;;) {
      // Datagrams first: they are small and late ones are worthless.
      if (!datagrams_out.empty() && !datagram_tried) {
        auto limit = max_datagram_size_locked();
        auto& front = datagrams_out.front();
        // A datagram that cannot be sent now is discarded, not held, so it never blocks the ones
        // behind it.
        if (!limit || front.size() > *limit) {
          datagrams_out_bytes -= front.size();
          datagrams_out.pop_front();
          continue;
        }
        int accepted = 0;
        ngtcp2_vec vec{const_cast<std::uint8_t*>(front.data()), front.size()};
        nwrite = ngtcp2_conn_writev_datagram(conn, &ps.path, &info, room, payload, &accepted,
                                             NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, ts);
        // Judged by `accepted` and not by the return value: ngtcp2 may finish a packet with other
        // frames while leaving the datagram out, and it must then stay queued.
        if (accepted != 0) {
          datagrams_out_bytes -= front.size();
          datagrams_out.pop_front();
        } else {
          datagram_tried = true;  // no room in this packet; streams may still fit
        }
        // The packet is still open and has room. The next write must go to the same buffer, which
        // is why this loops here and does not start a new packet.
        if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
        if (nwrite < 0) {
          abandon();
          fail_locked(static_cast<int>(nwrite));
          return std::nullopt;
        }
        break;
      }

      // Looks for another stream only once the current one has no work left, so the same stream
      // may fill many packets in a row.
      if (in_turn && !in_turn->has_send_work()) in_turn = next_sendable_locked();
      const auto& stream = in_turn;
      std::array<ngtcp2_vec, 16> vecs{};
      std::size_t count = 0;
      std::uint64_t offered = 0;
      std::uint32_t flags = 0;
      std::int64_t id = -1;
      if (stream) {
        // Offers the bytes from `sent` onwards, up to 16 pieces at a time. With sent at 150 and
        // pieces 0-100 and 100-300, the first is passed over and the second is offered from its
        // 50th byte, 150 bytes in all. Without a stream the ID stays -1, and ngtcp2 writes only
        // its own frames.
        id = stream->id;
        for (auto& piece : stream->pieces) {
          if (count == vecs.size()) break;
          const std::uint64_t end = piece.offset + piece.bytes.size();
          if (end <= stream->sent) continue;
          const std::uint64_t skip = stream->sent > piece.offset ? stream->sent - piece.offset : 0;
          vecs[count++] = {const_cast<std::uint8_t*>(piece.bytes.data()) + skip,
                           static_cast<std::size_t>(piece.bytes.size() - skip)};
          offered += piece.bytes.size() - skip;
        }
        flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        // FIN goes along only when the offer reaches the end of what is queued. If more than 16
        // pieces are waiting, it falls short and a later round carries FIN.
        if (stream->fin_queued && stream->sent + offered == stream->queued) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
      ngtcp2_ssize written = -1;
      nwrite = ngtcp2_conn_writev_stream(conn, &ps.path, &info, room, payload, &written, flags, id,
                                         count ? vecs.data() : nullptr, count, ts);
      // Has to come before the return value is examined: stream bytes can be accepted although the
      // call answers WRITE_MORE, and skipping them here would send them twice.
      if (stream && written >= 0) {
        stream->sent += static_cast<std::uint64_t>(written);
        // FIN left only if all offered bytes did. A bare FIN passes as well, with 0 written out of
        // 0 offered.
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::uint64_t>(written) == offered) {
          stream->fin_sent = true;
        }
      }
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
      if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        stream->send_blocked = true;
        continue;
      }
      if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
        stream->send_closed = true;
        continue;
      }
      if (nwrite < 0) {
        // The reserved room goes back first, so that the batch holds only finished packets;
        // drive() still sends those.
        abandon();
        fail_locked(static_cast<int>(nwrite));
        return std::nullopt;
      }
      break;
    }
    if (nwrite == 0) {  // nothing more now: congestion, pacing or nothing to say
      abandon();
      drained = true;
      break;
    }
    const auto size = static_cast<std::size_t>(nwrite);
    const SocketAddr to = from_addr(ps.path.remote);
    buffer.resize(at + size);
    ++packets;
    // All datagrams of a segmented send share one destination and one size, except that the last
    // may be shorter. A packet to another address, or larger than the batch's first, is therefore
    // copied out into a new batch.
    if (at > 0 && (to != batch->to || size > batch->segment)) {
      // It cannot join this batch: it starts one of its own.
      Outgoing& own = outgoing_.add();
      own.bytes.assign(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.end());
      buffer.resize(at);
      batch = &own;
    }
    if (batch->count == 0) {
      batch->to = to;
      batch->segment = size;
    }
    ++batch->count;
    // A shorter packet ends its batch, as a full one does.
    if (size < batch->segment || batch->count >= per_transmit) batch = nullptr;
  }
  // Once a packet went out in this wake, pacing held nothing back until
  // the next is counted in below, so the expiry now is that of the other
  // timers (loss, acknowledgement, idle). When nothing is left to send,
  // that is the deadline to wait for: the pacing deadline holds back no
  // packet then, and ngtcp2 lets the next packet go early by up to a
  // millisecond anyway, so waking for it (a re-arm and a wake each burst)
  // buys nothing. New work wakes the driver as ever.
  std::optional<ngtcp2_tstamp> unpaced;
  // The stream in turn is tested first, which usually spares the scan of all streams.
  const bool more = (in_turn && in_turn->has_send_work()) || next_sendable_locked() || !datagrams_out.empty();
  if (packets > 0 && drained && !more) unpaced = ngtcp2_conn_get_expiry2(conn);
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  return unpaced;
}

void ConnState::write_close_locked(ngtcp2_tstamp ts) {
  // The close packet is built once and kept, so repeats send the same bytes without going back to
  // ngtcp2. If nothing could be written, it stays empty and the next pass tries again.
  if (close_packet_.empty()) {
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(config.max_tx_udp_payload_size, 1200));
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn, &ps.path, &info, buffer.data(), buffer.size(), &ccerr_, ts);
    if (n > 0) {
      buffer.resize(static_cast<std::size_t>(n));
      close_packet_ = std::move(buffer);
      close_to_ = from_addr(ps.path.remote);
      resend_close_ = true;
    }
  }
  // One request leads to one send. The flag comes from the first build above or from receive(),
  // when the peer is still talking.
  if (resend_close_ && !close_packet_.empty()) {
    Outgoing& batch = outgoing_.add();
    batch.bytes.assign(close_packet_.begin(), close_packet_.end());
    batch.segment = close_packet_.size();
    batch.count = 1;
    batch.to = close_to_;
    resend_close_ = false;
  }
}

// The connection's only writer. Each pass handles expired timers and writes packets under the
// mutex, sends them without it, then sleeps until the deadline or a wake. It ends once the linger
// period after a close is over, and then takes the connection out of the endpoint.
boost::asio::awaitable<void> ConnState::drive() {
  // One timer for the connection's life: it wakes the driver as anything
  // else does, so the driver waits on its wake alone, with no race to lose.
  auto timer = runtime.clock().make_timer(co_await boost::asio::this_coro::executor, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->wake.notify();
  });
  for (;;) {
    async::Instant deadline;
    bool finished = false;
    std::optional<ngtcp2_tstamp> unpaced;
    {
      std::lock_guard lock(mutex);
      const ngtcp2_tstamp ts = timestamp();
      const async::Instant now = runtime.now();
      if (!closing_ && !draining_) {
        if (ngtcp2_conn_get_expiry2(conn) <= ts) {
          const int rv = ngtcp2_conn_handle_expiry(conn, ts);
          if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            // A timeout is silent: draining skips the close packet, and a linger time of now ends
            // the driver in this pass.
            draining_ = true;  // nothing to tell the peer
            linger_until_ = now;
            end_locked({ConnectionError::Kind::TimedOut, 0, ngtcp2_strerror(rv)});
          } else if (rv != 0) {
            fail_locked(rv);
          }
        }
        if (!closing_ && !draining_) unpaced = write_locked(ts);
      }
      // A separate test and not an else: handling the expiry or writing may have just failed the
      // connection, and its close packet should leave in this same pass.
      if (closing_ || draining_) {
        if (closing_) write_close_locked(ts);
        // Stays for three probe timeouts, 300 ms if one is 100 ms, to answer a peer that missed
        // the close. It is set once, so repeated wakes do not extend it, and a time chosen
        // earlier, as by abandon_locked(), is respected.
        if (!linger_until_) {
          const auto pto = std::chrono::nanoseconds(ngtcp2_conn_get_pto2(conn));
          linger_until_ = now + 3 * pto;
        }
        finished = now >= *linger_until_;
        deadline = *linger_until_;
      } else {
        const ngtcp2_tstamp expiry = unpaced.value_or(ngtcp2_conn_get_expiry2(conn));
        // No expiry: a deadline that never comes (and never moves).
        deadline = expiry == UINT64_MAX ? async::Instant::max() : async::Instant(std::chrono::nanoseconds(expiry));
      }
    }
    // Runs with the mutex released, since a send may suspend and others need the lock meanwhile.
    // outgoing_ is therefore unguarded here and must stay the driver's alone.
    for (std::size_t i = 0; i < outgoing_.size(); ++i) {
      auto& batch = outgoing_[i];
      co_await endpoint->send(batch.bytes, batch.to, batch.segment);
    }
    outgoing_.clear();
    // Checked only after sending, so a close packet written in the final pass still goes out.
    if (finished) break;
    timer->arm(deadline);  // re-armed only when the deadline moved
    // Takes up a wake that arrived during the sends at once, without suspending for it first.
    if (wake.try_take()) continue;
    co_await wake.notified();
  }

  std::vector<ngtcp2_cid> cids;
  {
    std::lock_guard lock(mutex);
    // Takes the remaining IDs in one step under the lock. Those ngtcp2 retired earlier have
    // already been removed from the list by remove_connection_id().
    cids.swap(cids_);
    for (auto& [id, stream] : streams) {
      // No packet will be written any more, so data still queued can be freed now, even if handles
      // keep the streams themselves alive.
      stream->pieces.clear();
      stream->changed.wake_all();
    }
  }
  // Until this is done the endpoint still routes packets here; receive() ignores them in the
  // closing or draining state.
  for (auto& cid : cids) endpoint->dissociate(cid);
  endpoint->connection_ended();
  --running;
}

}  // namespace brimlock_net::quic::detail

// HTTP/2 over the Noise stream: the nghttp2 session, the connection task,
// requests and response bodies.
#include "brimlock_net/tailnet/control_session.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "tailnet/control/h2.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace brimlock_net::tailnet::control {
namespace detail {
namespace {

H2Connection* owner(void* user_data) {
  return static_cast<H2Connection*>(user_data);
}

// Returns a shared reference, so the stream survives even if its map entry goes while the caller
// works on it. The mutex must be held, as it is in the callbacks.
std::shared_ptr<H2Stream> find(H2Connection* c, std::int32_t id) {
  auto it = c->streams.find(id);
  return it == c->streams.end() ? nullptr : it->second;
}

// nghttp2 calls this once for each header field. The callbacks below run inside
// nghttp2_session_mem_recv2 or nghttp2_session_mem_send2 with the connection's mutex already held,
// so they must not lock it again.
int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
              const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto stream = find(owner(user_data), frame->hd.stream_id);
  // Once the final head is in, later header blocks are trailers and must not touch the status.
  if (!stream || stream->head) return 0;
  if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
    // Starts from zero for each head, so a 200 after a 103 replaces it. "204" builds up as 2, 20,
    // 204.
    int status = 0;
    for (std::size_t i = 0; i < valuelen; ++i) status = status * 10 + (value[i] - '0');
    stream->status = status;
  }
  return 0;
}

// Runs when a frame is complete, after on_header or on_data_chunk saw its contents. Only here does
// a head count as received, so a waiting request never sees a partly read one.
int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto stream = find(owner(user_data), frame->hd.stream_id);
  if (!stream) return 0;
  // 1xx heads are informational; the final head has a status of 200 or more.
  if (frame->hd.type == NGHTTP2_HEADERS && !stream->head && stream->status >= 200) stream->head = true;
  // The flag may sit on a HEADERS frame as well, which is how a response without a body ends.
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->ended = true;
  stream->waiters.wake_all();
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                  void* user_data) {
  auto* c = owner(user_data);
  auto stream = find(c, id);
  if (!stream) {
    // Data for a stream we reset: its credit goes back at once.
    nghttp2_session_consume_connection(c->session, len);
    return 0;
  }
  // The bytes are copied because nghttp2's buffer is valid only during the callback. No credit is
  // returned here; that waits for next_chunk or release.
  stream->chunks.emplace_back(data, data + len);
  stream->waiters.wake_all();
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user_data) {
  auto* c = owner(user_data);
  auto it = c->streams.find(id);
  if (it == c->streams.end()) return 0;
  // Holds the stream past the erase, which may drop the map's reference to it.
  auto stream = it->second;
  c->streams.erase(it);
  stream->closed = true;
  // A stream that ended properly gets no error, and an earlier error is kept. The second text
  // covers a close with NO_ERROR before END_STREAM.
  if (!stream->ended && !stream->error) {
    stream->error = error_code != NGHTTP2_NO_ERROR ? std::string("stream reset: ") + nghttp2_http2_strerror(error_code)
                                                   : std::string("stream closed before its end");
  }
  stream->waiters.wake_all();
  return 0;
}

// nghttp2 pulls the request body through here while output is collected, so the mutex is held.
// Each call copies at most `length`, kDataPiece or what is left, whichever is least; with 10 bytes
// and out_at at 8, the last call copies 2 and sets EOF.
nghttp2_ssize read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                        std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
  auto* stream = static_cast<H2Stream*>(source->ptr);
  const std::size_t left = stream->out.size() - stream->out_at;
  const std::size_t n = std::min({length, kDataPiece, left});
  if (n > 0) std::memcpy(buf, stream->out.data() + stream->out_at, n);
  stream->out_at += n;
  if (stream->out_at == stream->out.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    // Lets post_json tell a failure while sending from one while waiting for the answer.
    stream->body_sent = true;
    // Swapping with an empty buffer frees the memory now; clear() would keep it for as long as the
    // response is read.
    brimlock::Bytes().swap(stream->out);
    stream->out_at = 0;
  }
  return static_cast<nghttp2_ssize>(n);
}

std::string io_text(const IoError& e) {
  return e.message();
}

// A write may accept only part of the bytes, so it repeats from where the last one stopped.
boost::asio::awaitable<std::expected<void, std::string>> write_all(noise::NoiseStream& stream,
                                                                   const brimlock::Bytes& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto n = co_await stream.write(std::span(bytes).subspan(at));
    if (!n) co_return std::unexpected(io_text(n.error()));
    at += *n;
  }
  // Each nghttp2 write ends with the pending record on the wire.
  if (auto flushed = co_await stream.flush(); !flushed) co_return std::unexpected(io_text(flushed.error()));
  co_return std::expected<void, std::string>{};
}

// Feeds received bytes to nghttp2, whose callbacks update the streams. It returns only once the
// connection is finished, which also ends write_loop through run_connection.
boost::asio::awaitable<void> read_loop(std::shared_ptr<H2Connection> c, noise::NoiseStream& stream) {
  std::vector<std::uint8_t> room(16'384);
  for (;;) {
    auto n = co_await stream.read(room);
    if (!n) {
      c->finish(io_text(n.error()));
      co_return;
    }
    if (*n == 0) {
      c->finish("connection closed by the server");
      co_return;
    }
    {
      // Taken only after the read has completed: holding it across the wait would block requests
      // and the writer.
      std::lock_guard lock(c->mutex);
      if (c->dead) co_return;
      const auto rv = nghttp2_session_mem_recv2(c->session, room.data(), *n);
      if (rv < 0) {
        // The lock is already held, so this is finish_locked with a separate notify; finish would
        // lock the mutex a second time.
        c->finish_locked(nghttp2_strerror(static_cast<int>(rv)));
        c->writer_wake.notify();
        co_return;
      }
    }
    c->writer_wake.notify();  // SETTINGS and PING answers, window updates
  }
}

// The only writer once the task runs. Output is collected under the lock but written after it is
// released, so requests can be submitted during a slow write, and the bytes still go out in the
// order nghttp2 produced them.
boost::asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> c, noise::NoiseStream& stream) {
  for (;;) {
    brimlock::Bytes out;
    bool idle = false;
    {
      std::lock_guard lock(c->mutex);
      if (c->dead) co_return;
      auto pulled = c->pull_output_locked();
      if (!pulled) {
        c->finish_locked(pulled.error());
        co_return;
      }
      out = std::move(*pulled);
      // nghttp2 wants neither reading nor writing once the session is over, for example after a
      // GOAWAY with no streams left. It is acted on only when `out` is empty, so final frames are
      // still written.
      idle = nghttp2_session_want_read(c->session) == 0 && nghttp2_session_want_write(c->session) == 0;
    }
    if (out.empty()) {
      if (idle) {
        c->finish("connection ended");
        co_return;
      }
      co_await c->writer_wake.notified();
      continue;
    }
    if (auto written = co_await write_all(stream, out); !written) {
      c->finish(written.error());
      co_return;
    }
  }
}

}  // namespace

// Builds the client session and queues its first frames without sending them; write_pending_output
// does that. On an early return the destructor frees whatever session exists.
std::expected<std::shared_ptr<H2Connection>, std::string> H2Connection::create() {
  std::shared_ptr<H2Connection> c(new H2Connection());
  nghttp2_session_callbacks* callbacks = nullptr;
  if (const int rv = nghttp2_session_callbacks_new(&callbacks); rv != 0) return std::unexpected(nghttp2_strerror(rv));
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_option* option = nullptr;
  if (const int rv = nghttp2_option_new(&option); rv != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return std::unexpected(nghttp2_strerror(rv));
  }
  // Credit goes back as the readers take the bytes, never ahead of them.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // The session gets a plain pointer to its owner, as a shared one would form a cycle. The owner
  // deletes the session, so the pointer stays valid. Callbacks and options are copied, which
  // allows freeing both right after.
  const int made = nghttp2_session_client_new2(&c->session, callbacks, c.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) return std::unexpected(nghttp2_strerror(made));
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  if (const int rv = nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings, 1); rv != 0) {
    return std::unexpected(nghttp2_strerror(rv));
  }
  // The SETTINGS value applies to streams only; the window shared by the whole connection is
  // stream 0 and has to be raised separately.
  if (const int rv = nghttp2_session_set_local_window_size(c->session, NGHTTP2_FLAG_NONE, 0,
                                                           static_cast<std::int32_t>(kConnectionWindow));
      rv != 0) {
    return std::unexpected(nghttp2_strerror(rv));
  }
  return c;
}

H2Connection::~H2Connection() {
  if (session) nghttp2_session_del(session);
}

// Collects every frame nghttp2 can send now, within the peer's flow control windows. The caller
// holds the mutex, and read_body runs from in here.
std::expected<brimlock::Bytes, std::string> H2Connection::pull_output_locked() {
  brimlock::Bytes out;
  for (;;) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send2(session, &data);
    if (n < 0) return std::unexpected(nghttp2_strerror(static_cast<int>(n)));
    if (n == 0) break;
    // Copied at once, since the pointer is valid only until the next nghttp2_session_mem_send2
    // call.
    out.insert(out.end(), data, data + n);
  }
  return out;
}

// For callers that do not hold the mutex. The notify lets a writer parked in write_loop wake up
// and see `dead`.
void H2Connection::finish(std::string why) {
  {
    std::lock_guard lock(mutex);
    finish_locked(std::move(why));
  }
  writer_wake.notify();
}

// Ends the connection once: the first reason stays, and later calls change nothing. Streams that
// had ended keep their success, the others get the reason as their error, and all waiters wake. It
// does not wake the writer; that is up to the caller.
void H2Connection::finish_locked(std::string why) {
  if (dead) return;
  dead = std::move(why);
  for (auto& [id, stream] : streams) {
    stream->closed = true;
    if (!stream->ended && !stream->error) stream->error = *dead;
    stream->waiters.wake_all();
  }
  streams.clear();
}

boost::asio::awaitable<std::expected<void, std::string>> write_pending_output(H2Connection& c,
                                                                              noise::NoiseStream& stream) {
  brimlock::Bytes out;
  {
    std::lock_guard lock(c.mutex);
    auto pulled = c.pull_output_locked();
    if (!pulled) co_return std::unexpected(pulled.error());
    out = std::move(*pulled);
  }
  co_return co_await write_all(stream, out);
}

// Owns the Noise stream for both loops, which only borrow it.
boost::asio::awaitable<void> run_connection(std::shared_ptr<H2Connection> c,
                                            std::unique_ptr<noise::NoiseStream> stream) {
  using namespace boost::asio::experimental::awaitable_operators;
  // However the task ends (an abort included), the requests on it fail.
  struct Ending {
    // Its own reference, so finish can still run while the coroutine frame is being destroyed.
    // After an ordinary end this does nothing, as `dead` is already set.
    std::shared_ptr<H2Connection> c;
    ~Ending() { c->finish("connection task ended"); }
  } ending{c};
  // The first loop to return cancels the other, so neither direction outlives the other.
  co_await (read_loop(c, *stream) || write_loop(c, *stream));
}

}  // namespace detail

// ---- bodies ------------------------------------------------------------------

ResponseBody::ResponseBody(std::shared_ptr<detail::H2Connection> connection, std::shared_ptr<detail::H2Stream> stream)
    : connection_(std::move(connection)), stream_(std::move(stream)) {}

ResponseBody& ResponseBody::operator=(ResponseBody&& other) noexcept {
  // Without this test, assigning a body to itself would reset its own stream.
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

ResponseBody::~ResponseBody() {
  release();
}

// Gives up the body: unread bytes are dropped and a stream still open is cancelled. Moving the
// members out first makes a second call do nothing.
void ResponseBody::release() {
  if (!connection_ || !stream_) return;
  auto c = std::move(connection_);
  auto stream = std::move(stream_);
  bool wake = false;
  {
    std::lock_guard lock(c->mutex);
    std::size_t unread = 0;
    for (const auto& chunk : stream->chunks) unread += chunk.size();
    stream->chunks.clear();
    if (!c->dead) {
      // Unread bytes still count against the window all streams share; without this return, every
      // abandoned body would shrink it for good. The stream's own window no longer matters.
      if (unread > 0) nghttp2_session_consume_connection(c->session, unread);
      if (!stream->closed && stream->id > 0) {
        nghttp2_submit_rst_stream(c->session, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_CANCEL);
      }
      wake = true;
    }
  }
  if (wake) c->writer_wake.notify();
}

// Hands out the body piece by piece; an empty optional means its proper end. Chunks that arrived
// before a failure are delivered first, and only then does the error show.
boost::asio::awaitable<std::expected<std::optional<brimlock::Bytes>, std::string>> ResponseBody::next_chunk() {
  if (!connection_ || !stream_) co_return std::optional<brimlock::Bytes>{};
  auto& c = *connection_;
  std::unique_lock lock(c.mutex);
  // A wait given up by a race throws out of here before anything is taken.
  while (stream_->chunks.empty() && !stream_->ended && !stream_->closed) co_await stream_->waiters.wait(lock);
  if (!stream_->chunks.empty()) {
    brimlock::Bytes chunk = std::move(stream_->chunks.front());
    stream_->chunks.pop_front();
    if (!c.dead) {
      // Credit back at once, whatever becomes of the bytes; a refusal is ignored.
      nghttp2_session_consume_connection(c.session, chunk.size());
      // A closed stream has no window left to refill, but the connection's does, hence the
      // separate calls.
      if (!stream_->closed) nghttp2_session_consume_stream(c.session, stream_->id, chunk.size());
    }
    lock.unlock();
    // The consumed bytes may have made a window update due, and only the writer can send it.
    c.writer_wake.notify();
    co_return std::optional<brimlock::Bytes>(std::move(chunk));
  }
  // Checked before the error, so a stream that ended properly reports its end even if the
  // connection died afterwards.
  if (stream_->ended) co_return std::optional<brimlock::Bytes>{};
  co_return std::unexpected(stream_->error.value_or("stream closed"));
}

// ---- sessions ------------------------------------------------------------------

ControlSession::ControlSession(std::string authority, std::shared_ptr<detail::H2Connection> connection,
                               async::Task task)
    : authority_(std::move(authority)), connection_(std::move(connection)), task_(std::move(task)) {}

ControlSession& ControlSession::operator=(ControlSession&& other) noexcept {
  if (this != &other) {
    // The old task must stop before its handle is replaced; its requests then fail through the
    // ending in run_connection.
    task_.abort();
    authority_ = std::move(other.authority_);
    connection_ = std::move(other.connection_);
    task_ = std::move(other.task_);
  }
  return *this;
}

// Aborting the task fails requests still running. Response bodies may outlive the session, as they
// share the connection.
ControlSession::~ControlSession() {
  task_.abort();
}

// A session without a connection, such as one moved from, counts as closed.
bool ControlSession::closed() const {
  if (!connection_) return true;
  std::lock_guard lock(connection_->mutex);
  return connection_->dead.has_value();
}

namespace {

// Refuses control characters, tab and line breaks included, and DEL. Bytes from 0x80 up pass: the
// cast keeps them from turning negative where char is signed, which would make them look like
// control characters.
bool header_safe(std::string_view text) {
  return std::ranges::none_of(text, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

// The casts only satisfy nghttp2's types. Without the no-copy flags it copies name and value at
// submit, so the views need to last only until then.
nghttp2_nv header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// Submits the request and returns once the final head is in, leaving the body to be read through
// the Response. An error status such as 404 is still a Response; only a refused request or a
// failed stream gives an Error.
boost::asio::awaitable<std::expected<Response, Error>> ControlSession::post_json(std::string_view path,
                                                                                 brimlock::Bytes body,
                                                                                 std::string_view node_key) const {
  if (!connection_) co_return std::unexpected(Error::protocol("ts2021 H2 connection closed: no connection"));
  // What the request line may not hold is refused before anything is sent.
  if (!path.starts_with('/') || !header_safe(path) || path.find(' ') != std::string_view::npos) {
    co_return std::unexpected(Error::protocol("invalid request path: " + std::string(path)));
  }
  if (!header_safe(authority_) || !header_safe(node_key)) {
    co_return std::unexpected(Error::protocol("invalid header value"));
  }
  auto c = connection_;
  // The stream's waiters use the connection's mutex, the one its callbacks run under, so no
  // wake-up falls between test and wait.
  auto stream = std::make_shared<detail::H2Stream>(c->mutex);
  const bool has_body = !body.empty();
  stream->out = std::move(body);
  // With no body there is nothing left to send, so a failure is reported as one of the response.
  stream->body_sent = !has_body;
  std::optional<ResponseBody> owned;  // resets the stream should this call be given up
  {
    std::lock_guard lock(c->mutex);
    if (c->dead) co_return std::unexpected(Error::protocol("ts2021 H2 connection closed: " + *c->dead));
    std::vector<nghttp2_nv> nva = {header(":method", "POST"), header(":scheme", "https"),
                                   header(":authority", authority_), header(":path", path),
                                   header("content-type", "application/json")};
    if (!node_key.empty()) nva.push_back(header("ts-lb", node_key));
    nghttp2_data_provider2 provider{};
    // A plain pointer: the entry in c->streams keeps the stream alive until nghttp2 closes it or
    // the connection finishes, even if this call is given up.
    provider.source.ptr = stream.get();
    provider.read_callback = detail::read_body;
    const std::int32_t id =
        nghttp2_submit_request2(c->session, nullptr, nva.data(), nva.size(), has_body ? &provider : nullptr, nullptr);
    if (id < 0)
      co_return std::unexpected(Error::protocol(std::string("ts2021 H2 send_request: ") + nghttp2_strerror(id)));
    stream->id = id;
    // Registered under the same lock as the submit, so no callback for this id can run before the
    // entry exists.
    c->streams.emplace(id, stream);
    owned.emplace(c, stream);
  }
  c->writer_wake.notify();
  // Declared after `owned` and so destroyed before it: if the wait throws, the mutex is free again
  // when release() locks it.
  std::unique_lock lock(c->mutex);
  while (!stream->head && !stream->closed) co_await stream->waiters.wait(lock);
  // The head decides, not `closed`: a short response may have arrived and closed before this call
  // woke, and it is still returned.
  if (!stream->head) {
    const std::string why = stream->error.value_or("stream closed");
    const bool sent = stream->body_sent;
    lock.unlock();
    co_return std::unexpected(Error::protocol((sent ? "ts2021 H2 response failed: " : "ts2021 H2 send_data: ") + why));
  }
  const auto status = static_cast<std::uint16_t>(stream->status);
  lock.unlock();
  co_return Response{status, std::move(*owned)};
}

}  // namespace brimlock_net::tailnet::control

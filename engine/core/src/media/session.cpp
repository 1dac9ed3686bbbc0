#include "brimlock_core/media/session.hpp"

#include <cstdio>
#include <string_view>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "brimlock/bytes.hpp"
#include "brimlock_core/media/transport_connection.hpp"
#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_core/wire/lane.hpp"
#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/async/watch.hpp"

namespace brimlock_core::media {
namespace {

namespace asio = boost::asio;
namespace async = brimlock_net::async;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kControlBytes = 4096;
constexpr std::size_t kLargeOrdered = 1048576;  // what the accepting side sends, the dialing side takes
constexpr std::size_t kSmallOrdered = 262144;   // what the dialing side sends, the accepting side takes
constexpr std::size_t kVideoMin = 34;
constexpr std::size_t kVideoMax = 16777216;
constexpr std::size_t kAudioMax = 1100;

// A bounded queue that send() fills and the session task empties, neither
// waiting; closing it drops what is queued and refuses more.
template <class T>
struct Queue {
  explicit Queue(std::size_t capacity) {
    auto [tx, rx] = async::make_queue<T>(capacity);
    in = std::move(tx);
    out = std::move(rx);
  }
  bool try_push(T value) { return in.try_send(value) == async::TrySend::Sent; }
  std::optional<T> try_pop() { return out.try_receive(); }
  void close() { out.close(); }

  async::QueueSender<T> in;
  async::QueueReceiver<T> out;
};

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<wire::Lane> lane_of(std::span<const std::uint8_t> b, std::size_t limit) {
  return wire::lane_within(b, 0, limit);
}

}  // namespace

struct Session::State {
  State(std::unique_ptr<Connection> c, std::uint8_t r, std::shared_ptr<void> k)
      : connection(std::move(c)), role(r), kept(std::move(k)) {
    auto [tx, rx] = async::make_watch(false);
    closed_tx = std::move(tx);
    closed_rx = std::move(rx);
  }

  bool accepting() const { return role == kAccepting; }

  void set_closed() {
    if (!closed.exchange(true)) closed_tx.send(true);
  }
  // Completes once the session is closed.
  asio::awaitable<void> closed_change() {
    auto watch = closed_rx;  // each waiter looks through its own copy
    while (!watch.borrow()) {
      if (!co_await watch.changed()) co_return;
    }
  }
  void wake() { woken.notify(); }

  std::unique_ptr<Connection> connection;
  const std::uint8_t role;
  std::shared_ptr<void> kept;
  Queue<Frame> ordered{kOrderedCapacity};
  Queue<Bytes> video{kVideoCapacity};
  Queue<Bytes> datagrams{kDatagramCapacity};
  std::atomic<bool> closed{false};
  std::atomic<std::uint64_t> capacity{0};
  async::Notify woken;
  async::WatchSender<bool> closed_tx;
  async::WatchReceiver<bool> closed_rx;
  async::AsyncLock receive_lock;
};

namespace {

using State = Session::State;

// Takes queued messages in order of preference (ordered, datagram, video)
// and sends them, until the session closes or a send fails.
asio::awaitable<void> session_task(std::shared_ptr<State> st) {
  std::uint32_t counter = 0;
  while (!st->closed) {
    std::optional<Frame> frame;
    if (auto f = st->ordered.try_pop()) {
      frame = std::move(*f);
    } else if (auto d = st->datagrams.try_pop()) {
      frame = make_frame(Channel::Audio, std::move(*d));
    } else if (auto v = st->video.try_pop()) {
      brimlock::store_be32(v->data() + 1, counter);
      ++counter;
      frame = make_frame(Channel::Video, std::move(*v));
    } else {
      co_await (st->woken.notified() || st->closed_change());
      continue;
    }
    if (!frame) break;
    auto sent = co_await (st->connection->send(std::move(*frame)) || st->closed_change());
    if (sent.index() == 1 || !std::get<0>(sent)) break;
  }
  st->set_closed();
  st->ordered.close();
  st->datagrams.close();
  st->video.close();
}

struct Refusal {
  const char* reason;
};

// The kind of an accepted frame, a refusal, or nothing (dropped quietly).
std::variant<std::monostate, std::uint8_t, Refusal> classify(const State& st, const Inbound& in, bool bootstrap) {
  const auto payload = in.frame.payload().span();
  const std::size_t n = payload.size();
  switch (in.frame.channel()) {
    case Channel::Video:
      if (bootstrap) return std::monostate{};
      if (st.accepting()) return Refusal{"video is not taken on the accepting side"};
      if (n < kVideoMin || n > kVideoMax) return Refusal{"size out of bounds"};
      return std::uint8_t{2};
    case Channel::Control:
      if (bootstrap) {
        if (n <= kControlBytes) return std::uint8_t{0};
        return std::monostate{};
      }
      if (lane_of(payload, st.accepting() ? kSmallOrdered : kLargeOrdered) == wire::Lane::Ordered)
        return std::uint8_t{1};
      return Refusal{"not an ordered-lane message"};
    default: break;
  }
  if (bootstrap) return std::monostate{};
  switch (in.frame.channel()) {
    case Channel::Audio:
      if (st.accepting()) return Refusal{"audio is not taken on the accepting side"};
      if (n > kAudioMax) return Refusal{"size out of bounds"};
      return std::uint8_t{4};
    case Channel::Input:
      if (!st.accepting()) return Refusal{"input is not taken on the dialing side"};
      if (wire::lane(payload, 0) != wire::Lane::Motion) return Refusal{"not a motion-lane message"};
      return std::uint8_t{3};
    default: return Refusal{"channel not taken"};
  }
}

}  // namespace

std::uint64_t next_capacity(std::uint64_t capacity, std::size_t bytes, std::uint64_t micros) {
  if (bytes < 16384 || micros < 1000) return capacity;
  const std::uint64_t rate = static_cast<std::uint64_t>(bytes) * 8000 / micros;
  return capacity == 0 ? rate : (rate + 7 * capacity) / 8;
}

std::unique_ptr<Session> Session::create(std::unique_ptr<Connection> connection, std::uint8_t role,
                                         std::shared_ptr<void> kept) {
  // The runtime current at the call (a worker's), else the engine runtime.
  auto rt = brimlock_net::async::Runtime::current();
  if (!rt) {
    if (transport::Runtime* engine = transport::runtime()) rt = engine->net();
  }
  if (!rt || !connection) return nullptr;
  std::string pin = connection->remote_pin();
  auto state = std::make_shared<State>(std::move(connection), role, std::move(kept));
  brimlock_net::async::spawn(*rt, session_task(state));
  return std::unique_ptr<Session>(new Session(std::move(state), std::move(pin)));
}

std::unique_ptr<Session> Session::create(brimlock_net::transport::Connection connection, std::uint8_t role,
                                         std::shared_ptr<void> kept) {
  return create(over_transport(std::move(connection)), role, std::move(kept));
}

Session::Session(std::shared_ptr<State> state, std::string remote_pin)
    : state_(std::move(state)), remote_pin_(std::move(remote_pin)) {}

Session::~Session() {
  close();
}

void Session::close() {
  state_->set_closed();
}

bool Session::send(Bytes bytes, std::uint8_t kind) {
  State& st = *state_;
  if (st.closed) return false;
  const std::size_t n = bytes.size();
  bool queued = false;
  switch (kind) {
    case 0:
    case 1: {
      const bool ok = kind == 0 ? n >= 1 && n <= kControlBytes
                                : lane_of(bytes, st.accepting() ? kLargeOrdered : kSmallOrdered) == wire::Lane::Ordered;
      if (!ok) return false;
      auto frame = make_frame(Channel::Control, std::move(bytes));
      queued = frame && st.ordered.try_push(std::move(*frame));
      break;
    }
    case 2:
      if (!st.accepting() || n < kVideoMin || n > kVideoMax || bytes[0] > 1) return false;
      queued = st.video.try_push(std::move(bytes));
      break;
    case 3: {
      if (st.accepting() || lane_of(bytes, wire::kDefaultLimit) != wire::Lane::Motion) return false;
      auto frame = make_frame(Channel::Input, std::move(bytes));
      queued = frame && st.ordered.try_push(std::move(*frame));
      break;
    }
    case 4:
      if (!st.accepting() || n > kAudioMax) return false;
      queued = st.datagrams.try_push(std::move(bytes));
      break;
    default: return false;
  }
  if (queued) st.wake();
  return queued;
}

void Session::start() {
  state_->connection->admit();
  state_->connection->enter_session();
}

bool Session::stream() const {
  return !state_->connection->rtt().has_value();
}

std::uint64_t Session::rtt() const {
  const auto rtt = state_->connection->rtt();
  if (!rtt || rtt->count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*rtt).count());
}

std::uint8_t Session::path() const {
  return std::min<std::uint8_t>(state_->connection->path_kind(), 5);
}

std::uint64_t Session::backlog() const {
  return state_->connection->video_backlog();
}

std::uint64_t Session::capacity() const {
  return state_->capacity.load(std::memory_order_relaxed);
}

void Session::keep_ways(brimlock_net::transport::paths::Paths paths) {
  std::optional<brimlock_net::transport::paths::Paths> before;
  std::lock_guard lock(ways_mutex_);
  before = std::exchange(ways_, std::move(paths));
}

bool Session::network_changed() {
  std::lock_guard lock(ways_mutex_);
  if (!ways_) return false;
  transport::Runtime* rt = transport::runtime();
  if (!rt) return false;
  // Their probes are spawned on the runtime they run on.
  brimlock_net::async::Runtime::Enter entered(rt->net());
  ways_->renew();
  return true;
}

asio::awaitable<std::optional<MediaFrame>> Session::receive(bool bootstrap) {
  const std::shared_ptr<State> st = state_;  // `this` may go while we wait
  const auto held = co_await st->receive_lock.lock();

  while (!st->closed) {
    // The race flattens the receive's variant: Inbound, Ended, or the close.
    auto next = co_await (st->connection->receive() || st->closed_change());
    if (std::holds_alternative<std::monostate>(next)) co_return std::nullopt;
    if (auto* ended = std::get_if<Ended>(&next)) {
      // An orderly close is the session's normal end, not an error.
      write_line(ended->error == "Closed" ? std::string("brimlock media: connection closed\n")
                                          : "brimlock media: connection ended: " + ended->error + "\n");
      co_return std::nullopt;
    }
    auto& in = std::get<Inbound>(next);
    const Channel channel = in.frame.channel();
    const std::size_t size = in.frame.payload().size();
    if (channel == Channel::Pong || channel == Channel::Bottle) continue;
    if (channel == Channel::Video && in.transfer) {
      const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(in.transfer->count(), 0));
      st->capacity.store(next_capacity(st->capacity.load(std::memory_order_relaxed), size, micros),
                         std::memory_order_relaxed);
    }
    const auto verdict = classify(*st, in, bootstrap);
    if (std::holds_alternative<std::monostate>(verdict)) co_return std::nullopt;
    if (const auto* refusal = std::get_if<Refusal>(&verdict)) {
      // Names the frame and the check only: payloads can hold typed text.
      write_line("brimlock media: refused " + std::string(brimlock_net::wire::channel_name(channel)) + " frame of " +
                 std::to_string(size) + " bytes: " + refusal->reason + "\n");
      co_return std::nullopt;
    }
    const auto payload = in.frame.payload().span();
    co_return MediaFrame{std::get<std::uint8_t>(verdict), Bytes(payload.begin(), payload.end())};
  }
  co_return std::nullopt;
}

}  // namespace brimlock_core::media

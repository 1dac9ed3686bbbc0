/*
 * Connects both ends of a pipe inside one process, so tests need no sockets. A dial looks up the
 * listener by port, builds two links that share a crossed pair of channels, queues one end for the
 * listener and returns the other, each wrapped in an attempt whose handshake hands the link over.
 * After that, a write on one end is a channel send that the other end's read receives. Closing or
 * destroying either end closes both directions, which is how the peer learns of it.
 */
#pragma once
// An in-memory network and virtual clock for the control pipe's tests (they
// link brimlock_core, which this needs).

#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brimlock_core/transport/pipe_network.hpp"
#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_net/async/virtual_clock.hpp"
#include "engine_testing/runtime.hpp"

namespace brimlock::testing {

namespace asio = boost::asio;
using namespace brimlock_core::transport;
namespace paths = brimlock_core::paths;
// Completions deliver the error code as a value instead of throwing, so a closed channel becomes a
// plain false, null or empty result below.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Runs a coroutine on the engine runtime and waits for its result.
template <class T>
T run(asio::awaitable<T> body) {
  // The limit is real time, whatever a virtual clock says; run_on throws when it passes.
  return run_on(runtime()->executor(), std::move(body), std::chrono::seconds(60));
}

inline Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

using brimlock_net::async::VirtualClock;
using NetRuntime = brimlock_net::async::Runtime;

// Waits (in real time, bounded) until some task sleeps until `deadline`, or
// until anything at all when none is given.
inline bool wait_for_sleeper(const VirtualClock& clock,
                             std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
  // The bound uses the real clock because the virtual one moves only when it is set.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    const auto next = clock.next_deadline();
    // The match is exact: while next_deadline() reports some other instant, the loop keeps
    // waiting.
    if (next && (!deadline || *next == *deadline)) return true;
    std::this_thread::yield();
  }
  return false;
}

// Jumps in one step, unlike PolledRuntime::advance, which stops at each sleeper's deadline and
// settles there.
inline void advance(VirtualClock& clock, std::chrono::milliseconds d) {
  clock.set(clock.now() + d);
}

using Chunks = asio::experimental::concurrent_channel<void(boost::system::error_code, Bytes)>;

// One direction of a connection: stream chunks and datagrams.
struct Direction {
  // The capacity counts chunks, not bytes. Sends use try_send, so a full channel makes the send
  // return false rather than wait.
  Chunks stream{brimlock_core::transport::queue_executor(), 4096};
  Chunks datagrams{brimlock_core::transport::queue_executor(), 4096};
  void close() {
    stream.close();
    datagrams.close();
  }
};

// Shared between a link and its test, so the close code can still be read after the link is gone.
// Hold the mutex to read it; the value stays empty until close() is called.
struct CloseRecord {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::string>> value;
};

// One end of an in-memory connection.
class MemoryLink final : public PipeLink {
 public:
  MemoryLink(std::shared_ptr<Direction> in, std::shared_ptr<Direction> out, Bytes peer_certificate)
      : in_(std::move(in)), out_(std::move(out)), peer_certificate_(std::move(peer_certificate)) {}
  // Dropping an end wakes the peer's pending reads but leaves the close record empty, since this
  // does not go through close().
  ~MemoryLink() override {
    in_->close();
    out_->close();
  }

  asio::awaitable<bool> open_stream(Side) override { co_return true; }
  // Copies the data into one chunk and never suspends; false means the channel is full or closed.
  asio::awaitable<bool> write(std::span<const std::uint8_t> data) override {
    co_return out_->stream.try_send(boost::system::error_code{}, Bytes(data.begin(), data.end()));
  }
  // Chunk boundaries are not kept. With chunks of 5 and 3 bytes, two reads of 4 take 4, then the
  // remaining 1 plus 3. If the stream closes midway, the bytes already copied are consumed and the
  // result is false. The buffer has no lock, so run one read at a time.
  asio::awaitable<bool> read_exact(std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      if (buffer_.empty()) {
        auto [ec, chunk] = co_await in_->stream.async_receive(kTuple);
        if (ec) co_return false;
        buffer_ = std::move(chunk);
        offset_ = 0;
      }
      const std::size_t n = std::min(out.size() - got, buffer_.size() - offset_);
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(offset_), n,
                  out.begin() + static_cast<std::ptrdiff_t>(got));
      got += n;
      offset_ += n;
      // An empty buffer is the signal to fetch the next chunk; without the clear, n would stay 0
      // and the loop would spin.
      if (offset_ == buffer_.size()) buffer_.clear();
    }
    co_return true;
  }
  asio::awaitable<bool> send_datagram(Bytes datagram) override {
    // With the default limit 1200 bytes pass and 1201 are refused before anything is queued.
    if (datagram.size() > datagram_limit) co_return false;
    co_return out_->datagrams.try_send(boost::system::error_code{}, std::move(datagram));
  }
  asio::awaitable<std::optional<Bytes>> receive_datagram() override {
    auto [ec, d] = co_await in_->datagrams.async_receive(kTuple);
    if (ec) co_return std::nullopt;
    co_return std::move(d);
  }
  Bytes peer_certificate() const override { return peer_certificate_; }
  void close(std::uint64_t code, std::string_view reason) override {
    if (closed) {
      // The record is written before the channels close, so whoever wakes from the closing finds
      // it filled in. A second close overwrites the first.
      std::lock_guard lock(closed->mutex);
      closed->value = {code, std::string(reason)};
    }
    in_->close();
    out_->close();
  }

  std::size_t datagram_limit = 1200;
  std::shared_ptr<CloseRecord> closed = std::make_shared<CloseRecord>();

 private:
  std::shared_ptr<Direction> in_, out_;
  Bytes peer_certificate_;
  Bytes buffer_;
  std::size_t offset_ = 0;
};

// Two connected ends; `a` sees `a_sees` as the peer's certificate.
inline std::pair<std::unique_ptr<MemoryLink>, std::unique_ptr<MemoryLink>> link_pair(Bytes a_sees, Bytes b_sees) {
  // Each Direction is one end's output and the other's input; the first link reads `ba` and writes
  // `ab`.
  auto ab = std::make_shared<Direction>(), ba = std::make_shared<Direction>();
  return {std::make_unique<MemoryLink>(ba, ab, std::move(a_sees)),
          std::make_unique<MemoryLink>(ab, ba, std::move(b_sees))};
}

// An attempt whose handshake yields a prepared link, fails, or never ends.
class MemoryAttempt final : public PipeAttempt {
 public:
  enum class Mode { Complete, Fail, Hang };
  MemoryAttempt(paths::Address remote, std::unique_ptr<MemoryLink> link, Mode mode = Mode::Complete)
      : remote_(remote), link_(std::move(link)), mode_(mode) {}
  paths::Address remote() const override { return remote_; }
  asio::awaitable<std::unique_ptr<PipeLink>> handshake() override {
    if (mode_ == Mode::Hang) {
      // Waits on the real steady clock, so advancing a virtual clock cannot end it; only
      // cancelling or destroying the wait does.
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await forever.async_wait(kTuple);
      co_return nullptr;
    }
    if (mode_ == Mode::Fail) co_return nullptr;
    // Gives the link away, so a second handshake would yield null.
    co_return std::move(link_);
  }

 private:
  paths::Address remote_;
  std::unique_ptr<MemoryLink> link_;
  Mode mode_;
};

using AttemptQueue =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<PipeAttempt>)>;

class MemoryListener final : public PipeListener {
 public:
  MemoryListener(std::uint16_t port, std::shared_ptr<AttemptQueue> queue) : port_(port), queue_(std::move(queue)) {}
  // Wakes a pending next_attempt(), which then returns null. The network keeps its entry for the
  // port, but sends to the closed queue fail.
  ~MemoryListener() override { queue_->close(); }
  std::uint16_t port() const override { return port_; }
  asio::awaitable<std::unique_ptr<PipeAttempt>> next_attempt() override {
    auto [ec, attempt] = co_await queue_->async_receive(kTuple);
    if (ec) co_return nullptr;
    co_return std::unique_ptr<PipeAttempt>(new Forward(std::move(attempt)));
  }
  // Only records the call for tests to check; the queue stays open.
  void stop_accepting() override { stopped = true; }
  std::atomic<bool> stopped = false;

 private:
  // The queue holds shared attempts; the pipe owns a forwarding one.
  struct Forward final : PipeAttempt {
    // Sharing lets a test keep hold of an attempt it offered. The handshake runs on `inner`, so
    // keep this object alive until it finishes.
    explicit Forward(std::shared_ptr<PipeAttempt> a) : inner(std::move(a)) {}
    paths::Address remote() const override { return inner->remote(); }
    asio::awaitable<std::unique_ptr<PipeLink>> handshake() override { return inner->handshake(); }
    std::shared_ptr<PipeAttempt> inner;
  };
  std::uint16_t port_;
  std::shared_ptr<AttemptQueue> queue_;
};

// Listeners by port; a dial reaches the listener on its port from `source`.
class MemoryNetwork final : public PipeNetwork {
 public:
  std::unique_ptr<PipeListener> listen(const PipeIdentity& own, const PinnedVerifier&) override {
    std::lock_guard lock(mutex_);
    // Ports are handed out in order: 40000, then 40001.
    const std::uint16_t port = next_port_++;
    auto queue = std::make_shared<AttemptQueue>(brimlock_core::transport::queue_executor(), 64);
    listeners_[port] = {queue, own.certificate};
    return std::make_unique<MemoryListener>(port, queue);
  }
  std::unique_ptr<PipeAttempt> dial(const PipeIdentity& own, const PinnedVerifier&, const paths::Address& address,
                                    std::uint16_t port) override {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so dials that find no listener are listed too. The address plays
    // no part in routing; only the port does.
    dialled.push_back(address);
    const auto it = listeners_.find(port);
    if (it == listeners_.end()) return nullptr;
    auto [server_end, client_end] = link_pair(own.certificate, it->second.certificate);
    // If the queue is full or closed, the attempt is destroyed with its link, and the dialer's end
    // finds its channels closed.
    it->second.queue->try_send(boost::system::error_code{},
                               std::make_shared<MemoryAttempt>(source, std::move(server_end)));
    return std::make_unique<MemoryAttempt>(address, std::move(client_end));
  }

  // Offers an attempt to the listener on `port` directly.
  bool offer(std::uint16_t port, std::shared_ptr<PipeAttempt> attempt) {
    std::lock_guard lock(mutex_);
    const auto it = listeners_.find(port);
    return it != listeners_.end() && it->second.queue->try_send(boost::system::error_code{}, std::move(attempt));
  }

  paths::Address source = asio::ip::make_address("10.0.0.2");
  std::vector<paths::Address> dialled;

 private:
  struct Entry {
    std::shared_ptr<AttemptQueue> queue;
    Bytes certificate;
  };
  std::mutex mutex_;
  std::uint16_t next_port_ = 40000;
  std::map<std::uint16_t, Entry> listeners_;
};

}  // namespace brimlock::testing

#pragma once
// Helpers of the transport tests: a live runtime (two worker threads, like
// the engine's), running a coroutine on it to completion, and pinned TLS
// identities for both ends.

#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/quic/asio_udp_socket.hpp"
#include "brimlock_net/transport/quic/endpoint.hpp"
#include "brimlock_net/transport/runtime.hpp"
#include "brimlock_net/transport/task.hpp"
#include "brimlock_net/transport/virtual_clock.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

// Assertions for void coroutines (gtest's ASSERT_* return, which a
// coroutine may not).
#define CO_ASSERT_TRUE(c)                 \
  do {                                    \
    const bool co_ok_ = static_cast<bool>(c); \
    EXPECT_TRUE(co_ok_) << #c;            \
    if (!co_ok_) co_return;               \
  } while (0)
#define CO_ASSERT_EQ(a, b)                \
  do {                                    \
    EXPECT_EQ(a, b);                      \
    if (!((a) == (b))) co_return;         \
  } while (0)

namespace brimlock_net::wire {
// Readable frames in test failures.
inline void PrintTo(const Frame& f, std::ostream* os) {
  *os << channel_name(f.channel()) << "[" << f.payload().size() << "]";
  if (f.payload().size() <= 64) *os << " \"" << f.payload().text() << "\"";
}
}  // namespace brimlock_net::wire

namespace brimlock_net::transport::testing {

// co_spawn needs a default-constructible result: carry values in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> settled_value(boost::asio::awaitable<T> body) {
  co_return co_await std::move(body);
}
template <class T>
auto settled(boost::asio::awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    return body;
  } else {
    return settled_value(std::move(body));
  }
}

// An io_context run by two threads with a runtime entered on them and on the
// test's thread.
class LiveRuntime {
 public:
  LiveRuntime() : guard_(boost::asio::make_work_guard(io_)), runtime_(io_.get_executor()), entered_(runtime_) {
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { Runtime::run_worker(runtime_, io_); });
  }
  ~LiveRuntime() {
    // Connections end by themselves shortly after they are closed; a task
    // still parked when the runtime stops would never be released.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (quic::Endpoint::running_connections() > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What their ending aborted (an endpoint's reader, say) was posted: let it run.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::promise<void> ran;
      boost::asio::post(io_, [&ran] { ran.set_value(); });
      ran.get_future().wait_for(std::chrono::seconds(1));
    }
    guard_.reset();
    io_.stop();
    for (auto& w : workers_) w.join();
  }

  const Runtime& runtime() const { return runtime_; }

  // Runs `body` on the runtime and waits for its result (a test failure
  // after `limit`).
  template <class T>
  T run(boost::asio::awaitable<T> body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(boost::asio::make_strand(io_), settled(std::move(body)),
                          [&promise](std::exception_ptr e, auto&&... value) {
                            if (e) {
                              promise.set_exception(e);
                            } else if constexpr (std::is_void_v<T>) {
                              promise.set_value();
                            } else {
                              promise.set_value(std::move(*(value, ...)));
                            }
                          });
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out");
    return future.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  Runtime runtime_;
  Runtime::Enter entered_;
  std::vector<std::thread> workers_;
};

// A runtime on the test's own thread with a virtual clock: nothing runs
// unless the test runs the io_context, and time moves only when it says.
// Sockets are real; settle() lets their I/O happen.
class PolledRuntime {
 public:
  PolledRuntime()
      : clock_(std::make_shared<VirtualClock>()), runtime_(io_.get_executor(), clock_), entered_(runtime_) {}
  // What the test dropped last (connections, listeners) is aborted by
  // posted work: let it run before the runtime goes.
  ~PolledRuntime() { settle(std::chrono::milliseconds(50)); }

  const Runtime& runtime() const { return runtime_; }
  VirtualClock& clock() { return *clock_; }

  // Runs ready work and I/O for a moment of real time.
  void settle(std::chrono::milliseconds for_ = std::chrono::milliseconds(20)) {
    io_.restart();
    io_.run_for(for_);
  }

  // Moves virtual time forward by `d`, a sleeper's deadline at a time,
  // settling after each step.
  void advance(Duration d) {
    const Instant target = clock_->now() + d;
    settle();
    for (int i = 0; i < 10'000; ++i) {
      auto deadline = clock_->next_deadline();
      if (!deadline || *deadline > target) break;
      clock_->set(std::max(*deadline, clock_->now()));
      settle();
    }
    clock_->set(target);
    settle();
  }

  template <class T>
  T run(boost::asio::awaitable<T> body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io_, settled(std::move(body)), [&](std::exception_ptr e, auto&&... value) {
      failure = e;
      if constexpr (!std::is_void_v<T>) {
        if (!e) result = std::move((value, ...));
      }
      done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < give_up) settle(std::chrono::milliseconds(5));
    if (!done) throw std::runtime_error("timed out");
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Starts `body` without waiting for it; stop_started() aborts what is
  // still running (call it while what the bodies use still exists).
  void start(boost::asio::awaitable<void> body) { started_.push(spawn(runtime_, std::move(body))); }
  void stop_started() {
    started_.abort_all();
    settle();
  }

 private:
  boost::asio::io_context io_;
  std::shared_ptr<VirtualClock> clock_;
  Runtime runtime_;
  Runtime::Enter entered_;
  TaskList started_;
};

// A QUIC endpoint on a fresh UDP socket (127.0.0.1, a free port, unless
// told otherwise).
inline std::shared_ptr<quic::Endpoint> endpoint_on(
    const Runtime& runtime, quic::SocketAddr where = {boost::asio::ip::make_address("127.0.0.1"), 0}) {
  boost::system::error_code ec;
  auto socket = quic::AsioUdpSocket::bind(runtime.executor(), where, ec);
  EXPECT_FALSE(ec) << ec.message();
  return quic::Endpoint::make(runtime, socket);
}

inline wire::Frame frame(wire::Channel channel, std::string_view text) { return {channel, wire::Bytes::copy(text)}; }

// A video frame of `size` bytes: the keyframe flag, then its number in
// bytes 1 to 4.
inline wire::Frame video(std::uint32_t number, bool key, std::size_t size) {
  std::vector<std::uint8_t> payload(size, 0x5a);
  payload[0] = key ? 1 : 0;
  for (int i = 0; i < 4; ++i) payload[1 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  return {wire::Channel::Video, wire::Bytes::adopt(std::move(payload))};
}

// Two identities that pin each other.
struct Pair {
  tls::Identity dialer = tls::Identity::generate().value();
  tls::Identity listener = tls::Identity::generate().value();

  std::shared_ptr<const tls::ClientConfig> client(std::optional<std::string> accepted = {}) const {
    return tls::client_config(dialer, tls::Only{{accepted.value_or(listener.pin)}}).value();
  }
  std::shared_ptr<const tls::ServerConfig> server(std::optional<std::string> accepted = {}) const {
    return std::make_shared<const tls::ServerConfig>(
        tls::server_config(listener, tls::Only{{accepted.value_or(dialer.pin)}}).value());
  }
};

}  // namespace brimlock_net::transport::testing

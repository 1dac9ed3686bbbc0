#pragma once
// Helpers of the transport tests: a live runtime (two worker threads, like
// the engine's), running a coroutine on it to completion, and pinned TLS
// identities for both ends.

#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/quic/endpoint.hpp"
#include "brimlock_net/transport/runtime.hpp"
#include "brimlock_net/transport/task.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brimlock_net::wire {
// Readable frames in test failures.
inline void PrintTo(const Frame& f, std::ostream* os) {
  *os << channel_name(f.channel()) << "[" << f.payload().size() << "]";
  if (f.payload().size() <= 64) *os << " \"" << f.payload().text() << "\"";
}
}  // namespace brimlock_net::wire

namespace brimlock_net::transport::testing {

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
    boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(body),
                          [&promise](std::exception_ptr e, auto... value) {
                            if (e) {
                              promise.set_exception(e);
                            } else {
                              promise.set_value(std::move(value)...);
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

// Two identities that pin each other.
struct Pair {
  identity::Identity dialer = identity::Identity::generate().value();
  identity::Identity listener = identity::Identity::generate().value();

  std::shared_ptr<const tls::ClientConfig> client(std::optional<std::string> accepted = {}) const {
    return tls::client_config(dialer, tls::Only{{accepted.value_or(listener.pin)}}).value();
  }
  std::shared_ptr<const tls::ServerConfig> server(std::optional<std::string> accepted = {}) const {
    return std::make_shared<const tls::ServerConfig>(
        tls::server_config(listener, tls::Only{{accepted.value_or(dialer.pin)}}).value());
  }
};

}  // namespace brimlock_net::transport::testing

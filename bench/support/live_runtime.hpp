#pragma once
// The engine's runtime on two worker threads, as the engine runs it, for
// benchmarks that measure the transport live. `run` waits for one body.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include "brimlock_net/async/runtime.hpp"

namespace brimlock::bench {

struct LiveRuntime {
  using Runtime = brimlock_net::async::Runtime;

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  Runtime runtime{io.get_executor()};
  Runtime::Enter entered{runtime};
  std::vector<std::thread> workers;

  LiveRuntime() {
    for (int i = 0; i < 2; ++i) workers.emplace_back([this] { Runtime::run_worker(runtime, io); });
  }
  ~LiveRuntime() {
    guard.reset();
    io.stop();
    for (auto& w : workers) w.join();
  }
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    std::promise<T> promise;
    boost::asio::co_spawn(boost::asio::make_strand(io), std::move(body), [&](std::exception_ptr e, auto... v) {
      if (e) {
        promise.set_exception(e);
      } else {
        promise.set_value(std::move(v)...);
      }
    });
    return promise.get_future().get();
  }
};

}  // namespace brimlock::bench

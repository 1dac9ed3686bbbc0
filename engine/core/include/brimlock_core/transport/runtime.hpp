#pragma once
// The engine's runtime: one asio::io_context for the whole process, run by two
// worker threads named "brimlock-io". Every long-lived engine task runs on it
// (the control pipe, the media session, the peer transport's tasks).
//
// Built on first use and never rebuilt; a failed build is final for the life
// of the process, and every later call returns nothing.
//
// Each worker runs with the runtime entered as the peer transport's current
// runtime, so transport calls made on a worker find it; any other thread
// enters it (brimlock_net::async::Runtime::Enter on net()) for the time it
// starts tasks.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "brimlock_net/async/runtime.hpp"

namespace brimlock_core::transport {

class Runtime {
 public:
  static constexpr int kWorkers = 2;
  static constexpr const char* kThreadName = "brimlock-io";

  // Starts the workers; throws when a thread cannot be made.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  // The runtime as the peer transport sees it: executor and steady clock.
  const brimlock_net::async::Runtime& net() const { return net_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  brimlock_net::async::Runtime net_;
  std::vector<std::thread> workers_;
};

// A once-initialised cell holding a value or a failure mark. The builder runs
// once, by whichever thread asks first; an exception from it is dropped and
// the failure is kept.
template <class T>
class OnceCell {
 public:
  T* get(const std::function<std::unique_ptr<T>()>& build) {
    std::call_once(once_, [&] {
      try {
        value_ = build();
      } catch (...) {
        value_.reset();
      }
    });
    return value_.get();
  }

 private:
  std::once_flag once_;
  std::unique_ptr<T> value_;
};

// The shared runtime, or nullptr when building it failed.
Runtime* runtime();

// The executor for queues and signals shared between host threads and
// engine tasks: the runtime's, which is never destroyed (so nothing that
// outlives a static at exit touches freed memory), or the system executor
// when there is no runtime.
boost::asio::any_io_executor queue_executor();

}  // namespace brimlock_core::transport

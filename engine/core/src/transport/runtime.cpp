/*
 * Runs the core's async work on a fixed set of named worker threads behind one process-wide
 * instance. The work guard keeps the workers running while there is nothing to do.
 */
#include "brimlock_core/transport/runtime.hpp"

#include <pthread.h>

#include <boost/asio/system_executor.hpp>

namespace brimlock_core::transport {

Runtime::Runtime() : work_(boost::asio::make_work_guard(context_)), net_(context_.get_executor()) {
  try {
    for (int i = 0; i < kWorkers; ++i) {
      workers_.emplace_back([this] { brimlock_net::async::Runtime::run_worker(net_, context_); });
      // Named before the runtime is handed out.
      pthread_setname_np(workers_.back().native_handle(), kThreadName);
    }
  } catch (...) {
    // A throwing constructor gets no destructor call, and destroying a joinable std::thread
    // terminates the process, so the threads already started are stopped and joined here.
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

Runtime* runtime() {
  // Never destroyed: tasks may still run while the process exits.
  static auto* cell = new OnceCell<Runtime>();
  return cell->get([] { return std::make_unique<Runtime>(); });
}

boost::asio::any_io_executor queue_executor() {
  if (Runtime* rt = runtime()) return rt->executor();
  return boost::asio::system_executor();
}

}  // namespace brimlock_core::transport

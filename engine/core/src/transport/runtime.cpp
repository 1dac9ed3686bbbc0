#include "brimlock_core/transport/runtime.hpp"

#include <pthread.h>

namespace brimlock_core::transport {

Runtime::Runtime() : work_(boost::asio::make_work_guard(context_)) {
  try {
    for (int i = 0; i < kWorkers; ++i) {
      workers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), kThreadName);
        context_.run();
      });
    }
  } catch (...) {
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

}  // namespace brimlock_core::transport

#include "brimlock_net/async/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::async {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }

  boost::asio::awaitable<void> sleep_until(Instant deadline) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

thread_local std::optional<Runtime> current_runtime;

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

Runtime::Runtime(Executor executor, std::shared_ptr<Clock> clock)
    : executor_(std::move(executor)), clock_(clock ? std::move(clock) : steady_clock()) {}

std::optional<Runtime> Runtime::current() {
  return current_runtime;
}

Runtime::Enter::Enter(const Runtime& runtime) : previous_(std::move(current_runtime)) {
  current_runtime = runtime;
}

Runtime::Enter::~Enter() {
  current_runtime = std::move(previous_);
}

void Runtime::run_worker(const Runtime& runtime, boost::asio::io_context& context) {
  Enter entered(runtime);
  context.run();
}

}  // namespace brimlock_net::async

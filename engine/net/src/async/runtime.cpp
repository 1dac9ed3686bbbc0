#include "brimlock_net/async/runtime.hpp"

#include "brimlock_net/async/detail/ready_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::async {
namespace {

// Each arming has its generation; a call back of an older one (already due
// when the timer moved) is dropped.
class SteadyTimer final : public Clock::Timer {
 public:
  SteadyTimer(Executor executor, std::function<void()> fire)
      : timer_(std::move(executor)), shared_(std::make_shared<Shared>(std::move(fire))) {}

  void arm(Instant deadline) override {
    if (shared_->armed && deadline == deadline_) return;
    deadline_ = deadline;
    shared_->armed = true;
    const std::uint64_t generation = ++shared_->generation;
    timer_.expires_at(deadline);  // a wait still pending ends with operation_aborted, quietly
    timer_.async_wait([shared = shared_, generation](const boost::system::error_code& ec) {
      if (ec || generation != shared->generation) return;
      shared->armed = false;
      shared->fire();
    });
  }

 private:
  // Touched only on the timer's executor (arm and the call back both run there).
  struct Shared {
    explicit Shared(std::function<void()> f) : fire(std::move(f)) {}
    std::function<void()> fire;
    std::uint64_t generation = 0;
    bool armed = false;
  };
  boost::asio::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  Instant deadline_{};
};

class SteadyClock final : public Clock {
 public:
  std::unique_ptr<Timer> make_timer(Executor executor, std::function<void()> fire) override {
    return std::make_unique<SteadyTimer>(std::move(executor), std::move(fire));
  }

  Instant now() const override { return std::chrono::steady_clock::now(); }

  boost::asio::awaitable<void> sleep_until(Instant deadline) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await detail::ready_wait([&](auto handler) { timer.async_wait(std::move(handler)); });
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

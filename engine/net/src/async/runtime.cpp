#include "brimlock_net/async/runtime.hpp"

#include "brimlock_net/async/detail/ready_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::async {
namespace {

// Each arming has its generation; a call back of an older one (already due
// when the timer moved) is dropped. A deadline moved later leaves the wait
// in place: when it ends early the timer waits on for the deadline without
// calling back, so a deadline that keeps moving later (a connection's loss
// timer as acknowledgements come in) costs no re-arm each time it moves.
class SteadyTimer final : public Clock::Timer {
 public:
  SteadyTimer(Executor executor, std::function<void()> fire)
      : shared_(std::make_shared<Shared>(std::move(executor), std::move(fire))) {}
  ~SteadyTimer() override { shared_->timer.cancel(); }

  void arm(Instant deadline) override {
    shared_->wanted = deadline;
    if (shared_->armed && deadline >= shared_->at) return;
    start(shared_, deadline);
  }

 private:
  // Touched only on the timer's executor (arm and the call back both run there).
  struct Shared {
    Shared(Executor executor, std::function<void()> f) : timer(std::move(executor)), fire(std::move(f)) {}
    boost::asio::steady_timer timer;
    std::function<void()> fire;
    std::uint64_t generation = 0;
    bool armed = false;
    Instant at{};      // what the wait in place ends at
    Instant wanted{};  // the deadline asked for last
  };

  static void start(const std::shared_ptr<Shared>& shared, Instant at) {
    shared->at = at;
    shared->armed = true;
    const std::uint64_t generation = ++shared->generation;
    shared->timer.expires_at(at);  // a wait still pending ends with operation_aborted, quietly
    shared->timer.async_wait([shared, generation](const boost::system::error_code& ec) {
      if (ec || generation != shared->generation) return;
      if (shared->wanted > shared->at) {
        // Moved later meanwhile: wait on (a deadline that never comes needs no wait).
        if (shared->wanted == Instant::max()) {
          shared->armed = false;
        } else {
          start(shared, shared->wanted);
        }
        return;
      }
      shared->armed = false;
      shared->fire();
    });
  }

  std::shared_ptr<Shared> shared_;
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

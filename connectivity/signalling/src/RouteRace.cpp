/*
 * Finds out which routes answer and moves those to the front. order() starts one task for each
 * probed route, then suspends until the last probe settles or the time limit fires; both ends meet
 * in a shared Race that resumes it once. reaches() supplies a probe's answer by opening a
 * connection and taking whichever comes first, a telling state or a timer. Race has no lock and
 * relies on the main actor, while a probe's answer can come from another queue and is guarded by
 * Once.
 */
#include "connectivity/signalling/RouteRace.hpp"

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <mutex>

#include "connectivity/signalling/NetworkPaths.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::connectivity {

namespace network = platform::network;
using protocol::Route;

namespace {

// The race's events meet here, on the main actor.
struct Race {
  std::vector<Route> answered;
  // Counts probes that have finished, whether they reached their route or not; the race ends early
  // when it equals the number raced.
  std::size_t settled = 0;
  std::size_t raced = 0;
  bool over = false;
  std::coroutine_handle<> waiter;
  platform::MainActor* main = nullptr;

  void settle() {
    if (over || (settled < raced)) return;
    finish();
  }
  void finish() {
    if (over) return;
    over = true;
    // There is no waiter if the race ends before order() suspends; await_ready() then sees the
    // flag and does not suspend. Otherwise the resumption is posted, so order() does not continue
    // inside the probe or timer that ended the race.
    if (waiter) main->post([h = waiter] { h.resume(); });
  }
};

struct RaceOver {
  std::shared_ptr<Race> race;
  bool await_ready() const { return race->over; }
  void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
  void await_resume() const {}
};

// Exactly one of a probe's state handler and its timer answers.
class Once {
 public:
  bool take() {
    std::lock_guard lock(lock_);
    if (done_) return false;
    done_ = true;
    return true;
  }

 private:
  std::mutex lock_;
  bool done_ = false;
};

struct ProbeAwaiter {
  std::shared_ptr<network::Connection> connection;
  double seconds;
  platform::Runtime& runtime;
  // Shared with the answer callback, which the connection and the timer may hold longer than this
  // awaiter exists.
  std::shared_ptr<bool> result = std::make_shared<bool>(false);

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    auto once = std::make_shared<Once>();
    auto queue = std::make_shared<platform::SerialQueue>("app.brimlock.probe");
    // The connection stores this callback in its state handler, so a strong reference back to it
    // would form a cycle.
    auto answer = [once, weak = std::weak_ptr<network::Connection>(connection), result = result, &main = runtime.main(),
                   handle](bool reached) {
      // The turn is taken before the cancel, because cancelling can bring a cancelled state back
      // into this same callback. That second call then stops here and the coroutine is not resumed
      // twice.
      if (!once->take()) return;
      if (auto connection = weak.lock()) connection->cancel();
      *result = reached;
      main.post([handle] { handle.resume(); });
    };
    connection->setStateHandler([answer](network::State state, auto) {
      if (state == network::State::ready) answer(true);
      if (state == network::State::waiting || state == network::State::failed || state == network::State::cancelled)
        answer(false);
    });
    connection->start(queue);
    // This timer is left to run after an answer and then finds the turn taken. Its copy of the
    // queue keeps the queue alive until then.
    runtime.clock().schedule(runtime.now() + platform::seconds(seconds), [answer, queue] { answer(false); });
  }
  bool await_resume() const { return *result; }
};

}  // namespace

QCoro::Task<std::vector<Route>> RouteRace::order(std::vector<Route> routes, Probes probes, platform::Duration within,
                                                 platform::Runtime& runtime) {
  // An empty function counts as having no probe.
  auto probeOf = [&](Route route) -> const Probe* {
    for (const auto& [r, probe] : probes)
      if (r == route && probe) return &probe;
    return nullptr;
  };
  std::vector<Route> raced;
  for (auto route : routes)
    if (probeOf(route)) raced.push_back(route);
  if (routes.size() == 1 || raced.empty()) co_return routes;

  auto race = std::make_shared<Race>();
  // The total is set before the first task starts. If it were still zero, the first probe to
  // finish would end the race.
  race->raced = raced.size();
  race->main = &runtime.main();
  std::vector<platform::Task> tasks;
  for (auto route : raced) {
    Probe probe = *probeOf(route);
    tasks.push_back(platform::Task::start(
        [race, route, probe](platform::CancelToken) -> QCoro::Task<void> {
          const bool reached = co_await probe();
          // A late answer must not change the list once the race is over, since the final order is
          // built from it.
          if (race->over) co_return;
          if (reached) race->answered.push_back(route);
          ++race->settled;
          race->settle();
        },
        runtime));
  }
  const auto timer = runtime.clock().schedule(runtime.now() + within, [race] { race->finish(); });
  co_await RaceOver{race};
  // After an early end the timer is no longer needed, and probes still running after a timeout are
  // told to stop.
  runtime.clock().cancel(timer);
  for (auto& task : tasks) task.cancel();

  // For routes A, B and C where B has no probe, C answers and A fails, the three steps give C,
  // then B, then A. No route is dropped, so a failed probe only lowers a route's place.
  std::vector<Route> ordered = race->answered;
  for (auto route : routes)
    if (!probeOf(route)) ordered.push_back(route);
  for (auto route : raced)
    if (std::ranges::find(race->answered, route) == race->answered.end()) ordered.push_back(route);
  co_return ordered;
}

QCoro::Task<bool> RouteRace::reaches(network::Endpoint endpoint, double seconds, network::Network& network,
                                     platform::Runtime& runtime) {
  co_return co_await ProbeAwaiter{network.connect(endpoint), seconds, runtime};
}

network::Endpoint RouteRace::localService(std::span<const std::uint8_t> hostKey) {
  return network::ServiceName{session::DeviceIdentity::service(hostKey), std::string(SignalChannel::type),
                              std::string(SignalChannel::domain)};
}

network::Endpoint RouteRace::tailAddress(const std::string& address) {
  return network::HostPort{address, NetworkPaths::port};
}

}  // namespace brimlock::connectivity

// After a close: keep putting windows back until each is home or 4 s have
// passed, then return the minimised and full-screen ones to that state.

#include <map>
#include <set>

#include "StageGeometry.hpp"
#include "host/signals/WindowEventStream.hpp"
#include "host/signals/WindowWatch.hpp"
#include "host/stage/MacPhoneStage.hpp"

namespace brimlock::host {

using namespace stage;
namespace ax = platform::accessibility;

namespace {
constexpr platform::Duration tickEvery = platform::seconds(0.25);
constexpr platform::Duration deadlineAfter = platform::seconds(4.0);
constexpr platform::Duration retryAfter = platform::seconds(0.25);
constexpr platform::Duration afterFullScreen = platform::seconds(1.2);
}  // namespace

bool MacPhoneStage::pruneSettled(std::vector<RestoreStep>& steps) {
  std::erase_if(steps, [&](const RestoreStep& step) {
    const auto& p = step.placement;
    std::optional<MacWindow> found;
    for (auto& w : MacWindow::list(platform_.windows, MacWindow::oneWindow, p.number))
      if (w.number == p.number && w.pid == p.pid) {
        found = std::move(w);
        break;
      }
    if (!found) return true;                                // gone
    if (!matches(found->frame, step.target)) return false;  // not home yet
    reapplyWindowState(p);
    return true;
  });
  return steps.empty();
}

QCoro::Task<void> MacPhoneStage::settle(std::shared_ptr<std::vector<RestoreStep>> steps, bool keepingScreen,
                                        Token token) {
  auto& runtime = platform_.runtime;
  std::map<std::uint32_t, platform::Instant> attempts;
  std::set<std::uint32_t> numbers;
  const auto start = runtime.now();
  for (const auto& step : *steps) {
    attempts[step.placement.number] = start;
    numbers.insert(step.placement.number);
  }
  WindowEventStream stream(runtime.main());
  const auto continuation = stream.continuation();
  Hub* hub = platform_.hub;
  int subscription = 0;
  if (hub) {
    std::lock_guard guard(hub->lock);
    subscription = hub->subscribe(numbers, continuation);
  }
  auto ticker = startWindowTicker(continuation, tickEvery, runtime);
  auto deadline = platform::Task::start(
      [continuation, &runtime](Token t) { return pause(deadlineAfter, continuation, std::move(t), runtime); }, runtime);
  stream.onTermination([ticker, deadline, hub, subscription, &runtime] {
    stopWindowWatch(ticker, deadline, hub, subscription, nullptr, runtime.main());
  });

  while (co_await stream.next(token)) {
    if (pruneSettled(*steps)) {
      settledNow(keepingScreen);
      co_return;
    }
    const auto now = runtime.now();
    for (auto& step : *steps) {
      if (step.leftFullScreenAt && now - *step.leftFullScreenAt < afterFullScreen) continue;
      if (auto it = attempts.find(step.placement.number); it != attempts.end() && now - it->second < retryAfter)
        continue;
      bool left = false;
      restore(step.placement, true, left);
      attempts[step.placement.number] = now;
      if (left) step.leftFullScreenAt = now;
    }
  }
  if (!pruneSettled(*steps))
    for (const auto& step : *steps) {
      // Left where the last restore put it, but minimised or in full screen again.
      const auto& p = step.placement;
      if (!p.minimized && !p.fullScreen) continue;
      bool listed = false;
      for (const auto& w : MacWindow::list(platform_.windows, MacWindow::oneWindow, p.number))
        listed = listed || (w.number == p.number && w.pid == p.pid);
      if (listed) reapplyWindowState(p);
    }
  settledNow(keepingScreen);
}

}  // namespace brimlock::host

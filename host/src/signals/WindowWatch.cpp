#include "host/signals/WindowWatch.hpp"

#include <algorithm>

namespace brimlock::host {

QCoro::Task<void> tickWindowEvents(WindowEventStream::Continuation continuation, platform::Duration every,
                                   platform::CancelToken token, platform::Runtime& runtime) {
  if (token.isCancelled()) co_return;
  for (;;) {
    co_await runtime.sleep(every, token);  // cut short: a last tick, then the check below ends it
    continuation.yield({WindowEvent::Kind::tick});
    if (token.isCancelled()) co_return;
  }
}

platform::Task startWindowTicker(WindowEventStream::Continuation continuation, platform::Duration every,
                                 platform::Runtime& runtime) {
  return platform::Task::start(
      [continuation, every, &runtime](platform::CancelToken token) {
        return tickWindowEvents(continuation, every, std::move(token), runtime);
      },
      runtime);
}

QCoro::Task<void> pause(platform::Duration seconds, WindowEventStream::Continuation continuation,
                        platform::CancelToken token, platform::Runtime& runtime) {
  co_await runtime.sleep(seconds, std::move(token));
  continuation.finish();
}

void stopWindowWatch(platform::Task ticker, platform::Task deadline, Hub* hub, int subscription,
                     std::shared_ptr<AppSignals> app, platform::MainActor& main) {
  if (ticker) ticker.cancel();
  if (deadline) deadline.cancel();
  if (hub) {
    std::lock_guard guard(hub->lock);
    hub->unsubscribe(subscription);
  }
  if (app) main.post([app] { app->stop(); });
}

QCoro::Task<bool> waitForWindows(Hub* hub, std::set<std::uint32_t> windows, platform::Duration within,
                                 platform::Duration every, std::function<bool()> condition, platform::CancelToken token,
                                 platform::Runtime& runtime) {
  if (condition()) co_return true;
  WindowEventStream stream(runtime.main());
  const auto continuation = stream.continuation();
  int subscription = 0;
  if (hub) {
    std::lock_guard guard(hub->lock);
    subscription = hub->subscribe(std::move(windows), continuation);
  }
  const auto tick = hub ? std::max<platform::Duration>(5 * every, platform::seconds(0.25)) : every;
  auto ticker = startWindowTicker(continuation, tick, runtime);
  auto deadline =
      platform::Task::start([continuation, within, &runtime](
                                platform::CancelToken t) { return pause(within, continuation, std::move(t), runtime); },
                            runtime);
  stream.onTermination([ticker, deadline, hub, subscription, &runtime] {
    stopWindowWatch(ticker, deadline, hub, subscription, nullptr, runtime.main());
  });
  while (auto event = co_await stream.next(token))
    if (condition()) co_return true;
  co_return condition();
}

}  // namespace brimlock::host

#include "host/stage/StageSignals.hpp"

#include "host/signals/WindowWatch.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;

namespace {
// The timer's intervals before and after the first 15 s: with a hub the
// window server's events do most of the waking.
constexpr platform::Duration hubFirst = platform::seconds(1), hubLater = platform::seconds(2);
constexpr platform::Duration aloneFirst = platform::seconds(0.25), aloneLater = platform::seconds(0.75);
}  // namespace

StageSignals::StageSignals(platform::Runtime& runtime) : feed_(std::make_unique<WindowEventStream>(runtime.main())) {}

std::shared_ptr<StageSignals> StageSignals::make(ax::Accessibility& access, Hub* hub, platform::Runtime& runtime,
                                                 int pid, ax::Element element, std::uint32_t window) {
  std::shared_ptr<StageSignals> signals(new StageSignals(runtime));
  auto* self = signals.get();
  // The observer gets the object itself as its reference, without owning it;
  // stop() detaches the observer before the object can go.
  if (auto observer = access.makeObserver(pid, [](ax::Element, const std::string& notification, void* reference) {
        if (auto* target = static_cast<StageSignals*>(reference)) target->observe(notification);
      })) {
    self->observer_ = std::move(*observer);
    for (auto name : {"AXMoved", "AXResized", "AXUIElementDestroyed"})
      self->observer_->addNotification(element, name, self);  // a refused one is left out
    const auto app = access.application(pid);
    access.setMessagingTimeout(app, 0.2f);
    for (auto name : {"AXFocusedWindowChanged", "AXWindowCreated"}) self->observer_->addNotification(app, name, self);
    self->observer_->attachToMainRunLoop();
  }

  auto relay = std::make_shared<WindowEventStream>(runtime.main(), relayed);
  int subscription = 0;
  if (hub) {
    std::lock_guard guard(hub->lock);
    subscription = hub->subscribe({window}, relay->continuation());
  }
  relay->onTermination([hub, subscription, &runtime] {
    if (hub) stopWindowWatch({}, {}, hub, subscription, nullptr, runtime.main());
  });
  const auto feed = self->feed_->continuation();
  self->server_ = platform::Task::start(
      [weak = signals->weak_from_this(), relay, feed, window](platform::CancelToken token) -> QCoro::Task<void> {
        while (auto event = co_await relay->next(token)) {
          if (event->kind == WindowEvent::Kind::closed && event->window == window)
            if (auto target = weak.lock()) target->destroyed = true;
          feed.yield({WindowEvent::Kind::tick});
        }
      },
      runtime);
  const auto first = hub ? hubFirst : aloneFirst, later = hub ? hubLater : aloneLater;
  self->timer_ = platform::Task::start(
      [feed, first, later, &runtime](platform::CancelToken token) -> QCoro::Task<void> {
        const auto start = runtime.now();
        for (;;) {
          if (token.isCancelled()) co_return;
          feed.yield({WindowEvent::Kind::tick});
          if (!co_await runtime.sleep(runtime.now() - start < slowAfter ? first : later, token)) co_return;
        }
      },
      runtime);
  return signals;
}

void StageSignals::observe(const std::string& notification) {
  if (notification == "AXUIElementDestroyed")
    destroyed = true;
  else if (notification == "AXFocusedWindowChanged" || notification == "AXWindowCreated")
    focusDirty = true;
  feed_->continuation().yield({WindowEvent::Kind::tick});
}

void StageSignals::stop() {
  if (observer_) {
    observer_->detachFromMainRunLoop();
    observer_.reset();
  }
  // Ending the relay's iteration terminates its stream, which lets the hub go.
  if (timer_) timer_->cancel();
  if (server_) server_->cancel();
  timer_.reset();
  server_.reset();
  feed_->continuation().finish();
}

}  // namespace brimlock::host

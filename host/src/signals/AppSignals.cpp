#include "host/signals/AppSignals.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;

std::unique_ptr<AppSignals> AppSignals::make(ax::Accessibility& access, int pid,
                                             WindowEventStream::Continuation continuation) {
  std::unique_ptr<AppSignals> signals(new AppSignals(std::move(continuation)));
  auto observer = access.makeObserver(pid, [](ax::Element, const std::string&, void* reference) {
    if (auto* self = static_cast<AppSignals*>(reference)) self->continuation_.yield({WindowEvent::Kind::app});
  });
  if (!observer) return nullptr;
  signals->observer_ = std::move(*observer);
  const auto app = access.application(pid);
  for (auto name : {"AXWindowCreated", "AXFocusedWindowChanged", "AXMainWindowChanged", "AXApplicationShown",
                    "AXApplicationActivated"})
    signals->observer_->addNotification(app, name, signals.get());  // a refused one is left out
  signals->observer_->attachToMainRunLoop();
  return signals;
}

void AppSignals::stop() {
  if (!observer_) return;
  observer_->detachFromMainRunLoop();
  observer_.reset();
}

}  // namespace brimlock::host

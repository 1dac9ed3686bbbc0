#include "host/signals/FrontAppSignals.hpp"

#include <string_view>

namespace brimlock::host {

namespace ax = platform::accessibility;
using Change = FrontAppSignals::Change;

namespace {

struct Watched {
  std::string_view notification;
  Change change;
};

constexpr Watched watchedNotifications[] = {
    {"AXFocusedWindowChanged", Change::window},   {"AXWindowCreated", Change::window},
    {"AXSheetCreated", Change::window},           {"AXTitleChanged", Change::title},
    {"AXFocusedUIElementChanged", Change::focus}, {"AXValueChanged", Change::ui},
    {"AXSelectedTextChanged", Change::ui},        {"AXLayoutChanged", Change::ui},
    {"AXSelectedChildrenChanged", Change::ui},    {"AXUIElementDestroyed", Change::ui},
};

}  // namespace

// An observer on one app, reporting the notifications of the table.
class FrontAppSignals::AppWatch {
 public:
  // None when not one notification could be added.
  static std::unique_ptr<AppWatch> make(ax::Accessibility& access, int pid, std::function<void(Change)> changed) {
    std::unique_ptr<AppWatch> watch(new AppWatch(std::move(changed)));
    auto observer = access.makeObserver(pid, [](ax::Element, const std::string& name, void* reference) {
      auto* self = static_cast<AppWatch*>(reference);
      if (!self) return;
      for (const auto& row : watchedNotifications)
        if (row.notification == name) return self->changed_(row.change);
    });
    if (!observer) return nullptr;
    const auto app = access.application(pid);
    int added = 0;
    for (const auto& row : watchedNotifications)
      if ((*observer)->addNotification(app, row.notification, watch.get()) == ax::Error::success) ++added;
    if (added == 0) return nullptr;
    watch->observer_ = std::move(*observer);
    watch->observer_->attachToMainRunLoop();
    return watch;
  }
  void stop() {
    if (!observer_) return;
    observer_->detachFromMainRunLoop();
    observer_.reset();
  }
  ~AppWatch() { stop(); }

 private:
  explicit AppWatch(std::function<void(Change)> changed) : changed_(std::move(changed)) {}
  std::unique_ptr<ax::Observer> observer_;
  std::function<void(Change)> changed_;
};

FrontAppSignals::FrontAppSignals(platform::workspace::Workspace& workspace, ax::Accessibility& access,
                                 std::function<void(Change)> changed)
    : workspace_(workspace), ax_(access), changed_(std::move(changed)) {
  auto self = anchor_.weak();
  auto onNotice = [self] {
    if (auto* signals = self.lock()) signals->retarget(true);
  };
  notices_.push_back(workspace_.observeDidActivateApplication(onNotice));
  notices_.push_back(workspace_.observeDidLaunchApplication(onNotice));
  retarget(false);
}

FrontAppSignals::~FrontAppSignals() {
  stop();
}

void FrontAppSignals::retarget(bool report) {
  auto front = workspace_.frontmostApplication();
  if (!front) return;
  const int pid = front->processIdentifier();
  Change kind = Change::app;
  if (watched_ && watched_->first == pid) {
    if (watched_->second) return;
    kind = Change::window;
  } else if (watched_ && watched_->second) {
    watched_->second->stop();
  }
  auto self = anchor_.weak();
  auto watch = AppWatch::make(ax_, pid, [self](Change change) {
    if (auto* signals = self.lock()) signals->changed_(change);
  });
  watched_.emplace(pid, std::move(watch));
  if (report) changed_(kind);
}

void FrontAppSignals::stop() {
  for (auto& notice : notices_) notice.cancel();
  notices_.clear();
  if (watched_ && watched_->second) watched_->second->stop();
  watched_.reset();
}

}  // namespace brimlock::host

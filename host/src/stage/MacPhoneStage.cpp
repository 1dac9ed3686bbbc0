#include "host/stage/MacPhoneStage.hpp"

#include <algorithm>
#include <cmath>

#include "StageGeometry.hpp"
#include "protocol/XText.hpp"
#include "session/StreamGeometry.hpp"

namespace brimlock::host {

using platform::displays::Point;
using protocol::XText;
using namespace stage;

namespace {
constexpr double minUsableSide = 460;
constexpr int prepareRounds = 80;
constexpr platform::Duration prepareEvery = std::chrono::milliseconds(50);
constexpr platform::Duration intentLife = platform::seconds(10);
constexpr platform::Duration intentRenewAfter = platform::seconds(0.2);

std::optional<DisplayID> screenNumber(const platform::screens::Screen& screen) {
  if (!screen.screenNumber) return std::nullopt;
  if (auto n = screen.screenNumber->as<std::int64_t>()) return static_cast<DisplayID>(*n);
  if (auto d = screen.screenNumber->as<double>(); d && std::isfinite(*d))
    return static_cast<DisplayID>(static_cast<std::int64_t>(*d));
  return std::nullopt;
}
}  // namespace

MacPhoneStage::MacPhoneStage(MacStageDisplays& displays, std::shared_ptr<BRQPhoneDisplay> display)
    : virtualDisplay(std::move(display)),
      revision(protocol::Uuid::random()),
      displays_(displays),
      platform_(displays.platform) {}

std::shared_ptr<MacPhoneStage> MacPhoneStage::make(MacStageDisplays& displays, double aspect,
                                                   std::optional<protocol::PhoneViewport> viewport) {
  if (!std::isfinite(aspect)) return nullptr;
  displays.registerReconfiguration();
  auto& p = displays.platform;
  const double a = std::clamp(aspect, minAspect, maxAspect);
  const protocol::PhoneViewport fallback{static_cast<std::int64_t>(600 * std::max(a, 1.0)),
                                         static_cast<std::int64_t>(600 / std::min(a, 1.0))};
  const auto requested = viewport && viewport->valid() ? *viewport : fallback;

  auto kept = displays.takeKeptScreen();
  const auto own = displays.leftoverBounds();
  // The frames windows had before this stage; windows still standing on a
  // display left by an earlier stage keep the frames they had before that one.
  std::map<std::uint32_t, Frame> before;
  const auto numbers = MacWindow::allNumbers(p.windows);
  for (const auto& [number, frame] : displays.rememberedFrames)
    if (numbers.contains(number)) before.emplace(number, frame);
  auto record = [&](const std::vector<MacWindow>& windows) {
    for (const auto& w : windows)
      if (std::none_of(own.begin(), own.end(), [&](const Frame& b) { return contains(b, centre(w.frame)); }))
        before.insert_or_assign(w.number, w.frame);
  };
  record(MacWindow::largeWindows(p.windows));
  record(MacWindow::list(p.windows, MacWindow::onScreenList, 0));
  displays.rememberedFrames = before;

  std::map<DisplayID, Frame> physical;
  for (const auto& screen : p.screens.screens()) {
    auto id = screenNumber(screen);
    if (!id || displays.isOwn(*id)) continue;
    physical.emplace(*id, p.displays.bounds(*id));
  }
  auto modes = displays.otherDisplayModes();
  const int startSide =
      std::clamp(static_cast<int>(std::max(requested.width, requested.height)), minStartSide, maxStartSide);

  auto display = kept ? kept
                      : BRQPhoneDisplay::make(p.displays, static_cast<std::uint32_t>(startSide - 1),
                                              static_cast<std::uint32_t>(startSide + 64), XText::text("Tovik · 手机"));
  if (!display) return nullptr;
  auto stage = std::make_shared<MacPhoneStage>(displays, std::move(display));
  stage->requested = requested;
  stage->before = std::move(before);
  stage->physical = std::move(physical);
  stage->modes = std::move(modes);
  stage->startSide = startSide;
  return stage;
}

MacPhoneStage::Frame MacPhoneStage::displayBounds() const {
  return platform_.displays.bounds(screenID());
}

PhoneStage::Rect MacPhoneStage::sourceRect() const {
  return shared(source);
}

bool MacPhoneStage::isUsable() const {
  if (closing) return false;
  auto& d = platform_.displays;
  const auto id = screenID();
  const auto b = d.bounds(id);
  return d.isActive(id) && !d.isInMirrorSet(id) && b.width >= minUsableSide && b.height >= minUsableSide &&
         d.mainDisplayID() != id;
}

int MacPhoneStage::backingScale() const {
  auto mode = platform_.displays.currentMode(screenID());
  if (!mode) return 1;
  return std::max(mode->pixelWidth / std::max(mode->width, 1), 1);
}

std::optional<MacPhoneStage::Frame> MacPhoneStage::usableArea() const {
  for (const auto& screen : platform_.screens.screens()) {
    if (screenNumber(screen) != screenID()) continue;
    const auto b = displayBounds();
    if (std::fabs(b.width - screen.frame.width) > 1 || std::fabs(b.height - screen.frame.height) > 1)
      return std::nullopt;
    const auto area = frame(session::StreamGeometry::usableDisplay(shared(b), shared(screen.frame),
                                                                   shared(screen.visibleFrame), reserveBottom));
    if (area.isEmpty()) return std::nullopt;
    return area;
  }
  return std::nullopt;
}

QCoro::Task<bool> MacPhoneStage::prepare(Token token) {
  auto self = shared_from_this();
  auto& d = platform_.displays;
  const auto id = screenID();
  const auto width = static_cast<double>(startSide), height = static_cast<double>(startSide + 64);
  bool applied = false;
  for (int round = 0; round < prepareRounds; ++round) {
    if (round > 0) co_await platform_.runtime.sleep(prepareEvery, token);  // cut short: the checks below decide
    if (closing || token.isCancelled()) co_return false;
    if (d.isInMirrorSet(id)) displays_.unmirrorOwnDisplays();
    const auto b = d.bounds(id);
    if (!applied && d.isActive(id) && !d.isInMirrorSet(id) && b.width >= minUsableSide && b.height >= minUsableSide &&
        d.mainDisplayID() != id) {
      if (!virtualDisplay->applyWidth(static_cast<std::uint32_t>(startSide),
                                      static_cast<std::uint32_t>(startSide + 64)))
        co_return false;
      applied = true;  // readiness is looked at from the next round on
      continue;
    }
    if (!applied || !isUsable() || b.width != width || b.height != height) continue;
    auto area = usableArea();
    if (!area) continue;
    auto size = fitted(requested.size(), {0, 0}, area->size());
    if (!size) continue;
    restoreOtherModes();
    source = {area->x - b.x, area->y - b.y, size->width, size->height};
    keepPointerInside();
    co_return true;
  }
  co_await platform_.runtime.sleep(prepareEvery, token);
  co_return false;
}

QCoro::Task<bool> MacPhoneStage::resize(int width, int height, Token token) {
  auto self = shared_from_this();
  const protocol::PhoneViewport wanted{width, height};
  if (!isUsable() || growing_ || !wanted.valid()) co_return false;
  if (!usableArea()) co_return false;
  const auto oldRequested = requested;
  const auto oldMinimum = measuredMinimum;
  const auto r = beginRevision();
  changing_ = r;
  measuredMinimum = {};
  requested = wanted;

  const auto b = displayBounds();
  for (const auto& w : MacWindow::list(platform_.windows, MacWindow::onScreenList, 0)) {
    if (!w.onScreen || !contains(b, centre(w.frame))) continue;
    auto placed = std::find_if(stack_.begin(), stack_.end(),
                               [&](const Placement& p) { return p.number == w.number && p.pid == w.pid; });
    if (placed == stack_.end()) continue;
    const Placement placement = *placed;
    auto rect = co_await fit(placement, r, token);
    if (rect && current(r, token)) {
      std::erase_if(stack_, [&](const Placement& p) { return p.sameWindow(placement); });
      stack_.push_back(placement);
      const auto origin = displayBounds();
      source = {rect->x - origin.x, rect->y - origin.y, rect->width, rect->height};
      keepPointerInside();
      watch(placement, r);
      refreshTitleBarButtons();
      endChange(r);
      co_return true;
    }
    if (revision == r && !closing) {
      requested = oldRequested;
      measuredMinimum = oldMinimum;
      setFrame(AXUIElement(platform_.accessibility, placement.element), w.frame);
      watch(placement, r);
    }
    endChange(r);
    co_return false;
  }

  auto rect = co_await fitArea({0, 0}, r, token);
  if (rect && current(r, token)) {
    const auto origin = displayBounds();
    source = {rect->x - origin.x, rect->y - origin.y, rect->width, rect->height};
    keepPointerInside();
    if (!stack_.empty()) watch(stack_.back(), r);
    endChange(r);
    co_return true;
  }
  requested = oldRequested;
  measuredMinimum = oldMinimum;
  endChange(r);
  co_return false;
}

void MacPhoneStage::expectNewWindow() {
  if (!isUsable() || changing_ || stack_.empty()) return;
  auto top = lookup(stack_.back());
  if (!top || !top->onScreen) return;
  const auto b = displayBounds();
  if (!contains(source.offsetBy(b.x, b.y), centre(top->frame))) return;
  const auto now = platform_.runtime.now();
  if (intent && intent->until > now + (intentLife - intentRenewAfter)) return;  // younger than 0.2 s
  auto numbers = MacWindow::allNumbers(platform_.windows);
  if (!numbers.empty()) intent = Intent{now + intentLife, std::move(numbers)};
}

void MacPhoneStage::cancelFollow() {
  if (!following) return;
  auto task = std::move(following->task);
  following.reset();
  task.cancel();
  if (awaiting) awaiting(std::nullopt);
}

void MacPhoneStage::stopFollowing() {
  intent.reset();
  cancelFollow();
}

protocol::Uuid MacPhoneStage::beginRevision() {
  watchTask.cancel();
  watchTask = {};
  if (signals) signals->stop();
  signals.reset();
  intent.reset();
  focusGraceUntil.reset();
  changing_.reset();
  revision = protocol::Uuid::random();
  return revision;
}

void MacPhoneStage::endChange(const protocol::Uuid& r) {
  if (changing_ == r) changing_.reset();
}

void MacPhoneStage::watch(const Placement& placement, const protocol::Uuid& r) {
  placedKnown = MacWindow::allNumbers(platform_.windows);
  watchTask.cancel();
  if (signals) signals->stop();
  signals = StageSignals::make(platform_.accessibility, platform_.hub, platform_.runtime, placement.pid,
                               placement.element, placement.number);
  auto initial = lookup(placement);
  watchTask =
      platform::Task::start([s = signals, initial, weak = weak_from_this(), r, placement, p = platform_](
                                Token token) { return watchLoop(s, initial, weak, r, placement, p, std::move(token)); },
                            platform_.runtime);
}

void MacPhoneStage::keepPointerInside() {
  const auto b = displayBounds();
  const auto s = source.offsetBy(b.x, b.y);
  auto event = platform_.events.emptyEvent(std::nullopt);
  if (!event) return;
  const Point pointer{event->location.x, event->location.y};
  if (!contains(b, pointer) || !(s.width > 0) || !(s.height > 0) || contains(s, pointer)) return;
  platform_.events.warpCursor(
      {std::min(std::max(pointer.x, s.x), s.maxX() - 1), std::min(std::max(pointer.y, s.y), s.maxY() - 1)});
}

void MacPhoneStage::close(bool keepingScreen) {
  if (closing) return;
  closing = true;
  cancelFollow();
  beginRevision();
  std::vector<Placement> all = std::exchange(panels, {});
  for (auto& p : std::exchange(stack_, {})) all.push_back(std::move(p));
  titleBarButtons_.clear();
  if (closeCluster) {
    closeCluster.reset();
    if (buttonsChanged) buttonsChanged(std::nullopt);
  }
  auto steps = std::make_shared<std::vector<RestoreStep>>();
  for (const auto& p : all) {
    bool left = false;
    if (auto target = restore(p, false, left))
      steps->push_back({p, *target, left ? std::optional(platform_.runtime.now()) : std::nullopt});
  }
  if (!steps->empty()) {
    settling = platform::Task::start(
        [self = shared_from_this(), steps, keepingScreen](Token token) -> QCoro::Task<void> {
          co_await self->settle(steps, keepingScreen, std::move(token));
        },
        platform_.runtime);
    return;
  }
  if (keepingScreen) keepScreen();
}

namespace {
struct SettledAwaiter {
  const MacPhoneStage* stage;
  std::vector<std::coroutine_handle<>>* waiters;
  bool await_ready() const { return !stage->isSettling(); }
  void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
  void await_resume() const {}
};
}  // namespace

QCoro::Task<void> MacPhoneStage::settled() {
  auto self = shared_from_this();
  if (isSettling()) co_await SettledAwaiter{this, &settledWaiters_};
}

void MacPhoneStage::settledNow(bool keepingScreen) {
  settling.reset();
  for (auto waiter : std::exchange(settledWaiters_, {})) platform_.runtime.main().post([waiter] { waiter.resume(); });
  if (keepingScreen) keepScreen();
}

}  // namespace brimlock::host

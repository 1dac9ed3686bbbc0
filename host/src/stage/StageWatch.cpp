// The watch of the window placed on the stage: on every wake-up of its
// signals it follows the app's focus, notices the window has gone, and for
// the first 15 s puts the window back when the app lays it out anew.

#include <cmath>

#include "StageGeometry.hpp"
#include "host/stage/MacPhoneStage.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using namespace stage;
using protocol::XText;
namespace ws = platform::windowserver;

namespace {
constexpr platform::Duration spacing = platform::seconds(0.06);
constexpr platform::Duration focusGrace = platform::seconds(3);
constexpr platform::Duration goneAfter = platform::seconds(0.3);
constexpr platform::Duration correctionsFor = platform::seconds(15);
constexpr int maxCorrections = 6;
constexpr platform::Duration settleBeforeCorrection = platform::seconds(0.1);

std::string whole(double points) {
  return std::to_string(static_cast<long long>(std::trunc(points)));
}

// The window server still lists the window for its owner (a minimised one
// is listed, off screen).
bool listed(const ws::WindowServer& server, std::uint32_t number, std::int32_t pid) {
  auto info = server.copyWindowInfo(ws::listIncludingWindow, number);
  if (!info) return false;
  for (const auto& entry : *info) {
    const auto* keys = std::get_if<platform::defaults::Dictionary>(&entry);
    if (!keys) continue;
    auto integer = [&](const char* key) -> std::optional<std::int64_t> {
      auto it = keys->find(key);
      return it == keys->end() ? std::nullopt : it->second.as<std::int64_t>();
    };
    if (integer(ws::windowNumberKey) == static_cast<std::int64_t>(number) && integer(ws::ownerPidKey) == pid)
      return true;
  }
  return false;
}
}  // namespace

QCoro::Task<void> MacPhoneStage::watchLoop(std::shared_ptr<StageSignals> signals, std::optional<MacWindow> initial,
                                           std::weak_ptr<MacPhoneStage> weak, protocol::Uuid start, Placement p,
                                           StagePlatform platform, Token token) {
  auto& runtime = platform.runtime;
  const auto began = runtime.now();
  std::optional<platform::Instant> lastHandled, missingSince;
  Frame expected = initial ? initial->frame : Frame{};
  bool noExpected = !initial;
  int corrections = 0;

  // The stage still exists, holds this watch's revision, is usable, and the task goes on.
  auto check = [&]() -> std::shared_ptr<MacPhoneStage> {
    auto stage = weak.lock();
    if (!stage || stage->revision != start || !stage->isUsable() || token.isCancelled()) return nullptr;
    return stage;
  };

  while (co_await signals->feed().next(token)) {
    auto stage = check();
    if (!stage) break;
    if (!stage->mayAdjustNow()) continue;
    if (lastHandled && runtime.now() - *lastHandled < spacing) {
      stage.reset();
      co_await runtime.sleep(spacing, token);  // cut short: counts as done
      stage = check();
      if (!stage) {
        if (weak.expired() || token.isCancelled()) break;
        continue;  // only this event is dropped
      }
      if (!stage->mayAdjustNow()) continue;
    }
    lastHandled = runtime.now();
    auto window = stage->lookup(p);

    if (window && window->onScreen) {
      missingSince.reset();
      stage->focusGraceUntil.reset();
      if (!stage->intent && !signals->focusDirty) {
        co_await stage->fitDialog(p, start, token);
      } else {
        signals->focusDirty = false;
        if (co_await stage->followFocus(p, start, token)) break;
      }
      stage->refreshTitleBarButtons();
      if (runtime.now() - began >= correctionsFor || corrections >= maxCorrections || noExpected) continue;
      if (matches(window->frame, expected)) continue;

      stage.reset();
      co_await runtime.sleep(settleBeforeCorrection, token);  // cut short: counts as done
      stage = weak.lock();
      if (!stage || stage->revision != start || !stage->isUsable() || token.isCancelled() || !stage->mayAdjustNow())
        continue;
      auto now = stage->lookup(p);
      if (!now || !now->onScreen || matches(now->frame, expected)) continue;
      if (AXUIElement(platform.accessibility, p.element).boolean("AXFullScreen") == true) continue;

      const auto remembered = stage->source;
      stage->changing_ = start;
      auto reached = co_await stage->fit(p, start, token);
      stage->endChange(start);
      stage = check();
      if (!stage) break;
      auto after = stage->lookup(p);
      if (!reached) {
        if (stage->report) stage->report(XText::text("应用再次改变了窗口尺寸，请重新选择窗口。"));
      } else {
        const auto b = stage->displayBounds();
        stage->source = reached->offsetBy(-b.x, -b.y);
        stage->keepPointerInside();
        if (stage->report)
          stage->report(
              XText::text("窗口重新布局后已校正为 %1$@ × %2$@ 点。", whole(reached->width), whole(reached->height)));
        if (stage->source != remembered && stage->changed) stage->changed();
      }
      expected = after ? after->frame : Frame{};
      noExpected = !after;
      ++corrections;
      continue;
    }

    // Gone, or off screen (minimised, or on its way out).
    if (!stage->focusGraceUntil) stage->focusGraceUntil = runtime.now() + focusGrace;
    const bool gone = signals->destroyed || (initial && !listed(platform.windows, initial->number, initial->pid));
    if (!gone) {
      missingSince.reset();
      continue;
    }
    if (!missingSince) missingSince = runtime.now();
    if (runtime.now() - *missingSince >= goneAfter) {
      stage->focusGraceUntil.reset();
      co_await stage->documentClosed(p, token);
      break;
    }
  }
  signals->stop();
}

}  // namespace brimlock::host

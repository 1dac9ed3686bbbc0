#include "host/stage/MacPrivacyScreen.hpp"

#include <cmath>

#include "host/stage/Cover.hpp"

namespace brimlock::host {

MacPrivacyScreen::MacPrivacyScreen(platform::screens::Screens& screens, std::function<void()> endSession,
                                   platform::Runtime& runtime)
    : endSession(std::move(endSession)), screens_(screens), runtime_(runtime) {}

MacPrivacyScreen::~MacPrivacyScreen() {
  *self_ = nullptr;
  if (screensWatch) screens_.removeObserver(*screensWatch);
}

void MacPrivacyScreen::show(std::set<DisplayID> keeping) {
  kept = std::move(keeping);
  if (!screensWatch) {
    // Holds the cover weakly: a released cover ignores late notices.
    std::weak_ptr<MacPrivacyScreen*> weak = self_;
    auto& main = runtime_.main();
    screensWatch = screens_.addScreenParametersObserver([weak, &main] {
      main.post([weak] {
        if (auto self = weak.lock(); self && *self) (*self)->layout();
      });
    });
  }
  layout();
}

void MacPrivacyScreen::hide() {
  if (screensWatch) screens_.removeObserver(*screensWatch);
  screensWatch.reset();
  for (auto& [number, window] : windows) window->orderOut();
  windows.clear();
}

std::set<std::uint32_t> MacPrivacyScreen::windowNumbers() const {
  std::set<std::uint32_t> numbers;
  for (const auto& [display, window] : windows) {
    const auto n = window->windowNumber();
    if (n >= 0 && n <= static_cast<std::int64_t>(UINT32_MAX)) numbers.insert(static_cast<std::uint32_t>(n));
  }
  return numbers;
}

void MacPrivacyScreen::layout() {
  if (!screensWatch) return;
  std::map<std::uint32_t, platform::screens::Screen> targets;
  for (const auto& screen : screens_.screens()) {
    if (!screen.screenNumber) continue;
    std::uint32_t number = 0;
    if (auto n = screen.screenNumber->as<std::int64_t>())
      number = static_cast<std::uint32_t>(*n);
    else if (auto d = screen.screenNumber->as<double>(); d && std::isfinite(*d))
      number = static_cast<std::uint32_t>(static_cast<std::int64_t>(*d));
    else
      continue;
    if (kept.contains(number) || targets.contains(number)) continue;
    targets.emplace(number, screen);
  }
  for (auto it = windows.begin(); it != windows.end();) {
    if (targets.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->orderOut();
    it = windows.erase(it);
  }
  for (const auto& [number, screen] : targets) {
    auto& window = windows[number];
    if (!window)
      window = screens_.makeWindow({.contentRect = {},
                                    .styleMask = 0,
                                    .backing = 2,
                                    .defer = false,
                                    .level = screens_.shieldingWindowLevel(),
                                    .collectionBehavior = collectionBehavior,
                                    .blackBackground = true,
                                    .opaque = true,
                                    .releasedWhenClosed = false,
                                    .animationBehavior = 2},
                                   std::make_shared<Cover>(endSession));
    if (window->frame() != screen.frame) window->setFrame(screen.frame, true);
    if (!window->isVisible()) window->orderFrontRegardless();
  }
}

}  // namespace brimlock::host

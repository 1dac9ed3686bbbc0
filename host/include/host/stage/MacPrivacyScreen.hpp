#pragma once
// The privacy cover: while shown, one black borderless window above
// everything (the shielding level, on every space, stationary, out of the
// window cycle, beside full-screen apps) on each screen whose display is not
// kept, hosting the Cover view; screen changes lay the covers out again.
// Hidden, it holds no window. Main actor only. The running host's PrivacyScreen.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/stage/PhoneStage.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/screens/Screens.hpp"

namespace brimlock::host {

class MacPrivacyScreen final : public PrivacyScreen {
 public:
  // Collection behaviour: all spaces, stationary, ignores cycle, full-screen auxiliary.
  static constexpr std::uint64_t collectionBehavior = 0x151;

  MacPrivacyScreen(platform::screens::Screens& screens, std::function<void()> endSession,
                   platform::Runtime& runtime = platform::Runtime::current());
  ~MacPrivacyScreen() override;
  MacPrivacyScreen(const MacPrivacyScreen&) = delete;
  MacPrivacyScreen& operator=(const MacPrivacyScreen&) = delete;

  void show(std::set<DisplayID> keeping) override;
  void hide() override;
  std::set<std::uint32_t> windowNumbers() const override;
  // Covers every screen not kept, once per display number (the first screen wins).
  void layout();

  std::map<std::uint32_t, std::unique_ptr<platform::screens::Window>> windows;
  std::set<std::uint32_t> kept;
  std::optional<platform::screens::Screens::ObserverToken> screensWatch;
  std::function<void()> endSession;

 private:
  platform::screens::Screens& screens_;
  platform::Runtime& runtime_;
  std::shared_ptr<MacPrivacyScreen*> self_ = std::make_shared<MacPrivacyScreen*>(this);
};

}  // namespace brimlock::host

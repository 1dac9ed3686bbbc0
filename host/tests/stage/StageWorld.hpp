#pragma once
// A phone stage on a virtual Mac in virtual time: two real displays (the
// built-in main one and an external one to its right), the stage's display
// roles as views of the Mac, and helpers that run a stage coroutine to its
// end while time moves on in small steps.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "host/stage/MacPhoneStage.hpp"
#include "host/stage/MacStageDisplays.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimWorkspace.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/TextBundle.hpp"

namespace brimlock::host::testing {

using platform::displays::Rect;
namespace sim = platform::sim;

struct StageWorld {
  static constexpr DisplayID mainDisplay = 1;
  static constexpr DisplayID external = 2;

  StageWorld() {
    mac.setClock([this] { return rt.now().sinceOrigin; });
    mac.displays = {
        {.id = mainDisplay,
         .name = "内建显示器",
         .bounds = {0, 0, 1440, 900},
         .mode = sim::DisplayMode{2880, 1800, 1440, 900, 11},
         .builtIn = true,
         .uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
        {.id = external,
         .name = "DELL U2720Q",
         .bounds = {1440, 0, 1920, 1080},
         .mode = sim::DisplayMode{1920, 1080, 1920, 1080, 22},
         .uuid = "5A1E7C2B-0D4F-4E3A-9B8C-1F2E3D4C5B6A"},
    };
    mac.mainDisplay = mainDisplay;
    protocol::TextBundle::setMainDirectory(HOST_BUNDLE_DIR);
    protocol::TextBundle::setPreferredLanguages({"zh-Hans"});
    protocol::LanguagePreference::shared().select(protocol::AppLanguage::system);
  }
  ~StageWorld() {
    for (auto& s : made)
      if (s) s->close(false);
    displays.releaseKeptScreen();
    rt.runUntilIdle();
  }

  std::shared_ptr<MacPhoneStage> make(double aspect = 390.0 / 844.0,
                                      std::optional<protocol::PhoneViewport> viewport = protocol::PhoneViewport{390,
                                                                                                                844}) {
    auto stage = MacPhoneStage::make(displays, aspect, std::move(viewport));
    if (stage) made.push_back(stage);
    return stage;
  }
  // A prepared stage for a 390 x 844 phone (844 x 908 points, streaming 390 x 844).
  std::shared_ptr<MacPhoneStage> ready() {
    auto stage = make();
    EXPECT_TRUE(stage);
    if (!stage) return nullptr;
    EXPECT_TRUE(await<bool>([stage] { return stage->prepare(); }).value_or(false));
    return stage;
  }

  // Runs `make()` as a task, moving time on 10 ms at a time for at most
  // `within`; none when it did not end.
  template <class T>
  std::optional<T> await(std::function<QCoro::Task<T>()> make, platform::Duration within = platform::seconds(10)) {
    auto result = std::make_shared<std::optional<T>>();
    platform::Task::start([result, make](platform::CancelToken) -> QCoro::Task<void> { *result = co_await make(); },
                          rt);
    const auto end = rt.now() + within;
    rt.runPending();
    while (!result->has_value() && rt.now() < end) rt.advance(std::chrono::milliseconds(10));
    return *result;
  }
  // Moves time on 10 ms at a time until `done` holds or `within` passed.
  bool until(const std::function<bool()>& done, platform::Duration within = platform::seconds(10)) {
    const auto end = rt.now() + within;
    rt.runPending();
    while (!done() && rt.now() < end) rt.advance(std::chrono::milliseconds(10));
    return done();
  }

  // A window of app `pid` with an accessibility element, front-most.
  platform::accessibility::Element window(std::uint32_t number, int pid, Rect frame,
                                          std::function<void(sim::Window&)> tune = {}) {
    sim::Window w{.number = number, .ownerPid = pid, .name = "Window " + std::to_string(number), .frame = frame};
    if (tune) tune(w);
    mac.windows.insert(mac.windows.begin(), w);
    return tree.window(number);
  }
  sim::Window& at(std::uint32_t number) { return *mac.window(number); }
  const sim::Display* stageDisplay(const MacPhoneStage& stage) const { return mac.display(stage.screenID()); }
  // Placements of these windows on the stage, as if placed.
  PhoneStage::Placement place(MacPhoneStage& stage, std::uint32_t number, platform::accessibility::Element element) {
    auto w = MacWindow::lookup(server, number, mac.window(number)->ownerPid);
    EXPECT_TRUE(w);
    auto p = stage.placement(*w, element);
    stage.stackList().push_back(p);
    return p;
  }
  std::vector<std::string> sets(platform::accessibility::Element element, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& [e, n, v] : tree.sets)
      if (e == element && n == name) found.push_back(n);
    return found;
  }

  platform::VirtualRuntime rt;
  sim::Mac mac;
  sim::SimDisplays cg{mac};
  sim::SimScreens screens{mac};
  sim::SimWindowServer server{mac};
  sim::SimAccessibility accessibility{mac};
  sim::SimEvents events{mac};
  sim::SimPower power{mac};
  sim::SimWorkspace workspace{mac};
  sim::AccessibilityState& tree = mac.state<sim::AccessibilityState>();
  sim::VirtualDisplaysState& virtualDisplays = mac.state<sim::VirtualDisplaysState>();
  MacStageDisplays displays{
      StagePlatform{cg, screens, server, accessibility, events, power, rt, nullptr, &workspace, mac.ownPid}};
  std::vector<std::shared_ptr<MacPhoneStage>> made;
};

}  // namespace brimlock::host::testing

// The window-server hub on the virtual Mac's private calls: what it asks the
// window server for, which subscribers hear which notification, what too
// short a notification does, and a burst from another thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "WindowStreams.hpp"
#include "host/signals/Hub.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"

namespace brimlock::host {
namespace {

using Kind = WindowEvent::Kind;
using testing::takeNow;
using Windows = std::vector<std::uint32_t>;

struct World {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimSymbols symbols{mac};
  platform::sim::WindowServerState& server = mac.state<platform::sim::WindowServerState>();
};

TEST(Hub, IsMadeOnlyWithItsFourCallsAndRegistersEveryType) {
  struct Case {
    const char* name;
    std::vector<std::string> withheld;
    bool imageMissing;
    bool made;
  };
  const Case cases[] = {
      {"all there", {}, false, true},
      {"the older connection call stands in", {"SLSMainConnectionID"}, false, true},
      {"no connection call", {"SLSMainConnectionID", "CGSMainConnectionID"}, false, false},
      {"no request call", {"SLSRequestNotificationsForWindows"}, false, false},
      {"no registration call", {"SLSRegisterNotifyProc"}, false, false},
      {"no SkyLight image", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.server.withheld.insert(c.withheld.begin(), c.withheld.end());
    world.server.skyLightMissing = c.imageMissing;
    auto hub = Hub::make(world.symbols);
    EXPECT_EQ(hub != nullptr, c.made);
    const std::vector<std::uint32_t> types = {804, 806, 807, 815, 816, 1325, 1401};
    EXPECT_EQ(world.server.registeredTypes(), c.made ? types : std::vector<std::uint32_t>{});
  }
}

TEST(Hub, RequestsTheUnionOnlyWhenItChanges) {
  World world;
  auto hub = Hub::make(world.symbols);
  ASSERT_TRUE(hub);
  WindowEventStream a(world.rt.main()), b(world.rt.main()), c(world.rt.main());
  std::lock_guard guard(hub->lock);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<Windows> requests;  // all requests so far
  };
  int first = 0, second = 0;
  const Step steps[] = {
      {"an empty set while nothing is requested", [&] { hub->subscribe({}, c.continuation()); }, {}},
      {"{5}", [&] { first = hub->subscribe({5}, a.continuation()); }, {{5}}},
      {"{5, 9}: 5 and 9 once each", [&] { second = hub->subscribe({5, 9}, b.continuation()); }, {{5}, {5, 9}}},
      {"the {5} one goes: the union is unchanged", [&] { hub->unsubscribe(first); }, {{5}, {5, 9}}},
      {"an unknown number", [&] { hub->unsubscribe(77); }, {{5}, {5, 9}}},
      {"the last window goes: a request with none", [&] { hub->unsubscribe(second); }, {{5}, {5, 9}, {}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(world.server.requests(), step.requests);
  }
}

TEST(Hub, FansOutToTheSubscribersAnEventConcerns) {
  World world;
  auto hub = Hub::make(world.symbols);
  ASSERT_TRUE(hub);
  WindowEventStream five(world.rt.main()), fiveNine(world.rt.main());
  {
    std::lock_guard guard(hub->lock);
    EXPECT_EQ(hub->subscribe({5}, five.continuation()), 1);
    EXPECT_EQ(hub->subscribe({5, 9}, fiveNine.continuation()), 2);
  }
  struct Case {
    const char* name;
    std::uint32_t type;
    Windows data;
    std::optional<WindowEvent> toFive, toFiveNine;
  };
  const WindowEvent moved9{Kind::moved, 9}, closed5{Kind::closed, 5}, space{Kind::spaceChanged},
      added{Kind::addedToSpace, 77};
  const Case cases[] = {
      {"a move of 9 reaches only {5, 9}", 806, {9}, std::nullopt, moved9},
      {"a close of 5 reaches both", 804, {5, 1, 2}, closed5, closed5},
      {"a window nobody asked for reaches none", 815, {3}, std::nullopt, std::nullopt},
      {"a space change reaches both", 1401, {}, space, space},
      {"any window added to a space reaches both", 1325, {1, 2, 77}, added, added},
      {"another type reaches none", 900, {5}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.server.fire(c.type, c.data);
    EXPECT_EQ(takeNow(five, world.rt), c.toFive);
    EXPECT_EQ(takeNow(fiveNine, world.rt), c.toFiveNine);
  }
}

TEST(Hub, DropsNotificationsTooShortForTheirWindow) {
  const std::uint32_t words[] = {41, 42, 43};
  struct Case {
    const char* name;
    std::uint32_t type;
    const void* data;
    std::size_t length;
    std::optional<WindowEvent> event;
  };
  const Case cases[] = {
      {"moved, one word", 806, words, 4, WindowEvent{Kind::moved, 41}},
      {"moved, three bytes", 806, words, 3, std::nullopt},
      {"moved, no data", 806, nullptr, 4, std::nullopt},
      {"resized", 807, words, 12, WindowEvent{Kind::resized, 41}},
      {"ordered in", 815, words, 4, WindowEvent{Kind::orderedIn, 41}},
      {"ordered out", 816, words, 4, WindowEvent{Kind::orderedOut, 41}},
      {"added to a space: the third word", 1325, words, 12, WindowEvent{Kind::addedToSpace, 43}},
      {"added to a space, eleven bytes", 1325, words, 11, std::nullopt},
      {"added to a space, no data", 1325, nullptr, 12, std::nullopt},
      {"space changed reads no data", 1401, nullptr, 0, WindowEvent{Kind::spaceChanged}},
      {"another type", 805, words, 12, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hub::eventOf(c.type, c.data, c.length), c.event);
  }
}

TEST(Hub, TakesABurstFromAnotherThreadWhileSubscribersComeAndGo) {
  World world;
  auto hub = Hub::make(world.symbols);
  ASSERT_TRUE(hub);
  WindowEventStream stream(world.rt.main());
  {
    std::lock_guard guard(hub->lock);
    hub->subscribe({5}, stream.continuation());
  }
  constexpr std::uint32_t burst = 2000;
  std::thread server([&] {
    for (std::uint32_t i = 1; i <= burst; ++i) world.server.fire(1325, Windows{0, 0, i});
  });
  for (int i = 0; i < 200; ++i) {
    WindowEventStream other(world.rt.main());
    std::lock_guard guard(hub->lock);
    hub->unsubscribe(hub->subscribe({7, static_cast<std::uint32_t>(100 + i)}, other.continuation()));
  }
  server.join();
  // The stream kept only the newest of the burst.
  EXPECT_EQ(takeNow(stream, world.rt), (WindowEvent{Kind::addedToSpace, burst}));
  EXPECT_EQ(takeNow(stream, world.rt), std::nullopt);
}

}  // namespace
}  // namespace brimlock::host

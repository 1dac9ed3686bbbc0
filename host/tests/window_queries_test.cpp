// The window-server queries over the virtual Mac's private calls, with groups
// of calls withheld, odd answers and the neutral answers they fall back to.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "host/signals/WindowQueries.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"

namespace brimlock::host {
namespace {

namespace ws = platform::windowserver;
using platform::defaults::Array;
using platform::defaults::Value;
using Windows = std::vector<std::uint32_t>;
using Set = std::set<std::uint32_t>;

struct World {
  World() {
    for (std::uint32_t n = 1; n <= 9; ++n) mac.windows.push_back({.number = n, .ownerPid = 40});
  }
  platform::sim::Mac mac;
  platform::sim::SimSymbols symbols{mac};
  platform::sim::WindowServerState& server = mac.state<platform::sim::WindowServerState>();
};

Value ids(std::vector<std::int64_t> spaces) {
  Array list;
  for (auto id : spaces) list.emplace_back(id);
  return Value(std::move(list));
}

TEST(WindowQueries, MinimumSize) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ws::Size reported;
    std::function<void(World&)> script;
    ws::Size answer;
  };
  auto none = [](World&) {};
  const Case cases[] = {
      {"the reported size", {300, 200}, none, {300, 200}},
      {"16384 is still a size", {16384, 0}, none, {16384, 0}},
      {"20000 wide is none", {20000, 200}, none, {0, 0}},
      {"not finite is none", {nan, 200}, none, {0, 0}},
      {"negative is none", {300, -1}, none, {0, 0}},
      {"a missing call of the group",
       {300, 200},
       [](World& w) { w.server.withheld.insert("SLSWindowIteratorAdvance"); },
       {0, 0}},
      {"the query answers nothing", {300, 200}, [](World& w) { w.server.queryFails = true; }, {0, 0}},
      {"no iterator", {300, 200}, [](World& w) { w.server.iteratorFails = true; }, {0, 0}},
      {"a window the server does not know", {300, 200}, [](World& w) { w.mac.windows.clear(); }, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.server.minimumSizes[4] = c.reported;
    c.script(world);
    WindowQueries queries(world.symbols);
    EXPECT_EQ(queries.windowSizeConstraint(4), c.answer);
  }
}

TEST(WindowQueries, WindowsOffTheCurrentSpaces) {
  // Displays on spaces 100 and 200. Windows: 1 on 100; 2 on 300; 3 on 100 and
  // 300; 4 on none; 5 tagged with bit 60 though on 100; 6 unanswered; 7 with
  // a list that is not numbers; 8 on 200; 9 on 200 and 100.
  auto setUp = [](World& w) {
    w.server.managedSpaces = platform::sim::displaySpaces({100, 200});
    w.server.windowSpaces = {{1, ids({100})}, {2, ids({300})},     {3, ids({100, 300})},
                             {4, ids({})},    {5, ids({100})},     {7, Value(Array{Value("100")})},
                             {8, ids({200})}, {9, ids({200, 100})}};
    w.server.tags[5] = std::uint64_t{1} << 60;
    w.server.tags[1] = std::uint64_t{1} << 59;
  };
  const Windows all{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Set allSet(all.begin(), all.end());
  struct Case {
    const char* name;
    Windows input;
    std::function<void(World&)> script;
    Set answer;
  };
  auto none = [](World&) {};
  const Case cases[] = {
      {"each window by its spaces and tags", all, none, {2, 3, 5, 6, 7}},
      {"no input, no answer", {}, none, {}},
      {"a missing spaces call: all", all, [](World& w) { w.server.withheld.insert("SLSWindowIteratorGetTags"); },
       allSet},
      {"a missing query call: all", all, [](World& w) { w.server.withheld.insert("SLSWindowQueryResultCopyWindows"); },
       allSet},
      {"no display spaces: all", all, [](World& w) { w.server.managedSpaces.reset(); }, allSet},
      {"display spaces that are not a list: all", all,
       [](World& w) { w.server.managedSpaces = Value(platform::defaults::Dictionary{}); }, allSet},
      {"no display has a current space: all", all,
       [](World& w) {
         w.server.managedSpaces = Value(Array{Value(platform::defaults::Dictionary{{"Spaces", Value(Array{})}})});
       },
       allSet},
      {"the query answers nothing: all", all, [](World& w) { w.server.queryFails = true; }, allSet},
      {"an iterator that yields no window: none", {40, 41}, none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    setUp(world);
    c.script(world);
    WindowQueries queries(world.symbols);
    EXPECT_EQ(queries.windowsOffCurrentSpaces(c.input), c.answer);
  }
}

TEST(WindowQueries, WindowImageOnlyWhenNotEmpty) {
  auto image = [](int w, int h) {
    return std::make_shared<const ws::Image>(
        ws::Image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0x7f)});
  };
  const auto picture = image(64, 48);
  struct Case {
    const char* name;
    std::optional<std::vector<ws::ImageRef>> answered;
    std::vector<std::string> withheld;
    ws::ImageRef answer;
  };
  const Case cases[] = {
      {"the first image with a size", std::vector<ws::ImageRef>{image(0, 10), picture, image(9, 9)}, {}, picture},
      {"only empty images: none", std::vector<ws::ImageRef>{image(0, 10), image(10, 0)}, {}, nullptr},
      {"no images", std::vector<ws::ImageRef>{}, {}, nullptr},
      {"nothing answered", std::nullopt, {}, nullptr},
      {"no capture call", std::vector<ws::ImageRef>{picture}, {"CGSHWCaptureWindowList"}, nullptr},
      {"no connection call", std::vector<ws::ImageRef>{picture}, {"CGSMainConnectionID"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    if (c.answered) world.server.images[3] = *c.answered;
    world.server.withheld.insert(c.withheld.begin(), c.withheld.end());
    WindowQueries queries(world.symbols);
    EXPECT_EQ(queries.captureWindowImage(3).value_or(nullptr), c.answer);
    if (c.withheld.empty()) {
      ASSERT_EQ(world.server.captures.size(), 1u);
      EXPECT_EQ(world.server.captures[0], std::make_tuple(Windows{3}, std::uint32_t{0x80a00}));
    }
  }
}

TEST(WindowQueries, WindowNumberCallIsLookedUpOnce) {
  World world;
  auto& tree = world.mac.state<platform::sim::AccessibilityState>();
  auto window = tree.add(tree.app(40), {{"AXRole", "AXWindow"}});
  tree.node(window)->windowNumber = 7;
  WindowQueries queries(world.symbols);
  const auto& call = queries.windowNumberCall();
  ASSERT_TRUE(call);
  std::uint32_t number = 0;
  EXPECT_EQ((*call)(window, number), platform::accessibility::Error::success);
  EXPECT_EQ(number, 7u);
  world.server.withheld.insert("_AXUIElementGetWindow");
  EXPECT_TRUE(queries.windowNumberCall()) << "kept from the first lookup";

  World without;
  without.server.withheld.insert("_AXUIElementGetWindow");
  WindowQueries none(without.symbols);
  EXPECT_FALSE(none.windowNumberCall());
}

}  // namespace
}  // namespace brimlock::host

// The session holds on the virtual Mac's Dock, input sources and defaults.
#include <gtest/gtest.h>

#include "HostWorld.hpp"
#include "host/input/SessionHolds.hpp"

namespace brimlock::host {
namespace {

using platform::defaults::Array;
using platform::defaults::Value;
using platform::sim::DockState;
using platform::sim::InputSourcesState;

constexpr const char* abc = "com.apple.keylayout.ABC";
constexpr const char* pinyin = "com.apple.inputmethod.SCIM.ITABC";

struct Holding {
  testing::HostWorld world;
  SessionHolds holds{world.inputSources, world.dock, world.defaults, world.rt};
  DockState& dock() { return world.mac.state<DockState>(); }
  InputSourcesState& sources() { return world.mac.state<InputSourcesState>(); }
  std::optional<Value> saved(const char* key) { return world.defaults.object(key); }
  ~Holding() {
    holds.keyboardWatch.cancel();
    world.settle();
  }
};

struct Dock {
  std::int32_t orientation, pinning;
  bool autoHide;
  friend bool operator==(const Dock&, const Dock&) = default;
};

TEST(SessionHolds, DockStates) {
  const struct {
    const char* name;
    Dock before;
    std::optional<Value> saved;
    Dock held;
  } rows[] = {
      {"at the bottom and hiding: nothing saved or changed", {2, 0, true}, std::nullopt, {2, 0, true}},
      {"on the left, shown", {3, 1, false}, Value(Array{false, 3, 1}), {2, 1, true}},
      {"at the bottom, shown: only auto-hide", {2, 0, false}, Value(Array{false, 2, 0}), {2, 0, true}},
      {"on the right, hiding: only the edge", {1, 2, true}, Value(Array{true, 1, 2}), {2, 2, true}},
  };
  for (const auto& row : rows) {
    Holding h;
    h.dock() = {row.before.orientation, row.before.pinning, row.before.autoHide};
    h.holds.holdDock();
    h.holds.holdDock();  // the second saves nothing over the first
    EXPECT_EQ(h.saved(SessionHolds::dockKey), row.saved) << row.name;
    EXPECT_EQ((Dock{h.dock().orientation, h.dock().pinning, h.dock().autoHide}), row.held) << row.name;
    const int changes = h.dock().changes;
    h.holds.restore();
    EXPECT_EQ((Dock{h.dock().orientation, h.dock().pinning, h.dock().autoHide}), row.before) << row.name;
    EXPECT_FALSE(h.saved(SessionHolds::dockKey)) << row.name;
    EXPECT_EQ(h.dock().changes, 2 * changes) << row.name << ": restore undoes exactly what the hold did";
  }
}

TEST(SessionHolds, MalformedDockEntriesAreIgnoredAndRemoved) {
  const Value entries[] = {Value(Array{false, 3}),
                           Value(Array{1, 3, 0}),
                           Value(Array{false, 3.0, 0}),
                           Value(Array{false, Value(std::int64_t{1} << 40), 0}),
                           Value("left"),
                           Value(Array{false, 3, Value(std::int64_t{-(std::int64_t{1} << 33)})})};
  for (const auto& entry : entries) {
    Holding h;
    h.world.defaults.set(SessionHolds::dockKey, entry);
    h.holds.restore();
    EXPECT_EQ(h.dock().changes, 0);
    EXPECT_FALSE(h.saved(SessionHolds::dockKey));
  }
}

TEST(SessionHolds, AnInputMethodIsSwitchedBackDuringTheSessionAndRestoredAfter) {
  Holding h;
  h.sources().selected = pinyin;
  h.holds.holdInputSource();
  h.world.settle();
  EXPECT_EQ(h.saved(SessionHolds::inputSourceKey), Value(pinyin));
  EXPECT_EQ(h.sources().selected, abc);

  h.world.inputSources.select(pinyin);  // the user switches during the session
  EXPECT_EQ(h.sources().selected, abc);
  h.holds.holdInputSource();  // a second hold keeps the first saved source
  EXPECT_EQ(h.saved(SessionHolds::inputSourceKey), Value(pinyin));

  h.holds.keyboardWatch.cancel();
  h.holds.restore();
  EXPECT_EQ(h.sources().selected, pinyin);
  EXPECT_FALSE(h.saved(SessionHolds::inputSourceKey));
  h.world.inputSources.select(pinyin);
  EXPECT_EQ(h.sources().selected, pinyin) << "no watch after the session";
}

TEST(SessionHolds, InputSourceCornerCases) {
  {
    Holding h;  // a layout is selected already: saved, nothing selected
    h.holds.holdInputSource();
    EXPECT_EQ(h.saved(SessionHolds::inputSourceKey), Value(abc));
    EXPECT_EQ(h.sources().selections, 0);
  }
  {
    Holding h;  // no current source and no layout to go to: nothing happens
    h.sources().selected = std::nullopt;
    h.holds.holdInputSource();
    EXPECT_FALSE(h.saved(SessionHolds::inputSourceKey));
    h.sources().selected = pinyin;
    h.sources().sources[0].asciiCapableLayout = false;
    h.holds.holdInputSource();
    EXPECT_EQ(h.sources().selected, pinyin);
  }
  {
    Holding h;  // a saved source that is no longer enabled is not selected; its key still goes
    h.sources().sources[1].enabled = false;
    h.world.defaults.set(SessionHolds::inputSourceKey, pinyin);
    h.holds.restore();
    EXPECT_EQ(h.sources().selections, 0);
    EXPECT_FALSE(h.saved(SessionHolds::inputSourceKey));
  }
}

TEST(SessionHolds, WhatACrashLeftIsRestoredWhenTheNextModelIsMade) {
  testing::HostWorld world;
  auto& dock = world.mac.state<DockState>();
  auto& sources = world.mac.state<InputSourcesState>();
  dock = {3, 1, false};
  sources.selected = pinyin;
  {
    SessionHolds crashed(world.inputSources, world.dock, world.defaults, world.rt);
    crashed.holdDock();
    crashed.holdInputSource();
  }  // the process ended without restoring
  ASSERT_EQ(dock.orientation, 2);
  ASSERT_EQ(sources.selected, abc);

  world.make();
  EXPECT_EQ(dock.orientation, 3);
  EXPECT_EQ(dock.pinning, 1);
  EXPECT_FALSE(dock.autoHide);
  EXPECT_EQ(sources.selected, pinyin);
  EXPECT_FALSE(world.defaults.object(SessionHolds::dockKey));
  EXPECT_FALSE(world.defaults.object(SessionHolds::inputSourceKey));
}

}  // namespace
}  // namespace brimlock::host

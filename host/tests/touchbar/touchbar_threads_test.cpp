// A Touch Bar read overlapping a press: both run off the main actor at once,
// over the same reader, symbol index and accessibility trees.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TouchBarWorld.hpp"

namespace brimlock::host {
namespace {

TEST(TouchBarThreads, AReadMayOverlapAPress) {
  testing::TouchBarWorld w;
  auto t = w.top();
  for (int i = 0; i < 8; ++i) w.pressable(t, "b" + std::to_string(i), i * 50.0);
  w.add(t, {{"AXRole", "AXButton"}, {"AXDescription", "Bold"}}, {"AXPress"});
  w.row({t});
  std::atomic<int> presses{0};
  std::atomic<bool> readsOk{true};
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      auto items = w.reader->items(testing::TouchBarWorld::pid);
      if (!items || items->size() != 9) readsOk = false;
    }
  });
  std::thread presser([&] {
    for (int i = 0; i < 200; ++i)
      if (w.reader->press({0, i % 9}, testing::TouchBarWorld::pid)) ++presses;
  });
  reader.join();
  presser.join();
  EXPECT_TRUE(readsOk);
  EXPECT_EQ(presses, 200);
  EXPECT_EQ(w.tree.performed.size(), 200U);
}

}  // namespace
}  // namespace brimlock::host

// within() races an operation against its deadline in virtual time: the
// first to finish decides, the loser runs on uncancelled and changes nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Run.hpp"
#include "host/capture/Within.hpp"

namespace {

using namespace brimlock::host;
using namespace std::chrono_literals;
using brimlock::host::testing::run;
using platform::Duration;

TEST(Within, FirstToFinishDecides) {
  // answersAfter is when the operation ends and decidedAt when within() returns. They differ in
  // the last row, where the deadline comes first.
  struct Row {
    const char* name;
    Duration answersAfter;
    std::optional<int> answer;
    std::optional<int> expected;
    Duration decidedAt;
  };
  const Row rows[] = {
      {"answer at once", 0s, 42, 42, 0s},
      {"answer before the deadline", 1s, 42, 42, 1s},
      {"nothing before the deadline", 1s, std::nullopt, std::nullopt, 1s},
      {"late answer is dropped", 3s, 42, std::nullopt, 2s},
  };
  for (const auto& row : rows) {
    platform::VirtualRuntime rt;
    bool operationEnded = false;
    // No row expects -1, so a result that was never set cannot pass for a decision at 0 s.
    Duration decided{-1};
    auto outcome = run<std::optional<int>>(rt, [&]() -> QCoro::Task<std::optional<int>> {
      // The deadline is given in seconds: an answer due at 3 s loses to it at 2 s.
      auto r = co_await within<int>(
          2,
          [&]() -> QCoro::Task<std::optional<int>> {
            // Without a wait the operation ends before it ever suspends, which is the first row's
            // case.
            if (row.answersAfter > 0s) co_await rt.sleep(row.answersAfter);
            operationEnded = true;
            co_return row.answer;
          },
          rt);
      // Read inside the coroutine, because runUntilIdle moves the clock on until the loser has
      // ended, to 3 s in the last row.
      decided = rt.now().sinceOrigin;
      co_return r;
    });
    rt.runUntilIdle();
    ASSERT_TRUE(outcome->done) << row.name;
    EXPECT_EQ(outcome->value, row.expected) << row.name;
    EXPECT_EQ(decided, row.decidedAt) << row.name;
    EXPECT_TRUE(operationEnded) << row.name << ": the loser is not cancelled";
    EXPECT_EQ(rt.pendingTimers(), 0u) << row.name;
  }
}

TEST(Within, OnceHasExactlyOneWinnerAcrossThreads) {
  for (int round = 0; round < 20; ++round) {
    Once once;
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { winners += once.take() ? 1 : 0; });
    // All threads are joined before the count is read, so no take() is still under way.
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_FALSE(once.take());
  }
}

}  // namespace

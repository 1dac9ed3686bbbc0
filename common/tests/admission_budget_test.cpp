// The admission budget in virtual time: both caps, giving places back, and
// places that outlive the hold.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "brimlock/admission_budget.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::AdmissionBudget;
using Tickets = std::vector<AdmissionBudget::Ticket>;

const AdmissionBudget::Instant t0{};

void fill(AdmissionBudget& budget, Tickets& tickets, const std::string& source, int n, AdmissionBudget::Instant now) {
  for (int i = 0; i < n; ++i) {
    auto ticket = budget.admit(source, now);
    ASSERT_TRUE(ticket) << source << " #" << i;
    tickets.push_back(std::move(*ticket));
  }
}

TEST(AdmissionBudget, BothCapsHoldAndOtherSourcesStillGetIn) {
  auto budget = AdmissionBudget::make({6, 2, 10s});
  Tickets held;
  fill(*budget, held, "10.0.0.1", 2, t0);
  EXPECT_FALSE(budget->admit("10.0.0.1", t0)) << "the source's share is taken";
  fill(*budget, held, "10.0.0.2", 2, t0);
  fill(*budget, held, "10.0.0.3", 2, t0);
  EXPECT_FALSE(budget->admit("10.0.0.4", t0)) << "the total is taken";
  EXPECT_EQ(budget->held(t0), 6u);
  EXPECT_EQ(budget->held_by("10.0.0.4", t0), 0u) << "a refusal holds nothing";
}

TEST(AdmissionBudget, DroppingATicketGivesItsPlaceBackOnce) {
  auto budget = AdmissionBudget::make({2, 2, 10s});
  Tickets held;
  fill(*budget, held, "a", 2, t0);
  held.erase(held.begin());  // one handshake finished (or failed)
  EXPECT_EQ(budget->held_by("a", t0), 1u);
  auto moved = std::move(held.front());
  moved.release();
  moved.release();
  EXPECT_EQ(budget->held(t0), 0u);
  fill(*budget, held, "a", 2, t0);
  held.clear();
  EXPECT_EQ(budget->held(t0), 0u);
}

TEST(AdmissionBudget, APlaceHeldPastTheHoldStopsCountingAndItsLateReleaseFreesNothingElse) {
  auto budget = AdmissionBudget::make({2, 2, 10s});
  Tickets old;
  fill(*budget, old, "a", 2, t0);
  EXPECT_FALSE(budget->admit("a", t0 + 9999ms));
  Tickets fresh;
  fill(*budget, fresh, "a", 2, t0 + 10s);
  old.clear();  // the stale tickets go late: the fresh places stay held
  EXPECT_EQ(budget->held(t0 + 10s), 2u);
  EXPECT_FALSE(budget->admit("b", t0 + 10s));
}

TEST(AdmissionBudget, ConcurrentAdmitsNeverExceedTheTotal) {
  auto budget = AdmissionBudget::make({50, 1000, 10s});
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  std::vector<Tickets> kept(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        if (auto ticket = budget->admit("s" + std::to_string(t), t0)) {
          ++admitted;
          kept[t].push_back(std::move(*ticket));
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 50);
  kept.clear();
  EXPECT_EQ(budget->held(t0), 0u);
}

}  // namespace

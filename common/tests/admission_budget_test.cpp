// The admission budget in virtual time: the caps, giving places back,
// places that outlive the hold, and places taken back for newer peers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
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

// Admits with a callback that counts how often `who`'s place was taken back.
struct Evictable {
  explicit Evictable(AdmissionBudget::Limits limits) : budget(AdmissionBudget::make(limits)) {}
  std::shared_ptr<AdmissionBudget> budget;
  std::map<std::string, int> evicted;
  std::vector<AdmissionBudget::Ticket> held;
  bool admit(const std::string& source, const std::string& who, AdmissionBudget::Instant now = t0) {
    auto ticket = budget->admit(source, now, [this, who] { ++evicted[who]; });
    if (!ticket) return false;
    held.push_back(std::move(*ticket));
    return true;
  }
};

TEST(AdmissionBudget, AFullCapGivesItsOldestEvictablePlaceToTheNewPeer) {
  Evictable b({4, 2, 10s});
  ASSERT_TRUE(b.admit("10.0.0.1", "first"));
  ASSERT_TRUE(b.admit("10.0.0.1", "second"));
  // A full share of one source: that source's own oldest goes, no one else's.
  ASSERT_TRUE(b.admit("10.0.0.1", "third"));
  EXPECT_EQ(b.evicted, (std::map<std::string, int>{{"first", 1}}));
  EXPECT_EQ(b.budget->held_by("10.0.0.1", t0), 2u);
  // A full total: a source that holds places gives up its own oldest,
  // a new source the oldest of all.
  ASSERT_TRUE(b.admit("10.0.0.2", "fourth"));
  ASSERT_TRUE(b.admit("10.0.0.3", "fifth"));
  EXPECT_EQ(b.evicted.size(), 1u) << "room enough so far";
  ASSERT_TRUE(b.admit("10.0.0.2", "sixth"));
  EXPECT_EQ(b.evicted, (std::map<std::string, int>{{"first", 1}, {"fourth", 1}}));
  ASSERT_TRUE(b.admit("10.0.0.4", "seventh"));
  EXPECT_EQ(b.evicted, (std::map<std::string, int>{{"first", 1}, {"fourth", 1}, {"second", 1}}));
  EXPECT_EQ(b.budget->held(t0), 4u);
  // A place taken back and then dropped frees nothing of anyone else's.
  b.held.clear();
  EXPECT_EQ(b.budget->held(t0), 0u);
  // Places admitted without a callback are never taken back.
  Tickets kept;
  fill(*b.budget, kept, "10.0.0.9", 2, t0);
  fill(*b.budget, kept, "10.0.0.8", 2, t0);
  EXPECT_FALSE(b.admit("10.0.0.7", "late"));
  EXPECT_FALSE(b.admit("10.0.0.9", "late"));
}

TEST(AdmissionBudget, AFloodFromManyAddressesGivesUpItsOwnBeforeAPhonesOnePlace) {
  // 64 addresses keep two attempts each under way, each attempt failing and
  // reopened 500 times a second; the phone's one attempt sits among them.
  auto budget = AdmissionBudget::make({128, 16, 90s});
  bool phoneLost = false;
  std::map<int, std::vector<AdmissionBudget::Ticket>> flood;
  const auto open = [&](int who, AdmissionBudget::Instant now) {
    auto ticket = budget->admit("192.168.1." + std::to_string(100 + who), now, [] {});
    ASSERT_TRUE(ticket);
    flood[who].push_back(std::move(*ticket));
  };
  auto now = t0;
  for (int i = 0; i < 128; ++i) open(i % 64, now);
  auto phone = budget->admit("192.168.1.20", now, [&] { phoneLost = true; });
  ASSERT_TRUE(phone);
  for (int i = 0; i < 5'000; ++i) {
    now += 2ms;
    const int who = i % 64;
    flood[who].clear();  // its attempts failed: the address holds nothing
    // Others' new attempts fill the total again before its next one comes.
    for (int k = 1; budget->held(now) < 128; ++k) open((who + k) % 64, now);
    open(who, now);
  }
  EXPECT_FALSE(phoneLost) << "sources holding more give up their places first";
  EXPECT_EQ(budget->held_by("192.168.1.20", now), 1u);
  // Once no source holds more than one place, the oldest of all goes, the
  // phone's too: a flood still only churns places, never keeps a peer out.
  Evictable single({4, 4, 90s});
  for (const char* who : {"10.0.0.20", "10.0.0.1", "10.0.0.2", "10.0.0.3"}) ASSERT_TRUE(single.admit(who, who));
  ASSERT_TRUE(single.admit("10.0.0.4", "new"));
  EXPECT_EQ(single.evicted, (std::map<std::string, int>{{"10.0.0.20", 1}}));
}

TEST(AdmissionBudget, AFloodAtItsOwnCapsChurnsOnlyItsOwnPlaces) {
  // Eight flooding addresses in the phone's own subnet reopening all the
  // time, as many places as the total holds.
  Evictable b({64, 8, 90s, 16});
  b.budget->set_nearby([](const std::string&) { return true; });
  auto now = t0;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(b.admit("192.168.1." + std::to_string(100 + i % 8), "flood", now));
  ASSERT_TRUE(b.admit("192.168.1.20", "phone", now)) << "the phone takes the oldest place of all";
  for (int i = 0; i < 10'000; ++i) {
    now += 1ms;
    ASSERT_TRUE(b.admit("192.168.1." + std::to_string(100 + i % 8), "flood", now));
  }
  EXPECT_EQ(b.evicted["phone"], 0) << "reopening flooders only take back their own places";
  EXPECT_EQ(b.budget->held(now), 64u);
  EXPECT_EQ(b.budget->held_by("192.168.1.20", now), 1u);
}

TEST(AdmissionBudget, UnderPressureASourceThatNeverGetsInStartsTwoASecond) {
  // Total 16: under pressure from 4 places held on.
  auto budget = AdmissionBudget::make({.total = 16, .per_source = 16, .hold = 90s, .pressed_starts = 2});
  Tickets held;
  auto now = t0;
  fill(*budget, held, "10.0.0.1", 4, now);  // no pressure yet: no cap
  EXPECT_FALSE(budget->admit("10.0.0.1", now)) << "a third start within the second, under pressure";
  now += 999ms;
  EXPECT_FALSE(budget->admit("10.0.0.1", now));
  now += 1ms;
  fill(*budget, held, "10.0.0.1", 2, now);
  EXPECT_FALSE(budget->admit("10.0.0.1", now));
  fill(*budget, held, "10.0.0.2", 2, now);  // another source has its own two
  // A source whose handshake finished is spared for a minute.
  auto ticket = budget->admit("10.0.0.3", now);
  ASSERT_TRUE(ticket);
  ticket->proven(now);
  EXPECT_EQ(budget->held_by("10.0.0.3", now), 0u) << "proving gives the place back";
  fill(*budget, held, "10.0.0.3", 3, now);
  now += 61s;
  fill(*budget, held, "10.0.0.3", 2, now);
  EXPECT_FALSE(budget->admit("10.0.0.3", now)) << "a minute later it is capped again";
  held.clear();  // pressure gone: no cap
  fill(*budget, held, "10.0.0.1", 3, now);
}

TEST(AdmissionBudget, SourcesBeyondTheSubnetShareACapPerNetwork) {
  Evictable b({64, 4, 10s, 6});
  b.budget->set_nearby([](const std::string& s) { return s.starts_with("192.168.1."); });
  // Many addresses of one /24 beyond the subnet: six places between them.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(b.admit("198.51.100." + std::to_string(i), "flood"));
  EXPECT_EQ(b.budget->held(t0), 6u) << "each new one took back the network's oldest";
  EXPECT_EQ(b.evicted["flood"], 34);
  // Another /24, an IPv6 /64 and the own subnet each have their own room.
  ASSERT_TRUE(b.admit("198.51.101.1", "other"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(b.admit("2001:db8:0:1::" + std::to_string(i + 1), "v6"));
  EXPECT_EQ(b.budget->held(t0), 6u + 1 + 6);
  ASSERT_TRUE(b.admit("2001:db8:0:2::1", "other"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(b.admit("192.168.1." + std::to_string(i + 1), "near"));
  EXPECT_EQ(b.evicted["near"], 0);
  EXPECT_EQ(b.evicted["other"], 0);
  EXPECT_EQ(b.budget->held(t0), 6u + 1 + 6 + 1 + 10);
}

TEST(AdmissionBudget, NetworksOfAddressTexts) {
  const std::pair<const char*, const char*> rows[] = {
      {"198.51.100.7", "4:c63364"},
      {"198.51.100.250", "4:c63364"},
      {"::ffff:198.51.100.7", "4:c63364"},  // a mapped IPv4 is its IPv4
      {"2001:db8:1:2:3:4:5:6", "6:20010db800010002"},
      {"[2001:db8:1:2::9]", "6:20010db800010002"},
      {"fe80::1%eth0", "6:fe80000000000000"},
      {"phone.local", ""},
      {"", ""},
  };
  for (const auto& [source, network] : rows) EXPECT_EQ(AdmissionBudget::network_of(source), network) << source;
  EXPECT_TRUE(AdmissionBudget::on_own_subnet("127.0.0.2")) << "loopback is an interface of every machine";
  EXPECT_FALSE(AdmissionBudget::on_own_subnet("not an address"));
}

}  // namespace

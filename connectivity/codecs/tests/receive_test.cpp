// The receiving side's inbox and key-frame recovery on the main actor, in
// virtual time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectivity/codecs/VideoRecords.hpp"
#include "platform/runtime/VirtualRuntime.hpp"

namespace brimlock::connectivity {
namespace {

const auto regionA = *protocol::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const auto regionB = *protocol::Uuid::parse("11111111-2222-3333-4444-555555555555");

VideoInbox::Item item(std::uint8_t flag, std::uint8_t tag) {
  return {.bytes = {flag, tag}, .region = regionA, .arrival = 0};
}

struct InboxRig {
  platform::VirtualRuntime runtime;
  VideoInbox inbox;
  std::vector<int> consumed;
  std::vector<std::function<void()>> dones;

  InboxRig() {
    inbox.consume = [this](VideoInbox::Item i, std::function<void()> done) {
      consumed.push_back(i.bytes[1]);
      dones.push_back(std::move(done));
    };
  }
  void finishLast() {
    dones.back()();
    runtime.runPending();
  }
};

TEST(VideoInbox, ConsumesOneItemAtATimeInOrder) {
  InboxRig r;
  r.inbox.push(item(1, 1), r.runtime);
  // Idle: the first is handed over within push, no turn later.
  EXPECT_EQ(r.consumed, (std::vector<int>{1}));
  r.inbox.push(item(0, 2), r.runtime);
  r.inbox.push(item(0, 3), r.runtime);
  r.runtime.runPending();
  EXPECT_EQ(r.consumed, (std::vector<int>{1}));  // the rest wait for it
  r.finishLast();
  EXPECT_EQ(r.consumed, (std::vector<int>{1, 2}));
  r.finishLast();
  r.finishLast();
  EXPECT_EQ(r.consumed, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(r.inbox.active);
  // Idle again: the next packet starts a new consumer at once.
  r.inbox.push(item(0, 4), r.runtime);
  EXPECT_EQ(r.consumed.back(), 4);
}

TEST(VideoInbox, AKeyFrameReplacesWhatStillWaits) {
  InboxRig r;
  r.inbox.push(item(0, 1), r.runtime);
  r.runtime.runPending();
  r.inbox.push(item(0, 2), r.runtime);
  r.inbox.push(item(0, 3), r.runtime);
  r.inbox.push(item(1, 4), r.runtime);
  r.inbox.push(item(0, 5), r.runtime);
  r.finishLast();
  r.finishLast();
  EXPECT_EQ(r.consumed, (std::vector<int>{1, 4, 5}));
}

TEST(VideoInbox, StopDropsWhatWaitsAndTakesNothingMore) {
  InboxRig r;
  r.inbox.push(item(0, 1), r.runtime);
  r.inbox.push(item(0, 2), r.runtime);
  r.runtime.runPending();
  r.inbox.stop();
  r.finishLast();  // the item being consumed finishes; nothing follows
  r.inbox.push(item(1, 3), r.runtime);
  r.runtime.runPending();
  EXPECT_EQ(r.consumed, (std::vector<int>{1}));
  EXPECT_TRUE(r.inbox.pending.empty());
}

struct RecoveryRig {
  platform::VirtualRuntime runtime;
  KeyframeRecovery recovery;
  int requests = 0;
  std::function<void()> request = [this] { ++requests; };
  void advance(double s) { runtime.advance(platform::seconds(s)); }
};

TEST(KeyframeRecovery, AsksUntilAKeyFrameArrives) {
  RecoveryRig r;
  r.advance(10);
  r.recovery.need(regionA, r.runtime, r.request);
  EXPECT_EQ(r.requests, 1);  // at once
  r.recovery.need(regionA, r.runtime, r.request);
  EXPECT_EQ(r.requests, 1);  // already asking
  r.advance(0.5);
  EXPECT_EQ(r.requests, 2);
  r.recovery.arrived(regionA, false);  // a frame that is no key frame changes nothing
  r.advance(1.0);
  EXPECT_EQ(r.requests, 4);
  r.recovery.arrived(regionB, true);  // nor does another region's
  r.advance(0.5);
  EXPECT_EQ(r.requests, 5);
  r.recovery.arrived(regionA, true);
  r.advance(5);
  EXPECT_EQ(r.requests, 5);
  EXPECT_EQ(r.runtime.pendingTimers(), 0u);

  // A new need soon after the last request waits for the interval.
  r.recovery.need(regionA, r.runtime, r.request);
  EXPECT_EQ(r.requests, 6);
  r.recovery.arrived(regionA, true);
  r.advance(0.2);
  r.recovery.need(regionA, r.runtime, r.request);
  EXPECT_EQ(r.requests, 6);
  r.advance(0.5);
  EXPECT_EQ(r.requests, 7);
  r.recovery.stop();
  r.advance(5);
  EXPECT_EQ(r.requests, 7);
}

TEST(KeyframeRecovery, ARegionWithoutAFirstFrameIsAskedFor) {
  RecoveryRig r;
  r.advance(10);
  r.recovery.expect(regionA, r.runtime, r.request);
  r.advance(0.9);
  r.recovery.arrived(regionA, true);
  r.advance(5);
  EXPECT_EQ(r.requests, 0);

  r.recovery.expect(regionB, r.runtime, r.request);
  r.advance(1.0);
  EXPECT_EQ(r.requests, 1);
  EXPECT_EQ(r.recovery.region, regionB);
  r.advance(0.5);
  EXPECT_EQ(r.requests, 2);
  // Switching region again stops asking for the old one.
  r.recovery.expect(regionA, r.runtime, r.request);
  r.advance(0.5);
  EXPECT_EQ(r.requests, 2);
  r.recovery.arrived(regionA, false);
  r.advance(5);
  EXPECT_EQ(r.requests, 2);
}

TEST(KeyframeRecovery, GoingAwayCancelsItsTimers) {
  platform::VirtualRuntime runtime;
  int requests = 0;
  {
    KeyframeRecovery recovery;
    recovery.need(regionA, runtime, [&] { ++requests; });
    recovery.expect(regionA, runtime, [&] { ++requests; });
  }
  runtime.advance(platform::seconds(5));
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace brimlock::connectivity

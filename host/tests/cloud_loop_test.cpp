// The iCloud signalling loop on the mailbox's stand-in: the poll back-off and
// CloudKit's retry-after, an offer handed to admission once in 600 s and
// declined when admission fails, one pass at a time, the advert's overlay
// address, a mailbox replaced while a pass waits, and the subscription's
// retry.

#include <gtest/gtest.h>

#include <cmath>

#include "HostWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using connectivity::CloudFailure;
using connectivity::sim::SimCloudMailbox;

// Takes the code as a plain number, so a test can name any CloudKit error. Without a retryAfter
// the loop has to choose the pause itself.
CloudFailure ckError(std::int64_t code, std::optional<double> retryAfter = std::nullopt) {
  return platform::cloudkit::Error{.code = platform::cloudkit::Error::Code(code), .retryAfter = retryAfter};
}

struct CloudWorld {
  testing::HostWorld w;
  HostModel* m = nullptr;
  // `script` runs on the mailbox before the loop's first call.
  explicit CloudWorld(std::function<void(SimCloudMailbox&)> script = {}) {
    // The script has to be in place before cloudEnabled is set, since turning the setting on makes
    // the mailbox and starts the loop. After settle() the first pass has already run, so tests
    // begin by checking its results.
    w.neighbours.mailboxes.script = std::move(script);
    m = &w.started();
    m->cloudEnabled = true;
    w.settle();
  }
  // Returns the newest mailbox. A test that replaces it must keep its own reference to the old one
  // first.
  SimCloudMailbox& box() { return *w.neighbours.mailboxes.made.back(); }
  long count(const std::string& what) {
    return std::ranges::count_if(box().calls, [&](const auto& call) { return call.what == what; });
  }
  // Measured against the platform's wall clock, which the model's dates are compared with here,
  // and not against the runtime's time.
  double secondsUntil(Date when) { return std::chrono::duration<double>(when - w.platform.wallClock()).count(); }
  // Moves on a second at a time until the mailbox is polled again.
  void untilNextPoll() {
    const auto polls = count("offers");
    // The limit of 120 s is well beyond the longest back-off of 30 s. If no poll comes, the loop
    // still ends and the test's next check fails instead of hanging.
    for (int i = 0; i < 120 && count("offers") == polls; ++i) w.rt.advance(1s);
  }
};

TEST(CloudLoop, PollFailuresBackOffAndASuccessClearsThem) {
  CloudWorld c([](SimCloudMailbox& box) {
    // Six polls fail; the seventh finds no scripted answer and succeeds.
    for (int i = 0; i < 6; ++i) box.offerAnswers.push_back(std::unexpected(ckError(4)));
  });
  EXPECT_EQ(c.w.application.remoteRegistrations, 1);
  // The pause starts at 3 s and doubles up to a cap of 30 s: the fifth would be 48.
  const double delays[] = {3, 6, 12, 24, 30, 30};
  for (std::size_t n = 0; n < std::size(delays); ++n) {
    SCOPED_TRACE(n + 1);
    // The first failure already happened while the world was set up, so the wait starts with the
    // second.
    if (n > 0) c.untilNextPoll();
    EXPECT_EQ(c.m->cloudFailures, static_cast<int>(n + 1));
    EXPECT_DOUBLE_EQ(c.secondsUntil(c.m->pollAfter), delays[n]);
    const auto text =
        "iCloud 信令暂不可用（CKErrorDomain 4），" + std::to_string(static_cast<int>(delays[n])) + " 秒后重试。";
    EXPECT_EQ(c.m->cloudStatus.get(), HostModel::CloudStatus::withIssue(text));
  }
  // Passes before the back-off's end touch nothing, the advert included.
  const auto calls = c.box().calls.size();
  // One second short of the last pause of 30 s.
  c.w.rt.advance(29s);
  EXPECT_EQ(c.box().calls.size(), calls);
  c.untilNextPoll();
  EXPECT_EQ(c.m->cloudFailures, 0);
  EXPECT_EQ(c.m->cloudStatus.get(), HostModel::CloudStatus::ready());
}

TEST(CloudLoop, ARetryAfterSetsThePauseOfAtLeastThreeSeconds) {
  struct Row {
    double retryAfter;
    double pause;
    const char* shown;  // whole seconds, rounded up
  };
  // A retry-after of 1 s is raised to 3. One of 4.2 s is kept exactly, though the text shows 5, so
  // the user is not told too short a time. One of 120 s is not cut to the back-off's cap of 30 s.
  const Row rows[] = {{1, 3, "3"}, {4.2, 4.2, "5"}, {120, 120, "120"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.retryAfter);
    CloudWorld c(
        [&](SimCloudMailbox& box) { box.offerAnswers.push_back(std::unexpected(ckError(7, row.retryAfter))); });
    EXPECT_NEAR(c.secondsUntil(c.m->pollAfter), row.pause, 1e-6);
    EXPECT_EQ(c.m->cloudStatus.get().issue,
              std::string("iCloud 信令暂不可用（CKErrorDomain 7），") + row.shown + " 秒后重试。");
  }
}

TEST(CloudLoop, AnOfferIsHandedToAdmissionOnceIn600SecondsAndDeclinedWhenItFails) {
  // An offer no admission accepts: declined on the mailbox.
  CloudWorld c([](SimCloudMailbox& box) { box.waiting = {{"record-1", session::Envelope{}}}; });
  ASSERT_EQ(c.box().responses.size(), 1u);
  EXPECT_EQ(c.box().responses[0].requestID, "record-1");
  EXPECT_FALSE(c.box().responses[0].answer) << "declined";
  ASSERT_TRUE(c.m->handledOffers.contains("record-1"));
  c.w.rt.advance(590s);
  EXPECT_GT(c.count("offers"), 100) << "polled every 4 s";
  EXPECT_EQ(c.box().responses.size(), 1u) << "returned by every poll, admitted once";
  // That makes 605 s since the offer was handled. With a poll every 4 s, the extra 5 s leave room
  // for one poll after the entry's 600 s are over.
  c.w.rt.advance(15s);
  EXPECT_EQ(c.box().responses.size(), 2u) << "its entry expired: admitted again";
}

TEST(CloudLoop, OnePassAtATimeWhateverStartsIt) {
  // With holding on, calls are recorded but wait for release(), which lets the test look at a pass
  // halfway through.
  CloudWorld c([](SimCloudMailbox& box) { box.holding = true; });
  // The loop waits for its subscription; a push starts a pass, which waits for the advert.
  EXPECT_EQ(c.count("subscribe"), 1);
  c.w.center.post("BrimlockCloudWake");
  c.w.settle();
  EXPECT_EQ(c.count("announce"), 1);
  EXPECT_TRUE(c.m->polling);
  c.w.center.post("BrimlockCloudWake");
  c.w.settle();
  EXPECT_EQ(c.count("announce"), 1) << "a push mid-pass starts none";
  c.box().holding = false;
  c.box().release();
  c.w.settle();
  c.box().release();
  c.w.settle();
  EXPECT_FALSE(c.m->polling);
  // Both waiting parts have finished: the loop its subscription, the push's pass its advert and
  // poll.
  EXPECT_TRUE(c.m->cloudSubscribed);
  EXPECT_EQ(c.m->cloudStatus.get(), HostModel::CloudStatus::ready());
}

TEST(CloudLoop, TheAdvertCarriesTheSmallestOverlayAddressOnlyWithTheOverlayOn) {
  for (const bool tail : {false, true}) {
    SCOPED_TRACE(tail ? "overlay on" : "overlay off");
    testing::HostWorld w;
    w.platform.tailAddresses = [] { return std::set<std::string>{"100.64.0.9", "100.64.0.10"}; };
    auto& m = w.started();
    // Set before the cloud loop starts, because the first pass already writes the advert checked
    // here.
    m.tailEnabled = tail;
    m.cloudEnabled = true;
    w.settle();
    const auto& calls = w.neighbours.mailboxes.made.back()->calls;
    const auto announce = std::ranges::find(calls, std::string("announce"), &SimCloudMailbox::Call::what);
    ASSERT_NE(announce, calls.end());
    EXPECT_EQ(announce->name, "测试的 Mac");
    EXPECT_EQ(announce->tail, tail ? std::optional<std::string>("100.64.0.10") : std::nullopt);
    // A written advert is due again after 50 s, with or without the overlay.
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(m.nextAdvert - w.platform.wallClock()).count(), 50);
  }
}

TEST(CloudLoop, AFailedAdvertAndSubscriptionWaitAtLeastAMinute) {
  CloudWorld c([](SimCloudMailbox& box) {
    // The advert's error brings its own 120 s, while the subscription's has none and gets the
    // minimum of a minute.
    box.announceAnswers.push_back(ckError(9, 120));
    box.subscribeAnswers.push_back(ckError(3));
  });
  EXPECT_DOUBLE_EQ(c.secondsUntil(c.m->nextAdvert), 120);
  EXPECT_EQ(c.m->advertIssue, "在线记录写入失败（9）");
  EXPECT_EQ(c.m->cloudStatus.get().issue, "正在接收 iCloud 请求 · 在线记录写入失败（9）") << "the poll went on";
  EXPECT_FALSE(c.m->cloudSubscribed);
  c.w.rt.advance(59s);
  EXPECT_EQ(c.count("subscribe"), 1);
  // At 64 s the subscription's minute is over but the advert's 120 s are not, so one is repeated
  // and the other is not.
  c.w.rt.advance(5s);
  EXPECT_EQ(c.count("subscribe"), 2);
  EXPECT_TRUE(c.m->cloudSubscribed);
  EXPECT_EQ(c.count("announce"), 1) << "the next advert is not due yet";
}

TEST(CloudLoop, AMailboxReplacedMidPassIsLeftAlone) {
  CloudWorld c([](SimCloudMailbox& box) {
    box.holding = true;
    // The held advert will end in an error. If the old pass still acted on it after the swap,
    // advertIssue would show it.
    box.announceAnswers.push_back(ckError(9));
  });
  // Taken before the swap, as box() returns the new mailbox afterwards.
  auto& old = c.box();
  c.w.center.post("BrimlockCloudWake");
  c.w.settle();
  ASSERT_EQ(c.count("announce"), 1);
  // The setting goes off and on again: a new mailbox and loop.
  c.m->cloudEnabled = false;
  // Clears the script, so the new mailbox neither holds its calls nor fails its advert.
  c.w.neighbours.mailboxes.script = {};
  c.m->cloudEnabled = true;
  ASSERT_NE(&c.box(), &old);
  old.holding = false;
  old.release();
  c.w.settle();
  EXPECT_EQ(c.m->advertIssue, std::nullopt) << "the old pass changed nothing of the new mailbox's";
  EXPECT_NE(c.m->cloudStatus.get().kind, HostModel::CloudStatus::Kind::issue);
  // The old pass stops after its advert and does not go on to poll the mailbox that was replaced.
  EXPECT_EQ(std::ranges::count(old.calls, std::string("offers"), &SimCloudMailbox::Call::what), 0);
}

TEST(CloudLoop, AWakeStartsAPassAndSubscribesAgain) {
  CloudWorld c([](SimCloudMailbox& box) { box.offerAnswers.push_back(std::unexpected(ckError(4))); });
  ASSERT_EQ(c.m->cloudFailures, 1);
  ASSERT_TRUE(c.m->cloudSubscribed);
  const auto polls = c.count("offers");
  // The failure above set a pause of 3 s. No time is advanced here, so the extra poll shows that
  // waking skips the pause.
  c.w.mac.wake();
  c.w.settle();
  EXPECT_EQ(c.count("offers"), polls + 1) << "the back-off starts over";
  EXPECT_EQ(c.m->cloudFailures, 0);
  // Waking also forgets the subscription, and the loop makes it again within the next 4 s.
  EXPECT_FALSE(c.m->cloudSubscribed);
  c.w.rt.advance(4s);
  EXPECT_TRUE(c.m->cloudSubscribed);
  EXPECT_EQ(c.count("subscribe"), 2);
}

TEST(SecureRandom, TheSecretIsThirtyTwoRandomBytesOrTheSourcesStatus) {
  testing::HostWorld w;
  auto& m = w.make();
  // Eight bytes longer than the secret, so that a write past the 32nd byte would show in the zeros
  // at the end.
  Bytes secret(40, 0);
  EXPECT_EQ(m.fillRandomBytes32(secret), 0);
  // Random bytes could all be zero by chance, but at 1 in 2^256 that will not happen in practice.
  EXPECT_FALSE(std::all_of(secret.begin(), secret.begin() + 32, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(secret.begin() + 32, secret.end(), [](auto b) { return b == 0; })) << "32 bytes, no more";
  // The source's status must come back unchanged, so that a caller can tell failure from the 0 of
  // success.
  w.mac.randomStatus = -25291;
  EXPECT_EQ(m.fillRandomBytes32(secret), -25291);
}

}  // namespace
}  // namespace brimlock::host

// The one-shot requests for Local Network, notifications and audio capture,
// in virtual time: what is pending, the quiet moment, a busy host ending
// the run, and never asking twice.

#include <gtest/gtest.h>

#include "../HostWorld.hpp"
#include "host/onboarding/OptionalPermissionRequests.hpp"
#include "platform/sim/SimNetwork.hpp"

namespace brimlock::host {
namespace {

using platform::notifications::AuthorizationStatus;
using Set = std::set<HostPermission>;

// Counts the browses started (each raises the Local Network prompt).
struct CountingNetwork final : platform::network::Network {
  // Passed straight to the simulated network, so a listener or connection behaves as it would
  // without the counter; browse() is the one call that does more.
  std::expected<std::shared_ptr<platform::network::Listener>, platform::network::NetworkError> listen(
      std::uint16_t port) override {
    return inner.listen(port);
  }
  std::shared_ptr<platform::network::Connection> connect(const platform::network::Endpoint& e) override {
    return inner.connect(e);
  }
  // The count goes up before the call is forwarded, so a browse is counted whatever the simulated
  // network returns.
  std::shared_ptr<platform::network::Browser> browse(const std::string& type, const std::string& domain) override {
    ++browses;
    return inner.browse(type, domain);
  }
  std::vector<platform::network::InterfaceAddress> interfaceAddresses() override { return inner.interfaceAddresses(); }
  platform::sim::SimNetwork inner;
  int browses = 0;
};

// Each row feeds pending() the notification status, whether audio can still be asked for, whether
// the local listener runs, and what was attempted. The result keeps the order network, notices,
// audio.
TEST(OptionalRequests, PendingInOrderWithoutWhatWasAttempted) {
  struct Case {
    AuthorizationStatus notices;
    bool audio;
    // A running listener drops the network from the list: the first two rows differ in this flag
    // alone, and the second loses HostPermission::network.
    bool listener;
    // Removes a permission whatever its state: in the fifth row there is no listener, yet the
    // network is left out because it was attempted.
    Set attempted;
    std::vector<HostPermission> pending;
  } cases[] = {
      {AuthorizationStatus::notDetermined,
       true,
       false,
       {},
       {HostPermission::network, HostPermission::notices, HostPermission::audio}},
      {AuthorizationStatus::notDetermined, true, true, {}, {HostPermission::notices, HostPermission::audio}},
      {AuthorizationStatus::authorized, false, true, {}, {}},
      {AuthorizationStatus::denied, true, true, {}, {HostPermission::audio}},
      {AuthorizationStatus::notDetermined, false, false, {HostPermission::network}, {HostPermission::notices}},
      {AuthorizationStatus::notDetermined,
       true,
       false,
       {HostPermission::notices, HostPermission::audio},
       {HostPermission::network}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OptionalPermissionRequests::pending(c.notices, c.audio, c.listener, c.attempted), c.pending);
}

struct Requests : ::testing::Test {
  // Sets up a Mac where notifications and audio are both undecided and the listener reports ready,
  // so a run has two prompts to raise and no reason to browse.
  Requests() {
    platform::network::Network::setCurrent(&network);
    w.mac.notificationStatus = AuthorizationStatus::notDetermined;
    w.mac.audioCapture = 2;
    w.neighbours.listeners.reportReady = true;
  }
  // Cancels the run and then drains the runtime, so the coroutine ends while the world it uses
  // still exists. The global network pointer is cleared last, before the member it points to is
  // destroyed.
  ~Requests() override {
    run.cancel();
    w.rt.runUntilIdle();
    platform::network::Network::setCurrent(nullptr);
  }
  OptionalPermissionRequests& r() { return w.model->optionalRequests; }
  // Starts one run as the application would, holding the host weakly, and settles so that the run
  // has reached its first wait. A test can call it again while an earlier run is still going.
  void start() {
    auto host = w.model->weak();
    run = platform::Task::start(
        [host](platform::CancelToken c) -> QCoro::Task<void> {
          if (auto* m = host.lock()) co_await m->optionalRequests.requestIfNeeded(host, c);
        },
        w.rt);
    w.settle();
  }
  CountingNetwork network;
  testing::HostWorld w;
  platform::Task run;
};

TEST_F(Requests, OneAfterTheOtherEachAfterAQuietMoment) {
  w.started();
  ASSERT_TRUE(w.model->listener);
  start();
  EXPECT_TRUE(r().running);
  // 0.44 s is just short of the quiet time and the next 0.01 s completes it, so the two checks pin
  // the limit at 0.45 s.
  w.rt.advance(platform::seconds(0.44));
  EXPECT_TRUE(w.mac.notificationPrompts.empty()) << "at least 0.45 s of quiet first";
  w.rt.advance(platform::seconds(0.01));
  ASSERT_EQ(w.mac.notificationPrompts.size(), 1u) << "no network request: the listener runs";
  EXPECT_EQ(network.browses, 0);
  // A second call while one runs does nothing.
  start();
  w.rt.advance(platform::seconds(5));
  EXPECT_TRUE(w.mac.audioPrompts.empty()) << "the next waits for the answer";
  w.mac.answerNotificationPrompt(true);
  // The quiet time applies again after an answer; the five seconds spent waiting for that answer
  // raised nothing.
  w.rt.advance(platform::seconds(0.45));
  ASSERT_EQ(w.mac.audioPrompts.size(), 1u);
  w.mac.answerAudioPrompt(false);
  w.rt.advance(platform::seconds(1));
  EXPECT_FALSE(r().running);
  // Refusing audio counts as attempted just like allowing notifications. The network is absent
  // because it was not asked.
  EXPECT_EQ(r().attempted, (Set{HostPermission::notices, HostPermission::audio}));
}

TEST_F(Requests, ABusyHostEndsTheRunAndALaterRunAsksOnlyTheRest) {
  w.neighbours.listeners.failure = "no network";  // no local listener: the network is asked too
  w.started();
  w.model->setupDeferred = false;
  ASSERT_FALSE(w.model->listener);
  start();
  w.rt.advance(platform::seconds(0.45));
  EXPECT_EQ(network.browses, 1);
  EXPECT_TRUE(r().discovery);
  w.model->sharing = true;  // a share starts during the browse
  w.rt.advance(platform::seconds(2));
  EXPECT_FALSE(r().running) << "ended, not postponed";
  // The browse is released with the run, even though the run was cut short.
  EXPECT_FALSE(r().discovery);
  EXPECT_TRUE(w.mac.notificationPrompts.empty());
  // The network counts as attempted from its browse on, although the share ended the run early.
  // That is why the second run below begins with notifications.
  EXPECT_EQ(r().attempted, Set{HostPermission::network});

  w.model->sharing = false;
  w.application.activeWithKeyWindow = false;  // in the background: the run waits
  start();
  w.rt.advance(platform::seconds(3));
  EXPECT_TRUE(w.mac.notificationPrompts.empty());
  // Being in the background holds the run, where sharing ended it: after 3 s it is still running
  // and has asked nothing.
  EXPECT_TRUE(r().running);
  w.application.activeWithKeyWindow = true;
  w.rt.advance(platform::seconds(0.45));
  ASSERT_EQ(w.mac.notificationPrompts.size(), 1u);
  EXPECT_EQ(network.browses, 1) << "an attempted permission is never asked again";
  // Set while the notification prompt is still open. The answer is taken, but the run then ends
  // and does not go on to audio.
  w.model->setupPage = PermissionPage::management;
  w.mac.answerNotificationPrompt(false);
  w.rt.advance(platform::seconds(1));
  EXPECT_FALSE(r().running) << "the management page ends it";
  EXPECT_TRUE(w.mac.audioPrompts.empty());
}

// The variable is set before the model starts. The run is already over after settling, and five
// more seconds raise no prompt and mark nothing as attempted.
TEST_F(Requests, NothingUnderTheTestEnvironment) {
  w.mac.environment["XCTestConfigurationFilePath"] = "/tmp/x.xctestconfiguration";
  w.started();
  start();
  EXPECT_FALSE(r().running);
  w.rt.advance(platform::seconds(5));
  EXPECT_TRUE(w.mac.notificationPrompts.empty());
  EXPECT_TRUE(r().attempted.empty());
}

}  // namespace
}  // namespace brimlock::host

// Software updates: only the distribution edition outside the test
// environment has them; the updater appears 5 s after start unless the other
// edition runs; checks and installs are refused with domain
// "app.brimlock.host.updates" and code 1 while the host is busy or a relaunch
// is under way; switching automatic checks off turns downloads off first.

#include <gtest/gtest.h>

#include "HostWorld.hpp"
#include "platform/sim/SimUpdater.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::HostWorld;

// Returns the updater made last, or null while there is none, which is how the tests see that the
// delay has not yet run out. The pointer is only borrowed from the simulated world.
platform::sim::SimUpdater* updater(HostWorld& world) {
  auto& made = world.mac.state<platform::sim::UpdaterWorld>().updaters;
  return made.empty() ? nullptr : made.back();
}

// The identifier has to match in full: neither the local edition nor a longer name with the same
// beginning will do, and a missing one counts as no match.
TEST(Updates, AvailableOnlyForTheDistributionEditionOutsideTests) {
  struct Row {
    std::optional<std::string> identifier;
    bool underTest;
    bool available;
  };
  const Row rows[] = {
      {"app.brimlock.host", false, true},
      {"app.brimlock.host", true, false},
      {"app.brimlock.local.host", false, false},
      {"app.brimlock.host.beta", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& row : rows) {
    HostWorld world;
    if (row.identifier)
      world.bundle.info["CFBundleIdentifier"] = *row.identifier;
    else
      world.bundle.info.erase("CFBundleIdentifier");
    // The right identifier alone is not enough; this variable marks a test run and rules updates
    // out.
    if (row.underTest) world.mac.environment["XCTestConfigurationFilePath"] = "/tmp/x";
    EXPECT_EQ(updatesAvailable(world.bundle, world.system), row.available) << row.identifier.value_or("none");
  }
}

// Time is simulated and moves only through advance(), so the limit can be checked to the
// millisecond: nothing at 4999 ms, an updater at 5000 ms.
TEST(Updates, TheUpdaterStartsFiveSecondsAfterTheServicesAndMirrorsItsState) {
  HostWorld world;
  auto& model = world.make();
  auto& updates = model.softwareUpdates();
  model.start();
  world.rt.advance(4999ms);
  EXPECT_EQ(updater(world), nullptr);
  EXPECT_FALSE(*updates.ready) << "the check command stays disabled meanwhile";
  EXPECT_FALSE(updates.canCheck());
  world.rt.advance(1ms);
  auto* sim = updater(world);
  ASSERT_NE(sim, nullptr);
  EXPECT_TRUE(sim->started());
  EXPECT_TRUE(*updates.ready && *updates.checks);
  EXPECT_FALSE(*updates.downloads);

  updates.checkNow();
  EXPECT_EQ(sim->userChecks, 1);

  updates.setDownloads(true);
  EXPECT_TRUE(*updates.downloads);
  // Downloads were switched on just before, so this call has something to turn off besides the
  // checks.
  updates.setChecks(false);
  EXPECT_FALSE(*updates.checks || *updates.downloads);
  EXPECT_FALSE(sim->automaticallyDownloadsUpdates()) << "downloads go off before checks";
}

// In the simulated updater an empty result means go ahead and an error means refused. The steps
// build on each other: busy, then idle with a relaunch announced, then aborted.
TEST(Updates, RefusedWhileBusyAndOnceARelaunchIsAnnounced) {
  HostWorld world;
  auto& model = world.make();
  auto& updates = model.softwareUpdates();
  model.start();
  world.rt.advance(5s);
  auto* sim = updater(world);
  ASSERT_NE(sim, nullptr);

  EXPECT_EQ(sim->scheduledCheck(), std::nullopt) << "an idle host lets the check go ahead";

  model.sharing = true;
  auto refused = sim->scheduledCheck();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain, "app.brimlock.host.updates");
  EXPECT_EQ(refused->code, 1);
  EXPECT_EQ(refused->description, "有手机正在连接或等待，暂不检查和安装更新。");
  EXPECT_TRUE(sim->updateFound()) << "no install while busy";
  EXPECT_FALSE(updates.canCheck());
  // Asking by hand does not get round the refusal: the call returns without reaching the updater,
  // so its count stays 0.
  updates.checkNow();
  EXPECT_EQ(sim->userChecks, 0);

  model.sharing = false;
  // Letting the install go ahead is what sets relaunching, and from then on further checks are
  // refused although sharing is off.
  EXPECT_EQ(sim->updateFound(), std::nullopt);
  EXPECT_TRUE(*updates.relaunching);
  EXPECT_TRUE(sim->scheduledCheck()) << "a relaunch under way refuses even when idle";
  EXPECT_FALSE(updates.shouldRelaunch());

  // The failed update clears the flag; otherwise the host would refuse all checks from here on.
  sim->abort({"x", 2, "failed"});
  EXPECT_FALSE(*updates.relaunching);
  EXPECT_EQ(sim->scheduledCheck(), std::nullopt);

  // Sharing is off and no relaunch is announced any more, so the pending relock alone is the
  // reason to decline.
  model.pendingRelocks = 1;  // a relock still to run: relaunch declined
  EXPECT_FALSE(updates.shouldRelaunch());
}

TEST(Updates, NoUpdaterForThePersonalEditionUnderTestsOrWithoutTheModel) {
  {
    HostWorld world;
    world.bundle.info["CFBundleIdentifier"] = "app.brimlock.local.host";
    world.make().start();
    world.rt.advance(10s);
    // Looks at the count of updaters ever made, so one that was made and dropped again would also
    // show.
    EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 0);
  }
  {
    HostWorld world;
    // The variable is set but empty: its presence decides, not its value.
    world.mac.environment["XCTestConfigurationFilePath"] = "";
    world.make().start();
    world.rt.advance(10s);
    EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 0);
  }
  {
    HostWorld world;
    world.make().start();
    world.rt.advance(1s);
    // The model goes away 4 s before the updater is due. The delayed step must then do nothing
    // rather than use a model that no longer exists.
    world.model.reset();
    world.rt.advance(10s);
    EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 0);
  }
}

// Each missing entry is replaced on its own, so a known version still shows beside an unknown
// build.
TEST(Updates, VersionLabelShowsADashForAMissingEntry) {
  HostWorld world;
  EXPECT_EQ(versionLabel(world.bundle), "Tovik 0.1.0 (1)");
  world.bundle.info.erase("CFBundleVersion");
  EXPECT_EQ(versionLabel(world.bundle), "Tovik 0.1.0 (—)");
  // A directory that does not exist gives a bundle without entries, and the name is still shown,
  // followed by two dashes.
  platform::system::DirectoryBundle none("/nonexistent");
  EXPECT_EQ(versionLabel(none), "Tovik — (—)");
}

}  // namespace
}  // namespace brimlock::host

// Start-up of the services: start runs once, waits for the other edition to
// quit, skips its guard and the updates under the test environment (the
// services still start), defers setup while a permission is missing, and
// startServices loads the keychain once, pauses with it, drops callbacks of
// an older listener and resends the advert only when it changed.

#include <gtest/gtest.h>

#include <functional>

#include "HostWorld.hpp"
#include "platform/sim/SimUpdater.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::HostWorld;
using State = connectivity::LocalListener::State;

TEST(Start, RunsOnce) {
  HostWorld world;
  auto& model = world.started();
  // Taken after the first start, so any keychain call made by the second one shows as a
  // difference.
  const auto calls = world.memoryKeychain->calls();
  model.start();
  // Ten seconds go past the update delay, so the first updater has been made and a second one
  // would be counted too.
  world.rt.advance(10s);
  EXPECT_TRUE(model.didStart);
  EXPECT_EQ(world.neighbours.listeners.made.size(), 1u);
  EXPECT_EQ(world.memoryKeychain->calls(), calls) << "the keychain is read by the first start only";
  EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 1);
  ASSERT_EQ(world.neighbours.mesh->configurations.size(), 1u);
  ASSERT_TRUE(model.identity.has_value());
  EXPECT_EQ(world.neighbours.listeners.made[0]->key, model.identity->publicKey());
  EXPECT_EQ(world.neighbours.listeners.made[0]->key.size(), 32u);
  // The simulated listener reports no state by itself, so the model stays at starting until a test
  // calls reportState().
  EXPECT_EQ(model.localState.get(), State::starting);
  EXPECT_EQ(model.statusText(), "等待手机连接，或创建一次性邀请。");
}

TEST(Start, BlockedWhileTheOtherEditionRunsThenStartsOnceItHasQuit) {
  HostWorld world;
  // Launched before the model is made, so the very first check already finds the other edition
  // running.
  auto& personal = world.mac.launch({.pid = 77, .bundleIdentifier = "app.brimlock.local.host", .name = "Tovik"});
  (void)personal;
  auto& model = world.make();
  model.start();
  world.rt.advance(10s);
  EXPECT_EQ(model.blockedByEdition.get(), session::HostEdition::personal);
  EXPECT_FALSE(model.didStart);
  EXPECT_TRUE(world.neighbours.listeners.made.empty());
  // The block comes before the keychain is read, not only before the listener is made.
  EXPECT_EQ(world.memoryKeychain->calls(), 0u);
  // Calling startServices() directly must not get round the block that start() has set.
  model.startServices();
  EXPECT_TRUE(world.neighbours.listeners.made.empty()) << "no service starts while blocked";

  world.mac.app(77)->terminated = true;
  // didStart was still false, so the run-once rule does not hold back this second call.
  model.start();
  world.rt.advance(10s);
  EXPECT_EQ(model.blockedByEdition.get(), std::nullopt);
  EXPECT_TRUE(model.didStart);
  EXPECT_EQ(world.neighbours.listeners.made.size(), 1u);
  EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 1);
}

TEST(Start, TheOtherEditionStartingDuringTheUpdateDelayStopsTheUpdater) {
  HostWorld world;
  auto& model = world.make();
  model.start();
  world.rt.advance(4s);
  // Set by hand 4 s after the start, with the count read at 6 s. A block looked at only in start()
  // would be missed here, and an updater would be made.
  model.blockedByEdition = session::HostEdition::personal;
  world.rt.advance(2s);
  EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 0);
}

TEST(Start, TheEditionGuardIsSkippedUnderTestsAndForAnotherIdentifierButServicesStart) {
  struct Row {
    const char* note;
    std::function<void(HostWorld&)> arrange;
  };
  // Both rows must end the same way: services running, no block and no updater.
  const Row rows[] = {
      {"the test environment (updates off too)",
       [](HostWorld& w) { w.mac.environment["XCTestConfigurationFilePath"] = ""; }},
      {"a bundle of neither edition (no updates either)",
       [](HostWorld& w) { w.bundle.info["CFBundleIdentifier"] = "org.example.other"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    HostWorld world;
    // Done before make(), so the model sees the changed environment or bundle from its
    // construction on.
    row.arrange(world);
    // The same app that blocks the start in the test above, so an unset blockedByEdition shows
    // that the guard was skipped.
    world.mac.launch({.pid = 77, .bundleIdentifier = "app.brimlock.local.host", .name = "Tovik"});
    auto& model = world.make();
    model.start();
    world.rt.advance(10s);
    EXPECT_TRUE(model.didStart);
    EXPECT_EQ(model.blockedByEdition.get(), std::nullopt);
    EXPECT_EQ(world.neighbours.listeners.made.size(), 1u);
    EXPECT_EQ(world.mac.state<platform::sim::UpdaterWorld>().made, 0);
  }
}

TEST(Start, SetupIsDeferredUntilBothPermissionsAreInEffect) {
  using platform::sim::ScreenRecording;
  // A permission granted but waiting for a relaunch is treated just like a missing one.
  for (auto recording : {ScreenRecording::missing, ScreenRecording::grantedNeedsRelaunch}) {
    HostWorld world;
    world.mac.screenRecording = recording;
    world.mac.windows = {{.number = 3, .ownerPid = 900, .name = "Notes"}};
    world.mac.launch({.pid = 900, .bundleIdentifier = "com.apple.Notes", .name = "Notes"});
    auto& model = world.make();
    model.start();
    world.settle();
    EXPECT_TRUE(*model.setupDeferred);
    EXPECT_EQ(model.setupPage.get(), PermissionPage::onboarding);
    // Deferral holds back remote use only. The listener is made all the same, and its advert tells
    // phones that setup is pending.
    ASSERT_EQ(world.neighbours.listeners.made.size(), 1u) << "pairing works meanwhile";
    EXPECT_TRUE(world.neighbours.listeners.made[0]->adverts.back().setupPending);
    EXPECT_FALSE(model.remoteReady());
    EXPECT_EQ(model.statusText(), "可以先配对手机，完成设置后即可远程查看和控制。");

    world.mac.screenRecording = ScreenRecording::granted;
    // The line above changes only the simulated system. This call reads it, ends the deferral and
    // sends a fresh advert, without another start().
    EXPECT_TRUE(model.recheckPermissions());
    EXPECT_FALSE(*model.setupDeferred);
    EXPECT_FALSE(world.neighbours.listeners.made[0]->adverts.back().setupPending);
    EXPECT_TRUE(model.remoteReady());
  }
}

TEST(StartServices, KeychainDeniedPausesTheServicesUntilAccessResumes) {
  HostWorld world;
  // Denied before the start, so the first read already fails. The code given here comes back in
  // the status text.
  world.memoryKeychain->deny(-25308);
  auto& model = world.started();
  EXPECT_TRUE(*model.keychainPaused);
  EXPECT_EQ(model.localState.get(), State::unavailable);
  EXPECT_EQ(model.statusText(), "设备已锁定，暂时无法读取钥匙串（-25308），解锁后会继续。");
  EXPECT_TRUE(world.neighbours.listeners.made.empty());
  EXPECT_FALSE(world.neighbours.mesh->configurations.size());

  const auto calls = world.memoryKeychain->calls();
  // While keychainPaused is set this call ends before it reads anything, so repeated calls cannot
  // cause more keychain requests.
  model.startServices();
  EXPECT_EQ(world.memoryKeychain->calls(), calls) << "nothing touches the keychain while paused";

  // The panel's resume: access back on, then the services again.
  world.memoryKeychain->allow();
  // Three things are opened in turn: the store beneath, the keychain's own access, then the
  // model's flag. startServices() has to come last, since it does nothing while the flag is set.
  world.keychain.resumeAccess();
  model.keychainPaused = false;
  model.startServices();
  EXPECT_EQ(world.neighbours.listeners.made.size(), 1u);
  EXPECT_TRUE(model.identity.has_value());
  // The successful start also clears the message left by the refusal.
  EXPECT_EQ(model.statusMessage.get(), std::nullopt);
  EXPECT_EQ(world.neighbours.mesh->configurations.size(), 1u);
}

TEST(StartServices, TrustedPhonesGoToTheOverlayNodeAsTheirKeys) {
  HostWorld world;
  // Stored before the model is made. Only the first phone has a grant, yet both keys must reach
  // the overlay node below: being paired is enough.
  ASSERT_TRUE(session::PairedDevices::save({{"cGhvbmUx", "iPhone"}, {"cGhvbmUy", "iPad"}}, world.keychain));
  ASSERT_TRUE(session::PairedDevices::saveGrants({{"cGhvbmUx", session::DeviceGrant::control}}, world.keychain));
  auto& model = world.make();
  // Switching this on before the start configures nothing, because the node needs the device key
  // that comes with the identity.
  model.tailEnabled = true;
  EXPECT_TRUE(world.neighbours.mesh->configurations.empty()) << "no identity yet";
  model.start();
  world.settle();
  EXPECT_EQ(model.trusted->size(), 2u);
  EXPECT_EQ(model.grants->at("cGhvbmUx"), session::DeviceGrant::control);
  // The last configuration is the one in force, so the test does not depend on how many came
  // before it.
  const auto& configured = world.neighbours.mesh->configurations.back();
  EXPECT_TRUE(configured.enabled);
  EXPECT_EQ(configured.paired, (std::set<std::string>{"cGhvbmUx", "cGhvbmUy"}));
  EXPECT_EQ(configured.deviceKey.size(), 32u);
}

TEST(StartServices, CallbacksOfAnOlderListenerAreIgnored) {
  HostWorld world;
  auto& model = world.started();
  // Kept in a variable of its own, so the old listener can still report after the model has let go
  // of it.
  auto first = world.neighbours.listeners.made.at(0);
  first->reportState(State::ready);
  EXPECT_EQ(model.localState.get(), State::starting) << "the callback only starts main-actor work";
  world.settle();
  EXPECT_EQ(model.localState.get(), State::ready);

  model.startServices();
  EXPECT_EQ(world.neighbours.listeners.made.size(), 1u) << "a listener exists: nothing to do";

  // An error drops the listener, which is what lets the next startServices() make a new one. With
  // a listener in place the call above did nothing.
  first->reportError("端口被占用");
  world.settle();
  EXPECT_EQ(model.statusText(), "局域网服务异常：端口被占用");
  EXPECT_EQ(model.listener, nullptr);

  const auto firstID = model.listenerID;
  const auto calls = world.memoryKeychain->calls();
  model.startServices();
  ASSERT_EQ(world.neighbours.listeners.made.size(), 2u);
  EXPECT_NE(model.listenerID, firstID);
  EXPECT_EQ(world.memoryKeychain->calls(), calls) << "the keychain is read once";
  EXPECT_EQ(model.localState.get(), State::starting);

  // Both kinds of late report are sent. If either were accepted, the state would turn to denied,
  // or the new listener would be dropped and its message shown.
  first->reportState(State::denied);
  first->reportError("late");
  world.settle();
  EXPECT_EQ(model.localState.get(), State::starting);
  EXPECT_NE(model.listener, nullptr);
  EXPECT_EQ(model.statusMessage.get(), std::nullopt);

  // The second listener is still heard, so only the older one's reports are ignored.
  world.neighbours.listeners.made[1]->reportState(State::ready);
  world.settle();
  EXPECT_EQ(model.localState.get(), State::ready);
}

TEST(StartServices, AFailureWhileSharingLeavesTheStatusLine) {
  HostWorld world;
  auto& model = world.started();
  // Sharing changes only what is shown: the failed listener is dropped as usual, but the line
  // about sharing is not replaced by the error.
  model.sharing = true;
  model.statusMessage = "正在共享";
  world.neighbours.listeners.made[0]->reportError("x");
  world.settle();
  EXPECT_EQ(model.listener, nullptr);
  EXPECT_EQ(model.statusMessage.get(), "正在共享");
}

TEST(StartServices, AListenerThatCannotBeMadeShowsItsError) {
  HostWorld world;
  // Set before the start, as that is when the listener is made. The identity is loaded earlier, so
  // it survives the failure.
  world.neighbours.listeners.failure = "地址已被使用";
  auto& model = world.started();
  EXPECT_EQ(model.localState.get(), State::unavailable);
  EXPECT_EQ(model.statusText(), "地址已被使用");
  EXPECT_TRUE(model.identity.has_value()) << "the identity stays loaded";
}

TEST(RefreshAdvert, SendsOnlyWhenTheAdvertChanged) {
  HostWorld world;
  auto& model = world.make();
  model.refreshAdvert();  // no listener: nothing to send to
  model.start();
  world.settle();
  auto& listener = *world.neighbours.listeners.made.at(0);
  // The start itself sends the first advert, and with nothing special going on it equals a default
  // one.
  ASSERT_EQ(listener.adverts.size(), 1u);
  EXPECT_EQ(listener.adverts[0], (connectivity::HostAdvert{}));

  model.refreshAdvert();
  // A lock notice without a real change leads to the same advert, so it is not sent either.
  model.lockStateChanged();
  EXPECT_EQ(listener.adverts.size(), 1u) << "unchanged: nothing sent";

  // No refreshAdvert() here: the change of lock state sends the second advert by itself once the
  // pending work has run.
  world.mac.setLocked(true);
  world.settle();
  ASSERT_EQ(listener.adverts.size(), 2u);
  EXPECT_TRUE(listener.adverts[1].locked);
  model.refreshAdvert();
  EXPECT_EQ(listener.adverts.size(), 2u);

  model.pairingCode = "123456";  // a code showing counts as pairing, with the Mac's name
  model.refreshAdvert();
  ASSERT_EQ(listener.adverts.size(), 3u);
  EXPECT_TRUE(listener.adverts[2].pairing);
  EXPECT_EQ(listener.adverts[2].name, "测试的 Mac");
}

TEST(StartCloud, RunsOnlyWithICloudOnAndAnIdentity) {
  HostWorld world;
  auto& model = world.started();
  EXPECT_EQ(model.cloudStatus.get(), HostModel::CloudStatus::checking());
  EXPECT_EQ(model.cloud, nullptr);
  EXPECT_TRUE(world.neighbours.mailboxes.made.empty());

  // Assigning the setting is enough: it makes the mailbox with the identity's public key and saves
  // the choice, without a call to startCloud().
  model.cloudEnabled = true;
  ASSERT_EQ(world.neighbours.mailboxes.made.size(), 1u);
  EXPECT_EQ(world.neighbours.mailboxes.made[0]->hostKey, model.identity->publicKey());
  EXPECT_NE(model.cloud, nullptr);
  EXPECT_EQ(world.defaults.object("cloudEnabled"), platform::defaults::Value(true));

  world.neighbours.mailboxes.issue = connectivity::CloudIssue::unavailable;
  // Starting again with an issue present also lets go of the mailbox that was working, so cloud is
  // null afterwards.
  model.startCloud();
  EXPECT_EQ(model.cloudStatus.get(),
            HostModel::CloudStatus::withIssue("此构建未配置 iCloud，请使用 CloudDebug 构建或改用 Tailscale。"));
  EXPECT_EQ(model.cloud, nullptr);

  // Switching off clears the issue text too, so an old error does not stay on show.
  model.cloudEnabled = false;
  EXPECT_EQ(model.cloudStatus.get(), HostModel::CloudStatus::checking());
}

TEST(StatusText, TheFirstConditionThatHolds) {
  HostWorld world;
  auto& model = world.make();
  // Set without a start, so there is no listener. Once there is one, the same flag gives the text
  // about pairing first, as the deferred set-up test shows.
  model.setupDeferred = true;
  EXPECT_EQ(model.statusText(), "正在准备局域网服务…") << "the listener test comes first";
  // A message of its own goes before both other conditions.
  model.statusMessage = "自定义";
  EXPECT_EQ(model.statusText(), "自定义");
}

}  // namespace
}  // namespace brimlock::host

// HostModel's state: the settings read at construction (types, defaults, the
// two Boolean rules and the dictionary rule), what writing a published field
// does (observers first, every write, then the hook), the keep-awake
// activity, the busy test and the subscriptions made at construction.

#include <gtest/gtest.h>

#include "session/Passkey.hpp"

#include <csignal>
#include <functional>

#include "HostWorld.hpp"
#include "brimlock/log.hpp"
#include "host/RequestNotices.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using platform::defaults::Dictionary;
using platform::defaults::Value;
using testing::HostWorld;

// Constructs a host model in a simulated world, drives it through its published fields or through
// platform notices, and checks what reached the defaults, the listeners, the mesh and the
// keep-awake activities. Whatever construction should find has to be put into the world before the
// model is made. A started world also has a listener, whose adverts show the model's state from
// outside. Work that a notice or construction puts off runs in settle, so several tests look both
// before and after that call.
TEST(Settings, ReadAtConstructionWithTheirTypesAndDefaults) {
  struct Row {
    const char* note;
    // Runs before the model exists, since the settings are read in its constructor.
    std::function<void(HostWorld&)> store;
    std::function<void(HostWorld&, HostModel&)> check;
  };
  // The rows are built before the worlds that use them, so the time comes from a temporary one.
  // The 90-day row counts on new worlds starting at the same wall time.
  const Date now = HostWorld().wallNow;
  const Row rows[] = {
      {"empty defaults", [](HostWorld&) {},
       [](HostWorld& w, HostModel& m) {
         EXPECT_TRUE(*m.usePhoneDisplay && *m.coverMac && *m.sameAccountPairing && *m.rememberApproval);
         EXPECT_FALSE(*m.tailEnabled || *m.cloudEnabled || *m.keepAwake);
         EXPECT_TRUE(m.nicknames->empty() && m.removedPhones.empty());
         EXPECT_EQ(*m.displayID, w.neighbours.displays.mainDisplay);
         EXPECT_EQ(m.macName, "测试的 Mac");
         // Asserted, not expected, because the next lines dereference begin().
         ASSERT_EQ(w.mac.activities.size(), 1u);
         // Differs from the value used with keepAwake on, 0xFFFFFF, in a single bit: 0x100000.
         EXPECT_EQ(w.mac.activities.begin()->second.options, 0xEFFFFFu);
         EXPECT_EQ(w.mac.activities.begin()->second.reason, "Tovik 等待远程连接");
         EXPECT_EQ(w.defaults.object("fitControlWindows"), std::nullopt) << "reading writes nothing";
       }},
      {"a text is not a Boolean for the settings that default to true",
       [](HostWorld& w) {
         // Four stored values that a loose reading would take as false: two texts, an integer and
         // a floating-point zero. None is a Boolean, so the default of true stands.
         w.defaults.set("fitControlWindows", "false");
         w.defaults.set("coverMacDuringStage", Value(std::int64_t{0}));
         w.defaults.set("sameAccountPairing", "NO");
         w.defaults.set("rememberApproval", Value(0.0));
       },
       [](HostWorld&, HostModel& m) {
         EXPECT_TRUE(*m.usePhoneDisplay && *m.coverMac && *m.sameAccountPairing && *m.rememberApproval);
       }},
      {"stored Booleans count",
       [](HostWorld& w) {
         // The opposite of each default is stored, so a setting that ignored its key would show
         // up.
         for (auto key : {"fitControlWindows", "coverMacDuringStage", "sameAccountPairing", "rememberApproval"})
           w.defaults.set(key, false);
         for (auto key : {"tailEnabled", "cloudEnabled", "keepAwake"}) w.defaults.set(key, true);
       },
       [](HostWorld& w, HostModel& m) {
         EXPECT_FALSE(*m.usePhoneDisplay || *m.coverMac || *m.sameAccountPairing || *m.rememberApproval);
         EXPECT_TRUE(*m.tailEnabled && *m.cloudEnabled && *m.keepAwake);
         EXPECT_EQ(w.mac.activities.begin()->second.options, 0xFFFFFFu);
         EXPECT_EQ(w.mac.activities.begin()->second.reason, "Tovik 保持 Mac 唤醒以便远程连接");
       }},
      {"the three false-by-default settings read the platform's usual way",
       [](HostWorld& w) {
         // These settings do convert: the text "YES" and the integer 1 both count as true, unlike
         // in the stricter group above.
         w.defaults.set("tailEnabled", "YES");
         w.defaults.set("cloudEnabled", Value(std::int64_t{1}));
         w.defaults.set("keepAwake", "no");
       },
       [](HostWorld&, HostModel& m) {
         EXPECT_TRUE(*m.tailEnabled && *m.cloudEnabled);
         EXPECT_FALSE(*m.keepAwake);
       }},
      {"nicknames: a dictionary of texts",
       [](HostWorld& w) { w.defaults.set("phoneNicknames", Value(Dictionary{{"A", "小明的手机"}, {"B", "iPad"}})); },
       [](HostWorld&, HostModel& m) {
         EXPECT_EQ(*m.nicknames, (std::map<std::string, std::string>{{"A", "小明的手机"}, {"B", "iPad"}}));
       }},
      {"nicknames: one value of another type empties the dictionary",
       [](HostWorld& w) { w.defaults.set("phoneNicknames", Value(Dictionary{{"A", "x"}, {"B", Value(true)}})); },
       [](HostWorld&, HostModel& m) { EXPECT_TRUE(m.nicknames->empty()); }},
      {"nicknames stored as a text", [](HostWorld& w) { w.defaults.set("phoneNicknames", "A"); },
       [](HostWorld&, HostModel& m) { EXPECT_TRUE(m.nicknames->empty()); }},
      {"removed phones: exactly 90 days ago is dropped, 89 days ago kept",
       [now](HostWorld& w) {
         // 7,776,000 s is 90 × 86,400 s, so the first phone sits exactly on the limit, and the
         // limit itself already counts as expired.
         w.defaults.set("removedPhones",
                        Value(Dictionary{{"old", Value(now - 7'776'000s)}, {"recent", Value(now - 89 * 24h)}}));
       },
       [now](HostWorld&, HostModel& m) {
         EXPECT_EQ(m.removedPhones, (std::map<std::string, Date>{{"recent", now - 89 * 24h}}));
       }},
      {"removed phones: one value that is not a date empties the dictionary",
       [now](HostWorld& w) {
         // The valid date under "a" is lost along with the bad value; the dictionary is taken
         // whole or not at all.
         w.defaults.set("removedPhones", Value(Dictionary{{"a", Value(now)}, {"b", "yesterday"}}));
       },
       [](HostWorld&, HostModel& m) { EXPECT_TRUE(m.removedPhones.empty()); }},
      {"the remembered display while shareable",
       [](HostWorld& w) {
         // The setting stores a display's UUID while the model works with its number, so the UUID
         // has to be found among the shareable displays: this one leads to 7.
         w.neighbours.displays.shareable[7] = "C0FFEE00-0000-0000-0000-000000000007";
         w.defaults.set("sharedDisplayUUID", "C0FFEE00-0000-0000-0000-000000000007");
       },
       [](HostWorld&, HostModel& m) { EXPECT_EQ(*m.displayID, 7u); }},
      {"a remembered display that is gone: the main display, the key left as it is",
       [](HostWorld& w) { w.defaults.set("sharedDisplayUUID", "DEADBEEF-0000-0000-0000-000000000000"); },
       [](HostWorld& w, HostModel& m) {
         EXPECT_EQ(*m.displayID, 1u);
         // Falling back does not overwrite the stored UUID, so the earlier choice stays on record.
         EXPECT_EQ(w.defaults.string("sharedDisplayUUID"), "DEADBEEF-0000-0000-0000-000000000000");
       }},
      {"no computer name", [](HostWorld& w) { w.mac.computerName = std::nullopt; },
       [](HostWorld&, HostModel& m) { EXPECT_EQ(m.macName, "Mac"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    // A new world for each row, so defaults stored by one row cannot reach the next.
    HostWorld world;
    row.store(world);
    auto& model = world.make();
    row.check(world, model);
  }
}

TEST(Settings, WritesStoreTheirKeysAndRunTheirSteps) {
  HostWorld world;
  auto& model = world.make();
  model.usePhoneDisplay = false;
  model.coverMac = false;
  model.sameAccountPairing = false;
  model.nicknames = std::map<std::string, std::string>{{"K", "工作手机"}};
  model.setRememberApproval(false);
  // Compared as a typed value: if a text or a number were stored here, the next construction would
  // not take it as a Boolean and would return to true.
  EXPECT_EQ(world.defaults.object("rememberApproval"), Value(false));
  EXPECT_EQ(world.defaults.object("fitControlWindows"), Value(false));
  EXPECT_EQ(world.defaults.object("coverMacDuringStage"), Value(false));
  EXPECT_EQ(world.defaults.object("sameAccountPairing"), Value(false));
  EXPECT_EQ(world.defaults.object("phoneNicknames"), Value(Dictionary{{"K", "工作手机"}}));

  model.keepAwake = true;
  EXPECT_EQ(world.defaults.object("keepAwake"), Value(true));
  // Turning the setting on replaces the activity begun at construction; holding both would leave
  // one behind.
  ASSERT_EQ(world.mac.activities.size(), 1u) << "exactly one keep-awake activity is held";
  EXPECT_EQ(world.mac.activities.begin()->second.options, 0xFFFFFFu);

  // Selecting the display that is already selected writes nothing.
  world.neighbours.displays.shareable[2] = "00000000-0000-0000-0000-000000000002";
  // get hands back the current value, so this is a write with no change, which must not count as
  // the user's choice.
  model.displayID = model.displayID.get();
  EXPECT_EQ(world.neighbours.displays.stores, 0);
  model.displayID = 2;
  EXPECT_EQ(world.defaults.string("sharedDisplayUUID"), "00000000-0000-0000-0000-000000000002");
  // While this flag is set, a display change is taken as temporary: display 1 is selected, but the
  // one store made for display 2 remains the last.
  model.fallingBack = true;
  model.displayID = 1;
  EXPECT_EQ(world.neighbours.displays.stores, 1) << "a fallback display is not remembered";
}

TEST(Published, ObserversHearBeforeEveryWriteAndHooksRunAfter) {
  HostWorld world;
  auto& model = world.make();
  std::vector<std::string> heard;
  // Reads the field inside the callback, which records the value before the write, not the one
  // being written.
  auto watch = model.observeWillChange([&] { heard.push_back(model.pendingName->value_or("none")); });

  model.pendingName = "小红的手机";
  model.pendingName = "小红的手机";  // unchanged, still heard and still re-posted
  model.pendingName = std::nullopt;
  // Three writes give the values each one replaced: nothing, then the name, then the same name
  // again.
  EXPECT_EQ(heard, (std::vector<std::string>{"none", "小红的手机", "小红的手机"})) << "heard before the value changes";
  // Clearing the name counts as a request too, which makes three; afterwards no notice is left
  // showing.
  EXPECT_EQ(world.mac.noticeRequests, 3);
  EXPECT_TRUE(world.mac.notices.empty());

  watch.cancel();
  // A further write after cancelling; the list must stay at the three values from before.
  model.sharing = true;
  EXPECT_EQ(heard.size(), 3u);
}

// The host key is fixed and the expiry left at its default, so two invitations made here differ in
// their secret alone.
session::Invitation invitationWith(Bytes secret) {
  return {.hostKey = Bytes(32, 7), .secret = std::move(secret), .expires = {}};
}

TEST(Published, InvitationRestartsTheCodeOnlyWhenItsSecretChanges) {
  HostWorld world;
  auto& model = world.started();
  auto& listener = *world.neighbours.listeners.made.at(0);
  const Bytes secret{1, 2, 3};

  model.invitation = invitationWith(secret);
  // The second argument is the number of the rotation step, which starts at 0 for a new secret.
  EXPECT_EQ(model.pairingCode.get(), session::Passkey::code(secret, 0)) << "the code's change reaches the model";
  EXPECT_TRUE(listener.adverts.back().pairing);
  EXPECT_EQ(listener.adverts.back().name, "测试的 Mac");

  // One full rotation moves the code from step 0 to step 1. Without this, a wrong restart at step
  // 0 could not be told from no restart.
  world.rt.advance(CodePairing::rotation);  // the code moves on while pairing stays open
  EXPECT_EQ(model.pairingCode.get(), session::Passkey::code(secret, 1));
  auto same = invitationWith(secret);
  // Makes the invitation differ from the earlier one as a whole while the secret stays equal, so
  // the test shows that the secret decides.
  same.expires = protocol::Date{60};
  model.invitation = same;
  EXPECT_EQ(model.pairingCode.get(), session::Passkey::code(secret, 1)) << "same secret: no restart";
  model.invitation = invitationWith({9});
  // A new secret begins again at step 0, although the old code had reached step 1.
  EXPECT_EQ(model.pairingCode.get(), session::Passkey::code(Bytes{9}, 0));

  model.invitation = std::optional<session::Invitation>();
  EXPECT_EQ(model.pairingCode.get(), std::nullopt);
  EXPECT_FALSE(listener.adverts.back().pairing);
  // The Mac's name is advertised while pairing is open and withdrawn together with it.
  EXPECT_EQ(listener.adverts.back().name, std::nullopt);
}

TEST(Published, CloudStatusLogsOnlyChangesAndNeverChecking) {
  HostWorld world;
  auto& model = world.make();
  // Begins after construction, so the text compared below comes from the four writes.
  log::Capture capture;
  model.cloudStatus = HostModel::CloudStatus::ready();
  model.cloudStatus = HostModel::CloudStatus::ready();
  model.cloudStatus = HostModel::CloudStatus::checking();
  model.cloudStatus = HostModel::CloudStatus::withIssue("iCloud 账户不可用。");
  // Four writes leave two lines: the first ready is logged, the repeated one is not, checking is
  // silent, and the issue is logged.
  EXPECT_EQ(capture.text(),
            "Brimlock CloudKit: presence and mailbox ready\n"
            "Brimlock CloudKit: iCloud 账户不可用。\n");
}

TEST(Published, TurningTheOverlayOffEndsOnlyAnOverlaySession) {
  HostWorld world;
  auto& model = world.started();
  auto& mesh = *world.neighbours.mesh;
  // A baseline, because starting the world may already have configured the mesh.
  const auto configured = mesh.configurations.size();

  model.sharing = true;
  model.tailEnabled = true;
  model.tailEnabled = false;
  EXPECT_TRUE(*model.sharing) << "a session on the local route keeps running";
  // One configuration for switching on and one for switching off.
  EXPECT_EQ(mesh.configurations.size(), configured + 2);
  EXPECT_FALSE(mesh.configurations.back().enabled);

  model.tailEnabled = true;
  // Sharing is still on from above; the route is the one thing that now differs, and it decides
  // whether the session ends.
  model.activeRoute = protocol::Route::tailscale;
  model.tailEnabled = false;
  EXPECT_FALSE(*model.sharing);
  EXPECT_EQ(model.statusMessage.get(), "Tailscale 已关闭。");
  EXPECT_EQ(world.defaults.object("tailEnabled"), Value(false));
}

TEST(HostModel, BusyWhileAnyRequestSessionOrRelockIsPending) {
  struct Row {
    const char* note;
    std::function<void(HostModel&)> make;
  };
  // Each row sets a single condition, so a test that forgot one of them fails under that row's
  // note.
  const Row rows[] = {
      {"sharing", [](HostModel& m) { m.sharing = true; }},
      {"preparing", [](HostModel& m) { m.preparing = true; }},
      {"a session id", [](HostModel& m) { m.sessionID = Uuid::random(); }},
      {"a hold", [](HostModel& m) { m.held = HostModel::Held{}; }},
      {"a pairing request", [](HostModel& m) { m.pairRequest = HostModel::PairRequest{"a", "b", "c"}; }},
      {"an invitation", [](HostModel& m) { m.invitation = invitationWith({1}); }},
      {"a connection request", [](HostModel& m) { m.pendingName = "x"; }},
      {"a pending relock", [](HostModel& m) { m.pendingRelocks = 1; }},
      {"a settling stage",
       [](HostModel& m) {
         auto stage = std::make_shared<sim::SimPhoneStage>(0.5, std::nullopt);
         // The stage is put in the restoring list directly; being unsettled there is enough to
         // keep the model busy.
         stage->settling = true;
         m.restoring.push_back(stage);
       }},
  };
  for (const auto& row : rows) {
    HostWorld world;
    auto& model = world.make();
    // Checked before the change as well, otherwise a model that is always busy would pass.
    EXPECT_FALSE(model.isBusy());
    row.make(model);
    EXPECT_TRUE(model.isBusy()) << row.note;
  }
}

TEST(HostModel, PhoneNamePrefersTheNicknameThenTheTrustedName) {
  HostWorld world;
  auto& model = world.make();
  model.trusted = std::map<std::string, std::string>{{"A", "iPhone"}, {"B", "Pixel"}};
  // Phone A has both names and shows the nickname, B has only the trusted one, and C has neither
  // and gets the general word for a phone.
  model.nicknames = std::map<std::string, std::string>{{"A", "妈妈的手机"}};
  EXPECT_EQ(model.phoneName("A"), "妈妈的手机");
  EXPECT_EQ(model.phoneName("B"), "Pixel");
  EXPECT_EQ(model.phoneName("C"), "手机");
}

TEST(HostModel, StaleDisplaysAreCountedAfterConstructionFromSeventeenOn) {
  // The two sides of the limit: 16 stale displays leave the field empty, 17 put the count itself
  // there.
  for (auto [stale, expected] : {std::pair{16, std::optional<int>()}, std::pair{17, std::optional<int>(17)}}) {
    HostWorld world;
    world.neighbours.stageDisplays.stale = stale;
    auto& model = world.make();
    EXPECT_EQ(world.neighbours.stageDisplays.counts, 0) << "construction does not wait for the count";
    // Runs the work that construction put off, and the count is among it.
    world.settle();
    EXPECT_EQ(model.staleDisplays.get(), expected);
  }
}

TEST(Subscriptions, SignalsAskTheApplicationToTerminateWhichRunsQuit) {
  HostWorld world;
  // Stands for what an earlier run left behind; constructing the model consumes it.
  world.defaults.set("SessionHolds.inputSource", "com.apple.keylayout.ABC");
  auto& model = world.make();
  EXPECT_FALSE(world.defaults.object("SessionHolds.inputSource")) << "construction restores what an earlier run left";
  // Stored again, so that quitting has something to restore and the later check cannot pass merely
  // because construction cleared it.
  world.defaults.set("SessionHolds.inputSource", "com.apple.keylayout.ABC");
  model.pendingName = "平板";
  // True means that a handler took the signal; after the model is gone the same call gives false.
  EXPECT_TRUE(world.signals.deliver(SIGTERM));
  EXPECT_TRUE(world.signals.deliver(SIGHUP));
  EXPECT_EQ(world.application.terminateRequests, 2) << "signals only ask; the application ends through its notice";
  // Quitting has not run yet; that needs the application's own notice below.
  EXPECT_NE(model.statusMessage.get(), "Tovik 已退出。");

  world.application.willTerminate();
  EXPECT_EQ(model.statusMessage.get(), "Tovik 已退出。");
  EXPECT_FALSE(model.pendingName.get());
  EXPECT_FALSE(world.defaults.object("SessionHolds.inputSource")) << "quitting restores the holds";
  EXPECT_GE(world.neighbours.privacy->hides, 1);

  // Ends the model, so the reference `model` must not be used from here on.
  world.model.reset();
  EXPECT_FALSE(world.signals.deliver(SIGTERM)) << "the model's subscriptions end with it";
  // Sent once more with no model left: a subscription that outlived it would run on a destroyed
  // object.
  world.application.willTerminate();
}

TEST(Subscriptions, KeychainPauseAndLockNoticesReachTheModel) {
  HostWorld world;
  auto& model = world.started();
  auto& listener = *world.neighbours.listeners.made.at(0);

  // The notice only queues work; the advert changes once settle has run it.
  world.mac.setLocked(true);
  EXPECT_FALSE(listener.adverts.back().locked) << "handlers do no work in the callback";
  world.settle();
  EXPECT_TRUE(listener.adverts.back().locked);
  const auto sent = listener.adverts.size();
  world.mac.setLocked(false);
  world.settle();
  // Exactly one more advert, so unlocking is announced once.
  EXPECT_EQ(listener.adverts.size(), sent + 1);

  world.memoryKeychain->deny();
  // The failed load is what sets off the pause; the model learns of it through a notice, not from
  // this return value.
  EXPECT_FALSE(session::PairedDevices::load(world.keychain));
  EXPECT_FALSE(*model.keychainPaused) << "the pause notice comes later, on the main actor";
  world.settle();
  EXPECT_TRUE(*model.keychainPaused);
}

}  // namespace
}  // namespace brimlock::host

// The setup flow on a virtual Mac in virtual time: the stored choices, the
// subtitle, guidance and its end (a grant taking effect, Screen Recording
// needing a relaunch, the network that never ends by itself, a late prompt
// answer), the monitor that finishes onboarding, and finishSetup() with its
// login item.

#include <gtest/gtest.h>

#include "../HostWorld.hpp"
#include "host/onboarding/SetupFlow.hpp"
#include "platform/sim/SimNetwork.hpp"

namespace brimlock::host {
namespace {

using platform::defaults::Dictionary;
using platform::loginitems::Status;
using platform::notifications::AuthorizationStatus;
using platform::sim::LoginItemsState;
using platform::sim::Mac;
using platform::sim::ScreenRecording;
using PStatus = HostPermissions::Status;

// A panel that records what the guide does with it.
struct RecordedPanel final : GuidePanel {
  // Kept apart from the panel because the flow owns the panel and may destroy it, while the test
  // still reads the counts afterwards. All panels made by one fixture write to the same log.
  struct Log {
    int made = 0, fronts = 0, outs = 0, closes = 0;
    std::optional<platform::displays::Point> origin;
    bool visible = false;
  };
  // The parameter hides the member and has been moved from by the time the body runs, so the count
  // must go through this->log; plain log would be a null pointer here.
  explicit RecordedPanel(std::shared_ptr<Log> log) : log(std::move(log)) { ++this->log->made; }
  bool isVisible() const override { return log->visible; }
  // A fixed size of 430 × 150 at the last origin set, or at (0, 0) before any was.
  platform::displays::Rect frame() const override {
    auto o = log->origin.value_or(platform::displays::Point{});
    return {o.x, o.y, 430, 150};
  }
  void setOrigin(platform::displays::Point o) override { log->origin = o; }
  void orderFront() override {
    ++log->fronts;
    log->visible = true;
  }
  void orderOut() override {
    ++log->outs;
    log->visible = false;
  }
  void close() override {
    ++log->closes;
    log->visible = false;
  }
  std::shared_ptr<Log> log;
};

// A Mac without either required permission, with one display for placing the guide. Tests call
// started() for the model, then makeFlow(), then watch() if they need the monitor.
struct Onboarding : ::testing::Test {
  Onboarding() {
    platform::network::Network::setCurrent(&network);
    w.mac.accessibilityTrusted = false;
    w.mac.screenRecording = ScreenRecording::missing;
    w.mac.displays = {{.id = 1, .name = "Built-in", .bounds = {0, 0, 1440, 900}}};
    w.mac.mainDisplay = 1;
  }
  ~Onboarding() override {
    // The monitor works through a plain pointer to the flow, so it is cancelled before the flow is
    // destroyed. Remaining work is then run while the world still exists.
    monitor.cancel();
    flow.reset();
    w.rt.runUntilIdle();
    platform::network::Network::setCurrent(nullptr);
  }
  HostModel& started() {
    auto& m = w.started();
    return m;
  }
  // Replaces any earlier flow. The factory keeps the skip callback of each guide it is asked for,
  // so a test can press the guide's back button by calling skips[i], and returns a panel that
  // reports to the shared log.
  SetupFlow& makeFlow() {
    flow = std::make_unique<SetupFlow>(w.platform, [this](HostPermission, std::function<void()> skip) {
      skips.push_back(std::move(skip));
      return std::make_unique<RecordedPanel>(panel);
    });
    return *flow;
  }
  // Needs the model and the flow to exist already. Settling runs the monitor's first pass, so its
  // effects can be checked without advancing the clock.
  void watch(PermissionPage page) {
    auto* f = flow.get();
    auto host = w.model->weak();
    monitor =
        platform::Task::start([f, host, page](platform::CancelToken c) { return f->monitor(host, page, c); }, w.rt);
    w.settle();
  }
  // Advances by one interval of the monitor, enough for its next look at the permissions.
  void pass() { w.rt.advance(SetupFlow::pace); }

  platform::sim::SimNetwork network;
  testing::HostWorld w;
  std::shared_ptr<RecordedPanel::Log> panel = std::make_shared<RecordedPanel::Log>();
  std::vector<std::function<void()>> skips;
  std::unique_ptr<SetupFlow> flow;
  platform::Task monitor;
};

// The pair is login, then awake. A stored choice wins; otherwise login follows the real login item
// once it has been configured and is true before that, and awake follows keepAwake or is true.
TEST_F(Onboarding, StoredChoicesWinOverTheirDefaults) {
  struct Case {
    const char* name;
    std::optional<bool> configured;
    Status status;
    // Only a boolean counts: the text "no" is ignored and awake stays true.
    std::optional<platform::defaults::Value> keepAwake;
    // Each entry is judged alone. In the last row login is 1, which is no boolean, so it falls
    // back to the login item (configured but not registered, hence false), while awake is taken as
    // stored.
    std::optional<Dictionary> remaining;
    std::pair<bool, bool> choices;
  } cases[] = {
      {"a fresh installation", {}, Status::notRegistered, {}, {}, {true, true}},
      {"configured, later disabled in Settings", true, Status::notRegistered, {}, {}, {false, true}},
      {"configured and enabled", true, Status::enabled, false, {}, {true, false}},
      {"keepAwake of another type", {}, Status::notRegistered, "no", {}, {true, true}},
      {"stored choices win",
       true,
       Status::enabled,
       true,
       Dictionary{{"login", false}, {"awake", false}},
       {false, false}},
      {"a stored entry of another type is no choice",
       true,
       Status::notRegistered,
       {},
       Dictionary{{"login", 1}, {"awake", false}},
       {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must start without keys from the one before, because an absent key is itself a
    // case.
    for (auto key : {SetupFlow::loginConfiguredKey, SetupFlow::setupRemainingKey, std::string_view("keepAwake")})
      w.defaults.remove(key);
    if (c.configured) w.defaults.set(SetupFlow::loginConfiguredKey, *c.configured);
    if (c.keepAwake) w.defaults.set("keepAwake", *c.keepAwake);
    if (c.remaining) w.defaults.set(SetupFlow::setupRemainingKey, *c.remaining);
    EXPECT_EQ(SetupFlow::storedChoices(c.status, w.defaults), c.choices);
  }
}

// Sets the flow's properties directly, without a monitor that would probe and overwrite them.
// Guidance in progress comes first, then a needed relaunch, and only then the text of the page.
TEST_F(Onboarding, TheSubtitleFollowsTheStateInItsOrder) {
  started();
  auto& f = makeFlow();
  EXPECT_EQ(f.subtitle(PermissionPage::onboarding), "两项权限生效后，将自动进入连接概览。");
  f.control = PStatus::granted;
  EXPECT_EQ(f.subtitle(PermissionPage::onboarding), "还需开启「屏幕录制」即可开始。");
  EXPECT_EQ(f.subtitle(PermissionPage::management), "管理远程连接、声音和通知。可选权限不影响启动主机。");
  f.screen = PStatus::needsRelaunch;
  // The management page showed its general text a moment ago; the relaunch takes precedence on
  // that page too.
  EXPECT_EQ(f.subtitle(PermissionPage::management), "录屏已允许，重新打开 Tovik 后生效。其他设置会保留。");
  f.current = HostPermission::notices;
  // Screen still needs its relaunch here, so this shows that current guidance outranks it.
  EXPECT_EQ(f.subtitle(PermissionPage::onboarding), "在「通知」中选择 Tovik，打开「允许通知」。");
  f.current = std::nullopt;
  f.screen = PStatus::granted;
  EXPECT_EQ(f.subtitle(PermissionPage::onboarding), "已准备好，正在进入连接概览…");
  EXPECT_FALSE(f.isGranted(HostPermission::network)) << "the network has no probe";
}

// The user may have granted both before the page was opened. The first pass must then finish the
// setup and end the monitor, with no time advanced.
TEST_F(Onboarding, BothInEffectAtTheFirstPassClosesThePage) {
  w.mac.accessibilityTrusted = true;
  w.mac.screenRecording = ScreenRecording::granted;
  auto& model = started();
  model.setupPage = PermissionPage::onboarding;
  makeFlow();
  watch(PermissionPage::onboarding);
  EXPECT_FALSE(model.setupPage->has_value());
  EXPECT_TRUE(monitor.isFinished());
  EXPECT_TRUE(w.defaults.boolean(SetupFlow::setupCompletedKey));
  EXPECT_FALSE(w.defaults.object(SetupFlow::setupRemainingKey)) << "the saved choices were applied";
  // finishSetup() leaves the login item alone when nothing is stored, so its being enabled shows
  // that the default choices were stored before the setup finished.
  EXPECT_EQ(w.mac.state<LoginItemsState>().status, Status::enabled);
  EXPECT_TRUE(*model.keepAwake);
}

// Covers both ways a required grant ends its guidance: Accessibility takes effect at once, while
// Screen Recording goes on to need a relaunch. The page stays open in both cases.
TEST_F(Onboarding, AGrantTakingEffectEndsItsGuidance) {
  auto& model = started();
  ASSERT_EQ(model.setupPage.get(), PermissionPage::onboarding);
  auto& f = makeFlow();
  watch(PermissionPage::onboarding);
  f.guide(HostPermission::accessibility);
  EXPECT_EQ(w.mac.frontmostPid, Mac::systemSettingsPid);
  EXPECT_EQ(f.current.get(), HostPermission::accessibility);
  EXPECT_TRUE(f.guidingInSettings);
  EXPECT_EQ(panel->made, 1);
  EXPECT_TRUE(panel->visible) << "placed beside System Settings at once";
  w.mac.setSwitch(Mac::SettingsSwitch::accessibility, true);
  // The switch alone changes nothing in the flow; the next pass notices it, closes the guide and
  // brings the application forward.
  pass();
  EXPECT_FALSE(f.current->has_value());
  EXPECT_FALSE(f.guidingInSettings);
  EXPECT_GE(panel->closes, 1);
  EXPECT_EQ(w.mac.frontmostPid, 500) << "the application came back to the front";
  EXPECT_EQ(model.setupPage.get(), PermissionPage::onboarding) << "Screen Recording is still missing";

  // Screen Recording allowed while running: it needs a relaunch, which the button does.
  f.guide(HostPermission::screen);
  w.mac.setSwitch(Mac::SettingsSwitch::screenRecording, true);
  pass();
  EXPECT_EQ(f.screen.get(), PStatus::needsRelaunch);
  // Needing a relaunch ends the guidance as well, since there is nothing more to do in System
  // Settings.
  EXPECT_FALSE(f.current->has_value());
  EXPECT_EQ(f.subtitle(PermissionPage::onboarding), "录屏已允许，重新打开 Tovik 后生效。其他设置会保留。");
  w.mac.executable = "/opt/tovik/tovik-host";
  // Counted beforehand, because the two earlier guide() calls have already opened links.
  const auto opened = w.mac.openedURLs.size();
  f.guide(HostPermission::screen);
  EXPECT_EQ(w.mac.openedURLs.size(), opened) << "no System Settings";
  ASSERT_EQ(w.mac.spawned.size(), 1u);
  EXPECT_EQ(w.mac.spawned[0].back(), "/opt/tovik/tovik-host");
  EXPECT_EQ(w.application.terminateRequests, 1);
}

// There is no way to read whether Local Network was granted, so a pass cannot find it in effect.
// Only the user, or another guidance, can end it.
TEST_F(Onboarding, TheNetworkGuidanceNeverEndsByItself) {
  started();
  auto& f = makeFlow();
  watch(PermissionPage::management);
  f.guide(HostPermission::network);
  EXPECT_TRUE(f.discovery) << "the browse that raises the prompt";
  for (int i = 0; i < 10; ++i) pass();
  EXPECT_EQ(f.current.get(), HostPermission::network);
  ASSERT_EQ(skips.size(), 1u);
  // Ending the guidance also drops the browse, which is held only while this permission is being
  // guided.
  skips[0]();  // the guide's back button
  EXPECT_FALSE(f.current->has_value());
  EXPECT_FALSE(f.discovery);
  EXPECT_EQ(w.mac.frontmostPid, 500);
}

// A system prompt cannot be withdrawn, so an answer may arrive after the user has moved on to
// another permission. Such an answer must not change the status or end the newer guidance.
TEST_F(Onboarding, ALateNotificationAnswerIsDroppedByTheToken) {
  w.mac.notificationStatus = AuthorizationStatus::notDetermined;
  started();
  auto& f = makeFlow();
  f.guide(HostPermission::notices);
  w.settle();
  ASSERT_EQ(w.mac.notificationPrompts.size(), 1u) << "a prompt, no System Settings";
  EXPECT_EQ(panel->made, 0);
  f.guide(HostPermission::accessibility);  // another permission's button meanwhile
  w.mac.answerNotificationPrompt(true);
  w.settle();
  // The virtual Mac was told yes, but the flow still holds its old value because the request
  // waiting for that answer had been cancelled.
  EXPECT_EQ(f.notification.get(), AuthorizationStatus::notDetermined) << "the cancelled request changes nothing";
  EXPECT_EQ(f.current.get(), HostPermission::accessibility);

  // Answered while it is still the current guidance: the status and its end.
  w.mac.notificationStatus = AuthorizationStatus::notDetermined;
  // The status was put back to undetermined above, since a decided one would lead to System
  // Settings and not to a prompt.
  f.guide(HostPermission::notices);
  w.settle();
  w.mac.answerNotificationPrompt(false);
  w.settle();
  EXPECT_EQ(f.notification.get(), AuthorizationStatus::denied);
  // A refusal ends the guidance too: the prompt has been answered and will not appear again.
  EXPECT_FALSE(f.current->has_value());
  // Decided already: System Settings with the guide.
  f.guide(HostPermission::notices);
  EXPECT_TRUE(f.guidingInSettings);
  EXPECT_EQ(w.mac.settingsPane, "Notifications");
}

// With the value 2 and a request function the system prompt is used; with the same value but no
// such function, System Settings is the only way left.
TEST_F(Onboarding, TheAudioPromptOrSettings) {
  w.mac.audioCapture = 2;
  started();
  auto& f = makeFlow();
  f.guide(HostPermission::audio);
  // The audio prompt is there as soon as guide() returns, whereas the notification one needed the
  // runtime to settle first.
  ASSERT_EQ(w.mac.audioPrompts.size(), 1u);
  EXPECT_FALSE(f.guidingInSettings);
  w.mac.answerAudioPrompt(true);
  w.settle();
  EXPECT_EQ(f.audio.get(), PStatus::granted);
  EXPECT_FALSE(f.current->has_value());
  w.mac.audioRequestAvailable = false;
  w.mac.audioCapture = 2;
  f.guide(HostPermission::audio);
  EXPECT_TRUE(f.guidingInSettings) << "no request function: System Settings";
  EXPECT_EQ(w.mac.settingsPane, "Privacy_ScreenCapture");
}

// Each row stores choices, puts the login item in a given state and calls finishSetup() on the
// same model. What varies is the login item and the message; finishing itself succeeds in each
// row.
TEST_F(Onboarding, FinishSetupAppliesTheChoicesOnce) {
  struct Case {
    const char* name;
    std::optional<Dictionary> remaining;
    Status before;
    bool needsApproval;
    // Makes registering fail. The setup still completes, keepAwake is still applied, and a message
    // points to the setting.
    bool fails;
    Status after;
    // Whether the login item is marked as configured. It stays unset when nothing was stored or
    // registering failed, and is set when the item merely waits for approval.
    bool configured;
    // Empty when there is nothing for the user to do; otherwise it says where to allow or set the
    // login item.
    std::optional<std::string> message;
    bool keepAwake;
  } cases[] = {
      {"nothing stored", {}, Status::notRegistered, false, false, Status::notRegistered, false, {}, false},
      {"login wanted",
       Dictionary{{"login", true}, {"awake", true}},
       Status::notRegistered,
       false,
       false,
       Status::enabled,
       true,
       {},
       true},
      {"login not wanted",
       Dictionary{{"login", false}, {"awake", false}},
       Status::enabled,
       false,
       false,
       Status::notRegistered,
       true,
       {},
       false},
      {"approval pending already", Dictionary{{"login", true}, {"awake", true}}, Status::requiresApproval, false, false,
       Status::requiresApproval, true, "请在「通用 → 登录项」中允许 Tovik。", true},
      {"approval needed after registering", Dictionary{{"login", true}, {"awake", false}}, Status::notRegistered, true,
       false, Status::requiresApproval, true, "请在「通用 → 登录项」中允许 Tovik。", false},
      {"a failing register still keeps awake", Dictionary{{"login", true}, {"awake", true}}, Status::notRegistered,
       false, true, Status::notRegistered, false, "登录项未更改。请在「通用 → 登录项」中设置。", true},
  };
  // finishSetup() acts only with both permissions in effect, so they are granted for the whole
  // table.
  w.mac.accessibilityTrusted = true;
  w.mac.screenRecording = ScreenRecording::granted;
  auto& model = started();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The model and defaults are shared by the rows, so everything a row checks is reset first.
    w.defaults.remove(SetupFlow::loginConfiguredKey);
    model.statusMessage = std::nullopt;
    model.keepAwake = false;
    model.setupPage = PermissionPage::onboarding;
    if (c.remaining)
      w.defaults.set(SetupFlow::setupRemainingKey, *c.remaining);
    else
      w.defaults.remove(SetupFlow::setupRemainingKey);
    // A reference to the virtual Mac's own state: the assignment below sets it up for the row, and
    // the check after finishSetup() reads what the call made of it.
    auto& login = w.mac.state<LoginItemsState>();
    login = {.status = c.before, .needsApproval = c.needsApproval, .fails = c.fails};
    EXPECT_TRUE(model.finishSetup());
    EXPECT_EQ(login.status, c.after);
    EXPECT_EQ(w.defaults.boolean(SetupFlow::loginConfiguredKey), c.configured);
    EXPECT_EQ(*model.statusMessage, c.message);
    EXPECT_EQ(*model.keepAwake, c.keepAwake);
    EXPECT_TRUE(w.defaults.boolean(SetupFlow::setupCompletedKey));
    // Removing the entry is what makes the choices apply once; a later finish finds nothing stored
    // and leaves the login item alone.
    EXPECT_FALSE(w.defaults.object(SetupFlow::setupRemainingKey));
    EXPECT_FALSE(model.setupPage->has_value());
  }
  // The management page stays; without both permissions nothing changes.
  model.setupPage = PermissionPage::management;
  EXPECT_TRUE(model.finishSetup());
  // Finishing closes the onboarding page but not a management page the user has opened.
  EXPECT_EQ(model.setupPage.get(), PermissionPage::management);
  w.mac.accessibilityTrusted = false;
  w.defaults.set(SetupFlow::setupRemainingKey, Dictionary{{"login", true}, {"awake", true}});
  EXPECT_FALSE(model.finishSetup());
  // The refused call keeps the stored choices, so they are still there when the permission comes
  // into effect.
  EXPECT_TRUE(w.defaults.object(SetupFlow::setupRemainingKey));
}

}  // namespace
}  // namespace brimlock::host

// The panel's view models on the virtual Mac, in virtual time: the status
// pill, the permission banner, the tab changes, the header's trailing
// controls, the session card from the model to its texts and answers, the
// card's probe, and the main window's one-time frame reset.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <string>

#include "HostWindowLayout.hpp"
#include "HostWorld.hpp"
#include "PanelFrame.hpp"
#include "PanelScale.hpp"
#include "SessionCardView.hpp"
#include "ViewEngine.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {
namespace {

struct Views {
  Views() {
    frame.setDesktop(true);
    frame.bind(engine);
    sync();
  }
  ~Views() {
    world.model.reset();
    QCoreApplication::processEvents();
  }
  // The model's posted work, then the views' refreshes.
  void sync() {
    world.settle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    world.settle();
    QCoreApplication::processEvents();
  }
  void advance(double seconds) {
    world.rt.advance(platform::seconds(seconds));
    sync();
  }
  HostModel& m() { return *world.model; }

  int argc = 1;
  char name[18] = "host_panel_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app = [this] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
  testing::HostWorld world;
  // The model is started when the first view asks for it.
  ViewEngine engine{[this]() -> HostModel& { return world.model ? *world.model : world.started(); }, [] {}};
  SessionCardView card{engine};
  PanelFrame frame;
};

std::string s(const QString& text) {
  return text.toStdString();
}

TEST(PanelScale, ThreeStepsByWidth) {
  const struct {
    double width;
    double size;
  } rows[] = {{799, 24}, {799.9, 24}, {800, 28}, {929, 28}, {930, 32}, {1120, 32}};
  for (const auto& row : rows) EXPECT_EQ(PanelScale::stepOf(row.width, 24, 28, 32), row.size) << row.width;
}

TEST(Shell, PillStateTakesTheFirstRowThatHolds) {
  Views v;
  auto& m = v.m();
  struct Row {
    const char* name;
    bool pending, pair, sharing, preparing, deferred;
    const char* state;
  };
  const Row rows[] = {
      {"a control request", true, false, true, true, true, "asking"},
      {"a pairing request", false, true, false, false, false, "asking"},
      {"sharing", false, false, true, true, true, "sharing"},
      {"preparing", false, false, false, true, true, "connecting"},
      {"setup deferred", false, false, false, false, true, "deferred"},
      {"listening", false, false, false, false, false, "ready"},
  };
  for (const auto& row : rows) {
    m.pendingName = row.pending ? std::optional<std::string>("Anna") : std::nullopt;
    m.pairRequest = row.pair ? std::optional(HostModel::PairRequest{"Bob", "", "12"}) : std::nullopt;
    m.sharing = row.sharing;
    m.preparing = row.preparing;
    m.setupDeferred = row.deferred;
    EXPECT_EQ(PanelFrame::pillStateOf(m), row.state) << row.name;
  }
  testing::HostWorld unstarted;
  EXPECT_EQ(PanelFrame::pillStateOf(unstarted.make()), "starting") << "no listener before the start";
}

TEST(Shell, PermissionBannerByTabSetupProbesAndWindow) {
  Views v;
  auto& mac = v.world.mac;
  mac.launch({.pid = 700, .bundleIdentifier = "com.apple.Notes", .name = "Notes"});
  using SR = platform::sim::ScreenRecording;
  struct Row {
    const char* name;
    bool desktop;
    const char* tab;
    bool deferred, engaged, trusted;
    SR screen;
    bool reveals;
    std::string text;
  };
  const std::string ax = "请开启辅助功能，允许手机控制这台 Mac。", relaunch = "录屏权限已打开，重新打开 Tovik 后生效。",
                    record = "允许录屏后，手机才能看到这台 Mac。";
  const Row rows[] = {
      {"all granted", false, "connections", false, false, true, SR::granted, false, ""},
      {"accessibility missing", false, "connections", false, false, false, SR::granted, false, ax},
      {"no recording, no names", false, "devices", false, false, false, SR::missing, false, record},
      {"no recording, names seen", false, "devices", false, false, true, SR::grantedNeedsRelaunch, true, relaunch},
      {"settings tab", false, "settings", false, false, false, SR::missing, false, ""},
      {"setup deferred", false, "devices", true, false, false, SR::missing, false, ""},
      {"desktop connections, idle", true, "connections", false, false, false, SR::missing, false, ""},
      {"desktop connections, engaged", true, "connections", false, true, false, SR::missing, false, record},
      {"desktop devices", true, "devices", false, false, false, SR::granted, false, ax},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mac.accessibilityTrusted = row.trusted;
    mac.screenRecording = row.screen;
    mac.windows.clear();
    if (row.reveals) mac.windows.push_back({.number = 90, .ownerPid = 700, .name = "Notes"});
    v.frame.setDesktop(row.desktop);
    v.frame.chooseTab(QString::fromLatin1(row.tab));
    v.m().setupDeferred = row.deferred;
    v.m().preparing = row.engaged;
    v.advance(2);  // the ticker reads the probes again
    EXPECT_EQ(s(v.frame.permissionBanner()), row.text);
    EXPECT_EQ(v.frame.permissionButtonEnabled(), !row.engaged);
  }
}

TEST(Shell, StaleDisplayBannerShowsPlainDigitsAndZero) {
  testing::HostWorld world;
  EXPECT_EQ(PanelFrame::staleTextOf(std::nullopt), "");
  for (int count : {0, 1234}) {
    const auto text = PanelFrame::staleTextOf(count);
    EXPECT_TRUE(text.starts_with("系统记着 " + std::to_string(count) + " 台已断开的显示器")) << text;
    EXPECT_NE(text.find("「终端」"), std::string::npos) << "the clearing command follows";
  }
}

TEST(Shell, TabTransitions) {
  Views v;
  auto& m = v.m();
  EXPECT_EQ(s(v.frame.tab()), "connections");
  v.frame.chooseTab(QStringLiteral("settings"));
  v.frame.chooseTab(QStringLiteral("设置x"));
  EXPECT_EQ(s(v.frame.tab()), "settings") << "an unknown tab is none";
  m.createInvitation();
  v.sync();
  EXPECT_EQ(s(v.frame.tab()), "devices") << "an invitation appears";
  m.invitation = std::nullopt;
  v.sync();
  EXPECT_EQ(s(v.frame.tab()), "devices") << "cancelling it leaves the tab";

  struct Row {
    const char* name;
    std::optional<PermissionPage> from;
    bool invitation, deferred;
    const char* tab;
  };
  const Row rows[] = {
      {"onboarding closed", PermissionPage::onboarding, false, false, "connections"},
      {"onboarding closed while deferred", PermissionPage::onboarding, false, true, "settings"},
      {"onboarding closed with an invitation", PermissionPage::onboarding, true, false, "devices"},
      {"management closed", PermissionPage::management, false, false, "settings"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m.invitation = std::nullopt;
    v.sync();
    v.frame.chooseTab(QStringLiteral("settings"));
    m.setupDeferred = row.deferred;
    m.setupPage = row.from;
    v.sync();
    if (row.invitation) m.createInvitation();
    m.setupPage = std::nullopt;
    v.sync();
    EXPECT_EQ(s(v.frame.tab()), row.tab);
  }

  // The pairing button picks the devices tab as it opens an invitation.
  m.invitation = std::nullopt;
  m.setupDeferred = false;
  v.frame.chooseTab(QStringLiteral("settings"));
  v.frame.togglePairing();
  EXPECT_EQ(s(v.frame.tab()), "devices");
  EXPECT_TRUE(m.invitation->has_value());
  v.frame.togglePairing();
  EXPECT_FALSE(m.invitation->has_value());
}

TEST(Shell, InvitationOpenAtFirstShowPicksDevices) {
  Views v;
  v.m().createInvitation();
  v.sync();
  PanelFrame late;
  late.bind(v.engine);
  EXPECT_EQ(s(late.tab()), "devices");
}

TEST(Shell, TickerFinishesADeferredSetupInTheMainWindowOnly) {
  Views v;
  auto& m = v.m();
  PanelFrame popover;
  popover.bind(v.engine);
  v.world.mac.accessibilityTrusted = false;
  m.setupDeferred = true;
  v.frame.chooseTab(QStringLiteral("settings"));
  popover.chooseTab(QStringLiteral("settings"));
  v.sync();
  const int before = v.frame.tick();
  v.advance(2);
  EXPECT_EQ(v.frame.tick(), before + 1);
  EXPECT_TRUE(*m.setupDeferred);
  v.world.mac.accessibilityTrusted = true;
  v.advance(1.9);
  EXPECT_TRUE(*m.setupDeferred) << "not before the next tick";
  v.advance(0.1);
  EXPECT_FALSE(*m.setupDeferred);
  EXPECT_EQ(s(v.frame.tab()), "connections");
  EXPECT_EQ(s(popover.tab()), "settings") << "the popover's ticker only counts";
}

TEST(Shell, TickerLeavesTheSetupUnderTheTestRunner) {
  Views v;
  v.world.mac.environment["XCTestConfigurationFilePath"] = "/tmp/x";
  v.m().setupDeferred = true;
  v.advance(4);
  EXPECT_TRUE(*v.m().setupDeferred);
}

TEST(MainWindow, TrailingControlsByTabDeferredInvitationAndEngaged) {
  Views v;
  auto& m = v.m();
  struct Row {
    const char* tab;
    bool deferred, invitation, engaged;
    bool resume, pill, pairing;
  };
  const Row rows[] = {
      {"connections", false, false, false, false, false, true}, {"connections", true, false, false, false, false, true},
      {"devices", true, false, false, true, false, true},       {"devices", true, true, false, false, false, true},
      {"devices", true, false, true, false, false, true},       {"settings", false, false, false, false, true, false},
      {"settings", true, false, false, true, false, false},     {"settings", false, true, false, false, false, true},
      {"settings", true, false, true, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tab) + (row.deferred ? " deferred" : "") + (row.invitation ? " invitation" : "") +
                 (row.engaged ? " engaged" : ""));
    m.invitation = std::nullopt;
    v.sync();
    v.frame.chooseTab(QString::fromLatin1(row.tab));
    m.setupDeferred = row.deferred;
    m.preparing = row.engaged;
    if (row.invitation) m.createInvitation();
    v.sync();
    v.frame.chooseTab(QString::fromLatin1(row.tab));
    EXPECT_EQ(v.frame.showsResume(), row.resume);
    EXPECT_EQ(v.frame.showsPill(), row.pill);
    EXPECT_EQ(v.frame.showsPairing(), row.pairing);
  }
}

TEST(MainWindow, SetupPageGivesWayToRequestsAndInvitations) {
  Views v;
  auto& m = v.m();
  m.setupPage = PermissionPage::management;
  v.sync();
  EXPECT_EQ(s(v.frame.setupPage()), "management");
  m.pendingName = std::string("Anna");
  v.sync();
  EXPECT_EQ(s(v.frame.setupPage()), "") << "a request shows the panel";
  m.pendingName = std::nullopt;
  v.sync();
  EXPECT_EQ(s(v.frame.setupPage()), "management") << "and the page comes back";
  m.createInvitation();
  v.sync();
  EXPECT_EQ(s(v.frame.setupPage()), "");
  v.frame.resumeSetup();
  EXPECT_NE(m.setupPage.get(), PermissionPage::onboarding) << "resuming waits for the invitation's end";
  m.invitation = std::nullopt;
  v.frame.resumeSetup();
  v.sync();
  EXPECT_EQ(s(v.frame.setupPage()), "onboarding");
}

TEST(MainWindow, HeroCardAndDevicesSubtitle) {
  Views v;
  auto& m = v.m();
  v.world.mac.screenRecording = platform::sim::ScreenRecording::missing;
  v.advance(2);
  EXPECT_FALSE(v.frame.heroReady());
  EXPECT_EQ(s(v.frame.screenStatus()), "missing");
  EXPECT_EQ(s(v.frame.accessibilityStatus()), "granted");
  v.world.mac.screenRecording = platform::sim::ScreenRecording::granted;
  v.advance(2);
  EXPECT_TRUE(v.frame.heroReady());
  EXPECT_EQ(s(v.frame.computerName()), "测试的 Mac");

  v.frame.chooseTab(QStringLiteral("devices"));
  EXPECT_EQ(s(v.frame.headerSubtitle()), "") << "none without a paired phone";
  std::map<std::string, std::string> phones;
  for (int i = 0; i < 1200; ++i) phones["k" + std::to_string(i)] = "p";
  m.trusted = phones;
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::english);
  v.sync();
  EXPECT_EQ(s(v.frame.headerSubtitle()).find("1,200"), 0u) << s(v.frame.headerSubtitle());
}

// The session card, from the model to its face.
struct CardRow {
  const char* name;
  bool pairRequest = false;
  std::string address{};
  bool pendingName = false;
  std::optional<bool> pendingPaired{};  // none: no pending offer
  bool trustedEmpty = false;
  bool ready = true;
  bool sharing = false;
  bool preparing = false;
  std::string status{};
  // expected
  std::string face{};
  bool warns = false;
  std::string title{};
  std::string subtitle{};
  bool checkbox = false;
  std::string allow{};
};

TEST(SessionCard, FromTheModelToItsFace) {
  const std::string wants = "“Anna”想控制这台 Mac", asksPair = "“Anna”请求配对这台 Mac",
                    everyTime = "这台手机现在设为「每次询问」。",
                    first = "首次配对：这次的选择会成为它以后的默认权限。",
                    pairOnly = "本次只保存配对。完成远控设置后，这台手机可按你的选择自动连接。";
  const CardRow rows[] = {
      {.name = "pairing and control together",
       .pairRequest = true,
       .address = "192.168.1.9",
       .pendingName = true,
       .face = "pairing",
       .warns = true,
       .title = "“Bob”请求配对这台 Mac",
       .subtitle = "请核对手机名称和核对码，确认是你自己的手机（来自 192.168.1.9）。",
       .allow = "允许配对"},
      {.name = "pairing without address",
       .pairRequest = true,
       .face = "pairing",
       .title = "“Bob”请求配对这台 Mac",
       .subtitle = "请核对手机名称和核对码，确认是你自己的手机。",
       .allow = "允许配对"},
      {.name = "control while sharing",
       .pendingName = true,
       .pendingPaired = true,
       .sharing = true,
       .face = "control",
       .warns = true,
       .title = wants,
       .subtitle = everyTime,
       .checkbox = true,
       .allow = "允许控制"},
      {.name = "paired, remote not ready",
       .pendingName = true,
       .pendingPaired = true,
       .ready = false,
       .face = "control",
       .warns = true,
       .title = wants,
       .subtitle = everyTime,
       .checkbox = true,
       .allow = "配对并允许以后控制"},
      {.name = "not paired, ready",
       .pendingName = true,
       .pendingPaired = false,
       .face = "control",
       .warns = true,
       .title = wants,
       .subtitle = first,
       .allow = "允许控制"},
      {.name = "not paired, empty trusted",
       .pendingName = true,
       .pendingPaired = true,
       .trustedEmpty = true,
       .face = "control",
       .warns = true,
       .title = wants,
       .subtitle = first,
       .allow = "允许控制"},
      {.name = "not paired, not ready",
       .pendingName = true,
       .pendingPaired = false,
       .ready = false,
       .face = "control",
       .warns = true,
       .title = asksPair,
       .subtitle = pairOnly,
       .allow = "配对并允许以后控制"},
      {.name = "no pending offer",
       .pendingName = true,
       .face = "control",
       .warns = true,
       .title = wants,
       .subtitle = everyTime,
       .checkbox = true,
       .allow = "允许控制"},
      {.name = "session of three parts",
       .sharing = true,
       .status = "a · b · c",
       .face = "session",
       .title = "“手机”正在使用这台 Mac",
       .subtitle = "b · c"},
      {.name = "session without viewer or separator",
       .sharing = true,
       .status = "plain",
       .face = "session",
       .title = "“手机”正在使用这台 Mac",
       .subtitle = "plain"},
      {.name = "status ending in the separator",
       .sharing = true,
       .status = "a · ",
       .face = "session",
       .title = "“手机”正在使用这台 Mac",
       .subtitle = ""},
      {.name = "preparing", .preparing = true, .face = "preparing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Views v;
    auto& m = v.m();
    const Bytes key(32, 7);
    const auto keyText = session::PairedDevices::keyText(key);
    std::map<std::string, std::string> trusted;
    if (!row.trustedEmpty) trusted["other"] = "Other";
    if (row.pendingPaired == true && !row.trustedEmpty) trusted[keyText] = "Anna";
    m.trusted = trusted;
    if (row.pendingPaired) {
      auto offer = std::make_shared<session::Description>();
      offer->sender = key;
      m.pending = offer;
    }
    v.world.mac.accessibilityTrusted = row.ready;
    m.pairRequest = row.pairRequest ? std::optional(HostModel::PairRequest{"Bob", row.address, "4711"}) : std::nullopt;
    m.pendingName = row.pendingName ? std::optional<std::string>("Anna") : std::nullopt;
    m.sharing = row.sharing;
    m.preparing = row.preparing;
    m.statusMessage = row.status.empty() ? std::nullopt : std::optional(row.status);
    v.sync();
    EXPECT_EQ(s(v.card.face()), row.face);
    EXPECT_EQ(v.card.warns(), row.warns);
    EXPECT_EQ(s(v.card.title()), row.title);
    EXPECT_EQ(s(v.card.subtitle()), row.subtitle);
    EXPECT_EQ(v.card.checkbox(), row.checkbox);
    EXPECT_EQ(s(v.card.allowText()), row.allow);
    if (row.pairRequest) {
      EXPECT_EQ(s(v.card.check()), "4711");
    }
  }
}

TEST(SessionCard, SessionSubtitleSplitsAtTheSeparator) {
  const std::pair<const char*, const char*> rows[] = {
      {"a · b · c", "b · c"}, {"whole", "whole"}, {"a · ", ""}, {"", ""}, {"a·b", "a·b"}};
  for (const auto& [status, shown] : rows) EXPECT_EQ(SessionCardView::sessionSubtitle(status), shown) << status;
}

TEST(SessionCard, RefusingAndEndingLeaveTheirNotices) {
  const std::pair<const char*, const char*> rows[] = {
      {"refuse", "已拒绝请求。"}, {"end", "共享已结束。"}, {"cancel", "已取消共享。"}};
  for (const auto& [action, notice] : rows) {
    SCOPED_TRACE(action);
    Views v;
    v.m().pendingName = std::string("Anna");
    v.sync();
    if (std::string(action) == "refuse") v.card.refuse();
    if (std::string(action) == "end") v.card.end();
    if (std::string(action) == "cancel") v.card.cancel();
    v.sync();
    EXPECT_EQ(v.m().statusMessage.get(), std::optional<std::string>(notice));
  }
}

TEST(SessionCard, HintsFollowTheProbes) {
  Views v;
  auto& m = v.m();
  v.world.mac.notificationStatus = platform::notifications::AuthorizationStatus::denied;
  v.card.attach();
  v.sync();
  EXPECT_TRUE(v.card.notificationsDenied());
  EXPECT_EQ(s(v.card.hint()), "") << "no request, no notification hint";
  m.pendingName = std::string("Anna");
  v.sync();
  EXPECT_EQ(s(v.card.hint()), "notices");
  EXPECT_EQ(s(v.card.hintText()), "接收后续连接提醒");
  v.card.openHint();
  EXPECT_EQ(v.world.mac.openedURLs.back().find("x-apple.systempreferences:com.apple.preference.notifications"), 0u);

  // A session without a peer sends no sound: no audio hint.
  m.pendingName = std::nullopt;
  m.sharing = true;
  v.world.mac.audioCapture = 1;
  v.sync();
  v.advance(2);
  EXPECT_FALSE(v.card.needsAudioPermission());
  EXPECT_EQ(s(v.card.hint()), "");
  v.card.detach();
}

TEST(SessionCard, NoProbeUnderTheTestRunner) {
  Views v;
  v.world.mac.environment["XCTestConfigurationFilePath"] = "/tmp/x";
  v.world.mac.notificationStatus = platform::notifications::AuthorizationStatus::denied;
  v.card.attach();
  v.m().pendingName = std::string("Anna");
  v.advance(4);
  EXPECT_FALSE(v.card.notificationsDenied());
  EXPECT_EQ(s(v.card.hint()), "");
  v.card.detach();
}

TEST(SessionCard, ProbeReadsAgainOnEveryChangeOfSharing) {
  Views v;
  v.card.attach();
  v.sync();
  EXPECT_FALSE(v.card.notificationsDenied());
  v.world.mac.notificationStatus = platform::notifications::AuthorizationStatus::denied;
  v.advance(6);
  EXPECT_FALSE(v.card.notificationsDenied()) << "read once per change of sharing";
  v.m().sharing = true;
  v.sync();
  v.m().sharing = false;
  v.sync();
  EXPECT_TRUE(v.card.notificationsDenied());
  v.card.detach();
}

TEST(SessionCard, RememberFlagCountsOnlyForAPairedPhoneAtTheClick) {
  // The allow click reads the flag and the pairing then, not when the card was drawn.
  const struct {
    const char* name;
    bool remember, pairedAtClick;
    bool passed;
  } rows[] = {{"on, paired", true, true, true},
              {"on, unpaired at the click", true, false, false},
              {"off, paired", false, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Views v;
    auto& m = v.m();
    const Bytes key(32, 9);
    auto offer = std::make_shared<session::Description>();
    offer->sender = key;
    m.pending = offer;
    m.trusted = std::map<std::string, std::string>{{session::PairedDevices::keyText(key), "Anna"}};
    m.pendingName = std::string("Anna");
    m.setRememberApproval(row.remember);
    v.sync();
    ASSERT_TRUE(v.card.checkbox());
    if (!row.pairedAtClick) m.trusted = std::map<std::string, std::string>{{"other", "Bob"}};
    EXPECT_EQ(*m.rememberApproval && v.card.requesterPaired(), row.passed);
  }
}

TEST(WindowLayout, MigratedFrameCentresAndClamps) {
  // Qt's coordinates: y grows downwards; the area leaves a 25-point menu bar.
  const QRect area(0, 25, 1440, 875);
  struct Row {
    const char* name;
    QRect window, area;
    int screenHeight;
    QRect frame;
  };
  const Row rows[] = {
      {"inside keeps its centre", QRect(300, 200, 1000, 700), area, 900, QRect(384, 265, 832, 570)},
      // The Mac rounds its own y (upwards): 63.5 there is 64, which is 266 here, not 267.
      {"half points round on the Mac's side", QRect(301, 201, 1001, 701), area, 900, QRect(386, 266, 832, 570)},
      {"near the right edge", QRect(1200, 200, 400, 300), area, 900, QRect(608, 65, 832, 570)},
      {"near the top", QRect(100, 0, 400, 100), area, 900, QRect(0, 25, 832, 570)},
      {"near the bottom", QRect(100, 800, 400, 100), area, 900, QRect(0, 330, 832, 570)},
      {"screen too small: left and bottom win", QRect(0, 0, 600, 400), QRect(0, 0, 700, 500), 500,
       QRect(0, -70, 832, 570)},
  };
  for (const auto& row : rows)
    EXPECT_EQ(windowlayout::migratedFrame(row.window, row.area, row.screenHeight), row.frame) << row.name;
}

}  // namespace
}  // namespace brimlock::host

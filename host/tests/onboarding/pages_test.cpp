// The permission pages and the guide under Qt's offscreen platform, on a
// virtual Mac that lacks both required permissions: the page's buttons and
// System Settings' switches take a new user from the onboarding page to the
// closed page; the management page, the guide's windows and their move by
// the background; the layout metrics and the subtitle's colour rule.
// Screenshots of both pages (light and dark) and of the guide land beside
// the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include "../HostWorld.hpp"
#include "../OffscreenApplication.hpp"
#include "InkView.hpp"
#include "PanelScale.hpp"
#include "SetupView.hpp"
#include "host/onboarding/SetupFlow.hpp"
#include "host/views/BrimlockHost.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "platform/sim/SimNetwork.hpp"

namespace brimlock::host {
namespace {

using platform::sim::Mac;
using platform::sim::ScreenRecording;

// The height is capped per page, 600 for onboarding and 680 for management, so an offer of 900
// gives the same sizes as 600. The list height is rows × (row height + 1): 2 × 97 = 194, 5 × 73 =
// 365, and in the short management page 5 × 53 = 265.
TEST(SetupMetrics, FromTheHeightOfferedAndThePanelsWidth) {
  struct Case {
    PermissionPage page;
    // Height drives the spacing, illustration and row height, while width decides the inset: 18 at
    // 799 and 22 from 800 on.
    double height, width;
    int rows;
    SetupMetrics m;
  } cases[] = {
      {PermissionPage::onboarding, 600, 832, 2, {600, 230.0 / 11, 141, 96, 780, 22, 194}},
      {PermissionPage::onboarding, 900, 799, 2, {600, 230.0 / 11, 141, 96, 780, 18, 194}},
      {PermissionPage::onboarding, 400, 800, 2, {400, 12, 94, 66, 780, 22, 134}},
      {PermissionPage::management, 680, 930, 5, {680, 22, 100, 72, 900, 22, 365}},
      {PermissionPage::management, 800, 930, 4, {680, 22, 100, 72, 900, 22, 292}},
      {PermissionPage::management, 400, 799, 5, {400, 12, 64, 52, 900, 18, 265}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure is traced by its page, height and width.
    SCOPED_TRACE(::testing::PrintToString(std::tuple{int(c.page), c.height, c.width}));
    const auto m = setupMetrics(c.page, c.height, c.width, c.rows);
    EXPECT_DOUBLE_EQ(m.contentHeight, c.m.contentHeight);
    EXPECT_DOUBLE_EQ(m.spacing, c.m.spacing);
    EXPECT_DOUBLE_EQ(m.illustration, c.m.illustration);
    EXPECT_DOUBLE_EQ(m.rowHeight, c.m.rowHeight);
    EXPECT_DOUBLE_EQ(m.maxWidth, c.m.maxWidth);
    EXPECT_DOUBLE_EQ(m.inset, c.m.inset);
    EXPECT_DOUBLE_EQ(m.listHeight, c.m.listHeight);
  }
  // The checks sit on the edges of the tiers: 799 is still Compact, 800 is Regular and 930 is
  // Wide.
  EXPECT_EQ(PanelScale::tierOf(799), PanelScale::Compact);
  EXPECT_EQ(PanelScale::tierOf(800), PanelScale::Regular);
  EXPECT_EQ(PanelScale::tierOf(930), PanelScale::Wide);
}

// Holds everything a page test needs except the shell, which each test builds itself once it has
// changed the virtual Mac. The accessors below dereference the shell, so they may be used only
// after that.
struct Pages {
  Pages() {
    platform::network::Network::setCurrent(&network);
    world.mac.accessibilityTrusted = false;
    world.mac.screenRecording = ScreenRecording::missing;
    world.mac.executable = "/opt/Tovik app/tovik-host";
    world.mac.displays = {{.id = 1, .name = "Built-in", .bounds = {0, 0, 1440, 900}}};
    world.mac.mainDisplay = 1;
    neighbours.listeners.reportReady = true;
  }
  // The shell goes first. The events its teardown posted are then delivered while the Qt
  // application, the runtime and the network still exist, and the global network pointer is
  // cleared before its target is destroyed.
  ~Pages() {
    shell.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    platform::network::Network::setCurrent(nullptr);
  }
  // Declared first so that it is built before, and destroyed after, everything that needs a
  // running Qt application.
  testing::OffscreenApplication qt;
  platform::sim::SimNetwork network;
  testing::HostWorld world;
  // The shell runs on Qt's event loop and not on the virtual clock. The tests here therefore wait
  // with waitFor() or qWait() and do not advance time by hand.
  platform::QtRuntime runtime;
  HostPlatform platform = world.platformWith(runtime, world.bundle);
  // Built from the world's keychain and defaults, so it must be declared after the world.
  sim::SimNeighbours neighbours{world.keychain, world.defaults};
  std::unique_ptr<BrimlockHost> shell;

  QQuickWindow& main() { return *shell->mainWindow(); }
  // The engine that owns the window's content. Singletons belong to an engine, so setup() and
  // ink() must go through this one to reach the same objects the pages are bound to.
  QQmlEngine& engine() { return *qmlEngine(main().contentItem()); }
  SetupView& setup() { return *engine().singletonInstance<SetupView*>("Tovik.Host", "Setup"); }
  InkView& ink() { return *engine().singletonInstance<InkView*>("Tovik.Host", "Ink"); }
};

// Searches depth first, starting with the root itself, and returns the first visible match or
// null. Visibility in Qt Quick includes that of the parents, so an item inside a hidden page is
// not found; the tests rely on this to show that a button is absent.
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  if (root->objectName() == name && root->isVisible()) return root;
  for (auto* child : root->childItems())
    if (auto* found = itemNamed(child, name)) return found;
  return nullptr;
}

// Runs the event loop until the condition holds or the time is up, and returns whether it held.
// The condition is called many times, so it should only look at state.
bool waitFor(const std::function<bool()>& done, int ms = 3000) {
  return QTest::qWaitFor(done, ms);
}

// Clicks the visible item of that name in the window, as a user would.
bool click(QQuickWindow& window, const QString& name) {
  // The page may still be loading, so wait for the item first; false means it did not appear in
  // time.
  if (!waitFor([&] { return itemNamed(window.contentItem(), name) != nullptr; })) return false;
  auto* item = itemNamed(window.contentItem(), name);
  // The click needs window coordinates, so the item's centre is mapped to the scene. An item of
  // 100 × 40 whose corner lies at (20, 30) is clicked at (70, 50).
  const auto at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseClick(&window, Qt::LeftButton, {}, at);
  // True means the click was sent, not that a button reacted; callers check the effect themselves.
  return true;
}

// Grabs what the window shows and saves it under the given name, replacing an earlier picture. A
// failed save is reported but lets the test go on.
QImage shoot(QQuickWindow& window, const QString& file) {
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Gives a resize or a change of colour scheme made just before the call time to be laid out and
  // drawn.
  QTest::qWait(120);
  QImage image = window.grabWindow();
  QDir().mkpath(SCREENSHOT_DIR);
  EXPECT_TRUE(image.save(QString(SCREENSHOT_DIR) + "/" + file)) << file.toStdString();
  return image;
}

// Looks the guide up afresh among the top-level windows. A hidden guide counts as none, so null is
// how the tests recognise that it has closed. A pointer from here should not be used once the
// guide has ended.
QQuickWindow* guideWindow() {
  for (auto* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == "permission-guide" && window->isVisible()) return qobject_cast<QQuickWindow*>(window);
  return nullptr;
}

// Follows one user through the whole flow with a single shell: guidance for Accessibility,
// guidance for Screen Recording, the relaunch and the closing of the page. Each stage starts from
// the state the previous one left, so the order matters.
TEST(PermissionPages, ANewUserFromTheOnboardingPageToTheClosedPage) {
  Pages p;
  p.shell = std::make_unique<BrimlockHost>(p.platform, p.neighbours.neighbours());
  p.shell->showScenes();
  auto& model = p.shell->host();
  ASSERT_TRUE(waitFor([&] { return model.setupPage.get() == PermissionPage::onboarding; }));
  auto& main = p.main();
  ASSERT_TRUE(waitFor([&] { return itemNamed(main.contentItem(), "permission-accessibility") != nullptr; }));
  EXPECT_TRUE(itemNamed(main.contentItem(), "permission-screen"));
  EXPECT_FALSE(itemNamed(main.contentItem(), "permission-network")) << "onboarding lists the required two only";
  EXPECT_EQ(p.setup().subtitle(), "两项权限生效后，将自动进入连接概览。");
  EXPECT_FALSE(p.setup().subtitleCaution());

  // One size from each width tier: 800 is Regular, 799 Compact and 930 Wide. The Compact one is
  // also short, at 400.
  for (auto [width, height] : {std::pair{800, 600}, std::pair{799, 400}, std::pair{930, 680}}) {
    main.resize(width, height);
    shoot(main, QStringLiteral("onboarding-%1x%2-light.png").arg(width).arg(height));
  }
  p.ink().setColorScheme(Qt::ColorScheme::Dark);
  main.resize(800, 600);
  shoot(main, "onboarding-800x600-dark.png");
  p.ink().setColorScheme(Qt::ColorScheme::Light);

  // Accessibility: its button saves the choices, opens System Settings with the guide.
  p.setup().setAwake(false);
  ASSERT_TRUE(click(main, "permission-accessibility"));
  const auto stored = p.world.defaults.object(SetupFlow::setupRemainingKey);
  ASSERT_TRUE(stored);
  // Login was not touched and is stored as true, its default for a new user; awake is stored as
  // switched off above. Both must be in the defaults before any relaunch, since a new process has
  // nothing else to read them from.
  EXPECT_EQ(*stored, (platform::defaults::Dictionary{{"login", true}, {"awake", false}}));
  EXPECT_EQ(p.world.mac.frontmostPid, Mac::systemSettingsPid);
  EXPECT_EQ(p.world.mac.settingsPane, "Privacy_Accessibility");
  ASSERT_TRUE(waitFor([] { return guideWindow() != nullptr; }));
  auto* guide = guideWindow();
  // The guide floats over System Settings and must not take the keyboard from it while the user
  // works there.
  EXPECT_TRUE(guide->flags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(guide->flags() & Qt::WindowStaysOnTopHint);
  // Below the System Settings window (300, 120 to 1015, 680 from the top), right edges aligned.
  EXPECT_EQ(guide->x() + guide->width(), 1015);
  // The bottom edge of System Settings is at 680, so the guide sits 10 below it.
  EXPECT_EQ(guide->y(), 690);
  shoot(*guide, "guide-required-light.png");
  p.ink().setColorScheme(Qt::ColorScheme::Dark);
  shoot(*guide, "guide-required-dark.png");
  p.ink().setColorScheme(Qt::ColorScheme::Light);
  EXPECT_TRUE(itemNamed(guide->contentItem(), "guide-drag")) << "the required permission's drag tile";

  // Dragged by its background, it stays while the window stays.
  const QPoint before = guide->position();
  auto* background = itemNamed(guide->contentItem(), "guide-background");
  ASSERT_TRUE(background);
  // Grabs the guide near its top edge, where the background lies. Positions are relative to the
  // guide, so the move from (200, 6) to (240, 26) is a drag by 40 and 20.
  QTest::mousePress(guide, Qt::LeftButton, {}, QPoint(200, 6));
  QTest::mouseMove(guide, QPoint(240, 26));
  // The pointer stays on the point it grabbed, now 40, 20 further.
  QTest::mouseRelease(guide, Qt::LeftButton, {}, QPoint(200, 6));
  EXPECT_EQ(guide->position(), before + QPoint(40, 20));
  // Leaves the monitor time for further passes, which could otherwise put the guide back in its
  // computed place.
  QTest::qWait(1500);
  EXPECT_EQ(guide->position(), before + QPoint(40, 20)) << "the monitor's updates leave it there";

  // The finder link reveals our executable.
  ASSERT_TRUE(click(*guide, "guide-reveal"));
  ASSERT_EQ(p.world.mac.revealedFiles.size(), 1u);
  EXPECT_EQ(p.world.mac.revealedFiles[0], "/opt/Tovik app/tovik-host");

  // The switch in System Settings: within a pass the guide closes and Tovik comes back.
  p.world.mac.setSwitch(Mac::SettingsSwitch::accessibility, true);
  // 500 is the application's own process on the virtual Mac, so it is in front again.
  ASSERT_TRUE(waitFor([&] { return p.world.mac.frontmostPid == 500; }));
  EXPECT_TRUE(waitFor([] { return guideWindow() == nullptr; }));
  ASSERT_TRUE(waitFor([&] { return p.setup().subtitleCaution(); })) << "only Screen Recording is missing";
  EXPECT_EQ(p.setup().subtitle(), "还需开启「屏幕录制」即可开始。");

  // Screen Recording: allowed, then needs a relaunch, which its button does.
  ASSERT_TRUE(click(main, "permission-screen"));
  // The caution colour is for a page waiting on the user. While a permission is being guided it is
  // off, although Screen Recording is still missing.
  EXPECT_FALSE(p.setup().subtitleCaution()) << "its guidance runs";
  p.world.mac.setSwitch(Mac::SettingsSwitch::screenRecording, true);
  ASSERT_TRUE(
      waitFor([&] { return p.setup().subtitle() == QString("录屏已允许，重新打开 Tovik 后生效。其他设置会保留。"); }));
  EXPECT_TRUE(p.setup().subtitleCaution());
  shoot(main, "onboarding-relaunch-light.png");
  // The same button as before, but with the grant waiting for a relaunch it starts the new process
  // and does not open System Settings.
  ASSERT_TRUE(click(main, "permission-screen"));
  ASSERT_EQ(p.world.mac.spawned.size(), 1u);
  EXPECT_EQ(p.world.mac.spawned[0].back(), "/opt/Tovik app/tovik-host");
  // The virtual application only counts the request, so this shell keeps running and can stand in
  // for the new process below.
  EXPECT_EQ(p.world.application.terminateRequests, 1);

  // As in the new process: the grant in effect, the stored choices applied, the page closed.
  p.world.mac.screenRecording = ScreenRecording::granted;
  ASSERT_TRUE(waitFor([&] { return !model.setupPage->has_value(); }));
  // The stored choices are removed once they have been applied, so they cannot be applied a second
  // time.
  EXPECT_FALSE(p.world.defaults.object(SetupFlow::setupRemainingKey));
  EXPECT_FALSE(*model.keepAwake) << "the choice made on the page";
  // Follows from the stored login choice of true.
  EXPECT_EQ(p.world.mac.state<platform::sim::LoginItemsState>().status, platform::loginitems::Status::enabled);
  EXPECT_TRUE(waitFor([&] { return itemNamed(main.contentItem(), "pairing-button") != nullptr; }));
}

// Both required permissions are granted from the start, so the page has to be opened through the
// model. Audio is set to 1, which is decided and not granted, so its row still offers a button.
TEST(PermissionPages, TheManagementPageAndTheOptionalGuide) {
  Pages p;
  p.world.mac.accessibilityTrusted = true;
  p.world.mac.screenRecording = ScreenRecording::granted;
  p.world.mac.audioCapture = 1;
  p.shell = std::make_unique<BrimlockHost>(p.platform, p.neighbours.neighbours());
  p.shell->showScenes();
  auto& model = p.shell->host();
  auto& main = p.main();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  model.setupPage = PermissionPage::management;
  ASSERT_TRUE(waitFor([&] { return itemNamed(main.contentItem(), "permission-done") != nullptr; }));
  EXPECT_EQ(p.setup().rows().size(), 5) << "macOS 14.5 with the audio preflight: five rows";
  EXPECT_EQ(p.setup().pageTitle(), "系统权限");
  // Found by absence: itemNamed() sees only buttons that are shown, and the network and audio ones
  // below are.
  EXPECT_FALSE(itemNamed(main.contentItem(), "permission-accessibility")) << "granted: a label, no button";
  EXPECT_TRUE(itemNamed(main.contentItem(), "permission-network"));
  EXPECT_TRUE(itemNamed(main.contentItem(), "permission-audio"));
  for (auto [width, height, scheme, suffix] :
       {std::tuple{930, 680, Qt::ColorScheme::Light, "light"}, std::tuple{799, 400, Qt::ColorScheme::Light, "light"},
        std::tuple{930, 680, Qt::ColorScheme::Dark, "dark"}}) {
    p.ink().setColorScheme(scheme);
    main.resize(width, height);
    shoot(main, QStringLiteral("management-%1x%2-%3.png").arg(width).arg(height).arg(suffix));
  }
  p.ink().setColorScheme(Qt::ColorScheme::Light);

  ASSERT_TRUE(click(main, "permission-network"));
  // Storing choices belongs to onboarding, where a relaunch may come between making and applying
  // them.
  EXPECT_FALSE(p.world.defaults.object(SetupFlow::setupRemainingKey)) << "the management page stores no choices";
  EXPECT_EQ(p.world.mac.settingsPane, "Privacy_LocalNetwork");
  ASSERT_TRUE(waitFor([] { return guideWindow() != nullptr; }));
  auto* guide = guideWindow();
  EXPECT_FALSE(itemNamed(guide->contentItem(), "guide-drag")) << "no drag tile for an optional permission";
  shoot(*guide, "guide-optional-light.png");
  p.ink().setColorScheme(Qt::ColorScheme::Dark);
  shoot(*guide, "guide-optional-dark.png");
  p.ink().setColorScheme(Qt::ColorScheme::Light);
  // The network has no probe that could end its guidance, so the guide's own button does; the
  // application then returns to the front.
  ASSERT_TRUE(click(*guide, "guide-back"));
  EXPECT_TRUE(waitFor([] { return guideWindow() == nullptr; }));
  EXPECT_EQ(p.world.mac.frontmostPid, 500);

  // The audio permission on the same system asks in System Settings (it was asked before).
  p.world.mac.osVersion = "Version 14.1 (Build 23B74)";
  model.setupPage = std::nullopt;
  // The view reports -1 when no page is open. Waiting for it ensures that the closing has reached
  // the view before the page is opened again under the older system version.
  ASSERT_TRUE(waitFor([&] { return p.setup().page() == -1; }));
  model.setupPage = PermissionPage::management;
  // The audio probe needs 14.2, so its row goes and four of the five remain.
  ASSERT_TRUE(waitFor([&] { return p.setup().rows().size() == 4; })) << "no audio row on 14.1";
  ASSERT_TRUE(click(main, "permission-done"));
  EXPECT_TRUE(waitFor([&] { return !model.setupPage->has_value(); }));
}

// With the monitor off, granting both permissions must not close the page, which in the first page
// test it does. The user can still leave it with the later button.
TEST(PermissionPages, UnderTheTestEnvironmentThePageShowsWithoutMonitoring) {
  Pages p;
  p.world.mac.environment["XCTestConfigurationFilePath"] = "/tmp/x.xctestconfiguration";
  p.shell = std::make_unique<BrimlockHost>(p.platform, p.neighbours.neighbours());
  p.shell->showScenes();
  auto& model = p.shell->host();
  model.setupPage = PermissionPage::onboarding;
  auto& main = p.main();
  ASSERT_TRUE(waitFor([&] { return itemNamed(main.contentItem(), "permission-later") != nullptr; }));
  p.world.mac.accessibilityTrusted = true;
  p.world.mac.screenRecording = ScreenRecording::granted;
  // A negative check: there is no event to wait for, so the test gives a monitor ample time to act
  // and then looks at the page.
  QTest::qWait(1500);
  EXPECT_EQ(model.setupPage.get(), PermissionPage::onboarding) << "no monitor finished it";
  ASSERT_TRUE(click(main, "permission-later"));
  EXPECT_TRUE(waitFor([&] { return !model.setupPage->has_value(); }));
  // Leaving by this button is recorded as deferred, unlike finishing the setup.
  EXPECT_TRUE(*model.setupDeferred);
}

}  // namespace
}  // namespace brimlock::host

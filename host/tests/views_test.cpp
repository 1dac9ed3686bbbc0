// The two windows under Qt's offscreen platform: the main window "Tovik"
// (832 x 570) and the privacy-policy window (530 x 610), drawn and saved as
// PNG files beside the test; their first appearance starts the host, and the
// privacy window's title follows the selected language, as the panel follows
// the model and the language.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSystemTrayIcon>
#include <QTest>

#include <chrono>

#include <set>

#include "HostWorld.hpp"
#include "OffscreenApplication.hpp"
#include "host/views/BrimlockHost.hpp"
#include "host/views/PairingQR.hpp"
#include "platform/runtime/QtRuntime.hpp"

namespace brimlock::host {
namespace {

struct Application {
  testing::OffscreenApplication qt;
};

// How many distinct colours a picture holds: a blank window has one or two.
std::size_t colours(const QImage& image) {
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return seen.size();
}

QImage shoot(QQuickWindow& window, const char* file) {
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(100);
  QImage image = window.grabWindow();
  QDir().mkpath(SCREENSHOT_DIR);
  EXPECT_TRUE(image.save(QString(SCREENSHOT_DIR) + "/" + file)) << file;
  return image;
}

// The host on the virtual Mac with the stand-ins; the windows need a real event loop.
struct Scenes {
  Scenes() {
    neighbours.listeners.reportReady = true;
    // The offscreen screen is 800 x 600: the one-time frame reset would shorten the window to it.
    world.defaults.set("brimlock.host.panelLayout.v2", true);
  }
  testing::HostWorld world;
  platform::QtRuntime runtime;
  HostPlatform platform = world.platformWith(runtime, world.bundle);
  sim::SimNeighbours neighbours{world.keychain, world.defaults};
};

TEST(Windows, BothWindowsDrawAtTheirSizesWithTheirTitles) {
  Application application;
  Scenes scenes;
  {
    BrimlockHost shell(scenes.platform, scenes.neighbours.neighbours());
    shell.showScenes();
    ASSERT_NE(shell.mainWindow(), nullptr);
    auto& main = *shell.mainWindow();
    EXPECT_EQ(main.title(), "Tovik");
    EXPECT_EQ(main.objectName(), "host");
    auto hostShot = shoot(main, "host.png");
    EXPECT_EQ(hostShot.size(), QSize(832, 570) * main.devicePixelRatio());
    EXPECT_GT(colours(hostShot), 20u) << "text and controls were drawn";
    EXPECT_TRUE(shell.host().didStart) << "the panel's first appearance starts the host";
    QTest::qWait(50);
    EXPECT_EQ(shell.host().statusText(), "等待手机连接，或创建一次性邀请。");

    shell.openPrivacyPolicy();
    ASSERT_NE(shell.privacyWindow(), nullptr);
    auto& privacy = *shell.privacyWindow();
    EXPECT_EQ(privacy.title(), "隐私政策");
    EXPECT_EQ(privacy.objectName(), "privacy-policy");
    auto policyShot = shoot(privacy, "privacy-policy.png");
    EXPECT_EQ(policyShot.size(), QSize(530, 610) * privacy.devicePixelRatio());
    EXPECT_GT(colours(policyShot), 20u);

    protocol::LanguagePreference::shared().select(protocol::AppLanguage::english);
    QTest::qWait(50);
    EXPECT_EQ(privacy.title(), "Privacy Policy");
    shoot(privacy, "privacy-policy-en.png");

    // The menu-bar item opens the panel in its own window, not a menu.
    shell.toggleExtra();
    ASSERT_NE(shell.extraWindow(), nullptr);
    EXPECT_TRUE(shell.extraWindow()->isVisible());
    shell.toggleExtra();
    EXPECT_FALSE(shell.extraWindow()->isVisible());
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// An item of the window's scene by its object name: the first shown one,
// else the first (a panel holds both layouts, one of them hidden).
QQuickItem* anyNamed(QQuickItem* root, const QString& name, bool shownOnly) {
  if (root->objectName() == name && (!shownOnly || root->isVisible())) return root;
  for (auto* child : root->childItems())
    if (auto* found = anyNamed(child, name, shownOnly)) return found;
  return nullptr;
}
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  if (auto* shown = anyNamed(root, name, true)) return shown;
  return anyNamed(root, name, false);
}

QString textOf(QQuickWindow& window, const char* name, const char* property = "text") {
  auto* item = itemNamed(window.contentItem(), QString::fromLatin1(name));
  EXPECT_NE(item, nullptr) << name;
  return item ? item->property(property).toString() : QString();
}

// Shows the scenes and waits until the main window is on screen; none when it is not.
QQuickWindow* openMain(BrimlockHost& shell) {
  shell.showScenes();
  auto* main = shell.mainWindow();
  if (!main || !QTest::qWaitForWindowExposed(main)) return nullptr;
  QTest::qWait(50);
  return main;
}

// What the panel shows is read again after each change of the model or of the
// language: a view that missed one keeps showing the old text.
TEST(Windows, ThePanelFollowsTheModelAndTheLanguage) {
  Application application;
  Scenes scenes;
  auto& language = protocol::LanguagePreference::shared();
  language.select(protocol::AppLanguage::simplified);
  {
    BrimlockHost shell(scenes.platform, scenes.neighbours.neighbours());
    auto* opened = openMain(shell);
    ASSERT_NE(opened, nullptr);
    auto& main = *opened;
    ASSERT_TRUE(shell.host().didStart);
    EXPECT_EQ(textOf(main, "status-line").toStdString(), "等待手机连接，或创建一次性邀请。")
        << "the line after the start";
    EXPECT_EQ(textOf(main, "settings-language", "currentIndex"), "1");

    language.select(protocol::AppLanguage::english);
    QTest::qWait(50);
    EXPECT_EQ(textOf(main, "status-line").toStdString(), shell.host().statusText());
    EXPECT_NE(shell.host().statusText(), "等待手机连接，或创建一次性邀请。");
    EXPECT_EQ(textOf(main, "settings-language", "currentIndex"), "3");
    EXPECT_EQ(textOf(main, "settings-language", "displayText"), "English");

    shell.host().statusMessage = std::string("Listener failed");
    QTest::qWait(50);
    EXPECT_EQ(textOf(main, "status-line"), "Listener failed");
  }
  language.select(protocol::AppLanguage::system);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void click(QQuickWindow& window, const char* name) {
  auto* item = itemNamed(window.contentItem(), QString::fromLatin1(name));
  ASSERT_NE(item, nullptr) << name;
  ASSERT_TRUE(item->isVisible()) << name;
  const auto centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseClick(&window, Qt::LeftButton, {}, centre);
  QTest::qWait(50);
}

bool shown(QQuickWindow& window, const char* name) {
  auto* item = itemNamed(window.contentItem(), QString::fromLatin1(name));
  return item && item->isVisible();
}

// The pairing button opens an invitation; the panel shows its QR code, the
// pairing code in two groups and the countdown of the invitation's life, then
// the expired notice; the button closes it again.
TEST(Windows, ThePairingButtonOpensAnInvitationWhoseCodeAndLifetimeThePanelShows) {
  Application application;
  Scenes scenes;
  auto now = std::chrono::system_clock::now();
  scenes.platform.wallClock = [&] { return now; };
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::simplified);
  {
    BrimlockHost shell(scenes.platform, scenes.neighbours.neighbours());
    auto* opened = openMain(shell);
    ASSERT_NE(opened, nullptr);
    auto& main = *opened;
    auto& host = shell.host();
    EXPECT_TRUE(textOf(main, "pairing-button").endsWith("添加手机配对"));
    EXPECT_FALSE(shown(main, "pairing-view"));

    click(main, "pairing-button");
    ASSERT_TRUE(host.invitation->has_value()) << "the button opens an invitation";
    ASSERT_TRUE(host.pairingCode->has_value()) << "and code pairing runs with it";
    EXPECT_TRUE(textOf(main, "pairing-button").endsWith("取消配对"));
    EXPECT_TRUE(shown(main, "pairing-view"));
    const auto code = QString::fromStdString(**host.pairingCode);
    EXPECT_EQ(textOf(main, "pairing-code"), code.left(3) + " " + code.mid(3));
    EXPECT_EQ(textOf(main, "pairing-countdown"), "二维码剩余 120 秒，仅可使用一次");
    EXPECT_TRUE(shown(main, "pairing-qr"));
    const auto firstPicture = textOf(main, "pairing-qr", "source");
    EXPECT_TRUE(firstPicture.startsWith("image://pairing/"));
    shoot(main, "host-pairing.png");

    // A new code alone keeps the picture; on the desktop the code stands beside the QR code.
    host.pairingCode = std::string("246813");
    QTest::qWait(50);
    EXPECT_EQ(textOf(main, "pairing-code"), "246 813");
    EXPECT_EQ(textOf(main, "pairing-qr", "source"), firstPicture);
    const auto placeOf = [](QQuickWindow& window, const char* name) {
      auto* item = itemNamed(window.contentItem(), QString::fromLatin1(name));
      return item ? item->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
    };
    EXPECT_GT(placeOf(main, "pairing-code").x(), placeOf(main, "pairing-qr-tile").x() + 100) << "beside the tile";
    shell.toggleExtra();
    ASSERT_NE(shell.extraWindow(), nullptr);
    auto& extra = *shell.extraWindow();
    QTest::qWait(80);
    ASSERT_TRUE(shown(extra, "pairing-code"));
    EXPECT_LT(placeOf(extra, "pairing-code").y(), placeOf(extra, "pairing-qr-tile").y()) << "above the tile";
    shoot(extra, "popover-pairing.png");
    // Without code pairing neither shows a code.
    host.pairingCode = std::nullopt;
    QTest::qWait(50);
    EXPECT_FALSE(shown(extra, "pairing-code"));
    EXPECT_FALSE(shown(main, "pairing-code"));
    EXPECT_TRUE(shown(main, "pairing-qr"));
    shell.toggleExtra();

    click(main, "pairing-network-link");
    ASSERT_FALSE(scenes.world.mac.openedURLs.empty());
    EXPECT_EQ(scenes.world.mac.openedURLs.back(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork");

    // The countdown rounds up and is read again each second.
    now += std::chrono::milliseconds(119'800);
    QTest::qWait(1100);
    EXPECT_EQ(textOf(main, "pairing-countdown"), "二维码剩余 1 秒，仅可使用一次");
    now += std::chrono::milliseconds(200);
    QTest::qWait(1100);
    EXPECT_TRUE(shown(main, "pairing-expired")) << "an invitation is void at its expiry";
    EXPECT_FALSE(shown(main, "pairing-qr"));
    EXPECT_TRUE(shown(main, "pairing-qr-placeholder"));
    shoot(main, "host-pairing-expired.png");
    EXPECT_TRUE(host.invitation->has_value()) << "the view does not end the pairing";

    click(main, "pairing-button");
    EXPECT_FALSE(host.invitation->has_value());
    EXPECT_FALSE(shown(main, "pairing-view"));
    click(main, "pairing-button");
    ASSERT_TRUE(host.invitation->has_value());
    EXPECT_NE(textOf(main, "pairing-qr", "source"), firstPicture) << "a new invitation, a new picture";
    EXPECT_EQ(textOf(main, "pairing-countdown"), "二维码剩余 120 秒，仅可使用一次");

    // While a session is being prepared the button cannot change the pairing.
    host.preparing = true;
    QTest::qWait(50);
    EXPECT_EQ(textOf(main, "pairing-button", "enabled"), "false");
  }
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::system);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The main window at its width steps and the popover, with the session
// card's faces, the conflict and keychain screens and a deferred setup,
// saved for a look; the popover's content past 460 scrolls.
TEST(Windows, ScreensOfThePanel) {
  Application application;
  Scenes scenes;
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::simplified);
  {
    BrimlockHost shell(scenes.platform, scenes.neighbours.neighbours());
    auto* opened = openMain(shell);
    ASSERT_NE(opened, nullptr);
    auto& main = *opened;
    auto& host = shell.host();
    for (int width : {799, 800, 930, 1120}) {
      main.resize(width, 570);
      QTest::qWait(50);
      shoot(main, ("panel-" + std::to_string(width) + ".png").c_str());
    }
    main.resize(832, 570);
    host.pairRequest = HostModel::PairRequest{"Anna 的 iPhone", "192.168.1.20", "4711"};
    QTest::qWait(80);
    EXPECT_TRUE(shown(main, "session-card"));
    shoot(main, "card-pairing.png");
    host.pairRequest = std::nullopt;
    host.pendingName = std::string("Anna 的 iPhone");
    QTest::qWait(80);
    shoot(main, "card-control.png");
    host.pendingName = std::nullopt;
    host.sharing = true;
    QTest::qWait(80);
    shoot(main, "card-session.png");
    host.sharing = false;
    host.preparing = true;
    QTest::qWait(80);
    shoot(main, "card-preparing.png");
    host.preparing = false;
    host.setupDeferred = true;
    host.keychainPaused = true;
    QTest::qWait(80);
    EXPECT_TRUE(shown(main, "keychain-banner"));
    shoot(main, "deferred-keychain.png");
    host.keychainPaused = false;
    host.setupDeferred = false;
    host.blockedByEdition = session::HostEdition::personal;
    QTest::qWait(80);
    EXPECT_TRUE(shown(main, "edition-conflict"));
    EXPECT_EQ(textOf(main, "conflict-title").toStdString(), "Tovik 自用版正在运行");
    shoot(main, "conflict.png");
    host.blockedByEdition = std::nullopt;

    shell.toggleExtra();
    ASSERT_NE(shell.extraWindow(), nullptr);
    auto& extra = *shell.extraWindow();
    EXPECT_EQ(extra.width(), 368);
    host.pendingName = std::string("Anna 的 iPhone");
    QTest::qWait(80);
    shoot(extra, "popover-card.png");
    host.pendingName = std::nullopt;
    // The settings tab is taller than 460: it scrolls.
    click(extra, "segment-settings");
    QTest::qWait(80);
    auto* content = itemNamed(extra.contentItem(), QStringLiteral("popover-content"));
    ASSERT_NE(content, nullptr);
    EXPECT_LE(content->height(), 460);
    EXPECT_EQ(content->property("scrolls").toBool(), content->property("contentHeight").toDouble() > 460);
    shoot(extra, "popover-settings.png");
    click(extra, "segment-connections");
    QTest::qWait(80);
    EXPECT_FALSE(content->property("scrolls").toBool()) << "short content is shown whole";
    shell.toggleExtra();
  }
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::system);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Every tab in both presentations, with two paired phones (one with a
// nickname) and then with an open invitation, saved for a look.
TEST(Windows, TabsOfThePanel) {
  Application application;
  Scenes scenes;
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::simplified);
  {
    BrimlockHost shell(scenes.platform, scenes.neighbours.neighbours());
    auto* opened = openMain(shell);
    ASSERT_NE(opened, nullptr);
    auto& main = *opened;
    auto& host = shell.host();
    host.trusted = std::map<std::string, std::string>{{"a2V5MQ==", "Anna 的 iPhone"}, {"a2V5Mg==", "Bob 的 iPad"}};
    host.rename("a2V5Mg==", "客厅 iPad");
    for (const char* tab : {"connections", "devices", "settings"}) {
      click(main, (std::string("tab-") + tab).c_str());
      for (int width : {799, 800, 930}) {
        main.resize(width, 570);
        QTest::qWait(60);
        shoot(main, ("tab-" + std::string(tab) + "-" + std::to_string(width) + ".png").c_str());
      }
    }
    main.resize(832, 570);
    shell.toggleExtra();
    ASSERT_NE(shell.extraWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.extraWindow()));
    QTest::qWait(50);
    int index = 0;
    for (const char* tab : {"connections", "devices", "settings"}) {
      click(*shell.extraWindow(), (std::string("segment-") + tab).c_str());
      QTest::qWait(60);
      EXPECT_EQ(textOf(*shell.extraWindow(), "popover-tabs", "currentIndex"), QString::number(index++)) << tab;
      shoot(*shell.extraWindow(), ("popover-" + std::string(tab) + ".png").c_str());
    }
    shell.toggleExtra();
    click(main, "tab-devices");
    EXPECT_TRUE(shown(main, "devices-cards"));
    EXPECT_FALSE(shown(main, "devices-list"));
    click(main, "pairing-button");
    ASSERT_TRUE(host.invitation->has_value());
    EXPECT_TRUE(shown(main, "pairing-view"));
    EXPECT_TRUE(shown(main, "devices-list")) << "phones and an invitation: the list below the code";
    shoot(main, "tab-devices-invitation.png");

    shell.toggleExtra();
    ASSERT_NE(shell.extraWindow(), nullptr);
    auto& extra = *shell.extraWindow();
    click(extra, "segment-devices");
    EXPECT_TRUE(shown(extra, "devices-add")) << "the popover's list has the add button";
    EXPECT_EQ(textOf(extra, "devices-add").toStdString(), "取消");
    EXPECT_TRUE(shown(extra, "pairing-view")) << "the code at the top of the list's box";
    shell.toggleExtra();
    click(main, "pairing-button");
    EXPECT_FALSE(host.invitation->has_value());
  }
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::system);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The picture is a standard QR code of the invitation's bytes: one pixel a
// module, a two-module white margin, the three finder patterns in their
// corners; a version's side is 17 + 4v modules.
TEST(PairingPicture, IsAQRCodeWithItsQuietZoneAndFinderPatterns) {
  session::Invitation invite{Bytes(32, 0xfb), Bytes(32, 0x3f), protocol::Date::fromUnix(1.8e9)};
  const auto image = invitationQRImage(invite);
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), image.height());
  const int modules = image.width() - 4;
  EXPECT_EQ((modules - 17) % 4, 0) << modules;
  const auto dark = [&](int x, int y) { return qGray(image.pixel(x + 2, y + 2)) < 128; };
  for (int i = -2; i < modules + 2; ++i) {
    for (int edge : {-2, -1, modules, modules + 1}) {
      EXPECT_EQ(qGray(image.pixel(i + 2, edge + 2)), 255) << "margin row " << edge << " at " << i;
      EXPECT_EQ(qGray(image.pixel(edge + 2, i + 2)), 255) << "margin column " << edge << " at " << i;
    }
  }
  // A finder pattern: a dark 7x7 ring, a light ring, a dark 3x3 core.
  const auto finder = [&](int left, int top) {
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
        const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
        if (dark(left + x, top + y) != (ring || core)) return false;
      }
    return true;
  };
  EXPECT_TRUE(finder(0, 0));
  EXPECT_TRUE(finder(modules - 7, 0));
  EXPECT_TRUE(finder(0, modules - 7));
  EXPECT_FALSE(finder(modules - 7, modules - 7));

  auto other = invite;
  other.secret = Bytes(32, 0x40);
  EXPECT_NE(invitationQRImage(other), image) << "the secret is in the picture";
}

}  // namespace
}  // namespace brimlock::host

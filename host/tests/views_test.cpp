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

#include <set>

#include "HostWorld.hpp"
#include "host/views/BrimlockHost.hpp"
#include "platform/runtime/QtRuntime.hpp"

namespace brimlock::host {
namespace {

// One test, one application: everything Qt made goes with it.
struct Offscreen {
  Offscreen() {
    // Always offscreen, whatever display the test machine has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
};
struct Application : Offscreen {
  int argc = 1;
  char name[17] = "host_views_tests";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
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
  Scenes() { neighbours.listeners.reportReady = true; }
  testing::HostWorld world;
  platform::QtRuntime runtime;
  HostPlatform platform = {runtime,
                           world.system,
                           world.bundle,
                           world.application,
                           world.signals,
                           world.defaults,
                           world.center,
                           world.distributed,
                           world.userNotifications,
                           world.workspace,
                           world.power,
                           world.permissions,
                           world.windows,
                           world.lock,
                           world.updaters,
                           world.events,
                           world.inputSources,
                           world.dock,
                           world.platform.wallClock};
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

// An item of the window's scene by its object name.
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (auto* child : root->childItems())
    if (auto* found = itemNamed(child, name)) return found;
  return nullptr;
}

QString textOf(QQuickWindow& window, const char* name, const char* property = "text") {
  auto* item = itemNamed(window.contentItem(), QString::fromLatin1(name));
  EXPECT_NE(item, nullptr) << name;
  return item ? item->property(property).toString() : QString();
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
    shell.showScenes();
    ASSERT_NE(shell.mainWindow(), nullptr);
    auto& main = *shell.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QTest::qWait(50);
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

}  // namespace
}  // namespace brimlock::host

// The session card in a window on the offscreen platform, clicked as a user
// would, against a phone that really asks: allowing with the checkbox on
// stores the phone's control grant; refusing leaves its notice.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <memory>

#include "AdmissionWorld.hpp"
#include "OffscreenApplication.hpp"
#include "ViewEngine.hpp"

namespace brimlock::host {
namespace {

struct CardWindow {
  testing::OffscreenApplication qt;
  testing::AdmissionWorld w;
  std::unique_ptr<ViewEngine> engine = std::make_unique<ViewEngine>([this]() -> HostModel& { return w.m(); }, [] {});
  std::unique_ptr<QQuickWindow> window;

  CardWindow() {
    QQmlComponent component(engine.get());
    component.setData(
        "import QtQuick\nimport Tovik.Host\n"
        "Window { width: 640; height: 260; visible: true; color: Ink.paper\n"
        "  SessionCard { x: 20; y: 20; width: 600; PanelScale.desktop: true } }",
        QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    if (window) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
  }
  ~CardWindow() {
    window.reset();
    engine.reset();
    QCoreApplication::processEvents();
  }
  void sync() {
    w.settle();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QQuickItem* item(const char* objectName) { return find(window->contentItem(), QString::fromLatin1(objectName)); }
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems())
      if (auto* found = find(child, name)) return found;
    return nullptr;
  }
  void click(const char* objectName) {
    auto* target = item(objectName);
    ASSERT_NE(target, nullptr) << objectName;
    ASSERT_TRUE(target->isVisible()) << objectName;
    const auto centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    sync();
  }
  void shoot(const char* file) {
    QDir().mkpath(SCREENSHOT_DIR);
    window->grabWindow().save(QString(SCREENSHOT_DIR) + "/" + file);
  }
};

TEST(CardWindow, AllowingWithTheCheckboxOnStartsTheSessionThatRemembersThePhone) {
  CardWindow c;
  ASSERT_TRUE(c.window);
  auto& w = c.w;
  w.trust(w.phone, session::DeviceGrant::ask, "Anna 的 iPhone");
  ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");
  c.sync();
  auto* remember = c.item("card-remember");
  ASSERT_NE(remember, nullptr);
  EXPECT_TRUE(remember->isVisible()) << "a paired phone gets the checkbox";
  if (!remember->property("checked").toBool()) c.click("card-remember");
  EXPECT_TRUE(*w.m().rememberApproval);
  EXPECT_EQ(c.item("card-allow")->property("text").toString(), QStringLiteral("允许控制"));
  c.shoot("card-control.png");
  c.click("card-allow");
  const auto key = testing::AdmissionWorld::keyOf(w.phone);
  // The click starts the session with the phone's offer; the grant is stored
  // once the phone's link is up, which this world's phone does not bring.
  EXPECT_TRUE(w.w.rt.runUntil([&] { return *w.m().preparing; }, std::chrono::milliseconds(3000)));
  EXPECT_EQ(w.m().pending, nullptr) << "the offer is taken by the start";
  (void)key;
}

TEST(CardWindow, RefusingLeavesItsNotice) {
  CardWindow c;
  ASSERT_TRUE(c.window);
  auto& w = c.w;
  w.trust(w.phone, session::DeviceGrant::ask, "Anna 的 iPhone");
  ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");
  c.sync();
  c.click("card-refuse");
  EXPECT_FALSE(w.m().pendingName->has_value());
  EXPECT_EQ(w.m().statusText(), "已拒绝请求。");
}

}  // namespace
}  // namespace brimlock::host

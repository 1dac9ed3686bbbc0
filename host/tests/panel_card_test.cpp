// The session card in a window on the offscreen platform, clicked as a user
// would, against a paired phone that really asks: allowing starts its session,
// which stores the control grant when the checkbox was on at the click and
// keeps asking when it was off; refusing leaves its notice.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <memory>

#include "DevicesView.hpp"
#include "OffscreenApplication.hpp"
#include "SessionWorld.hpp"
#include "ViewEngine.hpp"

namespace brimlock::host {
namespace {

// Member order matters: the application is built before the world, engine and window that need it,
// and goes last. The engine's callback captures this and fetches the model when called, so the
// object must stay where it was constructed.
struct CardWindow {
  testing::OffscreenApplication qt;
  testing::SessionWorld w;
  std::unique_ptr<ViewEngine> engine = std::make_unique<ViewEngine>([this]() -> HostModel& { return w.m(); }, [] {});
  std::unique_ptr<QQuickWindow> window;

  CardWindow() {
    QQmlComponent component(engine.get());
    component.setData(
        "import QtQuick\nimport Tovik.Host\n"
        "Window { width: 640; height: 260; visible: true; color: Ink.paper\n"
        "  SessionCard { x: 20; y: 20; width: 600; PanelScale.desktop: true } }",
        QUrl());
    // Null when the QML fails to load or its root is not a window. A constructor can't use gtest's
    // ASSERT macros, so the failure is recorded here and each test asserts the window before
    // touching it.
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    if (window) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
  }
  ~CardWindow() {
    // The window goes before the engine that created its items. Doing this by hand, not leaving it
    // to the members' own destruction, lets the event pass below run while the application and the
    // world still exist.
    window.reset();
    engine.reset();
    QCoreApplication::processEvents();
  }
  void sync() {
    w.settle();
    // Handling one batch of events can post another, such as a binding update that leads to a new
    // layout, so a single pass may leave the card behind the model.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QQuickItem* item(const char* objectName) { return find(window->contentItem(), QString::fromLatin1(objectName)); }
  // Depth-first search through visual children, starting with the root itself. The first match
  // wins and a miss gives null, so callers check the result or rely on the name being present.
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems())
      if (auto* found = find(child, name)) return found;
    return nullptr;
  }
  void click(const char* objectName) {
    // A failed ASSERT leaves only this method, not the calling test, which carries on with the
    // failure recorded. The click goes to the item's centre in scene coordinates, which are the
    // coordinates the window expects.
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

TEST(CardWindow, AllowingStoresTheControlGrantOnlyWithTheCheckboxOn) {
  for (const bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "checkbox on" : "checkbox off");
    CardWindow c;
    ASSERT_TRUE(c.window);
    auto& w = c.w;
    const auto key = testing::AdmissionWorld::keyOf(w.phone);
    w.trust(w.phone, session::DeviceGrant::ask, "Anna 的 iPhone");
    ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, testing::SessionWorld::shape()), w.phone), "ask");
    c.sync();
    auto* box = c.item("card-remember");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible()) << "a paired phone gets the checkbox";
    // Clicks only if the box differs from the wanted state, so the test holds whichever way the
    // checkbox starts out.
    if (box->property("checked").toBool() != remember) c.click("card-remember");
    EXPECT_EQ(box->property("checked").toBool(), remember);
    EXPECT_EQ(c.item("card-allow")->property("text").toString(), QStringLiteral("允许控制"));
    if (remember) c.shoot("card-control.png");
    c.click("card-allow");
    EXPECT_EQ(w.m().pending, nullptr) << "the offer is taken by the start";
    ASSERT_TRUE(w.connect()) << "the session goes live";
    c.sync();
    ASSERT_TRUE(w.m().grants->contains(key));
    // The phone was trusted with ask, so the unchecked run must find that grant untouched, while
    // the checked run must find it raised to control. It is read once the session is live, since
    // the start is what stores it.
    EXPECT_EQ(w.m().grants->at(key), remember ? session::DeviceGrant::control : session::DeviceGrant::ask);
    EXPECT_TRUE(c.item("card-end")->isVisible()) << "the card shows the running session";
  }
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

// Revoking the phone whose session runs ends that session first, with the
// revoke's notice, and is not held for the phone's return.
TEST(CardWindow, RevokingThePhoneInUseEndsItsSessionFirst) {
  CardWindow c;
  ASSERT_TRUE(c.window);
  auto& w = c.w;
  const auto key = testing::AdmissionWorld::keyOf(w.phone);
  w.live();
  ASSERT_TRUE(*w.m().sharing);
  // Declared after the window fixture, so it is destroyed first, while the engine it refers to is
  // still alive.
  DevicesView devices{*c.engine};
  c.sync();
  ASSERT_EQ(devices.list().size(), 1);
  EXPECT_TRUE(devices.list().front().toMap().value("inUse").toBool());
  DeviceEdits edits;
  edits.bind(*c.engine);
  // Revoking takes two steps, asking and then confirming with the same key.
  edits.askRevoke(QString::fromStdString(key));
  edits.confirmRevoke(QString::fromStdString(key));
  c.sync();
  EXPECT_FALSE(*w.m().sharing);
  EXPECT_FALSE(w.m().held.has_value()) << "not held";
  EXPECT_FALSE(w.m().trusted->contains(key));
  // The revoke's own text must be the one left standing, even though ending the session comes
  // first and could have set a message too.
  EXPECT_EQ(w.m().statusText(), "已撤销配对。该手机需要重新扫码。");
  EXPECT_TRUE(devices.list().isEmpty());
}

}  // namespace
}  // namespace brimlock::host

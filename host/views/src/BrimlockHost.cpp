/*
 * Puts the host's interface together: the model, the QML engine with its windows, and the tray
 * icon with its menu. The model is made at the first call of host(), which the engine reaches
 * through callbacks. showScenes() has to run before the other window and tray methods, since
 * load() needs the engine and the label needs the tray icon. From then on, model changes lead to a
 * redrawn icon, and menus are rebuilt from the model whenever they open.
 */
#include "host/views/BrimlockHost.hpp"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ViewEngine.hpp"
#include "brimlock/systemlog.hpp"
#include "host/HostModel.hpp"
#include "host/MacUpdates.hpp"

namespace brimlock::host {

BrimlockHost::BrimlockHost(HostPlatform& platform, HostNeighbours& neighbours)
    : platform_(platform), neighbours_(neighbours), delegate_(platform.center) {}

BrimlockHost::~BrimlockHost() {
  // Ending the watches first keeps the model from calling into an object half taken down.
  watches_.clear();
  // A tray icon does not own its context menu, so it goes while the menu still exists.
  tray_.reset();
  // Windows go before the engine that runs their QML; deleting a null pointer does nothing, so
  // windows that were not opened need no test.
  for (auto* window : {extra_.data(), privacy_.data(), main_.data()}) delete window;
  engine_.reset();  // its singletons watch the model, so they go first
  host_.reset();
}

HostModel& BrimlockHost::host() {
  if (!host_) {
    // The model owns its overlay node and lends it to nobody: note it as it is made.
    if (auto make = neighbours_.makeMesh)
      neighbours_.makeMesh = [this, make = std::move(make)] {
        auto made = make();
        // Ownership passes on to the caller with the return; only a borrowed pointer stays here.
        mesh_ = made.get();
        return made;
      };
    host_ = std::make_unique<HostModel>(platform_, neighbours_);
  }
  return *host_;
}

QQuickWindow* BrimlockHost::load(const char* type) {
  QQmlComponent component(engine_.get());
  component.loadFromModule("Tovik.Host", type);
  QObject* object = component.create();
  auto* window = qobject_cast<QQuickWindow*>(object);
  // Covers both a component that failed to create, where `object` is null, and one whose root is
  // not a window. The caller gets null and has to test for it.
  if (!window) {
    log::error(log::host, "cannot build {}: {}", type, component.errorString().toStdString());
    delete object;
    return nullptr;
  }
  return window;
}

void BrimlockHost::showScenes() {
  auto views =
      std::make_unique<ViewEngine>([this]() -> HostModel& { return host(); }, [this] { popUpApplicationMenu(); });
  views->setMesh([this]() -> connectivity::EmbeddedNetwork* {
    // Asking for the model first matters: the node is noted while the model is being built, so
    // before that the pointer is not set.
    host();
    return mesh_;
  });
  views->setMainWindowOpener([this] {
    if (!main_) return;
    main_->show();
    main_->raise();
    main_->requestActivate();
  });
  // The engine must be in place before load(), which builds its component on it.
  engine_ = std::move(views);
  main_ = load("MainWindow");
  if (main_) main_->show();

  tray_ = std::make_unique<QSystemTrayIcon>();
  trayMenu_ = std::make_unique<QMenu>();
  // Refilled just before each opening, so titles and the update item's state are current.
  QObject::connect(trayMenu_.get(), &QMenu::aboutToShow, this, [this] { fillMenu(*trayMenu_); });
  fillMenu(*trayMenu_);
  tray_->setContextMenu(trayMenu_.get());
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) toggleExtra();
  });
  // The notice comes before the model's write, so the label is read on the next turn of the event
  // loop. The flag folds a burst together: ten changes in one turn give one redraw.
  watches_.push_back(host().observeWillChange([this] {
    if (labelScheduled_) return;
    labelScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      labelScheduled_ = false;
      refreshLabel();
    });
  }));
  refreshLabel();
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

void BrimlockHost::refreshLabel() {
  const auto label = menuBarLabel(host());
  tray_->setIcon(menuBarImage(label));
  tray_->setToolTip(QString::fromStdString(label.accessibilityLabel));
}

void BrimlockHost::toggleExtra() {
  // A window that failed to load stays null, so the next click tries again.
  if (!extra_) extra_ = load("MenuBarExtra");
  if (!extra_) return;
  if (extra_->isVisible()) {
    extra_->hide();
    return;
  }
  // Attached to the item: just under it (or above, at the bottom of the screen).
  QRect item = tray_->geometry();
  QScreen* screen = QGuiApplication::screenAt(item.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // Where the platform does not report the icon's place, a 24x24 spot near the top right corner is
  // assumed.
  if (!item.isValid()) item = QRect(area.right() - 40, area.top(), 24, 24);
  // Centred under the item but kept on the screen. In a 1280x800 area that assumed spot has its
  // centre at x 1250; a window 300 wide would start at 1100 and is held to 1279 - 300 = 979.
  int x = std::clamp(item.center().x() - extra_->width() / 2, area.left(), area.right() - extra_->width());
  int y = item.bottom() + 4;
  if (y + extra_->height() > area.bottom()) y = item.top() - 4 - extra_->height();
  extra_->setPosition(x, y);
  extra_->show();
  extra_->requestActivate();
}

void BrimlockHost::openPrivacyPolicy() {
  if (!privacy_) privacy_ = load("PrivacyWindow");
  if (!privacy_) return;
  privacy_->show();
  privacy_->raise();
  privacy_->requestActivate();
}

void BrimlockHost::fillMenu(QMenu& menu) {
  menu.clear();
  auto& model = host();
  for (const auto& item : applicationMenu(model)) {
    if (item.kind == MenuItem::Kind::divider) {
      menu.addSeparator();
      continue;
    }
    auto* action = menu.addAction(QString::fromStdString(item.title));
    if (item.kind == MenuItem::Kind::checkForUpdates) action->setEnabled(model.softwareUpdates().canCheck());
    // The item is captured by value because the action outlives this loop. clear() deletes the
    // menu's old actions, and their connections go with them.
    QObject::connect(action, &QAction::triggered, this,
                     [this, item] { activate(item, host(), [this] { openPrivacyPolicy(); }); });
  }
}

void BrimlockHost::popUpApplicationMenu() {
  // popup() returns at once, so the menu is a member and not a local.
  if (!windowMenu_) windowMenu_ = std::make_unique<QMenu>();
  fillMenu(*windowMenu_);
  windowMenu_->popup(QCursor::pos());
}

QIcon menuBarImage(const MenuBarLabel& label) {
  QPixmap pixmap(44, 44);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = Qt::black;
  p.setPen(QPen(ink, 3));
  if (label.image == "TovikMenu") {
    p.drawRoundedRect(QRectF(5, 5, 34, 34), 8, 8);
    p.drawLine(QPointF(14, 15), QPointF(30, 15));
    p.drawLine(QPointF(22, 15), QPointF(22, 32));
  } else {
    // A display on its stand.
    p.drawRoundedRect(QRectF(4, 6, 36, 24), 3, 3);
    p.drawLine(QPointF(22, 30), QPointF(22, 36));
    p.drawLine(QPointF(14, 37), QPointF(30, 37));
    // Any image name other than the two tested here gets the warning triangle.
    if (label.image == "display.and.arrow.down") {
      p.drawLine(QPointF(22, 11), QPointF(22, 24));
      p.drawLine(QPointF(16, 18), QPointF(22, 24));
      p.drawLine(QPointF(28, 18), QPointF(22, 24));
    } else {
      QPainterPath triangle;
      triangle.moveTo(22, 10);
      triangle.lineTo(31, 26);
      triangle.lineTo(13, 26);
      triangle.closeSubpath();
      p.fillPath(triangle, ink);
      p.setPen(QPen(Qt::white, 2.5));
      p.drawLine(QPointF(22, 15), QPointF(22, 20));
      p.drawPoint(QPointF(22, 23.5));
    }
  }
  // Painting has to end before the pixmap is handed to the icon.
  p.end();
  QIcon icon(pixmap);
  // As a mask, the icon's shape counts and the platform may choose its colour.
  icon.setIsMask(label.templateImage);
  return icon;
}

}  // namespace brimlock::host

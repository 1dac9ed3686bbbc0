#pragma once
// The application: its one HostModel (created when a scene first reads it),
// the main window "host" (the panel, 832 x 570), the privacy-policy window
// (530 x 610, on demand), the menu-bar extra (a tray item whose label shows a
// waiting request, an active share or idle, and which opens the panel in a
// window attached to the item) and the application-menu group (the tray
// item's context menu, and the main window's menu button).

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "host/AppShell.hpp"
#include "platform/system/Subscription.hpp"

class QIcon;
class QMenu;
class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;

namespace brimlock::connectivity {
class EmbeddedNetwork;
}

namespace brimlock::host {

class HostModel;
struct HostNeighbours;
struct HostPlatform;

class BrimlockHost final : public QObject {
 public:
  BrimlockHost(HostPlatform& platform, HostNeighbours& neighbours);
  ~BrimlockHost() override;

  HostModel& host();
  CloudDelegate& delegate() { return delegate_; }

  // Builds the scenes and shows the main window and the menu-bar item.
  void showScenes();
  QQuickWindow* mainWindow() const { return main_; }
  QQuickWindow* privacyWindow() const { return privacy_; }
  QQuickWindow* extraWindow() const { return extra_; }
  QSystemTrayIcon* menuBarItem() const { return tray_.get(); }
  void openPrivacyPolicy();
  // Opens or closes the panel attached to the menu-bar item.
  void toggleExtra();

 private:
  // A window of the views module, by its QML type name.
  QQuickWindow* load(const char* type);
  void refreshLabel();
  void fillMenu(QMenu& menu);
  void popUpApplicationMenu();

  HostPlatform& platform_;
  HostNeighbours& neighbours_;
  CloudDelegate delegate_;
  std::unique_ptr<HostModel> host_;
  // The overlay node the model made, which the panel observes.
  connectivity::EmbeddedNetwork* mesh_ = nullptr;
  std::unique_ptr<QQmlEngine> engine_;
  QPointer<QQuickWindow> main_;
  QPointer<QQuickWindow> privacy_;
  QPointer<QQuickWindow> extra_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<QMenu> windowMenu_;
  std::vector<platform::Subscription> watches_;
  bool labelScheduled_ = false;
};

// The picture of a menu-bar image: a system symbol name or "TovikMenu".
QIcon menuBarImage(const MenuBarLabel& label);

}  // namespace brimlock::host

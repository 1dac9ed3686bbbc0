// tovik-host: the host application, started on the virtual Mac.
//
// "--touch-bar-symbol-index" only writes the Touch Bar symbol index as JSON to
// standard output and exits with status 0: no window, no model, no guard.
// Otherwise the single-instance guard ends other copies of this executable,
// then the model, the main window and the menu-bar item come up. The settings
// (a file under the user's configuration folder) and the keychain (files of
// mode 0600 under the user's data folder) are real; every other framework
// role is a stand-in backed by a small scripted virtual Mac. Where no display
// exists, Qt's offscreen platform draws the windows. "--cloudkit-socket PATH"
// serves the virtual Mac's CloudKit on that Unix socket for a phone of our own.

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "StartUp.hpp"
#include "VirtualMacRoles.hpp"
#include "VirtualSystemSettings.hpp"
#include "brimlock/systemlog.hpp"
#include "host/AppShell.hpp"
#include "host/HostModel.hpp"
#include "host/touchbar/TouchBarSymbols.hpp"
#include "host/views/BrimlockHost.hpp"
#include "platform/cloudkit/SimSharedCloudKit.hpp"
#include "platform/directory/Directory.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"

namespace {

using namespace brimlock;

// The bundle's resources: $BRIMLOCK_BUNDLE, else "Bundle" beside the executable.
std::filesystem::path bundleDirectory() {
  if (const char* dir = std::getenv("BRIMLOCK_BUNDLE"); dir && *dir) return dir;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::current_path() : exe.parent_path()) / "Bundle";
}

void runLoopFor(platform::Duration d) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(d), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  platform::system::LinuxSystem system(argc, argv);
  if (host::wantsTouchBarSymbolIndex(system.arguments())) {
    // The index from the virtual Mac's symbols and template images; no
    // settings, keychain, guard or window.
    const platform::system::DirectoryBundle bundle(bundleDirectory());
    platform::sim::Mac mac;
    auto touchBar = host::scriptedTouchBar(mac, bundle);
    host::TouchBarSymbols(system, bundle, touchBar).printIndex(std::cout);
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the menu-bar item keeps the application
  if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  platform::QtRuntime runtime;

  host::StartUp startUp("tovik-host", runtime, bundleDirectory());
  // The login password is checked for real, through PAM; the service is a setting.
  const auto pamService = startUp.defaults().object("pamService");
  const auto* pamServiceName = pamService ? std::get_if<std::string>(&*pamService) : nullptr;
  const std::string service = pamServiceName && !pamServiceName->empty() ? *pamServiceName : "login";
  host::VirtualMacRoles roles(
      system, runtime, startUp,
      [&](platform::sim::Mac&) { return std::make_unique<platform::directory::PamDirectory>(service); },
      platform::network::Network::current());

  host::singleInstanceGuard(system, startUp.bundle(), roles.workspace, runtime, runLoopFor);
  // What the virtual Mac's System Settings granted lasts from run to run;
  // "--new-user" starts as a new user would, with both required permissions missing.
  const auto arguments = system.arguments();
  const bool newUser = std::find(arguments.begin(), arguments.end(), "--new-user") != arguments.end();
  host::VirtualSystemSettings settings(*roles.mac, host::VirtualSystemSettings::defaultFile(), newUser);
  settings.showWindows();

  // "--cloudkit-socket PATH" lets a phone of our own on this machine share the
  // virtual Mac's iCloud account (its mailbox carries the direct route).
  std::unique_ptr<platform::sim::SimCloudKitServer> cloudKitServer;
  if (auto at = std::find(arguments.begin(), arguments.end(), "--cloudkit-socket");
      at != arguments.end() && std::next(at) != arguments.end()) {
    cloudKitServer = std::make_unique<platform::sim::SimCloudKitServer>(roles.cloudKit, *std::next(at));
    if (!cloudKitServer->bound()) {
      log::error(log::host, "cannot serve the virtual Mac's CloudKit on {}", *std::next(at));
      cloudKitServer.reset();
    }
  }

  auto shell = std::make_unique<host::BrimlockHost>(roles.hostPlatform, roles.neighbours.neighbours());
  // The virtual Mac's CloudKit delivers the slot subscription's silent pushes here.
  roles.cloudKit.silentPush = [&shell] {
    if (shell) shell->delegate().didReceiveRemoteNotification();
  };
  shell->showScenes();
  log::info(log::host, "running on the virtual Mac ({}), settings in {}", QGuiApplication::platformName().toStdString(),
            startUp.defaults().path().string());
  const int status = application.exec();
  // Tasks still waiting end once the model has gone: let them run out.
  roles.cloudKit.silentPush = nullptr;
  shell.reset();
  cloudKitServer.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  log::info(log::host, "ended");
  return status;
}

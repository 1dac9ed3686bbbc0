// tovik-host: the host application, started on the virtual Mac.
//
// "--touch-bar-symbol-index" only writes the Touch Bar symbol index as JSON to
// standard output and exits with status 0: no window, no model, no guard.
// Otherwise the single-instance guard ends other copies of this executable,
// then the model, the main window and the menu-bar item come up. The settings
// (a file under the user's configuration folder) and the keychain (files of
// mode 0600 under the user's data folder) are real; every other framework
// role is a stand-in backed by a small scripted virtual Mac. Where no display
// exists, Qt's offscreen platform draws the windows.

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "StartUp.hpp"
#include "brimlock/systemlog.hpp"
#include "connectivity/signalling/NetworkListenerFactory.hpp"
#include "host/AppShell.hpp"
#include "host/HostModel.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/sim/SimNeighbours.hpp"
#include "host/touchbar/TouchBarSymbols.hpp"
#include "host/views/BrimlockHost.hpp"
#include "platform/directory/Directory.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimAudio.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimNotifications.hpp"
#include "platform/sim/SimScreenCapture.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimUpdater.hpp"
#include "platform/sim/SimWorkspace.hpp"
#include "platform/system/QtApplication.hpp"
#include "platform/webrtc/GstWebRtc.hpp"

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
    host::TouchBarSymbols::printIndex(std::cout);
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the menu-bar item keeps the application
  if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  platform::QtRuntime runtime;

  host::StartUp startUp("tovik-host", runtime, bundleDirectory());
  const auto& bundle = startUp.bundle();
  const auto& identifier = startUp.identifier();
  auto& defaults = startUp.defaults();
  auto& center = startUp.center();
  auto& keychain = startUp.keychain();

  auto mac = platform::sim::scriptedMac(system.processIdentifier(), identifier);
  platform::system::QtApplication app;
  platform::system::SignalSources signals;
  platform::sim::SimDistributedNotifications distributed(*mac);
  platform::sim::SimUserNotifications userNotifications(*mac);
  platform::sim::SimWorkspace simWorkspace(*mac);
  platform::workspace::OwnCopiesWorkspace workspace(simWorkspace, identifier);
  platform::sim::SimPower power(*mac);
  platform::sim::SimPermissions permissions(*mac);
  platform::sim::SimWindowServer windows(*mac);
  platform::sim::SimScreenLock lock(*mac);
  platform::sim::SimUpdaterFactory updaters(*mac);
  platform::sim::SimEvents events(*mac);
  platform::sim::SimInputSources inputSources(*mac);
  platform::sim::SimDock dock(*mac);
  platform::sim::SimAccessibility accessibility(*mac);
  // The login password is checked for real, through PAM; the service is a setting.
  auto pamService = defaults.object("pamService");
  auto* pamServiceName = pamService ? std::get_if<std::string>(&*pamService) : nullptr;
  platform::directory::PamDirectory directory(pamServiceName && !pamServiceName->empty() ? *pamServiceName : "login");
  // The session peers run on GStreamer's webrtcbin.
  platform::webrtc::GstWebRtc webrtc;
  platform::sim::SimDisplays displays(*mac);
  platform::sim::SimScreens screens(*mac);
  platform::sim::SimScreenCaptureKit screenCapture(*mac, runtime);
  platform::sim::SimAudio audio(*mac, runtime);
  host::HostPlatform hostPlatform{
      runtime,       system,    bundle,      app,      signals, defaults,      center, distributed,  userNotifications,
      workspace,     power,     permissions, windows,  lock,    updaters,      events, inputSources, dock,
      accessibility, directory, webrtc,      displays, screens, screenCapture, audio};
  // The local listener is real: TCP 49541 with its Bonjour advert.
  connectivity::NetworkListenerFactory listeners(platform::network::Network::current(), runtime);
  // The shared display is the real one, over the virtual Mac's displays.
  host::MacDisplays sharedDisplay(displays, screens, screenCapture, defaults, runtime);
  host::sim::SimNeighbours neighbours(keychain, defaults, &listeners, &sharedDisplay);

  host::singleInstanceGuard(system, bundle, workspace, runtime, runLoopFor);

  auto shell = std::make_unique<host::BrimlockHost>(hostPlatform, neighbours.neighbours());
  shell->showScenes();
  log::info(log::host, "running on the virtual Mac ({}), settings in {}", QGuiApplication::platformName().toStdString(),
            defaults.path().string());
  const int status = application.exec();
  // Tasks still waiting end once the model has gone: let them run out.
  shell.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  log::info(log::host, "ended");
  return status;
}

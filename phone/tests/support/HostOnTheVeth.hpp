#pragma once
// A whole host on the virtual Mac, composed as host/app/main.cpp composes it,
// inside the first namespace of a NetnsPair, and the phone command run as its
// own process in the second, joined by the pair's veth (the local route
// refuses loopback); or behind the pair's two NAT routers, with a near link
// for the local route that a test cuts (Place's NAT form). The test's main
// thread enters the first namespace before any thread starts, so all the
// host's threads live there.
//
// What differs from the running host: settings and keychain live in the
// test's own directory (HOME and the XDG folders point there), Bonjour is the
// registry shared with the phone over a Unix socket in that directory (no
// Avahi), the login password is the virtual Mac's (no PAM), and no guard ends
// other copies of the host.
//
// PHONE_COMMAND (the phone command's path) and HOST_BUNDLE_DIR (the host's
// bundle) come from the build; the tests and the glass-to-glass benchmark
// share it.

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "StartUp.hpp"
#include "VirtualMacRoles.hpp"
#include "host/AppShell.hpp"
#include "host/HostModel.hpp"
#include "host/views/BrimlockHost.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSharedBonjour.hpp"
#include "platform/sim/SimSignals.hpp"
#include "protocol/Base64.hpp"
#include "session/PairedDevices.hpp"
#include "testing/NetnsPair.hpp"

namespace brimlock::phone::testing {

// Runs the Qt event loop until `done` holds or `limit` of real time passed.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// The namespaces and the test's directory, made before anything else.
struct Place {
  explicit Place(const std::string& tag) : pair(tag), macAddress(pair.local_a) { prepare(pair.ok()); }
  // Behind the pair's two NATs, with a veth of their own between the ends
  // (the near link, 10.x.y.33 on the Mac's end and .34 on the phone's) for
  // what needs the local route first; leaveNearLink() cuts it.
  using Nat = brimlock::testing::NetnsPair::Nat;
  Place(const std::string& tag, Nat mac, Nat phone) : pair(tag, mac, phone) {
    const auto base = pair.local_a.substr(0, pair.local_a.rfind('.') + 1);
    macAddress = base + "33";
    const auto prefix = pair.name_a().substr(0, pair.name_a().size() - 1);
    nearLink = prefix + "na";
    const auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    const bool near = pair.ok() &&
                      sh("ip link add " + nearLink + " netns " + pair.name_a() + " type veth peer name " + prefix +
                         "nb netns " + pair.name_b()) &&
                      sh("ip -n " + pair.name_a() + " addr add " + macAddress + "/28 dev " + nearLink) &&
                      sh("ip -n " + pair.name_b() + " addr add " + base + "34/28 dev " + prefix + "nb") &&
                      sh("ip -n " + pair.name_a() + " link set " + nearLink + " up") &&
                      sh("ip -n " + pair.name_b() + " link set " + prefix + "nb up");
    // The carrier comes on a moment after "link set up".
    for (int i = 0; near && i < 500 && sh("ip -n " + pair.name_a() + " link | grep -q NO-CARRIER"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    prepare(near);
  }
  ~Place() { std::filesystem::remove_all(directory); }
  // From now on the ends meet only across both NATs.
  bool leaveNearLink() {
    return !nearLink.empty() && std::system(("ip -n " + pair.name_a() + " link delete " + nearLink).c_str()) == 0;
  }

  brimlock::testing::NetnsPair pair;
  std::filesystem::path directory;
  bool entered = false;
  // The Mac's address on the phone's local network (what Bonjour advertises).
  std::string macAddress;
  std::string nearLink;

 private:
  void prepare(bool made) {
    directory = std::filesystem::temp_directory_path() / ("brimlock-phone-" + std::to_string(getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      ::setenv(name, directory.c_str(), 1);
    entered = made && pair.enter_a();
  }
};

struct HostOnTheVeth {
  explicit HostOnTheVeth(Place& where) : place(where) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication::setQuitOnLastWindowClosed(false);
    // The overlay node the host makes, kept in view for the tests that log it in.
    roles.neighbours.neighbours().makeMesh = [this, make = roles.neighbours.neighbours().makeMesh] {
      auto made = make();
      overlay = made.get();
      return made;
    };
    shell = std::make_unique<host::BrimlockHost>(roles.hostPlatform, roles.neighbours.neighbours());
    shell->showScenes();
  }
  ~HostOnTheVeth() {
    shell.reset();
    // The host's last short waits (a finished stream's drain, cancelled
    // sleeps) run out before the runtime goes.
    runUntil([] { return false; }, std::chrono::milliseconds(600));
  }

  host::HostModel& model() { return shell->host(); }
  // Whether the local listener is up and its service is in the registry.
  bool listening() { return model().listener && *model().localState == host::ListenerState::ready; }

  struct Run {
    std::vector<std::string> lines;  // the result lines
    int status = -1;
  };
  // Runs brimlock-phone in the second namespace with its keychain `phone`
  // (a folder of the test's directory) and these steps, until it exits.
  // `onLine` sees each result line as it comes, while the phone goes on.
  Run phone(const std::string& phone, std::vector<std::string> steps, std::vector<std::string> options = {},
            std::function<void(const std::string&)> onLine = {}) {
    QStringList args{"netns",
                     "exec",
                     QString::fromStdString(place.pair.name_b()),
                     PHONE_COMMAND,
                     "--keychain",
                     QString::fromStdString((place.directory / phone).string()),
                     "--bonjour-socket",
                     QString::fromStdString(registry.path().string()),
                     "--password-file",
                     QString::fromStdString(passwordFile.string()),
                     "--answer-within",
                     "8"};
    for (const auto& option : options) args << QString::fromStdString(option);
    for (const auto& step : steps) args << QString::fromStdString(step);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start("ip", args);
    process.closeWriteChannel();
    Run run;
    QByteArray pending;
    const auto take = [&] {
      pending += process.readAllStandardOutput();
      for (auto end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        run.lines.push_back(QString::fromUtf8(pending.left(end)).toStdString());
        pending.remove(0, end + 1);
        std::cerr << "phone> " << run.lines.back() << "\n";  // beside the host's log, for a failure's story
        if (onLine) onLine(run.lines.back());
      }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, take);
    // Drained as it comes, so a chatty phone never blocks on a full pipe.
    lastErrors.clear();
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { lastErrors += process.readAllStandardError().toStdString(); });
    if (!runUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(120))) {
      process.kill();
      process.waitForFinished();
    } else {
      run.status = process.exitCode();
    }
    take();
    QObject::disconnect(&process, nullptr, nullptr, nullptr);
    lastErrors += process.readAllStandardError().toStdString();
    return run;
  }
  void writePassword(const std::string& text) {
    std::FILE* file = std::fopen(passwordFile.c_str(), "w");
    std::fputs((text + "\n").c_str(), file);
    std::fclose(file);
  }

  Place& place;
  std::string lastErrors;
  std::filesystem::path passwordFile = place.directory / "password";
  platform::sim::SimBonjourRegistry registry{place.directory / "bonjour.sock"};
  platform::network::Network& tcp = platform::network::Network::current();
  platform::sim::SimBonjourNetwork network{tcp, registry.path(), place.macAddress};

  // As host/app/main.cpp composes it.
  static inline char programName[] = "tovik-host";
  static inline char* arguments[] = {programName, nullptr};
  platform::system::LinuxSystem system{1, arguments};
  platform::QtRuntime runtime;
  host::StartUp startUp{"tovik-host", runtime, HOST_BUNDLE_DIR};
  host::VirtualMacRoles roles{
      system, runtime, startUp,
      [](platform::sim::Mac& mac) { return std::make_unique<platform::sim::SimDirectory>(mac); }, network};
  std::unique_ptr<platform::sim::Mac>& mac = roles.mac;
  platform::sim::SimScreenCaptureKit& screenCapture = roles.screenCapture;
  std::unique_ptr<host::BrimlockHost> shell;
  connectivity::EmbeddedNetwork* overlay = nullptr;  // the host's overlay node, once made
};

// The phone's key as the host's tables name it, from its "identity" line.
inline std::string keyTextOf(const std::string& identityLine) {
  const auto base64 = identityLine.substr(identityLine.find(": ") + 2);
  return session::PairedDevices::keyText(*protocol::base64::decode(base64));
}

}  // namespace brimlock::phone::testing

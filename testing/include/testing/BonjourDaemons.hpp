#pragma once
// A D-Bus system bus and an avahi-daemon for one test, the daemon inside
// namespace a of a NetnsPair: what is published there stays off the
// machine's own network. The bus socket lives in the file system the
// namespaces share; a bus somebody else runs is left alone (and the
// fixture is then not ok), one that nobody answers on any more is what an
// earlier run left behind and is removed. Both daemons end with the
// object. Needs root, dbus-daemon and avahi-daemon.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/NetnsPair.hpp"

namespace brimlock::testing {

class BonjourDaemons {
 public:
  static constexpr const char* busSocket = "/run/dbus/system_bus_socket";

  // What the daemons need besides a NetnsPair; `tools` adds programs the test itself runs.
  static bool available(const std::string& tools = "avahi-browse avahi-publish") {
    return NetnsPair::available() && sh("command -v avahi-daemon dbus-daemon " + tools + " >/dev/null 2>&1");
  }

  explicit BonjourDaemons(NetnsPair& pair) {
    if (std::filesystem::exists(busSocket) && !answers(busSocket)) std::filesystem::remove(busSocket);
    if (std::filesystem::exists(busSocket)) {
      problem_ = "a system bus that is not this test's runs (another test's?)";
      return;
    }
    std::filesystem::create_directories("/run/dbus");
    const std::string pid = output("dbus-daemon --system --fork --nopidfile --print-pid");
    if (pid.empty()) {
      problem_ = "dbus-daemon did not start";
      return;
    }
    bus_ = std::stoi(pid);
    ok_ = pair.in_a([] {
      if (!sh("avahi-daemon --daemonize --no-drop-root --no-chroot --no-rlimits >/dev/null 2>&1")) return false;
      for (int i = 0; i < 50; ++i) {
        if (sh("avahi-daemon --check 2>/dev/null")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    });
    if (!ok_) problem_ = "avahi-daemon did not start";
  }
  // Waits (5 s at most) until both are gone, so that the next test finds no
  // bus still answering and starts its own.
  ~BonjourDaemons() {
    if (bus_ <= 0) return;
    sh("avahi-daemon --kill >/dev/null 2>&1");
    for (int i = 0; i < 50 && sh("avahi-daemon --check 2>/dev/null"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(bus_, SIGTERM);
    for (int i = 0; i < 50 && kill(bus_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  BonjourDaemons(const BonjourDaemons&) = delete;
  BonjourDaemons& operator=(const BonjourDaemons&) = delete;

  bool ok() const { return ok_; }
  // Why not ok, for the test's message.
  const std::string& problem() const { return problem_; }

  // A command's standard output, whole.
  static std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::array<char, 4096> buffer;
      while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
      pclose(pipe);
    }
    return out;
  }

 private:
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

  static bool answers(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  pid_t bus_ = -1;
  bool ok_ = false;
  std::string problem_;
};

}  // namespace brimlock::testing

#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>

#include "platform/system/System.hpp"

namespace platform::system {

LinuxSystem::LinuxSystem(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i]);
}

std::optional<std::string> LinuxSystem::environment(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

int LinuxSystem::processIdentifier() const {
  return static_cast<int>(::getpid());
}

std::optional<std::string> LinuxSystem::computerName() const {
  // The pretty host name (systemd's machine-info) is what the user named the machine.
  std::ifstream info("/etc/machine-info");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    auto value = line.substr(16);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
  return std::nullopt;
}

std::optional<std::string> LinuxSystem::localHostName() const {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  std::string name(host);
  name = name.substr(0, name.find('.'));
  if (name.empty()) return std::nullopt;
  return name;
}

std::int32_t LinuxSystem::secureRandom(std::span<std::uint8_t> bytes) {
  // The kernel's generator; a short read is retried, an interrupted one too.
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : -1;
    }
    filled += static_cast<std::size_t>(got);
  }
  return 0;
}

std::filesystem::path LinuxSystem::cachesDirectory() const {
  if (auto xdg = environment("XDG_CACHE_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = environment("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".cache";
  return std::filesystem::temp_directory_path();
}

std::string LinuxSystem::operatingSystemVersion() const {
  struct utsname name{};
  if (::uname(&name) != 0) return "Version unknown";
  return std::string("Version ") + name.release + " (Build " + name.version + ")";
}

std::optional<std::filesystem::path> LinuxSystem::executable() const {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace platform::system

namespace platform::system {

std::vector<std::filesystem::path> macApplicationFolders(const std::filesystem::path& root,
                                                         const std::filesystem::path& home) {
  return {root / "Applications", root / "System/Applications", root / "System/Applications/Utilities",
          home / "Applications"};
}

std::vector<std::filesystem::path> LinuxSystem::applicationFolders() const {
  std::filesystem::path home = macRoot / "Users/user";
  if (macRoot == "/")
    if (auto own = environment("HOME"); own && !own->empty()) home = *own;
  return macApplicationFolders(macRoot, home);
}

std::filesystem::path LinuxSystem::finderBundle() const {
  return macRoot / "System/Library/CoreServices/Finder.app";
}

std::optional<std::vector<std::uint8_t>> LinuxSystem::accountPicture() const {
  auto home = environment("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::ifstream file(std::filesystem::path(*home) / ".face", std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace platform::system

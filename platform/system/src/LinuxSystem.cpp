#include <unistd.h>

#include <algorithm>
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

int LinuxSystem::processIdentifier() const { return static_cast<int>(::getpid()); }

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

std::vector<std::string> LinuxSystem::preferredLanguages() const {
  std::vector<std::string> tags;
  auto add = [&](std::string_view locale) {
    if (auto tag = languageTagFromLocale(locale))
      if (std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
  };
  // LANGUAGE is a list and applies only with a real locale selected, as gettext does.
  std::string selected;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v && *v) {
      selected = v;
      break;
    }
  }
  if (const char* list = std::getenv("LANGUAGE"); list && *list && languageTagFromLocale(selected)) {
    std::string_view rest = list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  add(selected);
  return tags;
}

std::optional<std::string> languageTagFromLocale(std::string_view locale) {
  auto cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string language(locale.substr(0, locale.find('_')));
  std::string region = locale.find('_') == std::string_view::npos ? "" : std::string(locale.substr(locale.find('_') + 1));
  if (language == "zh") {
    // Chinese is told apart by script; the region names it on Linux.
    if (region == "TW" || region == "HK" || region == "MO") return "zh-Hant";
    return "zh-Hans";
  }
  if (region.empty()) return language;
  return language + "-" + region;
}

}  // namespace platform::system

/*
 * Turns login start on and off by writing or removing one desktop entry, and reads the state back
 * from that file on each status call, so no state is cached.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/loginitems/LoginItems.hpp"

namespace platform::loginitems {

AutostartLoginItems::AutostartLoginItems(std::filesystem::path folder, std::string name,
                                         std::filesystem::path executable)
    : folder_(std::move(folder)), name_(std::move(name)), executable_(std::move(executable)) {}

std::filesystem::path AutostartLoginItems::userFolder() {
  // An empty XDG_CONFIG_HOME counts as unset.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config" / "autostart";
}

// Escapes in two passes, which must stay in this order: for /a$b the first gives "/a\$b" with its
// quotes, the second "/a\\$b". A percent sign is doubled, so /100% becomes "/100%%".
std::string AutostartLoginItems::execValue(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a field code otherwise
    quoted += c;
  }
  quoted += '"';
  // The entry's own string escapes apply first: every backslash is doubled.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Status AutostartLoginItems::status() const {
  std::ifstream in(entry());
  if (!in) return Status::notRegistered;
  std::string line;
  // Lines must match exactly; an entry with neither line counts as enabled.
  while (std::getline(in, line))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return Status::notRegistered;
  return Status::enabled;
}

std::expected<void, std::string> AutostartLoginItems::registerItem() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return std::unexpected(error.message());
  const auto path = entry();
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Tovik\nExec=" << execValue(executable_)
        << "\nX-GNOME-Autostart-enabled=true\n";
    // Flushing first brings write errors out before the check, and the stream closes before the
    // rename, so a failed write leaves an existing entry untouched.
    out.flush();
    if (!out) return std::unexpected("cannot write " + partial);
  }
  std::filesystem::rename(partial, path, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<void, std::string> AutostartLoginItems::unregisterItem() {
  std::error_code error;
  // Removing an entry that does not exist sets no error, so unregistering twice succeeds.
  std::filesystem::remove(entry(), error);
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace platform::loginitems

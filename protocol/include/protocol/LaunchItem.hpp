#pragma once
// One entry of the launcher catalog (a running app, an installed app or an
// open window) and the rules for the icon keys by which the phone caches app
// icons. The initialiser keeps what the host builds within the limits;
// reading from JSON keeps values as they arrive.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct LauncherIcons {
  LauncherIcons() = delete;

  // Most icon keys of a catalogIcons request the host reads.
  static constexpr std::size_t maxCached = 1200;
  // Installed apps whose icons are pushed with a catalog unasked.
  static constexpr std::size_t pushedInstalled = 48;
  static constexpr std::size_t keyLength = 32;

  // The key when it is exactly 32 characters of 0-9 and a-f; none otherwise.
  static std::optional<std::string> valid(std::string_view key);
};

struct LaunchItem {
  enum class Kind { running, installed, window };

  static constexpr std::size_t maxName = 128;  // Unicode scalars, also for fileName
  static constexpr std::size_t maxBadge = 16;

  Uuid id;
  Kind kind = Kind::running;
  std::string name;
  std::optional<Uuid> owner;            // a window's app item
  bool onDisplay = false;               // a window's centre lies in the area the phone sees; true for apps
  std::optional<Size> windowSize;       // points, windows only
  std::optional<std::string> fileName;  // the app bundle's file name, apps only
  std::optional<std::int64_t> dockIndex;
  std::optional<std::string> badge;
  std::optional<std::string> iconKey;

  LaunchItem() = default;
  // Cuts name and fileName to 128 Unicode scalars and badge to 16, and drops
  // an icon key that is not valid.
  LaunchItem(Uuid id, Kind kind, std::string name, std::optional<Uuid> owner, bool onDisplay,
             std::optional<Size> windowSize, std::optional<std::string> fileName, std::optional<std::int64_t> dockIndex,
             std::optional<std::string> badge, std::optional<std::string> iconKey);

  // The icon key of an app bundle: the first 16 bytes of the SHA-256 of
  // "<path>|<content modification time in whole seconds since 1970, cut
  // toward zero, 0 when unreadable>" as 32 lower-case hexadecimal digits, so
  // a changed app gets a new key.
  static std::string iconKeyFor(const std::filesystem::path& bundle);

  friend bool operator==(const LaunchItem&, const LaunchItem&) = default;
  static constexpr auto jsonFields() {
    using L = LaunchItem;
    return std::tuple{json::field("id", &L::id),
                      json::field("kind", &L::kind),
                      json::field("name", &L::name),
                      json::field("owner", &L::owner),
                      json::field("onDisplay", &L::onDisplay),
                      json::field("windowSize", &L::windowSize),
                      json::field("fileName", &L::fileName),
                      json::field("dockIndex", &L::dockIndex),
                      json::field("badge", &L::badge),
                      json::field("iconKey", &L::iconKey)};
  }
};

template <>
struct json::RawValues<LaunchItem::Kind> {
  static constexpr auto table = std::array{std::pair{LaunchItem::Kind::running, std::string_view("running")},
                                           std::pair{LaunchItem::Kind::installed, std::string_view("installed")},
                                           std::pair{LaunchItem::Kind::window, std::string_view("window")}};
};

}  // namespace brimlock::protocol

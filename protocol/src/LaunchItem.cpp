#include "protocol/LaunchItem.hpp"

#include <chrono>
#include <system_error>

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"
#include "protocol/TextCut.hpp"

namespace brimlock::protocol {
namespace {

std::optional<std::string> cut(std::optional<std::string> text, std::size_t limit) {
  if (text) *text = cutScalars(*text, limit);
  return text;
}

std::int64_t modifiedSeconds(const std::filesystem::path& path) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  const auto system = std::chrono::file_clock::to_sys(when);
  // Truncated toward zero, as the Mac's conversion of a date to whole seconds:
  // 5.5 s before 1970 counts as -5, not -6.
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> LauncherIcons::valid(std::string_view key) {
  if (key.size() != keyLength) return std::nullopt;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(key);
}

LaunchItem::LaunchItem(Uuid id_, Kind kind_, std::string name_, std::optional<Uuid> owner_, bool onDisplay_,
                       std::optional<Size> windowSize_, std::optional<std::string> fileName_,
                       std::optional<std::int64_t> dockIndex_, std::optional<std::string> badge_,
                       std::optional<std::string> iconKey_)
    : id(id_),
      kind(kind_),
      name(cutScalars(name_, maxName)),
      owner(owner_),
      onDisplay(onDisplay_),
      windowSize(windowSize_),
      fileName(cut(std::move(fileName_), maxName)),
      dockIndex(dockIndex_),
      badge(cut(std::move(badge_), maxBadge)),
      iconKey(iconKey_ ? LauncherIcons::valid(*iconKey_) : std::nullopt) {}

std::string LaunchItem::iconKeyFor(const std::filesystem::path& bundle) {
  // The bundle's path as a file URL names it: no trailing separator.
  std::string path = bundle.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string material = path + "|" + std::to_string(modifiedSeconds(bundle));
  const auto digest =
      brimlock::openssl::sha256(std::span(reinterpret_cast<const std::uint8_t*>(material.data()), material.size()))
          .value_or(brimlock::openssl::Sha256{});
  return brimlock::to_hex(std::span(digest).first(16));
}

}  // namespace brimlock::protocol

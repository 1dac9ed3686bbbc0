#include "protocol/AppLanguage.hpp"

#include <memory>

#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

constexpr std::array<std::string_view, 6> rawValues{"system", "zh-Hans", "zh-Hant", "en", "ja", "ko"};

}  // namespace

std::string_view AppLanguage::rawValue() const {
  return rawValues[value_];
}

std::optional<AppLanguage> AppLanguage::fromRawValue(std::string_view raw) {
  for (auto v : allCases) {
    if (rawValues[v] == raw) return AppLanguage(v);
  }
  return std::nullopt;
}

std::string AppLanguage::title() const {
  switch (value_) {
    case system: return XText::text("跟随系统");
    case simplified: return "简体中文";
    case traditional: return "繁體中文";
    case english: return "English";
    case japanese: return "日本語";
    case korean: return "한국어";
  }
  return {};
}

Locale AppLanguage::locale() const {
  const Locale current = Locale::current();
  if (value_ == system) return current;
  return current.withLanguage(rawValue());
}

const TextBundle& AppLanguage::bundle() const {
  if (value_ == system) return TextBundle::main();
  // Built once: a directory added later is not seen.
  static const auto table = [] {
    std::array<std::unique_ptr<TextBundle>, 6> bundles;
    const TextBundle& main = TextBundle::main();
    for (auto v : allCases) {
      if (v == system) continue;
      const auto dir = main.directory() / (std::string(rawValues[v]) + ".lproj");
      std::error_code ec;
      if (std::filesystem::is_directory(dir, ec)) bundles[v] = std::make_unique<TextBundle>(dir);
    }
    return bundles;
  }();
  return table[value_] ? *table[value_] : TextBundle::main();
}

}  // namespace brimlock::protocol

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/system/Bundle.hpp"
#include "platform/system/System.hpp"

namespace platform::system {

namespace {

std::optional<nlohmann::json> readJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  auto value = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

constexpr std::string_view lprojSuffix = ".lproj";

}  // namespace

DirectoryBundle::DirectoryBundle(std::filesystem::path root, const System* system)
    : root_(std::move(root)), system_(system) {
  if (auto info = readJson(root_ / "Info.json")) {
    info_.emplace();
    for (auto& [key, value] : info->items())
      (*info_)[key] = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
  }
}

std::optional<std::string> DirectoryBundle::infoText(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(std::string(key));
  if (it == info_->end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> DirectoryBundle::localizations() const {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
    auto name = entry.path().filename().string();
    if (entry.is_directory() && name.size() > lprojSuffix.size() && name.ends_with(lprojSuffix))
      found.push_back(name.substr(0, name.size() - lprojSuffix.size()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> DirectoryBundle::preferredLocalizations() const {
  auto available = localizations();
  if (available.empty()) return {};
  return matchLocalizations(system_ ? system_->preferredLanguages() : std::vector<std::string>{}, available,
                            infoText("CFBundleDevelopmentRegion"));
}

std::shared_ptr<const Bundle> DirectoryBundle::localizationBundle(std::string_view localization) const {
  auto dir = root_ / (std::string(localization) + std::string(lprojSuffix));
  std::error_code error;
  if (localization.empty() || !std::filesystem::is_directory(dir, error)) return nullptr;
  return std::make_shared<DirectoryBundle>(dir, nullptr);
}

std::optional<std::string> DirectoryBundle::lookup(std::string_view key, std::string_view table) const {
  auto strings = readJson(root_ / (std::string(table) + ".json"));
  if (!strings) return std::nullopt;
  auto it = strings->find(std::string(key));
  if (it == strings->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string DirectoryBundle::localizedString(std::string_view key, std::string_view table) const {
  if (system_) {
    // The main bundle: its first preferred localisation's table.
    auto preferred = preferredLocalizations();
    if (!preferred.empty())
      if (auto bundle = localizationBundle(preferred.front())) return bundle->localizedString(key, table);
    return std::string(key);
  }
  return lookup(key, table).value_or(std::string(key));
}

std::optional<std::filesystem::path> DirectoryBundle::resourcePath(std::string_view name, std::string_view ext) const {
  auto path = root_ / (std::string(name) + (ext.empty() ? "" : "." + std::string(ext)));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::vector<std::string> matchLocalizations(const std::vector<std::string>& preferred,
                                            const std::vector<std::string>& available,
                                            const std::optional<std::string>& development) {
  std::vector<std::string> result;
  auto push = [&](const std::string& l) {
    if (std::find(result.begin(), result.end(), l) == result.end()) result.push_back(l);
  };
  for (const auto& tag : preferred) {
    // The longest localisation that the tag equals or begins with, at a subtag boundary.
    const std::string* best = nullptr;
    for (const auto& l : available) {
      bool matches = tag == l || (tag.size() > l.size() && tag.compare(0, l.size(), l) == 0 && tag[l.size()] == '-');
      if (matches && (!best || l.size() > best->size())) best = &l;
    }
    if (best) push(*best);
  }
  if (result.empty()) {
    if (development && std::find(available.begin(), available.end(), *development) != available.end())
      push(*development);
    else if (!available.empty())
      push(available.front());
  }
  return result;
}

}  // namespace platform::system

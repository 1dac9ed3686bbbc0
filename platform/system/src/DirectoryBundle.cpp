#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/system/Bundle.hpp"

namespace platform::system {

DirectoryBundle::DirectoryBundle(std::filesystem::path root) : root_(std::move(root)) {
  std::ifstream in(root_ / "Info.json");
  if (!in) return;
  auto info = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (info.is_discarded() || !info.is_object()) return;
  info_.emplace();
  for (auto& [key, value] : info.items())
    info_->emplace(key, value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt);
}

std::optional<std::string> DirectoryBundle::infoText(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(key);
  if (it == info_->end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> DirectoryBundle::resourcePath(std::string_view name, std::string_view ext) const {
  auto path = root_ / (std::string(name) + (ext.empty() ? "" : "." + std::string(ext)));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace platform::system

#include "brimlock_core/paths/routes.hpp"

#include <algorithm>

#include "brimlock_core/paths/address.hpp"

namespace brimlock_core::paths {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool in_set(const std::vector<Address>& set, std::string_view text) {
  const auto address = parse_ip(text);
  return address && std::find(set.begin(), set.end(), *address) != set.end();
}

std::vector<Address> parsed(std::span<const std::string> texts) {
  std::vector<Address> out;
  for (const auto& text : texts) {
    if (auto address = parse_ip(text)) out.push_back(*address);
  }
  return out;
}

// Whether a candidate line is kept on the route; candidate lines with too few
// tokens or without "typ" in its place are never kept.
bool keep_candidate(std::string_view line, std::uint8_t route, const std::vector<Address>& tied) {
  const auto t = tokens(line);
  if (t.size() < 8 || t[6] != "typ") return false;
  bool is_tied = in_set(tied, t[4]);
  for (std::size_t i = 0; !is_tied && i + 1 < t.size(); ++i) {
    if (t[i] == "raddr" && in_set(tied, t[i + 1])) is_tied = true;
  }
  if (route == kRouteOverlay) return is_tied && t[7] == "host";
  return !is_tied;
}

}  // namespace

std::vector<std::uint8_t> routes(std::uint8_t mode, bool local, bool cloud, bool tail) {
  std::vector<std::uint8_t> out;
  if (mode == kModeAutomatic || mode == kModeDirect) {
    if (local) out.push_back(kRouteLocal);
    if (cloud) out.push_back(kRouteCloud);
  }
  if ((mode == kModeAutomatic || mode == kModeOverlay) && tail) out.push_back(kRouteOverlay);
  return out;
}

std::optional<std::string> filter(std::string_view sdp, std::uint8_t route, std::span<const std::string> addresses) {
  if (sdp.size() > kSdpLimit) return std::nullopt;
  if (route != kRouteLocal && route != kRouteCloud && route != kRouteOverlay) return std::nullopt;
  const auto tied = parsed(addresses);

  constexpr std::string_view kBreak = "\r\n";
  constexpr std::string_view kPrefix = "a=candidate:";
  std::string out;
  out.reserve(sdp.size());
  bool first = true;
  bool kept_candidate = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = sdp.find(kBreak, start);
    const std::string_view line =
        sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool keep = true;
    if (line.starts_with(kPrefix)) {
      keep = keep_candidate(line, route, tied);
      kept_candidate = kept_candidate || keep;
    }
    if (keep) {
      if (!first) out.append(kBreak);
      out.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + kBreak.size();
  }
  if (!kept_candidate) return std::nullopt;
  return out;
}

bool confirms(std::string_view local, std::string_view remote, std::string_view other_local,
              std::string_view other_remote, std::span<const std::string> interfaces) {
  std::vector<Address> overlay;
  for (const auto& address : parsed(interfaces)) {
    if (is_overlay(address)) overlay.push_back(address);
  }
  const auto remote_ip = parse_ip(remote);
  if (in_set(overlay, local) && remote_ip && is_overlay(*remote_ip)) return true;
  if (in_set(overlay, other_remote)) {
    if (const auto other = parse_ip(other_local)) return is_overlay(*other);
  }
  return false;
}

}  // namespace brimlock_core::paths

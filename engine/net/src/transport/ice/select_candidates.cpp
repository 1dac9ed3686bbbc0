#include "brimlock_net/transport/ice/select_candidates.hpp"

#include <algorithm>

namespace brimlock_net::transport::ice {

namespace {

bool separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool has_excluded_token(std::string_view line, std::span<const std::string> excluded) {
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && separator(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !separator(line[at])) ++at;
    if (at == start) break;
    const auto token = line.substr(start, at - start);
    if (std::ranges::any_of(excluded, [&](const std::string& e) { return e == token; })) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> select_candidates(std::vector<std::string> lines, std::size_t limit,
                                           const std::function<bool(std::string_view)>& allowed,
                                           std::span<const std::string> excluded) {
  std::vector<std::string> kept;
  if (limit == 0) return kept;
  for (auto& line : lines) {
    if (!allowed(line)) continue;
    if (!excluded.empty() && has_excluded_token(line, excluded)) continue;
    kept.push_back(std::move(line));
    if (kept.size() == limit) break;
  }
  return kept;
}

}  // namespace brimlock_net::transport::ice

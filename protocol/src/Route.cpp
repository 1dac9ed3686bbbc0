/*
 * Converts routes and route modes to and from raw values and titles, and routes from numeric
 * codes.
 */
#include "protocol/Route.hpp"

#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

// These strings are both raw values and title keys, in RouteMode value order, so editing one
// changes what fromRawValue accepts.
constexpr std::array<std::string_view, 3> modeTexts{"自动", "只用直连", "只用 Tailscale"};

}  // namespace

std::string_view Route::rawValue() const {
  return json::rawValueOf(*this);
}

std::optional<Route> Route::fromRawValue(std::string_view raw) {
  return json::fromRawValue<Route>(raw);
}

// Codes count from 1 in allCases order: 1 gives the first case, while 0 and anything past the end
// give nullopt.
std::optional<Route> Route::fromCode(std::int64_t code) {
  if (code < 1 || code > static_cast<std::int64_t>(allCases.size())) return std::nullopt;
  return Route(allCases[static_cast<std::size_t>(code - 1)]);
}

std::string Route::title() const {
  switch (value_) {
    case local: return XText::text("局域网");
    case direct: return XText::text("iCloud 直连");
    case tailscale: return "Tailscale";
  }
  return {};
}

std::string_view RouteMode::rawValue() const {
  return modeTexts[value_];
}

std::optional<RouteMode> RouteMode::fromRawValue(std::string_view raw) {
  for (auto v : allCases) {
    if (modeTexts[v] == raw) return RouteMode(v);
  }
  return std::nullopt;
}

std::string RouteMode::title() const {
  return XText::text(rawValue());
}

}  // namespace brimlock::protocol

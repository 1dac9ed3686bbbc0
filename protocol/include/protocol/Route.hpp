#pragma once
// How a session reaches the phone (Route, JSON: its raw value) and the
// dialing side's preference of ways to try (RouteMode, no JSON form).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

class Route {
 public:
  enum Value : std::uint8_t { local, direct, tailscale };

  constexpr Route(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 3> allCases{local, direct, tailscale};

  std::string_view rawValue() const;
  static std::optional<Route> fromRawValue(std::string_view raw);

  // The engine's route code: the case's position plus one (1 local network,
  // 2 direct internet, 3 overlay network).
  constexpr int code() const { return static_cast<int>(value_) + 1; }
  static std::optional<Route> fromCode(std::int64_t code);

  // Looked up in the selected language, except "Tailscale".
  std::string title() const;

 private:
  Value value_;
};

class RouteMode {
 public:
  enum Value : std::uint8_t { automatic, direct, tailscale };

  constexpr RouteMode(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 3> allCases{automatic, direct, tailscale};

  // The source texts themselves: "自动", "只用直连", "只用 Tailscale".
  std::string_view rawValue() const;
  static std::optional<RouteMode> fromRawValue(std::string_view raw);

  // The mode byte handed to the engine's route ordering.
  constexpr std::uint8_t position() const { return value_; }

  std::string title() const;

 private:
  Value value_;
};

template <>
struct json::RawValues<Route> {
  static constexpr auto table = std::array{std::pair{Route(Route::local), std::string_view("local")},
                                           std::pair{Route(Route::direct), std::string_view("direct")},
                                           std::pair{Route(Route::tailscale), std::string_view("tailscale")}};
};

}  // namespace brimlock::protocol

#pragma once
// A position in the picture the phone shows, normalised so that 0 is the
// left or top edge and 1 the right or bottom edge, with the shared rules for
// taking one from a view and mapping it onto a display.

#include <optional>
#include <tuple>

#include "protocol/Geometry.hpp"
#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct DesktopPoint {
  double x = 0;
  double y = 0;

  // 0 <= x <= 1 and 0 <= y <= 1; a NaN is invalid.
  bool valid() const { return x >= 0 && x <= 1 && y >= 0 && y <= 1; }

  // The point of `point` in `rect`: none for a rectangle that is not at
  // least a little wide and high, or (without clamping) for a point outside
  // it (the right and bottom edges are outside). Clamped coordinates stay in
  // 0...1, a NaN becoming 0.
  static std::optional<DesktopPoint> from(Point point, const Rect& rect, bool clamp);

  // The position on `rect` (a display's bounds): 1 lands on the last whole
  // unit inside it, minX + width - 1.
  Point mapped(const Rect& rect) const;

  friend bool operator==(const DesktopPoint&, const DesktopPoint&) = default;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("x", &DesktopPoint::x), json::field("y", &DesktopPoint::y)};
  }
};

enum class MouseButton { left, right, middle };

enum class GesturePhase { began, changed, ended, momentumBegan, momentum, momentumEnded };

template <>
struct json::RawValues<MouseButton> {
  static constexpr auto table = std::array{std::pair{MouseButton::left, std::string_view("left")},
                                           std::pair{MouseButton::right, std::string_view("right")},
                                           std::pair{MouseButton::middle, std::string_view("middle")}};
};

template <>
struct json::RawValues<GesturePhase> {
  static constexpr auto table = std::array{
      std::pair{GesturePhase::began, std::int64_t{0}},    std::pair{GesturePhase::changed, std::int64_t{1}},
      std::pair{GesturePhase::ended, std::int64_t{2}},    std::pair{GesturePhase::momentumBegan, std::int64_t{3}},
      std::pair{GesturePhase::momentum, std::int64_t{4}}, std::pair{GesturePhase::momentumEnded, std::int64_t{5}}};
};

}  // namespace brimlock::protocol

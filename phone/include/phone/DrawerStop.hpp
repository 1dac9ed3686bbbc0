#pragma once
// DrawerStop: the three resting heights of the launcher drawer for the
// screen's greatest drawer height L (closed 0, windows min(L, 288),
// launcher L), how the drawer follows a vertical drag (a fifth of the
// movement past its cap), and where a finished drag comes to rest.
// Translations are positive downwards; an upward drag has a negative height.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "protocol/Geometry.hpp"

namespace brimlock::phone {

class DrawerStop {
 public:
  enum Case : int { closed = 0, windows = 1, launcher = 2 };
  static constexpr double windowsHeight = 288;

  constexpr DrawerStop(Case stop) : case_(stop) {}  // NOLINT: a stop is its case
  // None outside 0 to 2.
  static std::optional<DrawerStop> fromRaw(int raw);
  static constexpr std::array<Case, 3> allCases{closed, windows, launcher};

  constexpr int raw() const { return case_; }
  constexpr Case value() const { return case_; }

  double position(double limit) const;
  // The drawer's height while a drag that began at this stop has moved by `translation`.
  double dragged(double translation, double limit) const;
  // The stop a finished drag comes to rest at: this one for a horizontal
  // gesture, else the candidate nearest to where the drag is predicted to
  // end (the earlier on a tie). From closed, launcher is no candidate; with
  // `requiresWindow`, launcher is the only one.
  DrawerStop destination(protocol::Size translation, protocol::Size predicted, double limit, bool requiresWindow) const;

  friend constexpr bool operator==(DrawerStop a, DrawerStop b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace brimlock::phone

template <>
struct std::hash<brimlock::phone::DrawerStop> {
  std::size_t operator()(brimlock::phone::DrawerStop stop) const noexcept { return std::hash<int>{}(stop.raw()); }
};

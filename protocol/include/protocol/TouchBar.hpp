#pragma once
// The mirrored Touch Bar of the front app: buttons, scrubbers and sliders,
// each named by its path in the app's Touch Bar tree (which is also its
// identity), and the limits a received list is checked against.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

using TouchBarPath = std::vector<std::int64_t>;

struct TouchBarButton {
  TouchBarPath path;
  std::optional<std::string> title;
  std::optional<std::string> symbol;   // a symbol image name
  std::optional<std::uint32_t> color;  // 0xRRGGBB
  bool isEnabled = false;
  bool isSelected = false;

  TouchBarButton() = default;
  // Keeps the first 64 characters of a title.
  TouchBarButton(TouchBarPath path, std::optional<std::string> title, std::optional<std::string> symbol,
                 std::optional<std::uint32_t> color, bool isEnabled, bool isSelected);

  const TouchBarPath& id() const { return path; }

  friend bool operator==(const TouchBarButton&, const TouchBarButton&) = default;
  static constexpr auto jsonFields() {
    using B = TouchBarButton;
    return std::tuple{json::field("path", &B::path),           json::field("title", &B::title),
                      json::field("symbol", &B::symbol),       json::field("color", &B::color),
                      json::field("isEnabled", &B::isEnabled), json::field("isSelected", &B::isSelected)};
  }
};

struct TouchBarSlider {
  TouchBarPath path;
  std::optional<std::string> title;
  std::optional<std::string> symbol;
  double value = 0;  // position, 0 to 1
  std::optional<std::uint32_t> color;
  bool isEnabled = false;

  TouchBarSlider() = default;
  // Keeps the first 64 characters of a title; clamps the value to 0...1 but
  // keeps a NaN (which then fails TouchBar::valid and cannot be encoded).
  TouchBarSlider(TouchBarPath path, std::optional<std::string> title, std::optional<std::string> symbol, double value,
                 std::optional<std::uint32_t> color, bool isEnabled);

  const TouchBarPath& id() const { return path; }

  friend bool operator==(const TouchBarSlider&, const TouchBarSlider&) = default;
  static constexpr auto jsonFields() {
    using S = TouchBarSlider;
    return std::tuple{json::field("path", &S::path),     json::field("title", &S::title),
                      json::field("symbol", &S::symbol), json::field("value", &S::value),
                      json::field("color", &S::color),   json::field("isEnabled", &S::isEnabled)};
  }
};

struct TouchBarItemCases {
  // A row of buttons.
  struct Buttons {
    static constexpr std::string_view caseName = "buttons";
    std::vector<TouchBarButton> buttons;
    friend bool operator==(const Buttons&, const Buttons&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Buttons::buttons)}; }
  };
  struct Scrubber {
    static constexpr std::string_view caseName = "scrubber";
    TouchBarPath id;
    std::vector<TouchBarButton> items;
    friend bool operator==(const Scrubber&, const Scrubber&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("id", &Scrubber::id), json::field("items", &Scrubber::items)};
    }
  };
  struct Slider {
    static constexpr std::string_view caseName = "slider";
    TouchBarSlider slider;
    friend bool operator==(const Slider&, const Slider&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Slider::slider)}; }
  };
};

struct TouchBarItem : TouchBarItemCases,
                      std::variant<TouchBarItemCases::Buttons, TouchBarItemCases::Scrubber, TouchBarItemCases::Slider> {
  using Cases = std::variant<Buttons, Scrubber, Slider>;
  using Cases::Cases;

  // The first button's path (empty without buttons), the scrubber's id or
  // the slider's path.
  TouchBarPath id() const;

  friend bool operator==(const TouchBarItem& a, const TouchBarItem& b) {
    return static_cast<const Cases&>(a) == static_cast<const Cases&>(b);
  }
};

struct TouchBar {
  TouchBar() = delete;

  static constexpr std::size_t maxItems = 64;
  static constexpr std::size_t maxButtons = 256;  // buttons and scrubber entries over the list
  static constexpr std::size_t maxTitle = 64;     // characters kept by the initialisers
  static constexpr std::size_t maxDepth = 16;     // entries of a path
  static constexpr std::int64_t maxIndex = 4095;  // value of a path entry

  // 1 to 16 entries, each 0 to 4095.
  static bool validPath(const TouchBarPath& path);

  // What a receiver checks before using a list: at most 64 items, no empty
  // row of buttons, valid paths, finite slider values and at most 256
  // buttons and scrubber entries in all. Titles are not looked at.
  static bool valid(const std::vector<TouchBarItem>& items);
};

}  // namespace brimlock::protocol

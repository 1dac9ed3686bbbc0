/*
 * Builds touch bar items and checks whole bars. The constructors cut titles and clamp slider
 * values but accept any path; validPath() and valid() judge paths, counts and sliders afterwards.
 */
#include "protocol/TouchBar.hpp"

#include <cmath>

#include "protocol/TextCut.hpp"

namespace brimlock::protocol {
namespace {

std::optional<std::string> cutTitle(std::optional<std::string> title) {
  // A missing title stays missing rather than becoming empty.
  if (title) *title = cutGraphemes(*title, TouchBar::maxTitle);
  return title;
}

}  // namespace

TouchBarButton::TouchBarButton(TouchBarPath path_, std::optional<std::string> title_,
                               std::optional<std::string> symbol_, std::optional<std::uint32_t> color_, bool isEnabled_,
                               bool isSelected_)
    : path(std::move(path_)),
      title(cutTitle(std::move(title_))),
      symbol(std::move(symbol_)),
      color(color_),
      isEnabled(isEnabled_),
      isSelected(isSelected_) {}

// The value is clamped to 0 to 1, so infinities land on an end. NaN fails both comparisons and is
// kept, which is why valid() tests for a finite value.
TouchBarSlider::TouchBarSlider(TouchBarPath path_, std::optional<std::string> title_,
                               std::optional<std::string> symbol_, double value_, std::optional<std::uint32_t> color_,
                               bool isEnabled_)
    : path(std::move(path_)),
      title(cutTitle(std::move(title_))),
      symbol(std::move(symbol_)),
      value(value_ <= 0  ? 0.0
            : value_ > 1 ? 1.0
                         : value_),
      color(color_),
      isEnabled(isEnabled_) {}

// A row of buttons has no id of its own and borrows its first button's path, so the id changes
// with that button. An empty row gives an empty path, which validPath() refuses.
TouchBarPath TouchBarItem::id() const {
  return std::visit(
      [](const auto& item) -> TouchBarPath {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, Buttons>) {
          return item.buttons.empty() ? TouchBarPath{} : item.buttons.front().path;
        } else if constexpr (std::is_same_v<T, Scrubber>) {
          return item.id;
        } else {
          return item.slider.path;
        }
      },
      static_cast<const Cases&>(*this));
}

// Takes 1 to maxDepth entries, each from 0 to maxIndex inclusive.
bool TouchBar::validPath(const TouchBarPath& path) {
  if (path.empty() || path.size() > maxDepth) return false;
  for (auto entry : path) {
    if (entry < 0 || entry > maxIndex) return false;
  }
  return true;
}

bool TouchBar::valid(const std::vector<TouchBarItem>& items) {
  if (items.size() > maxItems) return false;
  std::size_t buttons = 0;
  for (const auto& item : items) {
    if (const auto* row = std::get_if<TouchBarItem::Buttons>(&item)) {
      // An empty row would have no id; a scrubber carries its own and may be empty.
      if (row->buttons.empty()) return false;
      for (const auto& b : row->buttons) {
        if (!validPath(b.path)) return false;
      }
      buttons += row->buttons.size();
    } else if (const auto* scrubber = std::get_if<TouchBarItem::Scrubber>(&item)) {
      if (!validPath(scrubber->id)) return false;
      for (const auto& b : scrubber->items) {
        if (!validPath(b.path)) return false;
      }
      buttons += scrubber->items.size();
    } else if (const auto* slider = std::get_if<TouchBarItem::Slider>(&item)) {
      if (!validPath(slider->slider.path) || !std::isfinite(slider->slider.value)) return false;
    }
  }
  // The limit covers the buttons of all rows and scrubbers together; sliders count only as items.
  return buttons <= maxButtons;
}

}  // namespace brimlock::protocol

// One function-row element as a Touch Bar button or slider: titles, symbols,
// colours and states, with the system colour picker's pieces recognised.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/touchbar/TouchBarReader.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;
using protocol::TouchBarButton;
using protocol::TouchBarSlider;

namespace {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// A plain decimal number ("0.5", "-1", "2e-1"); never "nan" or "inf", never out of range.
std::optional<double> decimal(std::string_view word) {
  if (word.empty() || word.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double clamp01(double v) {
  return v <= 0 ? 0.0 : v > 1 ? 1.0 : v;
}

std::optional<double> number(const AXUIElement& element, std::string_view attribute) {
  auto v = element.value(attribute);
  if (!v) return std::nullopt;
  if (const auto* d = v->as<double>()) return *d;
  if (const auto* i = v->as<std::int64_t>()) return static_cast<double>(*i);
  return std::nullopt;
}

bool valueIsOne(const AXUIElement& element) {
  auto v = element.value("AXValue");
  if (!v) return false;
  if (const auto* i = v->as<std::int64_t>()) return *i == 1;
  if (const auto* d = v->as<double>()) return std::isfinite(*d) && std::trunc(*d) == 1;
  return false;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> TouchBarReader::text(std::string_view attribute, const AXUIElement& element) {
  auto v = element.value(attribute);
  if (!v) return std::nullopt;
  const auto* s = v->as<std::string>();
  if (!s) return std::nullopt;
  return *s;
}

std::optional<std::string> TouchBarReader::nonEmptyText(std::string_view attribute, const AXUIElement& element) {
  auto t = text(attribute, element);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

bool TouchBarReader::isDismissPopoverButton(const AXUIElement& element) const {
  if (element.string("AXRole") != "AXButton") return false;
  auto description = nonEmptyText("AXDescription", element);
  return description && symbols_.isDismissPopoverName(*description);
}

bool TouchBarReader::isColorModeSwitcher(const AXUIElement& element) const {
  if (auto identifier = nonEmptyText("AXIdentifier", element); identifier && *identifier == "color-mode-switcher")
    return true;
  auto title = nonEmptyText("AXTitle", element);
  return title && symbols_.isColorPickerModeName(*title);
}

const std::map<std::string, std::uint32_t>& TouchBarReader::namedColors() {
  static const std::map<std::string, std::uint32_t> colors{
      {"red", 0xFF2600},   {"orange", 0xFF9300}, {"yellow", 0xFFFB00},  {"green", 0x00F900},
      {"cyan", 0x00FDFF},  {"blue", 0x0433FF},   {"magenta", 0xFF40FF}, {"purple", 0x942192},
      {"brown", 0xAA7942}, {"white", 0xFFFFFF},  {"grey", 0x919191},    {"black", 0x000000},
  };
  return colors;
}

std::optional<std::pair<std::string, std::uint32_t>> TouchBarReader::colorComponent(std::string_view name) {
  struct Row {
    const char* name;
    const char* title;
    bool localised;
    std::uint32_t color;
  };
  static constexpr Row rows[] = {
      {"red", "R", false, 0xFF3B30},   {"green", "G", false, 0x34C759},          {"blue", "B", false, 0x007AFF},
      {"hue", "色相", true, 0xAF52DE}, {"saturation", "饱和度", true, 0xFF9500}, {"brightness", "亮度", true, 0xFFD60A},
      {"cyan", "C", false, 0x32ADE6},  {"magenta", "M", false, 0xFF2D55},        {"yellow", "Y", false, 0xFFCC00},
      {"black", "K", false, 0x8E8E93}, {"grayscale", "灰度", true, 0xAEAEB2},    {"alpha", "不透明度", true, 0x8E8E93},
  };
  for (const auto& row : rows)
    if (name == row.name)
      return std::pair{row.localised ? protocol::XText::text(row.title) : std::string(row.title), row.color};
  return std::nullopt;
}

TouchBarReader::ColorReading TouchBarReader::rgbColor(std::string_view text) {
  const auto w = words(text);
  if (w.size() < 4 || w[0] != "rgb") return std::monostate{};
  auto r = decimal(w[1]), g = decimal(w[2]), b = decimal(w[3]);
  if (!r || !g || !b) return std::monostate{};
  if (w.size() >= 5)
    if (auto alpha = decimal(w[4]); alpha && *alpha <= 0.01) return Clear{};
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(clamp01(v) * 255)); };
  return channel(*r) << 16 | channel(*g) << 8 | channel(*b);
}

std::optional<TouchBarButton> TouchBarReader::button(const AXUIElement& element, const Path& path,
                                                     bool inListColorPicker) const {
  auto names = actions(element);
  if (std::find(names.begin(), names.end(), "AXPress") == names.end()) return std::nullopt;
  const auto role = element.string("AXRole");
  const auto subrole = element.string("AXSubrole");
  const bool enabled = element.boolean("AXEnabled").value_or(true);
  const bool selected = element.boolean("AXSelected").value_or(false);
  const bool toggle = role == "AXRadioButton" || role == "AXCheckBox" || subrole == "AXSegment" ||
                      subrole == "AXToggle" || subrole == "AXSwitch";
  const bool isSelected = selected || (toggle && valueIsOne(element));
  if (isDismissPopoverButton(element)) return TouchBarButton(path, std::nullopt, "xmark", std::nullopt, enabled, false);
  if (isColorModeSwitcher(element))
    return TouchBarButton(path, std::nullopt, "slider.horizontal.3", std::nullopt, enabled, isSelected);
  const auto title = nonEmptyText("AXTitle", element);
  constexpr std::string_view emptyColor = "_NSTouchBarColorListPickerEmptyColor";
  if (inListColorPicker) {
    if (title && *title == emptyColor)
      return TouchBarButton(path, std::nullopt, "circle.slash", std::nullopt, enabled, isSelected);
    if (title)
      if (auto named = namedColors().find(lower(*title)); named != namedColors().end())
        return TouchBarButton(path, std::nullopt, std::nullopt, named->second, enabled, isSelected);
    return TouchBarButton(path, std::nullopt, "circle.fill", std::nullopt, enabled, isSelected);
  }
  if (title && *title == emptyColor)
    return TouchBarButton(path, std::nullopt, "circle.slash", std::nullopt, enabled, isSelected);
  const auto children = element.elements("AXChildren");
  std::optional<AXUIElement> well;
  if (role == "AXColorWell") {
    well = element;
  } else {
    for (const auto& child : children)
      if (child.string("AXRole") == "AXColorWell") {
        well = child;
        break;
      }
  }
  if (well)
    if (auto value = nonEmptyText("AXValue", *well)) {
      auto reading = rgbColor(*value);
      if (const auto* color = std::get_if<std::uint32_t>(&reading))
        return TouchBarButton(path, title, std::nullopt, *color, enabled, isSelected);
      if (std::holds_alternative<Clear>(reading))
        return TouchBarButton(path, title, "circle.slash", std::nullopt, enabled, isSelected);
    }
  const auto description = nonEmptyText("AXDescription", element);
  std::optional<std::string> scrubberText;
  if (role == "AXScrubberItem" && !title)
    for (const auto& child : children) {
      auto value = nonEmptyText("AXValue", child);
      auto childTitle = nonEmptyText("AXTitle", child);
      if (value || childTitle) {
        scrubberText = value ? value : childTitle;
        break;
      }
    }
  std::optional<std::string> imageDescription;
  for (const auto& child : children)
    if (child.string("AXRole") == "AXImage")
      if (auto d = nonEmptyText("AXDescription", child)) {
        imageDescription = d;
        break;
      }
  std::optional<std::string> symbol;
  if (description) symbol = symbols_.symbol(*description);
  if (!symbol && imageDescription) symbol = symbols_.symbol(*imageDescription);
  const auto label = title ? title : scrubberText;
  std::optional<std::string> shown;
  if (!symbol) {
    shown = label ? label : description;
    if (!shown) return std::nullopt;
  } else if (label && label != description && !symbols_.isColorPickerName(*label) && !symbols_.symbol(*label)) {
    shown = label;
  }
  return TouchBarButton(path, shown, symbol, std::nullopt, enabled, isSelected);
}

std::optional<TouchBarSlider> TouchBarReader::slider(const AXUIElement& element, const Path& path) const {
  const bool enabled = element.boolean("AXEnabled").value_or(true);
  const double min = number(element, "AXMinValue").value_or(0);
  const double max = number(element, "AXMaxValue").value_or(1);
  // A non-finite bound or value would make the whole model unencodable.
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return std::nullopt;
  double value = 0;
  std::optional<std::string> component;
  if (auto n = number(element, "AXValue")) {
    value = *n;
  } else {
    auto t = nonEmptyText("AXValue", element);
    if (!t) return std::nullopt;
    const auto w = words(*t);
    if (w.empty()) return std::nullopt;
    if (w.size() >= 2) component = lower(w.front());
    auto last = decimal(w.back());
    if (!last) return std::nullopt;
    value = *last;
  }
  if (!std::isfinite(value)) return std::nullopt;
  const double fraction = clamp01((value - min) / (max - min));
  std::string name = lower(nonEmptyText("AXIdentifier", element).value_or(component.value_or("")));
  if (auto c = colorComponent(name)) return TouchBarSlider(path, c->first, std::nullopt, fraction, c->second, enabled);
  auto label = nonEmptyText("AXDescription", element);
  if (!label) label = nonEmptyText("AXTitle", element);
  if (!label) return TouchBarSlider(path, std::nullopt, std::nullopt, fraction, std::nullopt, enabled);
  if (auto symbol = symbols_.symbol(*label))
    return TouchBarSlider(path, std::nullopt, symbol, fraction, std::nullopt, enabled);
  return TouchBarSlider(path, label, std::nullopt, fraction, std::nullopt, enabled);
}

}  // namespace brimlock::host

#include "host/windows/AXUIElement.hpp"

#include <algorithm>

#include "host/windows/MacWindow.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;

std::string AXUIElement::string(std::string_view attribute) const {
  auto value = ax_->attribute(element_, attribute);
  if (!value) return {};
  const auto* text = value->as<std::string>();
  return text ? *text : std::string();
}

std::vector<AXUIElement> AXUIElement::elements(std::string_view attribute) const {
  auto value = ax_->attribute(element_, attribute);
  if (!value) return {};
  const auto* list = value->as<ax::Array>();
  if (!list) return {};
  std::vector<AXUIElement> found;
  found.reserve(list->size());
  for (const auto& item : *list) {
    const auto* element = item.as<ax::Element>();
    if (!element) return {};
    found.emplace_back(*ax_, *element);
  }
  return found;
}

std::optional<ax::Value> AXUIElement::value(std::string_view attribute) const {
  auto value = ax_->attribute(element_, attribute);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<AXUIElement> AXUIElement::element(std::string_view attribute) const {
  auto value = ax_->attribute(element_, attribute);
  if (!value) return std::nullopt;
  const auto* element = value->as<ax::Element>();
  if (!element || !*element) return std::nullopt;
  return AXUIElement(*ax_, *element);
}

std::optional<bool> AXUIElement::boolean(std::string_view attribute) const {
  auto value = ax_->attribute(element_, attribute);
  if (!value) return std::nullopt;
  const auto* flag = value->as<bool>();
  if (!flag) return std::nullopt;
  return *flag;
}

std::map<std::string, ax::Value> AXUIElement::values(const std::vector<std::string>& names) const {
  auto answer = ax_->attributes(element_, names);
  if (!answer || answer->size() != names.size()) return {};
  std::map<std::string, ax::Value> found;
  for (std::size_t i = 0; i < names.size(); ++i)
    if ((*answer)[i]) found.insert_or_assign(names[i], *(*answer)[i]);
  return found;
}

std::optional<AXUIElement::Rect> AXUIElement::frame() const {
  auto position = value("AXPosition");
  if (!position) return std::nullopt;
  const auto* point = position->as<ax::Point>();
  if (!point) return std::nullopt;
  auto extent = value("AXSize");
  if (!extent) return std::nullopt;
  const auto* size = extent->as<ax::Size>();
  if (!size) return std::nullopt;
  return Rect{point->x, point->y, size->width, size->height};
}

std::optional<AXUIElement::Rect> AXUIElement::caretBounds() const {
  auto selection = value("AXSelectedTextRange");
  if (!selection) return std::nullopt;
  const auto* range = selection->as<ax::Range>();
  if (!range || range->location < 0) return std::nullopt;
  const ax::Range end{range->location + std::max<std::int64_t>(range->length, 0), 0};
  auto bounds = ax_->parameterizedAttribute(element_, "AXBoundsForRange", ax::Value(end));
  if (!bounds) return std::nullopt;
  const auto* rect = bounds->as<ax::Rect>();
  if (!rect || !(rect->height > 0)) return std::nullopt;
  return *rect;
}

WindowKind AXUIElement::windowKind() const {
  const auto role = string("AXRole");
  const auto subrole = string("AXSubrole");
  if (role == "AXSheet" || subrole == "AXSheet" || subrole == "AXUnknown" || subrole.empty()) return WindowKind::sheet;
  if (subrole != "AXStandardWindow") return WindowKind::dialog;
  if (boolean("AXModal") == true) return WindowKind::dialog;
  const auto identifier = string("AXIdentifier");
  if (identifier == "open-panel" || identifier == "save-panel") return WindowKind::dialog;
  if (element("AXCancelButton") && !element("AXFullScreenButton")) return WindowKind::dialog;
  return WindowKind::standard;
}

std::optional<int> AXUIElement::pid() const {
  auto pid = ax_->pid(element_);
  if (!pid) return std::nullopt;
  return *pid;
}

std::optional<std::uint32_t> AXUIElement::windowNumber(const WindowNumberCall& call) const {
  if (!call) return std::nullopt;
  std::uint32_t number = 0;
  if ((*call)(element_, number) != ax::Error::success || number == 0) return std::nullopt;
  return number;
}

bool AXUIElement::matches(std::uint32_t window, int pid, const platform::windowserver::WindowServer& server,
                          const WindowNumberCall& call) const {
  if (this->pid() != pid) return false;
  if (auto number = windowNumber(call)) return *number == window;
  auto own = frame();
  if (!own) return false;
  auto listed = MacWindow::lookup(server, window, pid);
  return listed && isNear(*own, listed->frame);
}

std::vector<std::string> AXUIElement::actions() const {
  auto names = ax_->actionNames(element_);
  if (!names) return {};
  return std::move(*names);
}

ax::Error AXUIElement::perform(std::string_view action) const {
  return ax_->performAction(element_, action);
}

std::vector<AXUIElement> descendants(const AXUIElement& element, int depth) {
  if (depth < 1 || element.string("AXRole") == "AXWebArea") return {};
  auto children = element.elements("AXChildren");
  std::vector<AXUIElement> found = children;
  for (const auto& child : children) {
    auto below = descendants(child, depth - 1);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

}  // namespace brimlock::host

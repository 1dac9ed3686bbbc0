#include "host/windows/AXUIElement.hpp"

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

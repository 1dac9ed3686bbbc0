#pragma once
// An accessibility element of another app with the readers the host uses on
// it. Every reader answers a neutral value when the attribute cannot be read
// or has another type, so a search through an app's elements never stops on
// an unreadable one.

#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility/Accessibility.hpp"

namespace brimlock::host {

class AXUIElement {
 public:
  AXUIElement(platform::accessibility::Accessibility& ax, platform::accessibility::Element element)
      : ax_(&ax), element_(element) {}

  platform::accessibility::Element element() const { return element_; }
  platform::accessibility::Accessibility& accessibility() const { return *ax_; }

  // The attribute as text; empty when unreadable or not text.
  std::string string(std::string_view attribute) const;
  // The attribute as a list of elements; empty when unreadable or not such a list.
  std::vector<AXUIElement> elements(std::string_view attribute) const;

  friend bool operator==(const AXUIElement& a, const AXUIElement& b) { return a.element_ == b.element_; }

 private:
  platform::accessibility::Accessibility* ax_;
  platform::accessibility::Element element_;
};

// The element's descendants to `depth`: nothing when depth is below 1 or the
// element is a web area ("AXWebArea", whose contents are never searched);
// otherwise its children ("AXChildren", in order) followed by each child's
// descendants to depth - 1, child by child.
std::vector<AXUIElement> descendants(const AXUIElement& element, int depth);

}  // namespace brimlock::host

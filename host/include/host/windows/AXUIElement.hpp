#pragma once
// An accessibility element of another app with the readers the host uses on
// it. Every reader answers a neutral value when the attribute cannot be read
// or has another type (an empty text or list, an absent value), so a search
// through an app's elements never stops on an unreadable one; the caller
// decides what absent means.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/windows/WindowKind.hpp"
#include "platform/accessibility/Accessibility.hpp"

namespace platform::windowserver {
class WindowServer;
}

namespace brimlock::host {

// The private call that gives a window element's number, resolved once per
// process (WindowQueries::windowNumberCall); none when the system lacks it.
using WindowNumberCall = std::optional<platform::accessibility::WindowNumberCall>;

class AXUIElement {
 public:
  using Rect = platform::displays::Rect;

  AXUIElement(platform::accessibility::Accessibility& ax, platform::accessibility::Element element)
      : ax_(&ax), element_(element) {}

  platform::accessibility::Element element() const { return element_; }
  platform::accessibility::Accessibility& accessibility() const { return *ax_; }

  // The attribute as text; empty when unreadable or not text.
  std::string string(std::string_view attribute) const;
  // The attribute as a list of elements; empty when unreadable or not such a list.
  std::vector<AXUIElement> elements(std::string_view attribute) const;
  // The raw value; none when unreadable.
  std::optional<platform::accessibility::Value> value(std::string_view attribute) const;
  // The value when it is an element.
  std::optional<AXUIElement> element(std::string_view attribute) const;
  // The value when it is a Boolean.
  std::optional<bool> boolean(std::string_view attribute) const;
  // Several attributes in one request: the names that produced a value. Empty
  // when the request fails or answers another count than names asked; a
  // name's error is left out; a later duplicate name replaces the earlier.
  std::map<std::string, platform::accessibility::Value> values(const std::vector<std::string>& names) const;
  // "AXPosition" and "AXSize" together; none unless both read as such.
  std::optional<Rect> frame() const;
  // The insertion point: the bounds of the empty range at the end of the
  // selection ("AXSelectedTextRange"; a negative length counts as 0, a
  // negative location gives none); none unless a rectangle of height above 0.
  std::optional<Rect> caretBounds() const;
  // Sheet, dialog or standard window; never fails (unreadable reads as empty).
  WindowKind windowKind() const;
  // The element's app's process identifier.
  std::optional<int> pid() const;
  // The window number from the private call; none when missing, failing or 0.
  std::optional<std::uint32_t> windowNumber(const WindowNumberCall& call) const;
  // Whether this is window `window` of process `pid`: by number when one
  // reads, else by the frame near the window server's frame of that window.
  bool matches(std::uint32_t window, int pid, const platform::windowserver::WindowServer& server,
               const WindowNumberCall& call) const;
  // The element's action names; empty on any failure.
  std::vector<std::string> actions() const;
  // Performs an action; the accessibility code (0 on success).
  platform::accessibility::Error perform(std::string_view action) const;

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

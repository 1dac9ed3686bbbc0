#pragma once
// An app's menu bar offered to the phone one level at a time, and the press
// of an entry it chose. One per launcher, on the main actor.
//
// Listing the menu bar (no parent) starts afresh for that app; a deeper level
// needs an entry of the same owner that is a submenu. Every entry handed out
// keeps its element and record under a fresh identifier until the next
// reset; a level reads at most 200 items, and no level is read once 600
// entries are stored. An empty title is a separator: the next entry is
// marked `separated` (a leading separator marks the first entry too).
//
// A press needs the same owner, a listed enabled command whose element still
// has the title it was listed with (compared uncut, so long titles can be
// pressed) and does not read "AXEnabled" false now; every press, performed
// or not, ends with a reset, so the phone lists again before its next press.

#include <map>
#include <optional>
#include <vector>

#include "host/windows/AXUIElement.hpp"
#include "protocol/AppCommand.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

class AppMenus {
 public:
  static constexpr std::size_t maxLevelItems = 200;
  static constexpr std::size_t maxEntries = 600;

  explicit AppMenus(platform::accessibility::Accessibility& accessibility) : accessibility_(accessibility) {}

  // One level, in menu order; empty on any failure.
  std::vector<protocol::AppCommand> list(const protocol::Uuid& owner, int pid, std::optional<protocol::Uuid> parent);
  // Whether the entry's press was performed.
  bool press(const protocol::Uuid& entry, const protocol::Uuid& owner);

  std::size_t entries() const { return actions_.size(); }
  std::optional<protocol::Uuid> owner() const { return owner_; }
  // Forgets every entry and the owner (the front app or window changed).
  void clear() { reset(); }

 private:
  struct Action {
    AXUIElement element;
    protocol::AppCommand entry;
    std::string title;  // as read, uncut
  };
  void reset();

  platform::accessibility::Accessibility& accessibility_;
  std::map<protocol::Uuid, Action> actions_;
  std::optional<protocol::Uuid> owner_;
};

}  // namespace brimlock::host

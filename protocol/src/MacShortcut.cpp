/*
 * Gives each shortcut its title, symbol and key strokes from one table indexed by the enum value.
 * keys() turns a row into modifiers and a key, and actions() expands those into the sequence of
 * presses and releases.
 */
#include "protocol/MacShortcut.hpp"

#include "protocol/KeyCodes.hpp"
#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

struct Entry {
  std::string_view title;
  std::string_view symbol;
  bool shifted;  // Command and Shift; otherwise Command alone (Escape: none)
  std::uint16_t key;
};

// Rows must stay in the numeric order of the MacShortcut values, since value_ is used directly as
// the index.
constexpr std::array<Entry, 12> entries{{
    {"拷贝", "doc.on.doc", false, 8},
    {"粘贴", "doc.on.clipboard", false, 9},
    {"剪切", "scissors", false, 7},
    {"撤销", "arrow.uturn.backward", false, 6},
    {"重做", "arrow.uturn.forward", true, 6},
    {"全选", "selection.pin.in.out", false, 0},
    {"查找", "magnifyingglass", false, 3},
    {"存储", "square.and.arrow.down", false, 1},
    {"新标签页", "plus.square.on.square", false, 17},
    {"关闭窗口", "xmark.square", false, 13},
    {"上一个 App", "arrow.left.arrow.right.square", false, 48},
    {"Esc", "escape", false, 53},
}};

}  // namespace

std::string_view MacShortcut::rawValue() const {
  return json::rawValueOf(*this);
}

std::optional<MacShortcut> MacShortcut::fromRawValue(std::string_view raw) {
  return json::fromRawValue<MacShortcut>(raw);
}

std::string MacShortcut::title() const {
  // The Escape title is the same in every language, so it skips the text lookup.
  if (value_ == escape) return std::string(entries[value_].title);
  return XText::text(entries[value_].title);
}

std::string_view MacShortcut::symbol() const {
  return entries[value_].symbol;
}

MacShortcut::Keys MacShortcut::keys() const {
  const Entry& e = entries[value_];
  if (value_ == escape) return Keys{{}, e.key};
  if (e.shifted) return Keys{{KeyCodes::command, KeyCodes::shift}, e.key};
  return Keys{{KeyCodes::command}, e.key};
}

// Modifiers go down before the key and come up after it. For the shifted row with key 6 the order
// is Command down, Shift down, 6 down, 6 up, Shift up, Command up.
std::vector<DesktopAction> MacShortcut::actions() const {
  const Keys k = keys();
  std::vector<DesktopAction> out;
  for (auto m : k.modifiers) out.emplace_back(DesktopAction::Key{m, true});
  out.emplace_back(DesktopAction::Key{k.key, true});
  out.emplace_back(DesktopAction::Key{k.key, false});
  for (auto it = k.modifiers.rbegin(); it != k.modifiers.rend(); ++it) out.emplace_back(DesktopAction::Key{*it, false});
  return out;
}

}  // namespace brimlock::protocol

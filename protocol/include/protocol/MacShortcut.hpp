#pragma once
// The Mac shortcuts a phone can fire as key strokes. JSON: the case name.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/DesktopAction.hpp"
#include "protocol/Json.hpp"

namespace brimlock::protocol {

class MacShortcut {
 public:
  enum Value : std::uint8_t {
    copy,
    paste,
    cut,
    undo,
    redo,
    selectAll,
    find,
    save,
    newTab,
    closeWindow,
    previousApp,
    escape
  };

  struct Keys {
    std::vector<std::uint16_t> modifiers;
    std::uint16_t key = 0;
    friend bool operator==(const Keys&, const Keys&) = default;
  };

  constexpr MacShortcut(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 12> allCases{copy, paste, cut,    undo,        redo,        selectAll,
                                                  find, save,  newTab, closeWindow, previousApp, escape};

  // The case name, which is also the id.
  std::string_view rawValue() const;
  std::string_view id() const { return rawValue(); }
  static std::optional<MacShortcut> fromRawValue(std::string_view raw);

  // Looked up in the selected language; "Esc" is not.
  std::string title() const;
  std::string_view symbol() const;
  Keys keys() const;

  // The strokes as key actions: each modifier down, the key down and up,
  // the modifiers up in reverse order.
  std::vector<DesktopAction> actions() const;

 private:
  Value value_;
};

template <>
struct json::RawValues<MacShortcut> {
  static constexpr auto table = [] {
    constexpr std::array<std::string_view, 12> names{"copy",   "paste",       "cut",         "undo",
                                                     "redo",   "selectAll",   "find",        "save",
                                                     "newTab", "closeWindow", "previousApp", "escape"};
    std::array<std::pair<MacShortcut, std::string_view>, 12> t{
        std::pair{MacShortcut(MacShortcut::copy), std::string_view{}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}},
        {MacShortcut::copy, {}}};
    for (std::size_t i = 0; i < 12; ++i) t[i] = {MacShortcut(MacShortcut::allCases[i]), names[i]};
    return t;
  }();
};

}  // namespace brimlock::protocol

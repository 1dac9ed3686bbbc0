#pragma once
// macOS virtual key codes: the modifiers, the code of a typed character and
// the code of a USB HID keyboard usage (Keyboard/Keypad page). Both tables
// are constant.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimlock::protocol {

struct KeyCodes {
  KeyCodes() = delete;

  static constexpr std::uint16_t command = 55;
  static constexpr std::uint16_t shift = 56;
  static constexpr std::uint16_t option = 58;
  static constexpr std::uint16_t control = 59;

  struct HidUsage {
    std::int64_t value;
  };

  // `character` is one character (a grapheme cluster) in UTF-8. It is
  // lower-cased first, so "A" gives the code of "a"; a shifted symbol such as
  // "!" has none.
  static std::optional<std::uint16_t> code(std::string_view character);
  static std::optional<std::uint16_t> code(HidUsage usage);
};

}  // namespace brimlock::protocol

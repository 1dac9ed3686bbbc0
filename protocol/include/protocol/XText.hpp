#pragma once
// Every user-facing text passes through XText. Code names a text by its
// source text (the Chinese wording), which is also its key in the
// "Localizable" table of the selected language's bundle; a key without an
// entry comes back unchanged.
//
// Placeholders are positional, "%1$@" to "%3$@", and every argument is a
// text. Arguments are put in place in one pass, so a placeholder inside an
// argument (a phone's name, say) stays as it is. With no arguments the text
// is returned untouched, placeholders included.
//
// Some texts travel to the phone untranslated, as source text: wire() marks
// them, and received() translates such a text when it comes back, split
// before the re-pair instruction when it ends with it. Callable from any
// thread.

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

namespace brimlock::protocol {

class XText {
 public:
  XText() = delete;

  static constexpr std::string_view incorrectPassword = "密码不对，这不是这台 Mac 的登录密码。";
  static constexpr std::string_view repairInstruction = "请在 Mac 上点「添加手机配对」，用配对码重新配对。";

  static std::string text(std::string_view key);
  static std::string text(std::string_view key, std::span<const std::string_view> arguments);
  template <class... Args>
    requires(sizeof...(Args) > 0 && (std::convertible_to<const Args&, std::string_view> && ...))
  static std::string text(std::string_view key, const Args&... arguments) {
    const std::array<std::string_view, sizeof...(Args)> list{std::string_view(arguments)...};
    return text(key, std::span<const std::string_view>(list));
  }

  static std::string received(std::string_view text);

  // Between two translated sentences: empty for Chinese and Japanese, one
  // space otherwise.
  static std::string sentenceGap();

  static std::string wire(std::string_view text) { return std::string(text); }

  // Puts the arguments into "%N$@" (and sequential "%@") in one pass; "%%"
  // becomes "%". Other sequences, and placeholders without an argument, stay.
  static std::string format(std::string_view pattern, std::span<const std::string_view> arguments);
};

}  // namespace brimlock::protocol

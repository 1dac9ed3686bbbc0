/*
 * Looks up text in the bundle of the preferred language and fills its placeholders. Plain lookup
 * serves the other calls; the shared preference is asked each time and nothing is kept here. A
 * received message acts as its own key, and one ending in the repair instruction is looked up in
 * two parts.
 */
#include "protocol/XText.hpp"

#include "protocol/LanguagePreference.hpp"
#include "protocol/TextCut.hpp"

namespace brimlock::protocol {

std::string XText::text(std::string_view key) {
  return LanguagePreference::shared().language().bundle().localizedString(key);
}

std::string XText::text(std::string_view key, std::span<const std::string_view> arguments) {
  // The current locale would only matter for numbers; every argument is text.
  return format(text(key), arguments);
}

std::string XText::format(std::string_view pattern, std::span<const std::string_view> arguments) {
  // Without arguments the pattern is returned untouched, so "%%" stays two signs here but becomes
  // one below.
  if (arguments.empty()) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t sequential = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (pattern[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    if (pattern[i + 1] == '@') {
      if (sequential < arguments.size()) {
        // Only "%@" advances this count; "%2$@ %@" with a, b gives "b a".
        out += arguments[sequential++];
      } else {
        out += "%@";
      }
      i += 2;
      continue;
    }
    // "%N$@"
    std::size_t j = i + 1;
    std::size_t n = 0;
    // Three digits at most, so "%1234$@" fails the test below and is copied as it stands.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && j - i <= 3) {
      n = n * 10 + static_cast<std::size_t>(pattern[j] - '0');
      ++j;
    }
    if (j > i + 1 && j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == '@' && n >= 1 &&
        n <= arguments.size()) {
      out += arguments[n - 1];
      i = j + 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string XText::sentenceGap() {
  const AppLanguage language = LanguagePreference::shared().language();
  std::string code;
  if (language == AppLanguage::system) {
    const auto preferred = TextBundle::main().preferredLocalizations();
    code = preferred.empty() ? "en" : preferred.front();
  } else {
    code = std::string(language.rawValue());
  }
  return code.starts_with("zh") || code.starts_with("ja") ? "" : " ";
}

std::string XText::received(std::string_view message) {
  const std::size_t instructionLength = graphemeCount(repairInstruction);
  const auto boundaries = graphemeBoundaries(message);
  const std::size_t count = boundaries.size() - 1;
  if (count > instructionLength) {
    // With 50 graphemes and an instruction of 20, boundaries[30] is the byte offset where the last
    // 20 begin.
    const std::size_t split = boundaries[count - instructionLength];
    if (message.substr(split) == repairInstruction) {
      return text(message.substr(0, split)) + sentenceGap() + text(repairInstruction);
    }
  }
  return text(message);
}

}  // namespace brimlock::protocol

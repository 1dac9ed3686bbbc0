/*
 * Turns a name into the strings a launcher search can match it by. compact() lowercases text and
 * drops its white space; keys() starts from that form and, where it can add something, appends a
 * Latin spelling without marks and the initials of its words. The work is done in ICU strings and
 * handed back as UTF-8.
 */
#include "phone/LauncherSearch.hpp"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "protocol/TextCut.hpp"

namespace brimlock::phone {
namespace {

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Opening a transliterator compiles its rules: once per thread.
icu::Transliterator* transliterator(const char* id) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> made(
      icu::Transliterator::createInstance(icu::UnicodeString(id, -1, US_INV), UTRANS_FORWARD, status));
  return U_SUCCESS(status) ? made.release() : nullptr;
}

icu::Transliterator* toLatin() {
  thread_local std::unique_ptr<icu::Transliterator> t(transliterator("Any-Latin"));
  // This is null when the transliterator could not be made, and the thread then does not try
  // again; keys() checks for it.
  return t.get();
}

icu::Transliterator* withoutMarks() {
  thread_local std::unique_ptr<icu::Transliterator> t(transliterator("NFD; [:Nonspacing Mark:] Remove; NFC"));
  return t.get();
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string LauncherSearch::compact(std::string_view text) {
  auto lowered = unicodeOf(text);
  lowered.toLower(icu::Locale::getRoot());
  icu::UnicodeString out;
  // Stepping by code point keeps surrogate pairs whole, so a character outside the basic plane is
  // tested and copied as one.
  for (int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
    const UChar32 c = lowered.char32At(i);
    if (!u_isUWhiteSpace(c)) out.append(c);
  }
  return utf8Of(out);
}

std::vector<std::string> LauncherSearch::keys(std::string_view text) {
  const auto c = compact(text);
  if (c.empty()) return {};
  // Equal grapheme counts mean no white space was dropped: a single ASCII word needs no other key.
  // "Mail" gives just "mail", while "Visual Studio" goes on, as 12 graphemes differ from 13.
  if (isAscii(c) && protocol::graphemeCount(c) == protocol::graphemeCount(text)) return {c};

  const auto original = unicodeOf(text);
  auto latin = original;
  if (auto* t = toLatin()) t->transliterate(latin);
  if (auto* t = withoutMarks()) {
    t->transliterate(latin);
  } else {
    // Without the mark remover, the Latin form is given up and the words are cut from the original
    // text.
    latin = original;
  }
  latin.toLower(icu::Locale::getRoot());

  std::string joined;
  std::string initials;
  int32_t i = 0;
  const int32_t end = latin.length();
  while (i < end) {
    while (i < end && u_isUWhiteSpace(latin.char32At(i))) i = latin.moveIndex32(i, 1);
    int32_t wordEnd = i;
    while (wordEnd < end && !u_isUWhiteSpace(latin.char32At(wordEnd))) wordEnd = latin.moveIndex32(wordEnd, 1);
    if (wordEnd > i) {
      const auto word = utf8Of(latin.tempSubStringBetween(i, wordEnd));
      joined += word;
      initials += protocol::cutGraphemes(word, 1);
    }
    i = wordEnd;
  }

  // The keys are not checked for repeats: "Visual Studio" gives "visualstudio" twice and then
  // "vs".
  std::vector<std::string> out{c};
  if (!joined.empty()) out.push_back(joined);
  if (!initials.empty()) out.push_back(initials);
  return out;
}

}  // namespace brimlock::phone

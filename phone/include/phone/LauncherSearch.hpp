#pragma once
// LauncherSearch: the search keys of a catalog entry's name. An ASCII name
// without white space is its own key (lowercased); any other name also
// gets its Latin transliteration without diacritics, run together, and the
// initials of its words (for Chinese, of its syllables).

#include <string>
#include <string_view>
#include <vector>

namespace brimlock::phone {

struct LauncherSearch {
  LauncherSearch() = delete;

  // Lowercased (locale-independent), without any white space.
  static std::string compact(std::string_view text);
  // The compact form, the joined transliteration and the initials, leaving
  // out empty ones; none for a blank text.
  static std::vector<std::string> keys(std::string_view text);
};

}  // namespace brimlock::phone

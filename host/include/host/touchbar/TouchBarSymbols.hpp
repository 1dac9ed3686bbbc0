#pragma once
// The Touch Bar symbol index: the accessibility descriptions the system gives
// its symbol images (in this process's languages) mapped back to symbol
// names, and AppKit's localised Touch Bar texts by which the reader knows its
// standard items whatever the user's language.
//
// The index is built by a child run of our own executable (exactly
// "--touch-bar-symbol-index", which prints buildIndex() as one JSON object
// and exits 0) and cached in "<caches>/<bundle id or BrimlockHost>/
// TouchBarSymbols.json" as {"system": stamp, "index": {...}}. The stamp is the
// system's version text, a space and the preferred languages joined by ",";
// a cache with another stamp, or one that does not decode, is rebuilt. The
// file is written plainly, and only after a child run that succeeded (also
// when its index is empty); a failed run leaves an empty index for this
// process and no file, so the next start tries again. The child run has no
// time limit.
//
// Building: symbol names sorted by user-perceived characters, then code
// points; each description keeps the first (shortest) name that has it; then
// the template images' descriptions replace any symbol entry they share.
//
// The index and the six text sets are each built once, at first use, safely
// under concurrent first use (the Touch Bar reader's worker threads), and
// never change afterwards. Lookups are whole-string equality of canonically
// equivalent text: no case folding, no trimming.

#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/system/Bundle.hpp"
#include "platform/system/System.hpp"
#include "platform/touchbar/TouchBar.hpp"

namespace brimlock::host {

class TouchBarSymbols {
 public:
  using Index = std::unordered_map<std::string, std::string>;
  static constexpr std::string_view childArgument = "--touch-bar-symbol-index";
  static constexpr std::string_view cacheName = "TouchBarSymbols.json";

  TouchBarSymbols(platform::system::System& system, const platform::system::Bundle& bundle,
                  platform::touchbar::TouchBar& touchBar)
      : system_(system), bundle_(bundle), touchBar_(touchBar) {}

  // The symbol for a description; loads the index on first use.
  std::optional<std::string> symbol(std::string_view description);
  // The index, loaded on first use (from the cache or a child run).
  const Index& index();

  // Reads the cache, else runs the child and caches what it gives.
  Index loadIndex();
  // The child's index; none when it cannot run, fails or prints no object of strings.
  std::optional<Index> runIndexer();
  // The index from this process's symbol catalogue and template images.
  Index buildIndex();
  // Child mode: buildIndex() as one JSON object on `out`, in one write.
  void printIndex(std::ostream& out);

  // Every translation of AppKit's text `key` in table `table`; empty on any failure.
  std::set<std::string> localizations(std::string_view key, std::string_view table);
  bool isCandidateBarName(std::string_view text);
  bool isDismissPopoverName(std::string_view text);
  bool isColorPickerName(std::string_view text);
  bool isListColorPickerName(std::string_view text);
  bool isColorPickerModeName(std::string_view text);
  bool isEmojiPickerHelp(std::string_view text);

  // AppKit's Touch Bar template image names with their symbols.
  static const std::vector<std::pair<std::string_view, std::string_view>>& templateSymbols();
  // The cache's place and the stamp it must carry.
  std::filesystem::path cacheFile() const;
  std::string stamp() const;

 private:
  struct TextSet {
    std::once_flag once;
    std::set<std::string> texts;
  };
  bool member(TextSet& set, std::string_view key, std::string_view table, std::string_view text);

  platform::system::System& system_;
  const platform::system::Bundle& bundle_;
  platform::touchbar::TouchBar& touchBar_;
  std::once_flag indexOnce_;
  Index index_;
  TextSet candidateBar_, dismissPopover_, colorPicker_, listColorPicker_, colorPickerMode_, emojiPicker_;
};

}  // namespace brimlock::host

#include "host/touchbar/TouchBarSymbols.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "protocol/TextBundle.hpp"

namespace brimlock::host {

namespace {

using platform::defaults::Dictionary;
using platform::defaults::Value;

// Canonically equivalent texts compare equal as their NFC forms.
std::string canonical(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  auto normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// User-perceived characters (grapheme clusters).
std::size_t characters(const std::string& text, icu::BreakIterator* breaks) {
  auto unicode = icu::UnicodeString::fromUTF8(text);
  if (!breaks) return static_cast<std::size_t>(unicode.countChar32());
  breaks->setText(unicode);
  std::size_t count = 0;
  for (auto at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
  return count;
}

std::optional<TouchBarSymbols::Index> stringMap(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  TouchBarSymbols::Index index;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return std::nullopt;
    index.insert_or_assign(canonical(key), value.get<std::string>());
  }
  return index;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& TouchBarSymbols::templateSymbols() {
  static const std::vector<std::pair<std::string_view, std::string_view>> rows{
      {"NSImageNameTouchBarAddDetailTemplate", "plus.circle"},
      {"NSImageNameTouchBarAddTemplate", "plus"},
      {"NSImageNameTouchBarAlarmTemplate", "alarm"},
      {"NSImageNameTouchBarAudioInputMuteTemplate", "mic.slash"},
      {"NSImageNameTouchBarAudioInputTemplate", "mic"},
      {"NSImageNameTouchBarAudioOutputMuteTemplate", "speaker.slash.fill"},
      {"NSImageNameTouchBarAudioOutputVolumeHighTemplate", "speaker.wave.3.fill"},
      {"NSImageNameTouchBarAudioOutputVolumeLowTemplate", "speaker.wave.1.fill"},
      {"NSImageNameTouchBarAudioOutputVolumeMediumTemplate", "speaker.wave.2.fill"},
      {"NSImageNameTouchBarAudioOutputVolumeOffTemplate", "speaker.fill"},
      {"NSImageNameTouchBarBookmarksTemplate", "book"},
      {"NSImageNameTouchBarColorPickerFill", "paintpalette"},
      {"NSImageNameTouchBarComposeTemplate", "square.and.pencil"},
      {"NSImageNameTouchBarDeleteTemplate", "trash"},
      {"NSImageNameTouchBarDownloadTemplate", "arrow.down.circle"},
      {"NSImageNameTouchBarEnterFullScreenTemplate", "arrow.up.left.and.arrow.down.right"},
      {"NSImageNameTouchBarExitFullScreenTemplate", "arrow.down.right.and.arrow.up.left"},
      {"NSImageNameTouchBarFastForwardTemplate", "forward.fill"},
      {"NSImageNameTouchBarFolderTemplate", "folder"},
      {"NSImageNameTouchBarGetInfoTemplate", "info.circle"},
      {"NSImageNameTouchBarGoBackTemplate", "chevron.left"},
      {"NSImageNameTouchBarGoDownTemplate", "chevron.down"},
      {"NSImageNameTouchBarGoForwardTemplate", "chevron.right"},
      {"NSImageNameTouchBarGoUpTemplate", "chevron.up"},
      {"NSImageNameTouchBarHistoryTemplate", "clock"},
      {"NSImageNameTouchBarIconViewTemplate", "square.grid.2x2"},
      {"NSImageNameTouchBarListViewTemplate", "list.bullet"},
      {"NSImageNameTouchBarMailTemplate", "envelope"},
      {"NSImageNameTouchBarNewFolderTemplate", "folder.badge.plus"},
      {"NSImageNameTouchBarNewMessageTemplate", "square.and.pencil"},
      {"NSImageNameTouchBarOpenInBrowserTemplate", "safari"},
      {"NSImageNameTouchBarPauseTemplate", "pause.fill"},
      {"NSImageNameTouchBarPlayPauseTemplate", "playpause.fill"},
      {"NSImageNameTouchBarPlayTemplate", "play.fill"},
      {"NSImageNameTouchBarQuickLookTemplate", "eye"},
      {"NSImageNameTouchBarRecordStartTemplate", "record.circle"},
      {"NSImageNameTouchBarRecordStopTemplate", "stop.fill"},
      {"NSImageNameTouchBarRefreshTemplate", "arrow.clockwise"},
      {"NSImageNameTouchBarRewindTemplate", "backward.fill"},
      {"NSImageNameTouchBarRotateLeftTemplate", "rotate.left"},
      {"NSImageNameTouchBarRotateRightTemplate", "rotate.right"},
      {"NSImageNameTouchBarSearchTemplate", "magnifyingglass"},
      {"NSImageNameTouchBarShareTemplate", "square.and.arrow.up"},
      {"NSImageNameTouchBarSidebarTemplate", "sidebar.left"},
      {"NSImageNameTouchBarSkipAhead15SecondsTemplate", "goforward.15"},
      {"NSImageNameTouchBarSkipAhead30SecondsTemplate", "goforward.30"},
      {"NSImageNameTouchBarSkipAheadTemplate", "goforward"},
      {"NSImageNameTouchBarSkipBack15SecondsTemplate", "gobackward.15"},
      {"NSImageNameTouchBarSkipBack30SecondsTemplate", "gobackward.30"},
      {"NSImageNameTouchBarSkipBackTemplate", "gobackward"},
      {"NSImageNameTouchBarSkipToEndTemplate", "forward.end.fill"},
      {"NSImageNameTouchBarSkipToStartTemplate", "backward.end.fill"},
      {"NSImageNameTouchBarSlideshowTemplate", "play.rectangle"},
      {"NSImageNameTouchBarTagIconTemplate", "tag"},
      {"NSImageNameTouchBarTextBoldTemplate", "bold"},
      {"NSImageNameTouchBarTextBoxTemplate", "character.textbox"},
      {"NSImageNameTouchBarTextCenterAlignTemplate", "text.aligncenter"},
      {"NSImageNameTouchBarTextItalicTemplate", "italic"},
      {"NSImageNameTouchBarTextJustifiedAlignTemplate", "text.justify"},
      {"NSImageNameTouchBarTextLeftAlignTemplate", "text.alignleft"},
      {"NSImageNameTouchBarTextListTemplate", "list.bullet"},
      {"NSImageNameTouchBarTextRightAlignTemplate", "text.alignright"},
      {"NSImageNameTouchBarTextStrikethroughTemplate", "strikethrough"},
      {"NSImageNameTouchBarTextUnderlineTemplate", "underline"},
      {"NSImageNameTouchBarUserAddTemplate", "person.badge.plus"},
      {"NSImageNameTouchBarUserGroupTemplate", "person.2"},
      {"NSImageNameTouchBarUserTemplate", "person"},
      {"NSImageNameTouchBarVolumeDownTemplate", "speaker.wave.1.fill"},
      {"NSImageNameTouchBarVolumeUpTemplate", "speaker.wave.3.fill"},
  };
  return rows;
}

std::filesystem::path TouchBarSymbols::cacheFile() const {
  const auto folder = bundle_.identifier().value_or("BrimlockHost");
  return system_.cachesDirectory() / (folder.empty() ? std::string("BrimlockHost") : folder) / cacheName;
}

std::string TouchBarSymbols::stamp() const {
  std::string languages;
  for (const auto& language : protocol::TextBundle::preferredLanguages()) {
    if (!languages.empty()) languages += ',';
    languages += language;
  }
  return system_.operatingSystemVersion() + " " + languages;
}

const TouchBarSymbols::Index& TouchBarSymbols::index() {
  std::call_once(indexOnce_, [this] { index_ = loadIndex(); });
  return index_;
}

std::optional<std::string> TouchBarSymbols::symbol(std::string_view description) {
  const auto& map = index();
  if (map.empty()) return std::nullopt;
  auto it = map.find(canonical(description));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

TouchBarSymbols::Index TouchBarSymbols::loadIndex() {
  const auto file = cacheFile();
  const auto currentStamp = stamp();
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      auto cache = nlohmann::json::parse(in, nullptr, false);
      if (cache.is_object() && cache.contains("system") && cache["system"].is_string() && cache.contains("index"))
        if (auto stored = stringMap(cache["index"]); stored && cache["system"].get<std::string>() == currentStamp)
          return std::move(*stored);
    }
  }
  auto fresh = runIndexer();
  if (!fresh) return {};
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  try {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [description, name] : *fresh) entries[description] = name;
    const auto bytes = nlohmann::json{{"system", currentStamp}, {"index", std::move(entries)}}.dump();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  } catch (const nlohmann::json::exception&) {
    // Not encodable: the fresh index is still used.
  }
  return std::move(*fresh);
}

std::optional<TouchBarSymbols::Index> TouchBarSymbols::runIndexer() {
  auto executable = system_.executable();
  if (!executable) return std::nullopt;
  auto run = system_.run(*executable, {std::string(childArgument)});
  if (!run || run->status != 0) return std::nullopt;
  auto parsed = nlohmann::json::parse(run->output, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return stringMap(parsed);
}

TouchBarSymbols::Index TouchBarSymbols::buildIndex() {
  std::vector<std::string> names;
  if (auto catalogue = touchBar_.propertyList(platform::touchbar::symbolCatalogue))
    if (const auto* top = std::get_if<Dictionary>(&*catalogue)) {
      auto symbols = top->find("symbols");
      if (symbols != top->end())
        if (const auto* entries = std::get_if<Dictionary>(&symbols->second))
          for (const auto& [name, unused] : *entries) names.push_back(name);
    }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) breaks.reset();
  std::map<std::string, std::size_t> lengths;
  for (const auto& name : names) lengths.emplace(name, characters(name, breaks.get()));
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const auto la = lengths.at(a), lb = lengths.at(b);
    if (la != lb) return la < lb;
    return a < b;  // UTF-8 byte order is code-point order
  });
  Index index;
  for (const auto& name : names)
    if (auto description = touchBar_.symbolDescription(name)) index.emplace(canonical(*description), name);
  Index templates;
  for (const auto& [constant, name] : templateSymbols())
    if (auto description = touchBar_.templateDescription(constant))
      templates.insert_or_assign(canonical(*description), std::string(name));
  for (auto& [description, name] : templates) index.insert_or_assign(description, std::move(name));
  return index;
}

void TouchBarSymbols::printIndex(std::ostream& out) {
  std::string encoded;
  try {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [description, name] : buildIndex()) entries[description] = name;
    encoded = entries.dump();
  } catch (const nlohmann::json::exception&) {
    encoded.clear();
  }
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out.flush();
}

std::set<std::string> TouchBarSymbols::localizations(std::string_view key, std::string_view table) {
  std::set<std::string> texts;
  auto loaded = touchBar_.appKitTable(table);
  if (!loaded) return texts;
  const auto* languages = std::get_if<Dictionary>(&*loaded);
  if (!languages) return texts;
  for (const auto& [language, entries] : *languages)
    if (!std::holds_alternative<Dictionary>(entries)) return {};
  for (const auto& [language, entries] : *languages) {
    const auto& map = std::get<Dictionary>(entries);
    if (auto it = map.find(key); it != map.end())
      if (const auto* text = std::get_if<std::string>(&it->second)) texts.insert(canonical(*text));
  }
  return texts;
}

bool TouchBarSymbols::member(TextSet& set, std::string_view key, std::string_view table, std::string_view text) {
  std::call_once(set.once, [&] { set.texts = localizations(key, table); });
  return set.texts.contains(canonical(text));
}

bool TouchBarSymbols::isCandidateBarName(std::string_view text) {
  return member(candidateBar_, "Candidate Bar", "TouchBar", text);
}
bool TouchBarSymbols::isDismissPopoverName(std::string_view text) {
  return member(dismissPopover_, "Dismiss Popover", "TouchBar", text);
}
bool TouchBarSymbols::isColorPickerName(std::string_view text) {
  return member(colorPicker_, "Color Picker", "TouchBar", text);
}
bool TouchBarSymbols::isListColorPickerName(std::string_view text) {
  return member(listColorPicker_, "List Color Picker", "TouchBar", text);
}
bool TouchBarSymbols::isColorPickerModeName(std::string_view text) {
  return member(colorPickerMode_, "Switch color picker mode", "TouchBar", text);
}
bool TouchBarSymbols::isEmojiPickerHelp(std::string_view text) {
  return member(emojiPicker_, "Tap to choose special characters and emojis", "TextTouchBar", text);
}

}  // namespace brimlock::host

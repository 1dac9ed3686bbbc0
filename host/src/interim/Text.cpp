#include "host/interim/Text.hpp"

#include "platform/defaults/UserDefaults.hpp"
#include "platform/system/Bundle.hpp"

namespace brimlock::host {

namespace {
constexpr std::string_view languageKey = "tovik.appLanguage";
}

std::string_view rawValue(AppLanguage language) {
  switch (language) {
    case AppLanguage::system: return "system";
    case AppLanguage::simplified: return "zh-Hans";
    case AppLanguage::traditional: return "zh-Hant";
    case AppLanguage::english: return "en";
    case AppLanguage::japanese: return "ja";
    case AppLanguage::korean: return "ko";
  }
  return "system";
}

std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) {
  for (auto language : allLanguages)
    if (rawValue(language) == raw) return language;
  return std::nullopt;
}

std::string title(AppLanguage language) {
  switch (language) {
    case AppLanguage::system: return XText::text("跟随系统");
    case AppLanguage::simplified: return "简体中文";
    case AppLanguage::traditional: return "繁體中文";
    case AppLanguage::english: return "English";
    case AppLanguage::japanese: return "日本語";
    case AppLanguage::korean: return "한국어";
  }
  return {};
}

LanguagePreference& LanguagePreference::shared() {
  static LanguagePreference preference;
  return preference;
}

void LanguagePreference::attach(platform::defaults::UserDefaults* defaults,
                                std::shared_ptr<const platform::system::Bundle> mainBundle) {
  defaults_ = defaults;
  main_ = std::move(mainBundle);
  language_ = AppLanguage::system;
  if (defaults_)
    if (auto stored = defaults_->string(languageKey))
      if (auto language = appLanguageFromRaw(*stored)) language_ = *language;
}

void LanguagePreference::select(AppLanguage language) {
  if (language == language_) return;
  language_ = language;
  if (defaults_) {
    if (language == AppLanguage::system) defaults_->remove(languageKey);
    else defaults_->set(languageKey, std::string(rawValue(language)));
  }
  observers_.notify();
}

std::shared_ptr<const platform::system::Bundle> LanguagePreference::bundle(AppLanguage language) const {
  if (language == AppLanguage::system || !main_) return main_;
  if (auto localized = main_->localizationBundle(rawValue(language))) return localized;
  return main_;
}

std::string XText::text(std::string_view key, const std::vector<std::string>& arguments) {
  auto bundle = LanguagePreference::shared().bundle();
  std::string found = bundle ? bundle->localizedString(key, "Localizable") : std::string(key);
  if (arguments.empty()) return found;
  return fillPlaceholders(found, arguments);
}

std::string fillPlaceholders(std::string_view text, const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 3 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '3' && text[i + 2] == '$' &&
        text[i + 3] == '@') {
      auto index = static_cast<std::size_t>(text[i + 1] - '1');
      if (index < arguments.size()) {
        out += arguments[index];
        i += 4;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace brimlock::host

#pragma once
// Localised texts: the language choice and the lookup of a source text (the
// Chinese wording, which is also the key) in the selected language's
// "Localizable" table, with positional placeholders "%1$@" to "%3$@".
//
// This is the host's stand-in until the protocol library's text lookup is
// linked in; the calls (XText::text, LanguagePreference::shared, AppLanguage)
// stay as they are.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Subscription.hpp"

namespace platform::defaults {
class UserDefaults;
}
namespace platform::system {
class Bundle;
}

namespace brimlock::host {

enum class AppLanguage { system, simplified, traditional, english, japanese, korean };

inline constexpr std::array<AppLanguage, 6> allLanguages{AppLanguage::system,      AppLanguage::simplified,
                                                         AppLanguage::traditional, AppLanguage::english,
                                                         AppLanguage::japanese,    AppLanguage::korean};

std::string_view rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw);
// The choice's display title: its own name, or the lookup of "跟随系统" for system.
std::string title(AppLanguage language);

class LanguagePreference {
 public:
  static LanguagePreference& shared();

  // Connects the preference to the process's defaults (where the choice lives
  // under "tovik.appLanguage") and main bundle, and reads the stored choice.
  void attach(platform::defaults::UserDefaults* defaults, std::shared_ptr<const platform::system::Bundle> mainBundle);

  AppLanguage language() const { return language_; }
  // Stores a new choice and tells the observers; the same choice again does nothing.
  void select(AppLanguage language);
  platform::Subscription observe(std::function<void()> handler) { return observers_.add(std::move(handler)); }

  // The bundle holding a choice's tables: the main bundle for system, else
  // the language's localisation bundle, falling back to the main bundle.
  std::shared_ptr<const platform::system::Bundle> bundle(AppLanguage language) const;
  std::shared_ptr<const platform::system::Bundle> bundle() const { return bundle(language_); }
  const std::shared_ptr<const platform::system::Bundle>& mainBundle() const { return main_; }

 private:
  platform::defaults::UserDefaults* defaults_ = nullptr;
  std::shared_ptr<const platform::system::Bundle> main_;
  AppLanguage language_ = AppLanguage::system;
  platform::HandlerList<> observers_;
};

struct XText {
  // The entry of `key` in the selected language's "Localizable" table (the key
  // itself when missing); with arguments, the placeholders filled in one pass.
  static std::string text(std::string_view key, const std::vector<std::string>& arguments = {});
};

// Fills "%1$@", "%2$@" and "%3$@" from the arguments in one pass: an argument
// that itself holds a placeholder is not expanded again.
std::string fillPlaceholders(std::string_view text, const std::vector<std::string>& arguments);

}  // namespace brimlock::host

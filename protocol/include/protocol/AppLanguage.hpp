#pragma once
// The interface language the user chose: the system's, or one of five fixed
// languages. It is no part of any JSON; LanguagePreference keeps it in user
// defaults by its raw value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Locale.hpp"
#include "protocol/TextBundle.hpp"

namespace brimlock::protocol {

class AppLanguage {
 public:
  enum Value : std::uint8_t { system, simplified, traditional, english, japanese, korean };

  constexpr AppLanguage(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 6> allCases{system, simplified, traditional, english, japanese, korean};

  // "system", "zh-Hans", "zh-Hant", "en", "ja", "ko".
  std::string_view rawValue() const;
  // Exact match of the raw value.
  static std::optional<AppLanguage> fromRawValue(std::string_view raw);

  // The five languages are titled by their own names; only the title of
  // `system` is looked up (in the selected language).
  std::string title() const;

  // `system`: the auto-updating current locale; otherwise the current locale
  // with its language replaced, so region and other settings stay.
  Locale locale() const;

  // `system`: the main bundle (which picks its localisation from the user's
  // preferred languages); otherwise that language's "<raw>.lproj" bundle of
  // the main bundle, falling back to the main bundle when there is none. The
  // language bundles are found once per process.
  const TextBundle& bundle() const;

 private:
  Value value_;
};

}  // namespace brimlock::protocol

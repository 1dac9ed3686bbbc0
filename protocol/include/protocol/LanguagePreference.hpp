#pragma once
// The user's choice of interface language, one per process
// (LanguagePreference::shared()), kept in user defaults under
// "tovik.appLanguage" as the raw value; the key is absent while the choice is
// `system`, and a stored text that is no raw value reads as `system`.
//
// Reads of language() are reported to the observation registrar, so a view
// drawn under withObservationTracking is told when the choice changes;
// registrar().subscribe() follows every change. Choosing the language that
// is already chosen changes nothing and notifies no one.

#include <memory>
#include <mutex>
#include <string_view>

#include "protocol/AppLanguage.hpp"
#include "protocol/KeyValueStore.hpp"
#include "protocol/Observation.hpp"

namespace brimlock::protocol {

class LanguagePreference {
 public:
  static constexpr std::string_view defaultsKey = "tovik.appLanguage";

  // Created on first use over the standard user defaults; never released.
  static LanguagePreference& shared();

  // A preference over its own store (tests).
  explicit LanguagePreference(std::shared_ptr<KeyValueStore> defaults);

  LanguagePreference(const LanguagePreference&) = delete;
  LanguagePreference& operator=(const LanguagePreference&) = delete;

  AppLanguage language() const;
  void select(AppLanguage language);

  const ObservationRegistrar& registrar() const { return registrar_; }

 private:
  void persist(AppLanguage language);

  std::shared_ptr<KeyValueStore> defaults_;
  ObservationRegistrar registrar_;
  mutable std::mutex mutex_;
  AppLanguage value_ = AppLanguage::system;
};

}  // namespace brimlock::protocol

#include "protocol/LanguagePreference.hpp"

namespace brimlock::protocol {

LanguagePreference& LanguagePreference::shared() {
  static LanguagePreference* instance = new LanguagePreference(standardUserDefaults());
  return *instance;
}

LanguagePreference::LanguagePreference(std::shared_ptr<KeyValueStore> defaults) : defaults_(std::move(defaults)) {
  if (auto stored = defaults_->string(defaultsKey)) {
    if (auto language = AppLanguage::fromRawValue(*stored)) value_ = *language;
  }
}

AppLanguage LanguagePreference::language() const {
  registrar_.access();
  std::lock_guard lock(mutex_);
  return value_;
}

void LanguagePreference::select(AppLanguage language) {
  if (this->language() == language) return;
  registrar_.withMutation([&] { persist(language); });
}

void LanguagePreference::persist(AppLanguage language) {
  {
    std::lock_guard lock(mutex_);
    value_ = language;
  }
  if (language == AppLanguage::system) {
    defaults_->remove(defaultsKey);
  } else {
    defaults_->setString(defaultsKey, language.rawValue());
  }
}

}  // namespace brimlock::protocol

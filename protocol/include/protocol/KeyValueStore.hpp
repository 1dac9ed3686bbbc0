#pragma once
// The small slice of user defaults the protocol needs: texts by key. The
// host's user-defaults stand-in implements it; MemoryKeyValueStore serves
// tests and runs without a settings file.
//
// A value of another type than text counts as absent (string() gives none).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brimlock::protocol {

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
};

class MemoryKeyValueStore : public KeyValueStore {
 public:
  std::optional<std::string> string(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// The process's standard user defaults: an in-memory store until the host
// installs its own. Install before the first use of LanguagePreference.
std::shared_ptr<KeyValueStore> standardUserDefaults();
void setStandardUserDefaults(std::shared_ptr<KeyValueStore> store);

}  // namespace brimlock::protocol

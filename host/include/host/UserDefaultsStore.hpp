#pragma once
// The user defaults as the protocol library's key-value store (where the
// language choice lives): texts by key, a value of another type counting as
// absent.

#include "platform/defaults/UserDefaults.hpp"
#include "protocol/KeyValueStore.hpp"

namespace brimlock::host {

class UserDefaultsStore final : public protocol::KeyValueStore {
 public:
  explicit UserDefaultsStore(platform::defaults::UserDefaults& defaults) : defaults_(defaults) {}
  std::optional<std::string> string(std::string_view key) const override { return defaults_.string(key); }
  void setString(std::string_view key, std::string_view value) override { defaults_.set(key, std::string(value)); }
  void remove(std::string_view key) override { defaults_.remove(key); }

 private:
  platform::defaults::UserDefaults& defaults_;
};

}  // namespace brimlock::host

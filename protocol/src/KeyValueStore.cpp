#include "protocol/KeyValueStore.hpp"

namespace brimlock::protocol {
namespace {

std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<KeyValueStore>& standardStore() {
  static std::shared_ptr<KeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
  return store;
}

}  // namespace

std::optional<std::string> MemoryKeyValueStore::string(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeyValueStore::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryKeyValueStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

std::shared_ptr<KeyValueStore> standardUserDefaults() {
  std::lock_guard lock(standardMutex());
  return standardStore();
}

void setStandardUserDefaults(std::shared_ptr<KeyValueStore> store) {
  std::lock_guard lock(standardMutex());
  if (store) standardStore() = std::move(store);
}

}  // namespace brimlock::protocol

/*
 * Holds the items in a map keyed by service and account, behind one mutex. Each keychain call
 * first goes through enter(), which counts it, runs the hook and returns the denial status if one
 * is set; only without one does the call lock again and use the map. The test accessors skip
 * enter(), so they neither count nor meet a denial.
 */
#include "platform/keychain/MemoryKeychain.hpp"

namespace platform::keychain {

// The hook is copied under the lock but run without it, because the mutex is not recursive and a
// hook calling back into the keychain would deadlock. denied_ is read after the hook, so a hook
// that calls deny() or allow() already affects the current call.
std::optional<Status> MemoryKeychain::enter(Operation operation) {
  std::function<void(Operation)> hook;
  {
    std::lock_guard lock(mutex_);
    ++calls_;
    hook = hook_;
  }
  if (hook) hook(operation);
  std::lock_guard lock(mutex_);
  return denied_;
}

ReadResult MemoryKeychain::copyMatching(const ItemQuery& query, bool returnData) {
  if (auto denied = enter(Operation::copyMatching)) return {*denied, std::nullopt};
  std::lock_guard lock(mutex_);
  auto it = items_.find(keyOf(query));
  if (it == items_.end()) return {status::itemNotFound, std::nullopt};
  if (!returnData) return {status::success, std::nullopt};
  return {status::success, it->second.data};
}

Status MemoryKeychain::add(const NewItem& item) {
  if (auto denied = enter(Operation::add)) return *denied;
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing item as it was, which is what makes a duplicate add harmless to
  // the stored data.
  auto [it, inserted] = items_.try_emplace(keyOf(item.query), Item{item.data, item.accessible});
  return inserted ? status::success : status::duplicateItem;
}

Status MemoryKeychain::update(const ItemQuery& query, std::span<const std::uint8_t> data) {
  if (auto denied = enter(Operation::update)) return *denied;
  std::lock_guard lock(mutex_);
  auto it = items_.find(keyOf(query));
  if (it == items_.end()) return status::itemNotFound;
  // Only the bytes change; the accessibility given at the add stays.
  it->second.data.assign(data.begin(), data.end());
  return status::success;
}

Status MemoryKeychain::remove(const ItemQuery& query) {
  if (auto denied = enter(Operation::remove)) return *denied;
  std::lock_guard lock(mutex_);
  return items_.erase(keyOf(query)) > 0 ? status::success : status::itemNotFound;
}

void MemoryKeychain::deny(Status status) {
  std::lock_guard lock(mutex_);
  denied_ = status;
}

void MemoryKeychain::allow() {
  std::lock_guard lock(mutex_);
  denied_.reset();
}

void MemoryKeychain::onCall(std::function<void(Operation)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::size_t MemoryKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryKeychain::put(const NewItem& item) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(keyOf(item.query), Item{item.data, item.accessible});
}

std::optional<Bytes> MemoryKeychain::data(const ItemQuery& query) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(keyOf(query));
  if (it == items_.end()) return std::nullopt;
  return it->second.data;
}

std::optional<Accessibility> MemoryKeychain::accessibility(const ItemQuery& query) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(keyOf(query));
  if (it == items_.end()) return std::nullopt;
  return it->second.accessible;
}

std::size_t MemoryKeychain::itemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace platform::keychain

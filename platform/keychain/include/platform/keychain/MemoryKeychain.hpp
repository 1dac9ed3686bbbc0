#pragma once
// An in-memory keychain for tests.
//
// It answers like the file backend (the same statuses), counts the calls that
// reach it, and can be told to deny access: while denied, every call returns
// the chosen status without touching the items, as a locked Mac or a
// cancelled prompt does. A hook runs at the start of every call, outside the
// keychain's own lock, so a test can make a nested call or change the items
// between two calls of the code under test. Safe to call from any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/keychain/Keychain.hpp"

namespace platform::keychain {

class MemoryKeychain final : public Keychain {
 public:
  enum class Operation { copyMatching, add, update, remove };

  ReadResult copyMatching(const ItemQuery& query, bool returnData) override;
  Status add(const NewItem& item) override;
  Status update(const ItemQuery& query, std::span<const std::uint8_t> data) override;
  Status remove(const ItemQuery& query) override;

  // Every later call returns `status` without touching the items, until allow().
  void deny(Status status = status::interactionNotAllowed);
  void allow();

  // Runs at the start of every call, denied ones included.
  void onCall(std::function<void(Operation)> hook);

  // Calls made so far, denied ones included.
  std::size_t calls() const;

  // Direct access for tests; not counted as calls and never denied.
  void put(const NewItem& item);
  std::optional<Bytes> data(const ItemQuery& query) const;
  std::optional<Accessibility> accessibility(const ItemQuery& query) const;
  std::size_t itemCount() const;

 private:
  struct Item {
    Bytes data;
    Accessibility accessible;
  };
  using Key = std::pair<std::string, std::string>;
  static Key keyOf(const ItemQuery& query) { return {query.service, query.account}; }
  // Counts the call, runs the hook and gives the denial status, if any.
  std::optional<Status> enter(Operation operation);

  mutable std::mutex mutex_;
  std::map<Key, Item> items_;
  std::optional<Status> denied_;
  std::function<void(Operation)> hook_;
  std::size_t calls_ = 0;
};

}  // namespace platform::keychain

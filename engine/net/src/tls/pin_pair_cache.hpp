#pragma once
// The process-wide cache of client configurations: (own pin, peer pin) to a
// shared value, under one mutex held only for a lookup or an insertion.
// Bounded by emptying it whole when an insertion finds it full, rather than
// by tracking use.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace brimlock_net::tls::detail {

template <class Value>
class PinPairCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  std::shared_ptr<const Value> find(const std::string& own, const std::string& peer) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({own, peer});
    return it == entries_.end() ? nullptr : it->second;
  }

  // A same-key entry made meanwhile by another thread is replaced.
  void insert(std::string own, std::string peer, std::shared_ptr<const Value> value) {
    std::shared_ptr<const Value> replaced;
    std::unordered_map<Key, std::shared_ptr<const Value>, KeyHash> evicted;
    {
      std::lock_guard lock(mutex_);
      if (entries_.size() >= kCapacity) evicted.swap(entries_);
      auto& slot = entries_[{std::move(own), std::move(peer)}];
      replaced = std::exchange(slot, std::move(value));
    }
    // Released outside the lock: the last reference frees an SSL_CTX.
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      const std::size_t a = std::hash<std::string>{}(key.first);
      return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };

  mutable std::mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<const Value>, KeyHash> entries_;
};

}  // namespace brimlock_net::tls::detail

/*
 * Values and the write count belong to the Mac, not to the object here, so stores made on one Mac
 * see each other's changes. Reads leave the count alone.
 */
#pragma once
// The virtual Mac's user defaults, in memory.

#include "platform/defaults/UserDefaults.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

struct DefaultsContents {
  defaults::Dictionary values;
  int writes = 0;  // set and remove calls, for tests that expect none
};

class SimDefaults final : public defaults::UserDefaults {
 public:
  explicit SimDefaults(Mac& mac) : contents_(mac.state<DefaultsContents>()) {}
  std::optional<defaults::Value> object(std::string_view key) const override {
    auto it = contents_.values.find(key);
    if (it == contents_.values.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, defaults::Value value) override {
    ++contents_.writes;
    contents_.values.insert_or_assign(std::string(key), std::move(value));
  }
  void remove(std::string_view key) override {
    // Counted before the lookup, so removing an absent key still adds one, though the values stay
    // as they were.
    ++contents_.writes;
    if (auto it = contents_.values.find(key); it != contents_.values.end()) contents_.values.erase(it);
  }

 private:
  DefaultsContents& contents_;
};

}  // namespace platform::sim

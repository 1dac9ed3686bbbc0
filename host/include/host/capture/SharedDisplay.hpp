#pragma once
// The display a session shares when no phone stage is used: remembered under
// "sharedDisplayUUID" by its UUID; sharedDisplayID() gives it while it is
// still shareable, else the main display. It comes with capture;
// FakeSharedDisplay stands in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/defaults/UserDefaults.hpp"

namespace brimlock::host {

using DisplayID = std::uint32_t;

class SharedDisplay {
 public:
  virtual ~SharedDisplay() = default;
  virtual DisplayID sharedDisplayID() = 0;
  virtual void storeSharedDisplay(DisplayID id) = 0;
};

// Shareable displays by id with their UUIDs, over the given defaults.
class FakeSharedDisplay final : public SharedDisplay {
 public:
  explicit FakeSharedDisplay(platform::defaults::UserDefaults& defaults) : defaults_(defaults) {}
  DisplayID sharedDisplayID() override {
    if (auto uuid = defaults_.string("sharedDisplayUUID"))
      for (const auto& [id, u] : shareable)
        if (u == *uuid) return id;
    return mainDisplay;
  }
  void storeSharedDisplay(DisplayID id) override {
    auto it = shareable.find(id);
    if (it == shareable.end()) return;
    ++stores;
    defaults_.set("sharedDisplayUUID", it->second);
  }

  DisplayID mainDisplay = 1;
  std::map<DisplayID, std::string> shareable{{1, "37D8832A-2D66-02CA-B9F7-8F30A301B230"}};
  int stores = 0;

 private:
  platform::defaults::UserDefaults& defaults_;
};

}  // namespace brimlock::host

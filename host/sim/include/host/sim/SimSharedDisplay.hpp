/*
 * Turns the stored UUID back into a display id through an in-memory table, falling back to the
 * main display when nothing is stored or no entry matches. Storing goes the other way, from id to
 * UUID, so a choice survives as text in the defaults.
 */
#pragma once
// The shared display's stand-in: shareable displays by id with their UUIDs,
// remembered in the given defaults.

#include <map>
#include <string>

#include "host/capture/SharedDisplay.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace brimlock::host::sim {

class SimSharedDisplay final : public SharedDisplay {
 public:
  explicit SimSharedDisplay(platform::defaults::UserDefaults& defaults) : defaults_(defaults) {}
  DisplayID sharedDisplayID() override {
    if (auto uuid = defaults_.string("sharedDisplayUUID"))
      for (const auto& [id, u] : shareable)
        if (u == *uuid) return id;
    return mainDisplay;
  }
  void storeSharedDisplay(DisplayID id) override {
    auto it = shareable.find(id);
    // An id outside the table leaves both the stored choice and the count as they were.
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

}  // namespace brimlock::host::sim

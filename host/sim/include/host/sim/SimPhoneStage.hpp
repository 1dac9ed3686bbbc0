#pragma once
// Stand-ins of the display records and the privacy cover: they count what the
// host asked of them.

#include "host/stage/PhoneStage.hpp"

namespace brimlock::host::sim {

class SimStageDisplays final : public StageDisplays {
 public:
  int disconnectedColorSyncDisplays() override {
    ++counts;
    return stale;
  }
  int stale = 0;
  int counts = 0;
};

class SimPrivacyScreen final : public PrivacyScreen {
 public:
  void hide() override { ++hides; }
  int hides = 0;
};

}  // namespace brimlock::host::sim

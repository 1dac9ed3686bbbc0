#pragma once
// The phone stage (the phone-shaped virtual display) and the privacy cover
// over the Mac's own screens, as far as the host's state needs them now. They
// come with the phone stage; sim::SimStageDisplays and sim::SimPrivacyScreen
// stand in.

#include <memory>

namespace brimlock::host {

class PhoneStage {
 public:
  virtual ~PhoneStage() = default;
  // Its windows are still being put back after close.
  virtual bool isSettling() const = 0;
};

// What the host asks of the display records outside a session.
class StageDisplays {
 public:
  virtual ~StageDisplays() = default;
  // Display records of the colour-management list whose display no longer exists.
  virtual int disconnectedColorSyncDisplays() = 0;
};

class PrivacyScreen {
 public:
  virtual ~PrivacyScreen() = default;
  virtual void hide() = 0;
};

}  // namespace brimlock::host

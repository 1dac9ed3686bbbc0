#pragma once
// The display a session shares when no phone stage is used: remembered under
// "sharedDisplayUUID" by its UUID; sharedDisplayID() gives it while it is
// still shareable, else the main display. It comes with capture;
// sim::SimSharedDisplay stands in.

#include <cstdint>

namespace brimlock::host {

using DisplayID = std::uint32_t;

class SharedDisplay {
 public:
  virtual ~SharedDisplay() = default;
  virtual DisplayID sharedDisplayID() = 0;
  virtual void storeSharedDisplay(DisplayID id) = 0;
};

}  // namespace brimlock::host

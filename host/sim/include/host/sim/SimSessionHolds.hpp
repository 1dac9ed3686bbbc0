#pragma once
// The session holds' stand-in: it saves nothing and counts its restores.

#include "host/input/SessionHolds.hpp"

namespace brimlock::host::sim {

class SimSessionHolds final : public SessionHolds {
 public:
  void restore() override { ++restores; }
  int restores = 0;
};

}  // namespace brimlock::host::sim

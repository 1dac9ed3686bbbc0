#pragma once
// An overlay link that only counts its closes.

#include "connectivity/links/NativeLink.hpp"

namespace brimlock::connectivity::testing {

class FakeNativeLink final : public NativeLink {
 public:
  void close() override { ++closes; }
  int closes = 0;
};

}  // namespace brimlock::connectivity::testing

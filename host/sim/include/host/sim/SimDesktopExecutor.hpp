#pragma once
// The desktop executor's stand-in: it posts nothing and counts what the host
// asked of it.

#include <utility>

#include "host/input/DesktopExecutor.hpp"

namespace brimlock::host::sim {

class SimDesktopExecutor final : public DesktopExecutor {
 public:
  explicit SimDesktopExecutor(PostEvent post) : post(std::move(post)) {}
  void releaseAll() override { ++releases; }
  void endGestures() override { ++gestureEnds; }
  PostEvent post;
  int releases = 0;
  int gestureEnds = 0;
};

}  // namespace brimlock::host::sim

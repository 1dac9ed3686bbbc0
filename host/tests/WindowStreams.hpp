#pragma once
// Reading a window-event stream from a test in virtual time.

#include <optional>

#include "host/signals/WindowEventStream.hpp"
#include "platform/runtime/VirtualRuntime.hpp"

namespace brimlock::host::testing {

// The event the stream holds now, without moving time; none when it holds none.
inline std::optional<WindowEvent> takeNow(WindowEventStream& stream, platform::VirtualRuntime& rt) {
  auto taken = std::make_shared<std::optional<WindowEvent>>();
  auto task = platform::Task::start(
      [&stream, taken](platform::CancelToken token) -> QCoro::Task<void> { *taken = co_await stream.next(token); }, rt);
  rt.runPending();
  if (!task.isFinished()) {
    task.cancel();
    rt.runPending();
  }
  return *taken;
}

}  // namespace brimlock::host::testing

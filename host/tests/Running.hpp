#pragma once
// Running one coroutine of the host to its answer in virtual time.

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "platform/runtime/VirtualRuntime.hpp"

namespace brimlock::host::testing {

// Starts `body` as a task; the answer appears once the task has finished.
template <class T, class F>
std::shared_ptr<std::optional<T>> startTask(platform::VirtualRuntime& rt, F body) {
  auto answer = std::make_shared<std::optional<T>>();
  platform::Task::start([answer, body](platform::CancelToken) -> QCoro::Task<void> { *answer = co_await body(); }, rt);
  return answer;
}

}  // namespace brimlock::host::testing

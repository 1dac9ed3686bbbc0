#pragma once
// Runs a host coroutine to its end in virtual time: posted work first, then
// time moves on in `step`s, until the task has returned or `limit` passed.

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

#include "platform/runtime/VirtualRuntime.hpp"

namespace brimlock::connectivity::testing {

template <class T>
std::optional<T> runTask(platform::VirtualRuntime& rt, QCoro::Task<T> task,
                         platform::Duration limit = std::chrono::seconds(120),
                         platform::Duration step = std::chrono::milliseconds(10)) {
  std::optional<T> result;
  auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
  platform::Task::start(
      [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
      rt);
  const auto end = rt.now() + limit;
  rt.runPending();
  while (!result && rt.now() < end) {
    rt.advance(step);
    rt.runPending();
  }
  return result;
}

}  // namespace brimlock::connectivity::testing

#pragma once
// Runs a coroutine as a task on the virtual runtime and keeps its result.

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "platform/runtime/VirtualRuntime.hpp"

namespace brimlock::host::testing {

template <class T>
struct Outcome {
  bool done = false;
  T value{};
};

template <class T, class Make>
std::shared_ptr<Outcome<T>> run(platform::Runtime& runtime, Make make) {
  auto outcome = std::make_shared<Outcome<T>>();
  platform::Task::start(
      [outcome, make = std::move(make)](platform::CancelToken) -> QCoro::Task<void> {
        outcome->value = co_await make();
        outcome->done = true;
      },
      runtime);
  return outcome;
}

}  // namespace brimlock::host::testing

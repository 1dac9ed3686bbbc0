#pragma once
// Waiting for the window server to carry out a change: a stream of window
// events fed by the hub (for the windows named), optionally an app's signals,
// a ticker that makes the waiter look again even when nothing is notified,
// and a deadline that ends the stream. The phone stage and the launcher build
// their own watches the same way and end them with stopWindowWatch.
// Everything here runs on the main actor; every wait is on the runtime's
// continuous clock.

#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include <QCoro/QCoroTask>

#include "host/signals/AppSignals.hpp"
#include "host/signals/Hub.hpp"
#include "host/signals/WindowEventStream.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

// Yields `tick` into the stream every `every`, until cancelled.
QCoro::Task<void> tickWindowEvents(WindowEventStream::Continuation continuation, platform::Duration every,
                                   platform::CancelToken token, platform::Runtime& runtime);
platform::Task startWindowTicker(WindowEventStream::Continuation continuation, platform::Duration every,
                                 platform::Runtime& runtime = platform::Runtime::current());

// Sleeps `seconds`, then finishes the stream (also when the sleep is cut short).
QCoro::Task<void> pause(platform::Duration seconds, WindowEventStream::Continuation continuation,
                        platform::CancelToken token, platform::Runtime& runtime = platform::Runtime::current());

// Ends a watch: cancels the ticker and the deadline, unsubscribes from `hub`
// (none: no hub was used) and stops the app's signals later on the main actor.
void stopWindowWatch(platform::Task ticker, platform::Task deadline, Hub* hub, int subscription,
                     std::shared_ptr<AppSignals> app, platform::MainActor& main);

// Answers true as soon as `condition` holds, false when it still does not at
// the end of `within`. Without a hub the ticks come every `every`; with one
// every max(5 x every, 0.25 s), since the hub's notifications wake it too. A
// condition that holds at once answers true with no watch made; when the
// deadline ends the stream, or the token is cancelled, the condition's value
// then is the answer.
QCoro::Task<bool> waitForWindows(Hub* hub, std::set<std::uint32_t> windows, platform::Duration within,
                                 platform::Duration every, std::function<bool()> condition,
                                 platform::CancelToken token = {},
                                 platform::Runtime& runtime = platform::Runtime::current());

}  // namespace brimlock::host

#pragma once
// The window server's notifications for the windows the subscribers care
// about, fanned out to their streams.
//
// One hub serves the process (Hub::shared), made on first use from the
// window server's private calls; there is none when the SkyLight image or one
// of its four calls is missing. It registers its notification procedure once,
// for the types 804, 806, 807, 815, 816, 1325 and 1401, and never removes it.
// The procedure runs on whatever thread the window server calls it from.
//
// `lock` guards the subscribers, the last number handed out and the window
// set last requested. It is held only for the dictionary updates, the request
// call and the collection of recipients, never while yielding into a stream.
// Callers of subscribe() and unsubscribe() hold it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "host/signals/WindowEvent.hpp"
#include "host/signals/WindowEventStream.hpp"
#include "platform/windowserver/Symbols.hpp"

namespace brimlock::host {

class Hub final {
 public:
  struct Subscriber {
    std::set<std::uint32_t> windows;
    WindowEventStream::Continuation continuation;
  };

  // The process's hub, made from `symbols` on the first call; none without the private calls.
  static Hub* shared(platform::windowserver::Symbols& symbols);
  // A hub of its own over `symbols` (the shared one is made this way).
  static std::unique_ptr<Hub> make(platform::windowserver::Symbols& symbols);

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  std::mutex lock;
  // Adds a subscriber and answers its number (the first is 1). Hold `lock`.
  int subscribe(std::set<std::uint32_t> windows, WindowEventStream::Continuation continuation);
  // Removes the subscriber with that number, if any. Hold `lock`.
  void unsubscribe(int number);
  // Yields `event` to the subscribers it concerns: every one for addedToSpace
  // and the kinds without a window, else those whose windows hold its window.
  void deliver(const WindowEvent& event);

  // The event a notification of `type` with `data` of `length` bytes stands
  // for; none for other types and for data too short to hold the window number
  // (4 bytes, or 12 for 1325, whose number is the third 32-bit word).
  static std::optional<WindowEvent> eventOf(std::uint32_t type, const void* data, std::size_t length);

 private:
  Hub(platform::windowserver::ConnectionID connection, platform::windowserver::RequestNotificationsForWindows request)
      : connection_(connection), request_(std::move(request)) {}
  // Sends the union of the subscribers' windows when it differs from the last request.
  void updateRequests();
  static void notifyProc(std::uint32_t type, const void* data, std::size_t length, void* context);

  std::map<int, Subscriber> subscribers_;
  int next_ = 0;
  std::set<std::uint32_t> requested_;
  platform::windowserver::ConnectionID connection_;
  platform::windowserver::RequestNotificationsForWindows request_;
};

}  // namespace brimlock::host

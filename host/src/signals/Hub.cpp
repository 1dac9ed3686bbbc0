#include "host/signals/Hub.hpp"

#include <cstring>
#include <vector>

namespace brimlock::host {

namespace ws = platform::windowserver;

namespace {

constexpr std::uint32_t notificationTypes[] = {804, 806, 807, 815, 816, 1325, 1401};

std::uint32_t word(const void* data, std::size_t index) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const std::uint8_t*>(data) + index * 4, sizeof value);
  return value;
}

}  // namespace

Hub* Hub::shared(ws::Symbols& symbols) {
  static const std::unique_ptr<Hub> hub = make(symbols);
  return hub.get();
}

std::unique_ptr<Hub> Hub::make(ws::Symbols& symbols) {
  auto connection = ws::lookup<ws::MainConnectionID>(symbols, "SLSMainConnectionID", ws::skyLightImage);
  if (!connection) connection = ws::lookup<ws::MainConnectionID>(symbols, "CGSMainConnectionID", ws::skyLightImage);
  auto request =
      ws::lookup<ws::RequestNotificationsForWindows>(symbols, "SLSRequestNotificationsForWindows", ws::skyLightImage);
  auto registerProc = ws::lookup<ws::RegisterNotifyProc>(symbols, "SLSRegisterNotifyProc", ws::skyLightImage);
  if (!connection || !request || !registerProc) return nullptr;
  std::unique_ptr<Hub> hub(new Hub((*connection)(), std::move(*request)));
  // The hub itself is the procedure's context, so that each hub (the shared
  // one, or a test's own) hears only its own registrations.
  for (auto type : notificationTypes) (*registerProc)(&Hub::notifyProc, type, hub.get());
  return hub;
}

std::optional<WindowEvent> Hub::eventOf(std::uint32_t type, const void* data, std::size_t length) {
  using Kind = WindowEvent::Kind;
  auto first = [&](Kind kind) -> std::optional<WindowEvent> {
    if (!data || length < 4) return std::nullopt;
    return WindowEvent{kind, word(data, 0)};
  };
  switch (type) {
    case 804: return first(Kind::closed);
    case 806: return first(Kind::moved);
    case 807: return first(Kind::resized);
    case 815: return first(Kind::orderedIn);
    case 816: return first(Kind::orderedOut);
    case 1325:
      if (!data || length < 12) return std::nullopt;
      return WindowEvent{Kind::addedToSpace, word(data, 2)};
    case 1401: return WindowEvent{Kind::spaceChanged};
    default: return std::nullopt;
  }
}

void Hub::notifyProc(std::uint32_t type, const void* data, std::size_t length, void* context) {
  auto* hub = static_cast<Hub*>(context);
  if (!hub) return;
  if (auto event = eventOf(type, data, length)) hub->deliver(*event);
}

void Hub::deliver(const WindowEvent& event) {
  std::vector<WindowEventStream::Continuation> recipients;
  {
    std::lock_guard guard(lock);
    const bool everyone = !event.hasWindow() || event.kind == WindowEvent::Kind::addedToSpace;
    for (const auto& [number, subscriber] : subscribers_)
      if (everyone || subscriber.windows.contains(event.window)) recipients.push_back(subscriber.continuation);
  }
  for (const auto& continuation : recipients) continuation.yield(event);
}

int Hub::subscribe(std::set<std::uint32_t> windows, WindowEventStream::Continuation continuation) {
  const int number = ++next_;
  subscribers_.emplace(number, Subscriber{std::move(windows), std::move(continuation)});
  updateRequests();
  return number;
}

void Hub::unsubscribe(int number) {
  subscribers_.erase(number);
  updateRequests();
}

void Hub::updateRequests() {
  std::set<std::uint32_t> wanted;
  for (const auto& [number, subscriber] : subscribers_)
    wanted.insert(subscriber.windows.begin(), subscriber.windows.end());
  if (wanted == requested_) return;
  requested_ = wanted;
  std::vector<std::uint32_t> list(wanted.begin(), wanted.end());
  request_(connection_, list.data(), static_cast<std::int32_t>(list.size()));
}

}  // namespace brimlock::host

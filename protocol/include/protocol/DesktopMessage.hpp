#pragma once
// The one message of the control channel: the session it belongs to, the
// video region its points refer to, and the action.
//
// encoded() is the control message's own writer: "/" is left unescaped, as
// the peers expect. It fails only on a NaN or infinite number anywhere in
// the message, and the caller then sends nothing. decode() is the default
// reader; a failure yields no message at all.

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/DesktopAction.hpp"
#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct DesktopMessage {
  Uuid session;
  Uuid region;
  DesktopAction action = DesktopAction::Heartbeat{};

  DesktopMessage() = default;
  DesktopMessage(Uuid session_, Uuid region_, DesktopAction action_)
      : session(session_), region(region_), action(std::move(action_)) {}

  std::expected<std::string, json::EncodeError> encoded() const {
    return json::encode(*this, json::Slashes::unescaped);
  }
  static std::expected<DesktopMessage, json::DecodeError> decode(std::string_view bytes) {
    return json::decode<DesktopMessage>(bytes);
  }

  static constexpr auto jsonFields() {
    return std::tuple{json::field("session", &DesktopMessage::session), json::field("region", &DesktopMessage::region),
                      json::field("action", &DesktopMessage::action)};
  }
};

}  // namespace brimlock::protocol

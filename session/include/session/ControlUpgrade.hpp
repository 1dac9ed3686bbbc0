#pragma once
// ControlUpgrade: the offer, in a version-1 session description, to carry the
// control channel over the engine's QUIC control pipe instead of the WebRTC
// data channel: the sender's self-signed control-pipe certificate (DER), which
// the receiver pins, and the port its pipe listens on, when it listens (left
// out of the JSON otherwise).

#include <cstdint>
#include <optional>
#include <tuple>

#include "protocol/Json.hpp"

namespace brimlock::session {

struct ControlUpgrade {
  Bytes certificate;
  std::optional<std::uint16_t> port;

  friend bool operator==(const ControlUpgrade&, const ControlUpgrade&) = default;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("certificate", &ControlUpgrade::certificate),
                      json::field("port", &ControlUpgrade::port)};
  }
};

}  // namespace brimlock::session

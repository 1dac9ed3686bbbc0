#pragma once
// NativeMedia: the sender's end of a native media link, carried by a
// version-2 session description: its media identity pin (64 lower-case hex
// digits), its ICE signal for the direct route, and its overlay address for
// the overlay route.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/Json.hpp"
#include "protocol/Route.hpp"

namespace brimlock::session {

struct NativeMedia {
  static constexpr std::size_t pinLength = 64;
  static constexpr std::size_t maxIce = 65536;

  std::string pin;
  std::optional<Bytes> ice;  // the IceDetails JSON
  std::optional<std::string> tailIP;

  // Whether this end is usable on the description's route: the pin is 64
  // characters "0"-"9" or "a"-"f", a route is given, and `ice` (1 to 65536
  // bytes when present) fits the route: optional on the local route,
  // required on the direct route, absent on the overlay route. `tailIP` is
  // not examined.
  bool valid(const std::optional<protocol::Route>& route) const;

  friend bool operator==(const NativeMedia&, const NativeMedia&) = default;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("pin", &NativeMedia::pin), json::field("ice", &NativeMedia::ice),
                      json::field("tailIP", &NativeMedia::tailIP)};
  }
};

}  // namespace brimlock::session

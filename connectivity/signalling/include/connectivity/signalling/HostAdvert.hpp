#pragma once
// What the host's Bonjour service tells phones on the local network, as the
// TXT keys "locked", "pairing", "setup" and "name".
//
// Written: "locked" and "pairing" always ("1" or "0"), "setup" = "1" only
// while setup is pending, "name" whenever a name is given (also empty), cut
// to 63 characters and further, at a character boundary, until "name=" and
// the value fit the 255 bytes of one TXT string. Read: only "1" is true; an
// empty name reads as none; a missing record gives the defaults.

#include <optional>
#include <string>

#include "platform/network/Network.hpp"

namespace brimlock::connectivity {

struct HostAdvert {
  // Characters of the name that are published.
  static constexpr std::size_t nameLimit = 63;

  bool locked = false;
  bool pairing = false;
  bool setupPending = false;
  std::optional<std::string> name{};

  friend bool operator==(const HostAdvert&, const HostAdvert&) = default;

  platform::network::TxtRecord txt() const;
  static HostAdvert fromTxt(const std::optional<platform::network::TxtRecord>& txt);
};

}  // namespace brimlock::connectivity

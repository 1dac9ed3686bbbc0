#pragma once
// What the host's Bonjour service tells phones on the local network, as the
// TXT keys "locked", "pairing", "setup" and "name".

#include <optional>
#include <string>

namespace brimlock::connectivity {

struct HostAdvert {
  bool locked = false;
  bool pairing = false;
  bool setupPending = false;
  std::optional<std::string> name{};

  friend bool operator==(const HostAdvert&, const HostAdvert&) = default;
};

}  // namespace brimlock::connectivity

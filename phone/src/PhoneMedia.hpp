#pragma once
// The phone's native media end: the overlay node class on the phone's own
// keychain (its media identity and the Mac's contact, pin and overlay
// address, as a native answer gave them), and the plan of the latest offer
// (the dialing role, kept for its connect). The phone takes no inbound
// links: `incoming` stays unset, so no listener is ever bound.

#include <memory>

#include "connectivity/links/NativePlan.hpp"
#include "connectivity/overlay/MeshNetwork.hpp"
#include "phone/PhoneClient.hpp"

namespace brimlock::phone {

struct PhoneClient::Media {
  Media(platform::Runtime& runtime, session::HostKeychain& keychain)
      : network(connectivity::MeshNetwork::Environment{.runtime = runtime, .keychain = keychain}) {}
  connectivity::MeshNetwork network;
  std::shared_ptr<connectivity::NativePlan> plan;
};

}  // namespace brimlock::phone

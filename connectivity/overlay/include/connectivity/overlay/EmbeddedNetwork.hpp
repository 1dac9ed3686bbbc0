#pragma once
// The host's overlay-network node. It reads its own control-server setting;
// configure() gives it the device name, the host's key and the trusted phone
// keys, loads its keychain state and resumes or stops the node. Inbound
// overlay links and the node's disconnection come through two callbacks that
// the host sets.
//
// The node comes with the overlay subsystems; until then
// sim::SimEmbeddedNetwork stands in.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/links/NativeLink.hpp"
#include "session/IdentityError.hpp"
#include "session/NativeMedia.hpp"

namespace brimlock::connectivity {

class EmbeddedNetwork {
 public:
  virtual ~EmbeddedNetwork() = default;
  std::function<void(std::shared_ptr<NativeLink>)> incoming;
  std::function<void()> disconnected;
  // `paired`: the trusted phones' keys as Base64 texts.
  virtual void configure(bool enabled, std::vector<std::uint8_t> deviceKey, std::set<std::string> paired) = 0;

  // The native media road's needs.
  using IdentityFailure = std::variant<session::IdentityError, LinkError>;
  // On the main actor: the node's media identity: the cached one, else the
  // one restored from its keychain record (`rejected` when that record cannot
  // be restored), else a new one, which is stored (`incompatible` when it
  // cannot be).
  virtual std::expected<std::shared_ptr<BrimlockEngine::MediaIdentity>, IdentityFailure> mediaIdentity() = 0;
  // The node's own overlay address while it is connected and has one.
  virtual std::optional<std::string> ownIP() const = 0;
  // Whether the overlay pin stored for the phone with this signing key is `pin`.
  virtual bool matches(const std::vector<std::uint8_t>& phoneKey, const std::string& pin) const = 0;
  // Removes the phone (its key as Base64 text) from the overlay contacts with
  // its pin, stores the contacts and refreshes the node's pins.
  virtual void forget(const std::string& phoneKey) = 0;
  // Records the phone's native media contact (pin, overlay address) for its
  // signing key and refreshes the pins; fails when the contacts cannot be stored.
  virtual std::expected<void, IdentityFailure> trust(const std::vector<std::uint8_t>& phoneKey,
                                                     const session::NativeMedia& remote) = 0;
};

}  // namespace brimlock::connectivity

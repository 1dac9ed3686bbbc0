#pragma once
// The real local listener: TCP port 49541 on every address, the Bonjour
// service "Brimlock-" + 20 hex digits of the key's SHA-256 with the advert's
// TXT record. Each accepted connection becomes a SignalChannel that the
// owner starts and times; the listener only bounds how many connections of
// peers not yet known it holds: in total, per source address and, beyond
// this machine's subnets, per /24 or /64. Over a cap a new connection takes
// the place of the oldest one still waiting for its opening (that one is
// closed); a place lasts until its channel has read a well-formed opening or
// closes, at most the channel's 90 s. Reports: ready; denied while waiting or failed
// for a refused local-network permission; unavailable for any other error;
// only a failure calls onError, after which nothing more is accepted; a port
// already taken fails the listener the same way, once make() has returned.

#include <memory>

#include "brimlock/admission_budget.hpp"
#include "connectivity/signalling/LocalListener.hpp"
#include "platform/network/Network.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::connectivity {

class NetworkListenerFactory final : public LocalListenerFactory {
 public:
  static constexpr std::uint16_t port = 49541;
  // Phones whose opening has not arrived yet, in total, per address and per
  // network beyond the Mac's subnets.
  static constexpr AdmissionBudget::Limits budget{64, 8, SignalChannel::cap, 16};

  explicit NetworkListenerFactory(platform::network::Network& network = platform::network::Network::current(),
                                  platform::Runtime& runtime = platform::Runtime::current(),
                                  AdmissionBudget::Limits limits = budget);

  std::expected<std::shared_ptr<LocalListener>, std::string> make(const PublicKey& key, const HostAdvert& advert,
                                                                  LocalListener::Callbacks callbacks) override;

 private:
  platform::network::Network& network_;
  platform::Runtime& runtime_;
  AdmissionBudget::Limits limits_;
};

}  // namespace brimlock::connectivity

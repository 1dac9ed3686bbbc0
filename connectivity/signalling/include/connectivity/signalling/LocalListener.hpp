#pragma once
// The local listener: TCP port 49541 with the Bonjour service "_brimlock._tcp"
// named from the host's public key, carrying the HostAdvert as its TXT record.
// Accepted signal channels (not yet started), errors and state changes come
// through callbacks on the main actor.
//
// NetworkListenerFactory makes the real listener; sim::SimLocalListener is
// the host tests' double.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/signalling/HostAdvert.hpp"
#include "connectivity/signalling/SignalChannel.hpp"

namespace brimlock::connectivity {

class LocalListener {
 public:
  enum class State { starting, ready, denied, unavailable };

  struct Callbacks {
    std::function<void(std::shared_ptr<SignalChannel>)> onConnection;
    std::function<void(std::string error)> onError;
    std::function<void(State)> onState;
  };

  virtual ~LocalListener() = default;
  // Replaces the service's TXT record.
  virtual void advertise(const HostAdvert& advert) = 0;
  // Withdraws the service and accepts nothing more. Destroying a listener
  // does not stop it: its owner calls this first.
  virtual void stop() = 0;
};

// The host's raw 32-byte public signing key.
using PublicKey = std::vector<std::uint8_t>;

class LocalListenerFactory {
 public:
  virtual ~LocalListenerFactory() = default;
  // A listener for `key`, or the text of the failure when it cannot be made.
  virtual std::expected<std::shared_ptr<LocalListener>, std::string> make(const PublicKey& key,
                                                                          const HostAdvert& advert,
                                                                          LocalListener::Callbacks callbacks) = 0;
};

}  // namespace brimlock::connectivity

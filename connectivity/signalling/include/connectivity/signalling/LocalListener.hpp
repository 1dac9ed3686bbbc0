#pragma once
// The local listener: TCP port 49541 with the Bonjour service "_brimlock._tcp"
// named from the host's public key, carrying the HostAdvert as its TXT record.
// Accepted signal channels, errors and state changes come through callbacks
// on the listener's own queue, never on the main actor.
//
// The listener itself comes with local signalling; until then
// FakeLocalListener stands in (it listens nowhere).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/signalling/HostAdvert.hpp"

namespace brimlock::connectivity {

// One accepted TCP signal channel (arrives with local signalling).
class SignalChannel {
 public:
  virtual ~SignalChannel() = default;
};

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
};

// The host's raw 32-byte public signing key.
using PublicKey = std::vector<std::uint8_t>;

class LocalListenerFactory {
 public:
  virtual ~LocalListenerFactory() = default;
  // A listener for `key`, or the text of the failure when it cannot be made.
  virtual std::expected<std::shared_ptr<LocalListener>, std::string> make(const PublicKey& key, const HostAdvert& advert,
                                                                            LocalListener::Callbacks callbacks) = 0;
};

// --- stand-ins --------------------------------------------------------------------

// Records every advert; tests raise its callbacks. It listens nowhere.
class FakeLocalListener final : public LocalListener {
 public:
  FakeLocalListener(PublicKey key, HostAdvert advert, Callbacks callbacks)
      : key(key), adverts{std::move(advert)}, callbacks(std::move(callbacks)) {}
  void advertise(const HostAdvert& advert) override { adverts.push_back(advert); }

  // As the listener's queue would call them.
  void reportState(State state) const { callbacks.onState(state); }
  void reportError(const std::string& error) const { callbacks.onError(error); }
  void accept(std::shared_ptr<SignalChannel> channel) const { callbacks.onConnection(std::move(channel)); }

  PublicKey key;
  std::vector<HostAdvert> adverts;  // the first is the one it was made with
  Callbacks callbacks;
};

class FakeLocalListenerFactory final : public LocalListenerFactory {
 public:
  std::expected<std::shared_ptr<LocalListener>, std::string> make(const PublicKey& key, const HostAdvert& advert,
                                                                    LocalListener::Callbacks callbacks) override {
    if (failure) return std::unexpected(*failure);
    auto listener = std::make_shared<FakeLocalListener>(key, advert, std::move(callbacks));
    made.push_back(listener);
    if (reportReady) listener->reportState(LocalListener::State::ready);
    return listener;
  }

  std::optional<std::string> failure;  // set: creation fails with this text
  bool reportReady = false;            // a new listener reports ready at once
  std::vector<std::shared_ptr<FakeLocalListener>> made;
};

}  // namespace brimlock::connectivity

#pragma once
// The local listener's double for the host's tests: it listens nowhere and
// records every advert; tests raise its callbacks as the main actor would.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/signalling/LocalListener.hpp"

namespace brimlock::connectivity::sim {

class SimLocalListener final : public LocalListener {
 public:
  SimLocalListener(PublicKey key, HostAdvert advert, Callbacks callbacks)
      : key(key), adverts{std::move(advert)}, callbacks(std::move(callbacks)) {}
  void advertise(const HostAdvert& advert) override { adverts.push_back(advert); }
  void stop() override { stopped = true; }

  // As the listener would call them.
  void reportState(State state) const { callbacks.onState(state); }
  void reportError(const std::string& error) const { callbacks.onError(error); }
  void accept(std::shared_ptr<SignalChannel> channel) const { callbacks.onConnection(std::move(channel)); }

  PublicKey key;
  std::vector<HostAdvert> adverts;  // the first is the one it was made with
  Callbacks callbacks;
  bool stopped = false;
};

class SimLocalListenerFactory final : public LocalListenerFactory {
 public:
  std::expected<std::shared_ptr<LocalListener>, std::string> make(const PublicKey& key, const HostAdvert& advert,
                                                                  LocalListener::Callbacks callbacks) override {
    if (failure) return std::unexpected(*failure);
    auto listener = std::make_shared<SimLocalListener>(key, advert, std::move(callbacks));
    made.push_back(listener);
    if (reportReady) listener->reportState(LocalListener::State::ready);
    return listener;
  }

  std::optional<std::string> failure;  // set: creation fails with this text
  bool reportReady = false;            // a new listener reports ready at once
  std::vector<std::shared_ptr<SimLocalListener>> made;
};

}  // namespace brimlock::connectivity::sim

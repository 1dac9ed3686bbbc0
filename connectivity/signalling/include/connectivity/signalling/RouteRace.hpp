#pragma once
// The dialing side's route race: the routes a mode allows, reordered by
// probes run in parallel under one time limit. Routes that answered come
// first in the order they answered, then the routes without a probe, then
// those whose probe failed or did not answer in time. One route, or no
// probe at all, returns the routes as given without probing.
//
// The standard probe is one TCP connection attempt (no data) to the Mac's
// Bonjour service or to its overlay address on the signalling port; a
// refused or waiting connection counts as unreachable at once.

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "platform/network/Network.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/Route.hpp"

namespace brimlock::connectivity {

struct RouteRace {
  RouteRace() = delete;

  using Probe = std::function<QCoro::Task<bool>()>;
  using Probes = std::vector<std::pair<protocol::Route, Probe>>;

  // Runs on the main actor; the limit runs on the runtime's continuous clock.
  static QCoro::Task<std::vector<protocol::Route>> order(std::vector<protocol::Route> routes, Probes probes,
                                                         platform::Duration within,
                                                         platform::Runtime& runtime = platform::Runtime::current());
  // True when a TCP connection to the endpoint is ready within `seconds`.
  static QCoro::Task<bool> reaches(platform::network::Endpoint endpoint, double seconds,
                                   platform::network::Network& network = platform::network::Network::current(),
                                   platform::Runtime& runtime = platform::Runtime::current());
  // The Mac's Bonjour service for its key.
  static platform::network::Endpoint localService(std::span<const std::uint8_t> hostKey);
  // An overlay address on the signalling port.
  static platform::network::Endpoint tailAddress(const std::string& address);
};

}  // namespace brimlock::connectivity

#pragma once
// Browses the local network for Macs advertising "_brimlock._tcp" and
// reports them by service name with their decoded adverts, and the state of
// the local-network access. Callbacks come on the main actor. The host only
// creates one briefly so that the system asks for the local-network
// permission; the dialing side lists nearby Macs with it.
//
// Destroying it cancels the browser.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connectivity/signalling/HostAdvert.hpp"
#include "platform/network/Network.hpp"

namespace brimlock::connectivity {

class LocalDiscovery {
 public:
  enum class Access { checking, available, denied, unavailable };
  using Results = std::map<std::string, HostAdvert>;  // by service name

  LocalDiscovery(std::function<void(Results)> onChange, std::function<void(std::string)> onError,
                 std::function<void(Access)> onAccess,
                 platform::network::Network& network = platform::network::Network::current());
  ~LocalDiscovery();
  LocalDiscovery(const LocalDiscovery&) = delete;
  LocalDiscovery& operator=(const LocalDiscovery&) = delete;

  // ready: available; waiting or failed: denied for a refused permission,
  // unavailable otherwise; any other state: checking.
  static Access access(platform::network::State state, const std::optional<platform::network::NetworkError>& error);

 private:
  std::shared_ptr<platform::network::Browser> browser_;
};

}  // namespace brimlock::connectivity

/*
 * Browses for the signalling service and reports what it finds as one complete map from service
 * name to advert, replacing the previous map instead of describing a change. The browser's states
 * go out separately, as an access value and, on trouble, an error text. Both handlers are in place
 * before the constructor starts the browser, so no early event is missed, and the destructor
 * cancels it.
 */
#include "connectivity/signalling/LocalDiscovery.hpp"

#include "connectivity/signalling/SignalChannel.hpp"

namespace brimlock::connectivity {

namespace network = platform::network;

LocalDiscovery::LocalDiscovery(std::function<void(Results)> onChange, std::function<void(std::string)> onError,
                               std::function<void(Access)> onAccess, network::Network& network)
    : browser_(network.browse(std::string(SignalChannel::type), std::string(SignalChannel::domain))) {
  browser_->setResultsHandler([onChange](std::vector<network::BrowseResult> found) {
    Results results;
    // Endpoints that are not service names are skipped. When two results share a name, the later
    // one replaces the earlier.
    for (const auto& result : found)
      if (auto* service = std::get_if<network::ServiceName>(&result.endpoint))
        results.insert_or_assign(service->name, HostAdvert::fromTxt(result.txt));
    if (onChange) onChange(std::move(results));
  });
  browser_->setStateHandler([onError, onAccess](network::State state, std::optional<network::NetworkError> error) {
    if (onAccess) onAccess(access(state, error));
    // Waiting counts as an error too, and the text is empty when the state came without one.
    if ((state == network::State::waiting || state == network::State::failed) && onError)
      onError(error ? error->text : std::string());
  });
  browser_->start();
}

LocalDiscovery::~LocalDiscovery() {
  browser_->cancel();
}

LocalDiscovery::Access LocalDiscovery::access(network::State state, const std::optional<network::NetworkError>& error) {
  switch (state) {
    case network::State::ready: return Access::available;
    case network::State::waiting:
    case network::State::failed: return error && error->isPolicyDenied() ? Access::denied : Access::unavailable;
    default: return Access::checking;
  }
}

}  // namespace brimlock::connectivity

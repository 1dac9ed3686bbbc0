/*
 * Passes the path decisions to the engine and converts the arguments and results at that border:
 * sets become vectors, missing addresses become empty strings and route codes become routes.
 * Nothing is kept between calls.
 */
#include "connectivity/signalling/NetworkPaths.hpp"

#include "BrimlockEngine/Interface.hpp"

namespace brimlock::connectivity {

std::set<std::string> NetworkPaths::tailAddresses(platform::network::Network& network) {
  std::set<std::string> found;
  for (const auto& entry : network.interfaceAddresses())
    if (entry.interface.starts_with("utun") && BrimlockEngine::tailAddress(entry.address)) found.insert(entry.address);
  return found;
}

std::expected<std::string, LinkError> NetworkPaths::filter(const std::string& sdp, protocol::Route route,
                                                           const std::set<std::string>& tail) {
  // The route crosses to the engine as a one-byte code, and an empty result is reported as having
  // no route.
  auto kept = BrimlockEngine::filterCandidates(sdp, static_cast<std::uint8_t>(route.code()),
                                               std::vector<std::string>(tail.begin(), tail.end()));
  if (!kept) return std::unexpected(LinkError::noRoute);
  return *kept;
}

bool NetworkPaths::confirmsOverlay(const std::optional<std::string>& local, const std::optional<std::string>& remote,
                                   const std::optional<std::string>& otherLocal,
                                   const std::optional<std::string>& otherRemote,
                                   const std::set<std::string>& interfaces) {
  return BrimlockEngine::confirmOverlay(local.value_or(""), remote.value_or(""), otherLocal.value_or(""),
                                        otherRemote.value_or(""),
                                        std::vector<std::string>(interfaces.begin(), interfaces.end()));
}

bool NetworkPaths::isTailAddress(const std::string& address) {
  return BrimlockEngine::tailAddress(address);
}

std::vector<protocol::Route> NetworkPaths::candidates(protocol::RouteMode mode, bool local, bool cloud, bool tail) {
  std::vector<protocol::Route> routes;
  // The engine's order is kept. A code that matches no route is skipped, so the result can be
  // shorter than the engine's list, or empty.
  for (const auto code : BrimlockEngine::routeOrder(mode.position(), local, cloud, tail))
    if (auto route = protocol::Route::fromCode(code)) routes.push_back(*route);
  return routes;
}

}  // namespace brimlock::connectivity

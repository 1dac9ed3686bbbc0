#pragma once
// Route order, candidate filtering and overlay confirmation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_core::paths {

// Route mode codes (the host's RouteMode in order).
inline constexpr std::uint8_t kModeAutomatic = 0;
inline constexpr std::uint8_t kModeDirect = 1;
inline constexpr std::uint8_t kModeOverlay = 2;

// The route codes to try, in order, for a route mode and the routes that are
// available. An unknown mode gives an empty list.
std::vector<std::uint8_t> routes(std::uint8_t mode, bool local, bool cloud, bool tail);

// An SDP longer than this is refused by `filter`.
inline constexpr std::size_t kSdpLimit = 524288;

// The SDP with only the candidate lines allowed on the route. `addresses`
// (usually the host's overlay interface addresses) ties candidates to the
// overlay: routes 1 and 2 drop every candidate on or derived from them, route
// 3 keeps only host candidates on them. Non-candidate lines are kept byte for
// byte. Nothing when the SDP is too long, the route is unknown or no candidate
// line is left.
std::optional<std::string> filter(std::string_view sdp, std::uint8_t route, std::span<const std::string> addresses);

// Whether a selected candidate pair really runs over the overlay network:
// either this end's local address is one of its overlay interfaces and the
// remote is an overlay address, or the other end's view names one of our
// overlay interfaces as its remote and its local address is an overlay
// address. The empty text stands for an unknown address.
bool confirms(std::string_view local, std::string_view remote, std::string_view other_local,
              std::string_view other_remote, std::span<const std::string> interfaces);

}  // namespace brimlock_core::paths

// The routes beyond the signal channel on the local network: the Mac's
// recorded overlay address on the signal channel, a link to the Mac's
// standing direct port, and the race across the local, overlay and direct
// routes.
#include <format>

#include "PhoneMedia.hpp"
#include "brimlock/log.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "connectivity/signalling/RouteRace.hpp"
#include "session/Description.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::phone {

using connectivity::NativeLink;
using connectivity::SignalChannel;

namespace {

// How long a dial to the standing port may take.
constexpr std::uint32_t standingPortWithinMs = 5000;
// The route race's limit, and each probe's.
constexpr int raceWithinMs = 2000;
constexpr double probeSeconds = 2.0;

// The route's word in the offer step.
std::string routeWord(protocol::Route route) {
  switch (route) {
    case protocol::Route::local: return "local";
    case protocol::Route::tailscale: return "overlay";
    case protocol::Route::direct: return "direct";
  }
  return "local";
}

}  // namespace

std::optional<std::string> PhoneClient::macOverlayAddress() {
  const auto mac = macKey();
  if (!mac) return std::nullopt;
  configureOverlay();
  const auto& contacts = media_->network.contacts();
  const auto it = contacts.find(session::PairedDevices::keyText(*mac));
  return it != contacts.end() ? it->second.ip : std::nullopt;
}

QCoro::Task<std::expected<std::shared_ptr<SignalChannel>, std::string>> PhoneClient::dialFor(protocol::Route route) {
  const auto overlay = route == protocol::Route::tailscale ? macOverlayAddress() : std::nullopt;
  // Without a recorded overlay address the route is only named on the usual channel.
  if (!overlay) co_return co_await dial();
  auto made = SignalChannel::toAddress(*overlay, network_);
  if (!made) co_return std::unexpected("the Mac's overlay address " + *overlay + " is not usable");
  (*made)->start(std::nullopt);
  co_return *made;
}

QCoro::Task<std::expected<std::shared_ptr<NativeLink>, std::string>> PhoneClient::dialStandingPort(Bytes mac) {
  if (!target_.address) co_return std::unexpected("the Mac's standing port needs its address: give it with --host");
  const auto& contacts = media_->network.contacts();
  if (!contacts.contains(session::PairedDevices::keyText(mac)))
    co_return std::unexpected("no contact of the Mac yet: run a session on the local route first");
  const std::string host = target_.address->host;
  std::vector<std::string> hosts{host};
  auto link = co_await media_->network.dialDirect(std::move(mac), std::move(hosts), standingPortWithinMs);
  if (!link)
    co_return std::unexpected(
        std::format("cannot reach the Mac's standing port at {}:{}", host, connectivity::MeshNetwork::phonePort));
  co_return link;
}

QCoro::Task<std::string> PhoneClient::offerByRace(OfferOptions options) {
  using protocol::Route;
  const auto overlay = macOverlayAddress();
  // The direct route needs the mailbox; its probe is the Mac's presence there.
  const bool cloud = cloudKit_ != nullptr;
  auto routes =
      connectivity::NetworkPaths::candidates(protocol::RouteMode::automatic, true, cloud, overlay.has_value());
  platform::network::Endpoint local = connectivity::RouteRace::localService(*macKey());
  if (target_.address) local = *target_.address;
  connectivity::RouteRace::Probes probes;
  probes.emplace_back(Route::local, [this, local]() -> QCoro::Task<bool> {
    co_return co_await connectivity::RouteRace::reaches(local, probeSeconds, network_, runtime_);
  });
  if (overlay)
    probes.emplace_back(Route::tailscale, [this, address = *overlay]() -> QCoro::Task<bool> {
      co_return co_await connectivity::RouteRace::reaches(connectivity::RouteRace::tailAddress(address), probeSeconds,
                                                          network_, runtime_);
    });
  if (cloud)
    probes.emplace_back(Route::direct, [this, mac = *macKey()]() -> QCoro::Task<bool> {
      co_return (co_await macOnline(mac)).has_value();
    });
  const auto ordered = co_await connectivity::RouteRace::order(std::move(routes), std::move(probes),
                                                               std::chrono::milliseconds(raceWithinMs), runtime_);
  std::string result = "failed: no route to the Mac";
  for (const auto route : ordered) {
    options.race = false;
    options.route = route;
    options.mailbox = route == Route::direct;
    result = co_await offer(options) + " (by the " + routeWord(route) + " route)";
    if (!result.starts_with("failed: cannot reach the Mac")) break;
  }
  co_return result;
}

}  // namespace brimlock::phone

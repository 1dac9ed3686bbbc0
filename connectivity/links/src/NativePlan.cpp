/*
 * Settles how two peers will reach each other before any media flows. prepare either adopts an
 * overlay link that is already open or gathers ICE, and builds the local description for the peer.
 * connect then takes the peer's description and turns the plan into one socket. Both work by pins:
 * the local one goes out in the description, and a socket is handed over only if its remote pin
 * matches the one the peer announced.
 */
#include "connectivity/links/NativePlan.hpp"

#include "protocol/XText.hpp"

namespace brimlock::connectivity {

namespace {

// Folds "no value" and "null pointer" into a plain null, so callers need a single test after each
// engine call.
template <class T>
std::shared_ptr<T> taken(std::optional<std::shared_ptr<T>> value) {
  return value ? std::move(*value) : nullptr;
}

// Relies on the variant holding one of exactly these two types; with a third alternative std::get
// would throw.
NativePlan::Failure failureOf(const EmbeddedNetwork::IdentityFailure& failure) {
  if (const auto* identity = std::get_if<session::IdentityError>(&failure)) return *identity;
  return std::get<LinkError>(failure);
}

}  // namespace

NativePlan::NativePlan(session::NativeMedia description, std::shared_ptr<NativeLink> overlay, Route route, bool host,
                       std::shared_ptr<BrimlockEngine::MediaIdentity> key, std::shared_ptr<Ice> ice,
                       std::shared_ptr<Answer> listener, platform::Runtime& runtime)
    : description_(std::move(description)),
      overlay_(std::move(overlay)),
      route_(route),
      host_(host),
      key_(std::move(key)),
      ice_(std::move(ice)),
      listener_(std::move(listener)),
      runtime_(runtime) {}

QCoro::Task<std::shared_ptr<NativePlan::Ice>> NativePlan::engineIce(bool lan, std::vector<std::string> stun,
                                                                    std::vector<std::string> overlay) {
  co_return taken(co_await BrimlockEngine::prepareMediaIce(lan, stun, overlay));
}

QCoro::Task<NativePlan::Result<std::shared_ptr<NativePlan>>> NativePlan::prepare(
    Route route, EmbeddedNetwork& network, std::shared_ptr<NativeLink> overlay,
    std::optional<session::NativeMedia> answering, Environment environment, platform::CancelToken cancel) {
  auto identity = network.mediaIdentity();
  if (!identity) co_return std::unexpected(failureOf(identity.error()));
  auto key = std::move(*identity);
  const std::string pin = key->pin();

  // An open overlay needs no ICE, so the plan gets null for both ice and listener. The direct
  // route rules an overlay out, and an offer being answered must carry the same pin as the
  // overlay's far end.
  if (overlay) {
    if (route == Route::direct) co_return std::unexpected(Failure{LinkError::noRoute});
    if (answering && answering->pin != overlay->pin())
      co_return std::unexpected(Failure{session::IdentityError::rejected()});
    if (cancel.isCancelled()) co_return std::unexpected(Failure{Cancelled{}});
    co_return std::make_shared<NativePlan>(session::NativeMedia{pin, std::nullopt, network.ownIP()}, std::move(overlay),
                                           route, answering.has_value(), std::move(key), nullptr, nullptr,
                                           environment.runtime);
  }

  if (route == Route::tailscale) co_return std::unexpected(Failure{session::IdentityError::rejected()});
  const bool lan = route == Route::local;
  const auto tail = environment.tailAddresses();
  // The local route passes lan as true with an empty STUN list; the other route reaching this
  // point passes false with the configured servers. Tail addresses are handed over in both cases.
  auto ice = co_await environment.prepareIce(lan, lan ? std::vector<std::string>{} : environment.stunServers,
                                             std::vector<std::string>(tail.begin(), tail.end()));
  co_await environment.runtime.resumeOnMain();
  if (!ice) co_return std::unexpected(Failure{LinkError::noRoute});

  std::shared_ptr<Answer> listener;
  if (answering) {
    if (!answering->ice) co_return std::unexpected(Failure{LinkError::noRoute});
    // Only the answering side already knows the peer's pin and ICE data, so it starts listening
    // now. The offering side keeps a null listener and dials later in connect.
    listener = taken(co_await ice->answer(key, answering->pin, *answering->ice));
    co_await environment.runtime.resumeOnMain();
    if (!listener) co_return std::unexpected(Failure{LinkError::noRoute});
  }
  if (cancel.isCancelled()) co_return std::unexpected(Failure{Cancelled{}});
  session::NativeMedia description{pin, ice->signal(), network.ownIP()};
  co_return std::make_shared<NativePlan>(std::move(description), nullptr, route, answering.has_value(), std::move(key),
                                         std::move(ice), std::move(listener), environment.runtime);
}

QCoro::Task<NativePlan::Result<std::shared_ptr<NativePlan::Socket>>> NativePlan::connect(session::NativeMedia peer,
                                                                                         platform::CancelToken cancel) {
  std::shared_ptr<Socket> socket;
  // The order of these tests matters: an answering plan holds both listener_ and ice_, so testing
  // ice_ first would make it dial instead of accept.
  if (overlay_) {
    socket = overlay_->socket();
  } else if (listener_) {
    socket = taken(co_await listener_->accept());
    co_await runtime_.resumeOnMain();
  } else if (ice_ && peer.ice) {
    socket = taken(co_await ice_->dial(key_, peer.pin, *peer.ice, via));
    co_await runtime_.resumeOnMain();
  } else {
    co_return std::unexpected(Failure{LinkError::invalid});
  }
  if (!socket) co_return std::unexpected(Failure{LinkError::noRoute});
  // The pin check covers all three ways of getting a socket, the overlay included. On a mismatch
  // or a cancel the socket is closed before the error goes back, so the caller has nothing to
  // clean up.
  if (!cancel.isCancelled() && socket->remotePin() == peer.pin) co_return socket;
  socket->close();
  co_return std::unexpected(Failure{session::IdentityError::rejected()});
}

// Empty for overlay plans, which have no ICE, and for any mapping other than the two named here.
std::optional<std::string> NativePlan::nat() const {
  if (!ice_) return std::nullopt;
  const auto mapping = ice_->nat();
  if (mapping == "independent") return protocol::XText::text("端口不变型（易打洞）");
  if (mapping == "dependent") return protocol::XText::text("对称型（靠生日碰撞打洞）");
  return std::nullopt;
}

}  // namespace brimlock::connectivity

#pragma once
// NativePlan: the prepared native media path of one phone session: which
// engine objects will produce its media socket, and this host's NativeMedia
// description that goes back to the phone in the answer.
//
// Per route:
// - with the overlay link the offer came on (the local or the overlay
//   route): the media rides on that link's socket, no ICE; the answering
//   description's pin must be the link's peer pin. The direct route never
//   rides on a link (`noRoute`), the overlay route always does (`rejected`
//   without one);
// - otherwise ICE: on the local route with LAN candidates and no STUN, on
//   the direct route with the three public STUN servers and no LAN
//   candidates; the host role answers the phone's ICE signal at once.
// connect() gives the socket and checks that its verified peer key is the
// description's pin: a differing key (or a cancelled task) closes the socket
// and fails `rejected`.
//
// Immutable once prepared, apart from `via` (the dialing side's hint for
// MediaIce.dial; the host never sets it). Releasing the plan releases the
// engine objects it holds.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/links/NativeLink.hpp"
#include "connectivity/overlay/EmbeddedNetwork.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/Route.hpp"
#include "session/IdentityError.hpp"
#include "session/NativeMedia.hpp"

namespace brimlock::connectivity {

class NativePlan {
 public:
  using Route = protocol::Route;
  using Socket = BrimlockEngine::MediaSocketProtocol;
  using Ice = BrimlockEngine::MediaIceProtocol;
  using Answer = BrimlockEngine::MediaAnswerProtocol;
  // The task was cancelled while preparing.
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Failure = std::variant<LinkError, session::IdentityError, Cancelled>;
  template <class T>
  using Result = std::expected<T, Failure>;

  // What a plan reaches outside itself.
  struct Environment {
    platform::Runtime& runtime = platform::Runtime::current();
    // The engine's ICE gathering (`prepareMediaIce`); none when it failed.
    std::function<QCoro::Task<std::shared_ptr<Ice>>(bool lan, std::vector<std::string> stun,
                                                    std::vector<std::string> overlay)>
        prepareIce = engineIce;
    // The STUN servers of the direct route, in order.
    std::vector<std::string> stunServers = NetworkPaths::stunList();
    // This Mac's overlay-interface addresses.
    std::function<std::set<std::string>()> tailAddresses = [] { return NetworkPaths::tailAddresses(); };
  };
  static QCoro::Task<std::shared_ptr<Ice>> engineIce(bool lan, std::vector<std::string> stun,
                                                     std::vector<std::string> overlay);

  // `overlay`: the link the offer came on; `answering`: the phone's
  // description when this side answers (the host role). `network` must
  // outlive the call; an empty Environment{} is the running host's.
  static QCoro::Task<Result<std::shared_ptr<NativePlan>>> prepare(Route route, EmbeddedNetwork& network,
                                                                  std::shared_ptr<NativeLink> overlay,
                                                                  std::optional<session::NativeMedia> answering,
                                                                  Environment environment,
                                                                  platform::CancelToken cancel = {});

  // The session's media socket for the peer's description: the overlay
  // link's own socket, the answered exchange's socket or an ICE dial;
  // `invalid` when the plan has no way to make one, `noRoute` when the
  // engine gave none.
  QCoro::Task<Result<std::shared_ptr<Socket>>> connect(session::NativeMedia peer, platform::CancelToken cancel = {});

  // The user-facing label of the NAT kind the gathering saw; none without ICE
  // or for a kind other than independent or dependent mapping.
  std::optional<std::string> nat() const;

  const session::NativeMedia& description() const { return description_; }
  const std::shared_ptr<NativeLink>& overlay() const { return overlay_; }
  Route route() const { return route_; }
  bool host() const { return host_; }
  const std::shared_ptr<BrimlockEngine::MediaIdentity>& key() const { return key_; }
  const std::shared_ptr<Ice>& ice() const { return ice_; }
  const std::shared_ptr<Answer>& listener() const { return listener_; }
  std::optional<std::string> via;

  NativePlan(session::NativeMedia description, std::shared_ptr<NativeLink> overlay, Route route, bool host,
             std::shared_ptr<BrimlockEngine::MediaIdentity> key, std::shared_ptr<Ice> ice,
             std::shared_ptr<Answer> listener, platform::Runtime& runtime);

 private:
  session::NativeMedia description_;
  std::shared_ptr<NativeLink> overlay_;
  Route route_;
  bool host_;
  std::shared_ptr<BrimlockEngine::MediaIdentity> key_;
  std::shared_ptr<Ice> ice_;
  std::shared_ptr<Answer> listener_;
  platform::Runtime& runtime_;
};

}  // namespace brimlock::connectivity

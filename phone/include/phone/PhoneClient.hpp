#pragma once
// PhoneClient: the phone's side of pairing and session offers, over the
// code the phone shares with the host.
//
// Its identity is a DeviceIdentity kept in a keychain of its own; beside it
// the keychain holds the paired Mac's key and, between a code pairing and the
// first offer that uses it, the invitation secret the pairing derived.
//
// The Mac is reached by the address given (`Target::address`), else by the
// Bonjour service of the paired Mac's key, else by the first Mac discovery
// finds. Every operation opens its own signal channel and closes it when it
// returns; failures come back as the text of one result line.
//
// Offers are version 2 for the native link: `media` from the dialing role of
// a NativePlan on the local route (its pin and ICE signal), an empty SDP, a
// fresh `region` and a fresh `request` each attempt, no `quic`, signed with
// the invitation proof while a code pairing's or a scanned invitation's
// secret is kept (a scanned one only until it expires); a `quality`
// when one is asked for. With `webrtc` the offer is version 1 instead
// (phone/WebRtcRoute.hpp). On the overlay link (OfferOptions::overlayLink)
// the offer goes on a link the phone's own overlay node dials to the Mac's
// recorded overlay address, and `media` rides on that link. The media end
// is the overlay node class on the phone's keychain: its identity persists,
// and each native answer records the Mac's contact through `trust`.
// Through the iCloud mailbox (OfferOptions::mailbox) the offer names the
// direct route and carries `media` with the phone's ICE signal gathered
// against STUN. Offers are stamped (DeviceIdentity::sign) and answers
// checked by the server's time once the mailbox's saves sampled it
// (session::ServerClock), as the Mac does. The engine's
// asynchronous calls need its executor installed first
// (BrimlockEngine::installAsyncExecutor; brimlock-phone does it at start).

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "connectivity/links/NativeLink.hpp"
#include "connectivity/signalling/HostAdvert.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "phone/PhoneSession.hpp"
#include "platform/cloudkit/CloudKit.hpp"
#include "platform/network/Network.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/webrtc/WebRtc.hpp"
#include "protocol/Route.hpp"
#include "protocol/SecretString.hpp"
#include "protocol/VideoQuality.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/Envelope.hpp"
#include "session/HostKeychain.hpp"
#include "session/Invitation.hpp"

namespace brimlock::phone {

class PhoneClient {
 public:
  // Where the Mac is: a host and port, or nothing (Bonjour).
  struct Target {
    std::optional<platform::network::HostPort> address{};
  };
  struct Found {
    std::string service;
    connectivity::HostAdvert advert;
  };
  struct OfferOptions {
    protocol::Route route = protocol::Route::local;
    bool control = true;
    bool launcher = false;  // asks for the launcher conversation
    bool webrtc = false;    // the WebRTC road (version 1) in place of the native one
    bool stage = false;     // asks for the phone stage (with the launcher), shaped as phoneScreen
    // Offers on a link through the phone's own overlay node to the Mac's
    // recorded overlay address (the overlay route) instead of the signal
    // channel; needs overlayLogin() once and the Mac's contact, which a
    // native session on the local route records.
    bool overlayLink = false;
    // Offers on a link to the Mac's standing direct port (the address given
    // with the target) instead of the signal channel; needs the Mac's
    // contact, which a native session on the local route records.
    bool standingPort = false;
    // Offers through the iCloud mailbox (useMailbox()) on the direct route:
    // the Mac must be online there; its answer's media is dialled by ICE
    // against the STUN servers (useStunServers()).
    bool mailbox = false;
    // Races the routes this phone can use (the local route, the overlay
    // route once the Mac's overlay address is recorded, and the direct route
    // while a mailbox is given) and offers on the first that answered its
    // probe, going on to the next while one cannot be reached; the result
    // names the route taken.
    bool race = false;
    // The preset asked for; none leaves it to the Mac.
    std::optional<protocol::VideoQuality> quality{};
    // How long the Mac's answer is awaited.
    platform::Duration answerWithin = std::chrono::seconds(60);
  };

  // The screen this client stands for, in points, its scale and its safe-area
  // insets (a portrait handset): the phone stage's canvas and viewport come from it.
  struct Screen {
    double width, height, scale, top, bottom;
  };
  static constexpr Screen phoneScreen{390, 844, 3, 47, 34};

  static constexpr std::string_view keychainService = "app.brimlock.phone";
  static constexpr std::uint16_t signalPort = 49541;

  // The client over the keychain in `directory` (made on first use, mode
  // 0700); the identity's failure as text when it cannot be loaded or made.
  static std::expected<std::unique_ptr<PhoneClient>, std::string> open(const std::filesystem::path& directory,
                                                                       std::string name, Target target,
                                                                       platform::network::Network& network,
                                                                       platform::Runtime& runtime);
  ~PhoneClient();

  const session::DeviceIdentity& identity() const { return identity_; }
  // The paired Mac's key, else the one given with useMacKey().
  std::optional<Bytes> macKey() const;
  // Addresses offers to a Mac this phone has not paired with (a key an
  // invitation would carry).
  void useMacKey(Bytes key) { givenMacKey_ = std::move(key); }

  // The Macs that Bonjour shows within `within`; an error text when browsing fails.
  QCoro::Task<std::expected<std::vector<Found>, std::string>> discover(platform::Duration within);
  // Pairs by the code the Mac shows and its login password: "paired", or
  // "refused: " with the Mac's reason, or "failed: " with what went wrong.
  QCoro::Task<std::string> pair(std::string code, protocol::SecretString password);
  // Keeps a scanned invitation: its Mac becomes the one offers go to, and its
  // secret proves the next offer while the invitation lasts. The result text
  // names the Mac's service and the seconds left (never the secret), or says
  // "failed: " when the invitation has already expired at `now`.
  std::string useInvitation(const session::Invitation& invitation, protocol::Date now);
  // Sends a fresh offer and reads the answer: "answer" (the session then
  // runs, session()), "paired only", "refused: ...", "busy: ...", "no
  // answer" or "failed: ...".
  QCoro::Task<std::string> offer(OfferOptions options);
  // Signs a version-1 offer around an SDP offer made elsewhere (another
  // WebRTC end holds the media) and reads the answer: the result as offer()
  // gives it, and with "answer" the Mac's answer (its SDP, request and region).
  struct SignedSdp {
    std::string result;
    std::optional<session::Description> answer{};
  };
  QCoro::Task<SignedSdp> offerSdp(std::string sdp, OfferOptions options);
  // Logs the phone's own overlay node in at the coordination server
  // `control` (an https address) with a pre-generated auth key,
  // which is kept nowhere; the registration is kept in the keychain and the
  // node starts from it: "online <address> as <name>", or "failed: ...".
  QCoro::Task<std::string> overlayLogin(protocol::SecretString authKey, std::string control);
  // Reaches the iCloud mailbox through this CloudKit (the account the Mac
  // shares); offers through it need the Mac's contact, which a native
  // session on the local route records.
  void useMailbox(std::shared_ptr<platform::cloudkit::CloudKit> cloudKit) { cloudKit_ = std::move(cloudKit); }
  // The STUN servers the direct route gathers against (the public ones unless given).
  void useStunServers(std::vector<std::string> servers) { stunServers_ = std::move(servers); }
  // The account's Macs the mailbox lists, most recently seen first:
  // "<name> (<service>)" each joined by "; ", "none", or "failed: ...".
  QCoro::Task<std::string> macs();
  // Sends the last offer's envelope again, unchanged.
  QCoro::Task<std::string> replay(platform::Duration answerWithin);
  // Asks the paired Mac whether it still knows this phone: "paired host";
  // before the pairing's first session, which completes it on the Mac,
  // `pairedUntilFirstSession`; else "failed: ...".
  QCoro::Task<std::string> check();
  static constexpr std::string_view pairedUntilFirstSession =
      "paired; the Mac completes the pairing with the first session (offer) and answers checks from then on";

  // The session the last answered offer opened; none before or after.
  const std::shared_ptr<PhoneSession>& session() const { return session_; }
  void endSession() { session_.reset(); }

  // The last offer's envelope, once one was sent.
  const std::optional<session::Envelope>& lastOffer() const { return lastOffer_; }

  struct Media;

 private:
  PhoneClient(std::shared_ptr<session::HostKeychain> keychain, session::DeviceIdentity identity, std::string name,
              Target target, platform::network::Network& network, platform::Runtime& runtime);

  // A channel to the Mac, started unless `start` is false (for a caller
  // that starts it itself), or the text of why there is none.
  QCoro::Task<std::expected<std::shared_ptr<connectivity::SignalChannel>, std::string>> dial(bool start = true);
  struct Delivered {
    std::string result;
    std::optional<session::Description> answer{};
    std::optional<std::string> macAddress{};  // the signal channel's remote address
  };
  // The WebRTC road's offers (phone/src/WebRtcRoute.cpp).
  QCoro::Task<std::string> offerWebRtc(OfferOptions options);
  session::Description::Init offerFields(const OfferOptions& options, protocol::Uuid request, const Bytes& mac) const;
  // Signs the offer (with the invitation's secret while it may prove one)
  // and keeps it as the last offer; none when it cannot be signed.
  std::optional<session::Envelope> signOffer(session::Description::Init init);
  // Records the Mac's contact from its native answer and opens the session
  // in place of any earlier one: "answer", or "failed: ...".
  QCoro::Task<std::string> openNative(const Bytes& mac, const session::Description& answer);
  // On the signal channel: to the Mac's recorded overlay address on the
  // overlay route (dialFor), else as dial() reaches it.
  QCoro::Task<Delivered> deliver(session::Envelope envelope, protocol::Uuid request, platform::Duration within,
                                 protocol::Route route = protocol::Route::local);
  QCoro::Task<std::expected<std::shared_ptr<connectivity::SignalChannel>, std::string>> dialFor(protocol::Route route);
  // On a link; the link stays open (the session's media rides on it).
  QCoro::Task<Delivered> deliverOnLink(std::shared_ptr<connectivity::NativeLink> link, session::Envelope envelope,
                                       protocol::Uuid request, platform::Duration within);
  QCoro::Task<std::expected<std::shared_ptr<connectivity::NativeLink>, std::string>> dialStandingPort(Bytes mac);
  QCoro::Task<std::string> offerByRace(OfferOptions options);
  // The direct route through the mailbox (phone/src/CloudRoute.cpp).
  QCoro::Task<std::string> offerByMailbox(OfferOptions options, Bytes mac);
  // Whether the mailbox finds the Mac online; the failure as text.
  QCoro::Task<std::expected<void, std::string>> macOnline(const Bytes& mac);
  // The Mac's overlay address as this phone recorded it.
  std::optional<std::string> macOverlayAddress();
  // The answer as a result line, verified for `request`.
  Delivered read(const session::Envelope& answer, protocol::Uuid request,
                 std::optional<std::string> macAddress = std::nullopt);
  // Records the Mac's contact from a native answer: its pin, and its overlay
  // address (the answer's, else its media's).
  void remember(const Bytes& mac, const session::Description& answer);
  // The overlay node learns the paired Mac and runs while a registration is kept.
  void configureOverlay();
  bool overlayRegistered();
  QCoro::Task<std::expected<std::shared_ptr<connectivity::NativeLink>, std::string>> dialOverlay(Bytes mac);
  std::optional<Bytes> item(std::string_view account) const;
  // Whether this phone paired with the Mac (else it only knows its key).
  bool pairedWithMac() const;
  // The kept invitation secret while it may still prove an offer.
  std::optional<Bytes> freshSecret();
  // How the Mac is reached, for an error line.
  std::string where() const;
  void store(std::string_view account, const std::optional<Bytes>& data);

  std::shared_ptr<session::HostKeychain> keychain_;
  session::DeviceIdentity identity_;
  std::string name_;
  Target target_;
  platform::network::Network& network_;
  platform::Runtime& runtime_;
  std::optional<Bytes> givenMacKey_;
  std::optional<session::Envelope> lastOffer_;
  std::unique_ptr<Media> media_;
  std::unique_ptr<platform::webrtc::WebRtc> webrtc_;  // made with the first WebRTC offer
  std::shared_ptr<PhoneSession> session_;
  std::shared_ptr<platform::cloudkit::CloudKit> cloudKit_;
  std::vector<std::string> stunServers_ = connectivity::NetworkPaths::stunList();
};

}  // namespace brimlock::phone

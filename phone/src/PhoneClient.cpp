/*
 * Acts as a phone towards one Mac: it finds and dials it, pairs by code or invitation, sends
 * signed offers and opens a session from the answer. The keychain holds the state that outlasts a
 * run: the Mac's key, the secret that proves an offer and that secret's expiry. pair() or
 * useInvitation() writes them, signOffer() uses them, and read() deletes the secret once a
 * verified answer has come. offer() ties the steps together: it prepares the media path, signs,
 * delivers and, on an answer with media, hands over to openNative(). Results are plain text, and
 * some of it, such as "paired" and "answer", is compared by other methods here.
 */
#include "phone/PhoneClient.hpp"

#include "PhoneMedia.hpp"

#include <sodium.h>

#include <cerrno>
#include <charconv>
#include <format>

#include "connectivity/links/NativePlan.hpp"
#include "connectivity/signalling/LocalDiscovery.hpp"
#include "platform/keychain/FileKeychain.hpp"
#include "session/Description.hpp"
#include "session/PairingStep.hpp"
#include "session/PasskeyExchange.hpp"
#include "session/ServerClock.hpp"
#include "session/StreamGeometry.hpp"

namespace brimlock::phone {

using connectivity::SignalChannel;
using session::Description;
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

namespace {

constexpr std::string_view hostAccount = "host";
constexpr std::string_view invitationAccount = "invitation";
// When a scanned invitation's secret stops proving offers (seconds since
// 2001-01-01, as text); absent for a code pairing's secret, which the Mac
// bounds itself.
constexpr std::string_view invitationExpiresAccount = "invitation-expires";

// The "failed: " prefix sets errors apart from the Mac's own decisions, such as "refused: " or
// "busy: ".
std::string failed(const SignalChannel::Failure& failure) {
  return "failed: " + connectivity::describe(failure);
}

// The Mac login password sealed for the password step: nonce, then the
// ChaCha20-Poly1305 ciphertext and its tag.
Bytes seal(std::string_view text, const session::SymmetricKey& key) {
  constexpr auto nonce = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
  // The buffer has room for a 12-byte nonce, the text and a 16-byte tag, so a password of 10 bytes
  // is sealed into 38.
  Bytes out(nonce + text.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  // The nonce is drawn anew for each call and sent in the clear ahead of the ciphertext, because
  // the receiver needs it to open the box. Using one twice with the same key would break the
  // cipher.
  randombytes_buf(out.data(), nonce);
  unsigned long long length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + nonce, &length,
                                            reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                                            0, nullptr, out.data(), key.bytes().data());
  out.resize(nonce + length);
  return out;
}

// A failure to connect at all, as opposed to a Mac that closed or did not answer.
bool unreachable(const SignalChannel::Failure& failure) {
  const auto* error = std::get_if<platform::network::NetworkError>(&failure);
  if (!error) return false;
  // A name that does not resolve counts as unreachable whatever its code; the codes below are
  // errno values and are not meant for the resolver's errors.
  if (error->domain == platform::network::NetworkError::Domain::dns) return true;
  switch (error->code) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EADDRNOTAVAIL: return true;
    default: return false;
  }
}

// Puts the step that ended a pairing into words. pair() also calls it when a step of the wrong
// kind arrives, so a refusal in the middle of the exchange still shows the Mac's reason. The text
// "paired" must stay as it is, since pair() compares it.
std::string outcome(const SignalChannel::Result<Step>& step) {
  if (!step) return failed(step.error());
  if (auto* refused = std::get_if<Cases::Refused>(&*step)) return "refused: " + refused->reason;
  if (std::holds_alternative<Cases::Paired>(*step)) return "paired";
  return "failed: the Mac sent an unexpected step";
}

}  // namespace

std::expected<std::unique_ptr<PhoneClient>, std::string> PhoneClient::open(const std::filesystem::path& directory,
                                                                           std::string name, Target target,
                                                                           platform::network::Network& network,
                                                                           platform::Runtime& runtime) {
  // libsodium has to be started before its other functions are used. A repeated call returns 1,
  // not an error, so a second client can be opened.
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  auto keychain =
      std::make_shared<session::HostKeychain>(std::make_shared<platform::keychain::FileKeychain>(directory.string()));
  auto identity = session::DeviceIdentity::load(*keychain);
  if (!identity) return std::unexpected("the phone's identity could not be loaded from " + directory.string());
  return std::unique_ptr<PhoneClient>(
      new PhoneClient(std::move(keychain), std::move(*identity), std::move(name), std::move(target), network, runtime));
}

// The media part takes the keychain from the member, because the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so `keychain_` must stay
// declared before `media_`.
PhoneClient::PhoneClient(std::shared_ptr<session::HostKeychain> keychain, session::DeviceIdentity identity,
                         std::string name, Target target, platform::network::Network& network,
                         platform::Runtime& runtime)
    : keychain_(std::move(keychain)),
      identity_(std::move(identity)),
      name_(std::move(name)),
      target_(std::move(target)),
      network_(network),
      runtime_(runtime),
      media_(std::make_unique<Media>(runtime, *keychain_)) {}

// Defined here, where PhoneMedia.hpp is included, because deleting the media part needs its
// complete type.
PhoneClient::~PhoneClient() = default;

// An absent item and a keychain that cannot be read both give nullopt; callers cannot tell them
// apart.
std::optional<Bytes> PhoneClient::item(std::string_view account) const {
  auto data = keychain_->keychainData({std::string(keychainService), std::string(account)});
  if (!data) return std::nullopt;
  return *data;
}

// Removing the old item first makes the add a replacement, and makes a call with nullopt a plain
// deletion.
void PhoneClient::store(std::string_view account, const std::optional<Bytes>& data) {
  const platform::keychain::ItemQuery query{std::string(keychainService), std::string(account)};
  keychain_->perform([&](platform::keychain::Keychain& keychain) { return keychain.remove(query); });
  if (data) (void)keychain_->addItem(query, *data);
}

// Describes the Mac for error messages, in the order in which dial() chooses its way to it; it is
// empty when the Mac would be looked for by browsing.
std::string PhoneClient::where() const {
  if (target_.address) return " at " + target_.address->host + ":" + std::to_string(target_.address->port);
  if (auto key = macKey()) return " (Bonjour service " + session::DeviceIdentity::service(*key) + ")";
  return "";
}

bool PhoneClient::pairedWithMac() const {
  return item(hostAccount).has_value();
}

std::optional<Bytes> PhoneClient::macKey() const {
  // The key of a paired Mac wins over one given by hand, so the given key counts only until
  // something is paired.
  if (auto paired = item(hostAccount)) return paired;
  return givenMacKey_;
}

QCoro::Task<std::expected<std::vector<PhoneClient::Found>, std::string>> PhoneClient::discover(
    platform::Duration within) {
  // The callbacks share ownership of the results, so what they write to stays alive independently
  // of this coroutine's locals.
  auto results = std::make_shared<connectivity::LocalDiscovery::Results>();
  auto error = std::make_shared<std::optional<std::string>>();
  {
    connectivity::LocalDiscovery discovery([results](auto found) { *results = std::move(found); },
                                           [error](std::string text) { *error = std::move(text); }, [](auto) {},
                                           network_);
    const auto deadline = runtime_.now() + within;
    // The wait ends at the first result, an error or the deadline, looking every 50 ms. It does
    // not go on to gather further Macs, and finding none is an empty list, not an error.
    while (runtime_.now() < deadline && !*error && results->empty())
      co_await runtime_.sleep(std::chrono::milliseconds(50));
  }
  if (*error) co_return std::unexpected("Bonjour browsing failed (" + **error + ")");
  std::vector<Found> found;
  for (const auto& [service, advert] : *results) found.push_back({service, advert});
  co_return found;
}

// Chooses the way to the Mac: a given address first, then a known key, and only without either the
// first service found within three seconds. With `start` false the channel is returned unstarted,
// for a caller that starts it in its own way.
QCoro::Task<std::expected<std::shared_ptr<SignalChannel>, std::string>> PhoneClient::dial(bool start) {
  std::shared_ptr<SignalChannel> channel;
  if (target_.address) {
    auto made = SignalChannel::toLocalHost(target_.address->host, target_.address->port, network_);
    if (!made) co_return std::unexpected("the Mac's address is not usable");
    channel = *made;
  } else if (auto key = macKey()) {
    channel = SignalChannel::toHost(*key, network_);
  } else {
    auto found = co_await discover(std::chrono::seconds(3));
    if (!found) co_return std::unexpected(found.error() + "; give the Mac's address with --host");
    if (found->empty()) co_return std::unexpected("no Mac found by Bonjour; give the Mac's address with --host");
    channel = SignalChannel::toService(found->front().service, network_);
  }
  if (start) channel->start(std::nullopt);
  co_return channel;
}

QCoro::Task<std::string> PhoneClient::pair(std::string code, protocol::SecretString password) {
  auto dialed = co_await dial();
  if (!dialed) co_return "failed: " + dialed.error();
  auto channel = *dialed;
  auto ephemeral = session::AgreementKey::generate();
  // The public half is copied now because the key itself is moved into the exchange before the
  // rounds begin.
  const auto ownEphemeral = ephemeral.publicKey();
  // The steps run in an inner coroutine so that each early return still reaches the close below.
  // The lambda lives until this co_await ends, which keeps its captured references valid.
  auto result = co_await [&]() -> QCoro::Task<std::string> {
    auto sent = co_await channel->send(Step(Cases::RequestCode{identity_.publicKey(), ownEphemeral, name_}));
    if (!sent) co_return "failed: cannot reach the Mac" + where() + ": " + connectivity::describe(sent.error());
    auto step = co_await channel->receivePairing();
    const auto* offered = step ? std::get_if<Cases::HostKey>(&*step) : nullptr;
    if (!offered) co_return outcome(step);
    const Cases::HostKey hostKey = *offered;  // `step` is reused below
    // A Mac reached by its key must pair with that key.
    if (auto known = macKey(); known && !target_.address && *known != hostKey.host)
      co_return "failed: the Mac answered with another key";
    auto exchange = session::PasskeyExchange::make(session::Passkey::Role::phone, identity_.publicKey(), hostKey.host,
                                                   std::move(ephemeral), hostKey.ephemeral, code);
    if (!exchange) co_return "failed: the code must be six digits";
    // Each round goes commit, commit, reveal, reveal. Both sides are bound to their nonce before
    // either shows it, so neither can choose its own to suit the other's; reordering these
    // messages would lose that.
    for (std::int64_t round = 0; round < session::PasskeyExchange::rounds; ++round) {
      if (!(co_await channel->send(Step(Cases::Commit{round, *exchange->commit(round)}))))
        co_return "failed: the Mac closed the pairing";
      step = co_await channel->receivePairing();
      const auto* commit = step ? std::get_if<Cases::Commit>(&*step) : nullptr;
      if (!commit) co_return outcome(step);
      // The Mac's commitment is kept for this round, since check() needs it to test the nonce
      // revealed later.
      exchange->receive(commit->commitment, round);
      if (!(co_await channel->send(Step(Cases::Reveal{round, *exchange->reveal(round)}))))
        co_return "failed: the Mac closed the pairing";
      step = co_await channel->receivePairing();
      const auto* reveal = step ? std::get_if<Cases::Reveal>(&*step) : nullptr;
      if (!reveal) co_return outcome(step);
      // A Mac that does not know the code fails here, before the password leaves the phone.
      if (!exchange->check(reveal->nonce, round)) co_return "failed: the code does not match the Mac's";
    }
    // The keys are taken only after the last round has been checked; one of them seals the
    // password and the other becomes the secret that proves the first offer.
    const auto keys = exchange->keys();
    if (!keys) co_return "failed: the pairing keys could not be derived";
    if (!(co_await channel->send(Step(Cases::Password{seal(password.reveal(), keys->seal)}))))
      co_return "failed: the Mac closed the pairing";
    step = co_await channel->receivePairing();
    auto seen = outcome(step);
    // Nothing is stored until the Mac confirms, so a failed attempt leaves an earlier pairing
    // untouched.
    if (seen == "paired") {
      store(hostAccount, hostKey.host);
      store(invitationAccount, keys->invitation);
      // An expiry left from an older invitation would otherwise be applied to this new secret, and
      // freshSecret() might discard it.
      store(invitationExpiresAccount, std::nullopt);
    }
    co_return seen;
  }();
  channel->close();
  co_return result;
}

// Takes over the invitation's Mac and secret in place of those stored before. From then on
// pairedWithMac() is true, though the Mac has not been contacted yet.
std::string PhoneClient::useInvitation(const session::Invitation& invitation, protocol::Date now) {
  const auto left = invitation.expires.sinceReferenceDate - now.sinceReferenceDate;
  // The remaining time is negative once the invitation has run out, so it is negated for the
  // message: -30 reads "expired 30 s ago". An expired invitation changes nothing in the keychain.
  if (!invitation.isOpen(now)) return std::format("failed: the invitation expired {:.0f} s ago", -left);
  store(hostAccount, invitation.hostKey);
  store(invitationAccount, invitation.secret);
  // The expiry is kept as text with three decimals, such as "800000000.500", which freshSecret()
  // parses back.
  const auto expires = std::format("{:.3f}", invitation.expires.sinceReferenceDate);
  store(invitationExpiresAccount, Bytes(expires.begin(), expires.end()));
  return std::format("invitation from {}, {:.0f} s left", session::DeviceIdentity::service(invitation.hostKey), left);
}

// Returns the secret to prove the next offer with, or nullopt. Despite looking like a plain read,
// it deletes an expired secret together with its expiry.
std::optional<Bytes> PhoneClient::freshSecret() {
  auto secret = item(invitationAccount);
  const auto expires = item(invitationExpiresAccount);
  // A secret without an expiry is returned as it is, and a missing secret gives nullopt by the
  // same line.
  if (!secret || !expires) return secret;
  double at = 0;
  const auto* text = reinterpret_cast<const char*>(expires->data());
  const auto read = std::from_chars(text, text + expires->size(), at);
  // An expiry that does not parse is treated like one that has passed, and the exact moment of
  // expiry already counts as too late.
  if (read.ec == std::errc() && protocol::Date::now() < protocol::Date{at}) return secret;
  // An expired invitation proves nothing: the offer goes without it.
  store(invitationAccount, std::nullopt);
  store(invitationExpiresAccount, std::nullopt);
  return std::nullopt;
}

session::Description::Init PhoneClient::offerFields(const OfferOptions& options, protocol::Uuid request,
                                                    const Bytes& mac) const {
  Description::Init init{.kind = Description::Kind::offer,
                         .request = request,
                         .recipient = mac,
                         .sender = identity_.publicKey(),
                         .name = name_,
                         .sdp = std::string(),
                         .route = options.route,
                         .control = options.control,
                         .quality = options.quality,
                         .launcher = options.launcher ? std::optional<bool>(true) : std::nullopt,
                         .features = std::vector<std::string>{std::string(session::SessionFeature::pairingOnly)}};
  init.region = protocol::Uuid::random();
  // Without the stage this client shows the Mac's display as it is.
  init.wantsStage = options.stage;
  if (options.stage) {
    // The canvas the phone's view keeps for the stream, and the viewport it asks for.
    namespace geometry = session::StreamGeometry;
    const auto canvas =
        geometry::canvas({phoneScreen.width, phoneScreen.height}, phoneScreen.top, 0, phoneScreen.bottom, 0, false);
    // The aspect is width over height, so a canvas of 390 by 780 gives 0.5. It comes from the
    // canvas and not from the whole screen, whose top and bottom insets do not show the stream.
    init.phoneAspect = canvas.width / canvas.height;
    init.viewport = geometry::viewport(canvas, phoneScreen.scale, false);
  }
  return init;
}

// Stamps and signs the offer, adding the pairing's secret if one is still good. The signed
// envelope is kept so that replay() can send the very same bytes again.
std::optional<session::Envelope> PhoneClient::signOffer(Description::Init init) {
  auto envelope = identity_.sign(Description(std::move(init), protocol::Date::now()), freshSecret());
  if (!envelope) return std::nullopt;
  lastOffer_ = *envelope;
  return *envelope;
}

// Opens the session an answer allows. The answer must carry media, which remember() reads without
// a test, and offer() checks that before calling.
QCoro::Task<std::string> PhoneClient::openNative(const Bytes& mac, const Description& answer) {
  remember(mac, answer);
  // The old session is closed before the new one connects, so if the connection fails neither is
  // left running.
  if (session_) session_->close("replaced by a new session");
  auto opened = co_await PhoneSession::connect(media_->plan, answer, runtime_);
  if (!opened) co_return "failed: " + opened.error();
  session_ = *opened;
  co_return "answer";
}

QCoro::Task<std::string> PhoneClient::offer(OfferOptions options) {
  const auto mac = macKey();
  if (!mac) co_return "failed: no Mac to address: pair first, or give the Mac's key";
  // The first of these options that is set decides, and race comes before mailbox and WebRTC; the
  // rest of the method is the native route.
  if (options.race) co_return co_await offerByRace(options);
  if (options.mailbox) co_return co_await offerByMailbox(options, *mac);
  if (options.webrtc) co_return co_await offerWebRtc(options);
  // The overlay's set of paired Macs follows the stored key, which may have changed since the last
  // offer.
  configureOverlay();
  std::shared_ptr<connectivity::NativeLink> link;
  if (options.overlayLink) {
    auto dialed = co_await dialOverlay(*mac);
    if (!dialed) co_return "failed: " + dialed.error();
    link = *dialed;
    // The offer must name the route it really travels, whatever the caller had set.
    options.route = protocol::Route::tailscale;
  } else if (options.standingPort) {
    auto dialed = co_await dialStandingPort(*mac);
    if (!dialed) co_return "failed: " + dialed.error();
    link = *dialed;
  }
  // The plan comes before the offer because its description is part of what gets signed. It is
  // kept in `media_`, where openNative() finds it when the answer arrives.
  auto plan = co_await connectivity::NativePlan::prepare(
      options.overlayLink ? protocol::Route::tailscale : protocol::Route::local, media_->network, link, std::nullopt,
      connectivity::NativePlan::Environment{});
  if (!plan) co_return "failed: the media path could not be prepared";
  media_->plan = *plan;
  const auto request = protocol::Uuid::random();
  auto init = offerFields(options, request, *mac);
  init.media = (*plan)->description();
  auto envelope = signOffer(std::move(init));
  if (!envelope) co_return "failed: the offer could not be signed";
  // A link that is already open carries the offer itself; otherwise a signalling channel is
  // dialled for the route.
  auto delivered = link ? co_await deliverOnLink(link, *envelope, request, options.answerWithin)
                        : co_await deliver(*envelope, request, options.answerWithin, options.route);
  // The result is tested first, as only "answer" comes with a description to look into. In all
  // other cases no session will take the link over, so it is closed here.
  if (delivered.result != "answer" || !delivered.answer->media) {
    if (link) link->close();
    co_return delivered.result;
  }
  co_return co_await openNative(*mac, *delivered.answer);
}

// Sends the last offer again unchanged, with its old signature, time and request id. The body is
// decoded only to learn the request to match and the route to take, with local as the default. An
// answer is reported but no session is opened.
QCoro::Task<std::string> PhoneClient::replay(platform::Duration answerWithin) {
  if (!lastOffer_) co_return "failed: no offer was sent";
  auto body = protocol::json::decode<Description>(
      std::string_view(reinterpret_cast<const char*>(lastOffer_->body.data()), lastOffer_->body.size()));
  if (!body) co_return "failed: the last offer does not decode";
  co_return (co_await deliver(*lastOffer_, body->request, answerWithin, body->route.value_or(protocol::Route::local)))
      .result;
}

QCoro::Task<PhoneClient::Delivered> PhoneClient::deliver(session::Envelope envelope, protocol::Uuid request,
                                                         platform::Duration within, protocol::Route route) {
  auto dialed = co_await dialFor(route);
  if (!dialed) co_return Delivered{"failed: " + dialed.error()};
  auto channel = *dialed;
  // The connection and the answer share one limit: an address that drops
  // the phone's packets would otherwise hold the step for minutes.
  auto expired = std::make_shared<bool>(false);
  // The timer holds the channel alive and closes it at the limit, which ends whichever wait is
  // then in progress. The flag lets the error text tell a timeout from a failure of the
  // connection.
  auto timer = runtime_.clock().schedule(runtime_.now() + within, [channel, expired] {
    *expired = true;
    channel->close();
  });
  auto sent = co_await channel->send(envelope);
  if (!sent) {
    // The timer is cancelled on this path too, or it would later close the channel a second time.
    runtime_.clock().cancel(timer);
    channel->close();
    const auto overlay = route == protocol::Route::tailscale ? macOverlayAddress() : std::nullopt;
    const auto place = overlay ? " at its overlay address " + *overlay : where();
    const auto why = *expired
                         ? std::format("no connection within {:g} s", std::chrono::duration<double>(within).count())
                         : connectivity::describe(sent.error());
    co_return Delivered{"failed: cannot reach the Mac" + place + ": " + why};
  }
  // The answer may never come (a rejected offer sees the channel close).
  auto answer = co_await channel->receive();
  runtime_.clock().cancel(timer);
  // The address is asked for while the channel is still open.
  auto macAddress = channel->connectedAddress();
  channel->close();
  if (!answer) co_return Delivered{"no answer"};
  co_return read(*answer, request, std::move(macAddress));
}

// Verifies an answer against the Mac's key and this request, then sorts it into a result. The
// description and address are passed on only with "answer".
PhoneClient::Delivered PhoneClient::read(const session::Envelope& answer, protocol::Uuid request,
                                         std::optional<std::string> macAddress) {
  const auto mac = macKey();
  // The Mac stamps by the server's time once its mailbox sampled it; so does
  // this phone once its own did (else both are the wall clock).
  auto description = identity_.verify(answer, Description::Kind::answer, mac, request, session::ServerClock::now());
  // This must come before the secret is deleted: an answer that does not verify says nothing about
  // the Mac's decision, and the secret must remain for another try.
  if (!description) return Delivered{"failed: the answer does not verify"};
  // The pairing's secret proves one offer; the Mac has now decided on it.
  store(invitationAccount, std::nullopt);
  store(invitationExpiresAccount, std::nullopt);
  if (description->refused) return Delivered{"refused: " + *description->refused};
  if (description->busy) return Delivered{"busy: " + *description->busy};
  // The field is optional, and an absent value counts as no.
  if (description->pairedOnly == true) return Delivered{"paired only"};
  return Delivered{"answer", std::move(*description), std::move(macAddress)};
}

// Asks the Mac whether it still knows this phone, without making an offer. The channel is closed
// before the result is judged, so all outcomes leave it closed.
QCoro::Task<std::string> PhoneClient::check() {
  const auto mac = macKey();
  if (!mac) co_return "failed: no paired Mac";
  // The check starts the channel with its own first-message limit.
  auto dialed = co_await dial(false);
  if (!dialed) co_return "failed: " + dialed.error();
  auto checked = co_await (*dialed)->checkPairedHost(*mac, {}, *keychain_);
  (*dialed)->close();
  if (checked) co_return "paired host";
  // A connection that failed is told apart first, because it says nothing about the pairing. Past
  // this point a secret still in the keychain means that no verified answer has come since it was
  // stored, as read() would have deleted it.
  if (unreachable(checked.error()))
    co_return "failed: cannot reach the Mac" + where() + ": " + connectivity::describe(checked.error());
  // Until its first session the Mac keeps the pairing aside and closes a
  // check unanswered; the invitation's proof is kept until then.
  if (item(invitationAccount)) co_return std::string(pairedUntilFirstSession);
  co_return failed(checked.error());
}

}  // namespace brimlock::phone

// Session admission: the three roads' entries and the one routine that
// verifies an offer, classifies its phone and ends it by a thrown error, a
// signed refusal or busy answer, a paired-only answer, or an accepted
// attempt that starts at once or waits for the user.

#include <algorithm>

#include "host/HostModel.hpp"
#include "host/MacUpdates.hpp"
#include "host/RequestNotices.hpp"
#include "model/Dates.hpp"
#include "protocol/XText.hpp"
#include "session/AccessPolicy.hpp"
#include "session/PairedDevices.hpp"
#include "session/ServerClock.hpp"

namespace brimlock::host {

using connectivity::LinkError;
using protocol::Route;
using protocol::XText;
using session::Description;
using session::IdentityError;

QCoro::Task<Admitted<void>> HostModel::admitOffer(session::Envelope envelope,
                                                  std::shared_ptr<connectivity::SignalChannel> channel) {
  co_return co_await admit(std::move(envelope), false, nullptr, channelReply(std::move(channel)));
}

QCoro::Task<Admitted<void>> HostModel::admitOffer(session::Envelope envelope,
                                                  std::shared_ptr<connectivity::NativeLink> link) {
  auto reply = linkReply(link);
  co_return co_await admit(std::move(envelope), false, std::move(link), std::move(reply));
}

QCoro::Task<Admitted<void>> HostModel::admitOffer(connectivity::CloudOffer offer) {
  if (!cloud_) co_return fail(LinkError::dropped);  // the mailbox went with the iCloud setting
  co_return co_await admit(std::move(offer.envelope), true, nullptr, cloudReply(cloud_, std::move(offer.id)));
}

protocol::Date HostModel::serverNow() const {
  auto now = recordDate(platform_.wallClock());
  now.sinceReferenceDate += session::ServerClock::offset().value_or(0);
  return now;
}

void HostModel::record(const Description& offer) {
  // The Mac's own clock: an entry outlives the 600 s either side of the
  // server time in which an offer verifies.
  seen[offer.request] = platform_.wallClock() + seenFor;
}

QCoro::Task<Admitted<void>> HostModel::admit(session::Envelope envelope, bool viaCloud,
                                             std::shared_ptr<connectivity::NativeLink> link, Reply reply) {
  // Until the first reply is awaited nothing here suspends, so two offers
  // never interleave their checks.
  if (softwareUpdates_ && *softwareUpdates_->relaunching) co_return fail(IdentityError::rejected());
  if (!identity_) co_return fail(IdentityError::rejected());
  auto verified = identity_->verify(envelope, Description::Kind::offer, std::nullopt, std::nullopt, serverNow());
  if (!verified) co_return std::unexpected(AdmissionFailure(verified.error()));
  const Description offer = std::move(*verified);

  const Route route = offer.route.value_or(Route::local);
  const Road road = link ? Road::link : viaCloud ? Road::cloud : Road::channel;
  if (!routeAllowed(road, route, *tailEnabled)) co_return fail(LinkError::noRoute);

  const auto sender = session::PairedDevices::keyText(offer.sender);
  const bool isTrusted = trusted->contains(sender);
  std::optional<LinkFacts> linkFacts;
  if (link) {
    const auto pin = link->pin();
    linkFacts = LinkFacts{pin, isTrusted, mesh_->matches(offer.sender, pin)};
  }
  if (!mediaAllowed(route, offer.media, linkFacts)) co_return fail(IdentityError::rejected());

  const auto now = platform_.wallClock();
  std::erase_if(seen, [now](const auto& entry) { return entry.second <= now; });
  if (seen.contains(offer.request)) co_return fail(IdentityError::rejected());

  if (!offer.isControlSession()) {
    record(offer);
    co_return co_await answer(refusal(offer, XText::text("请在手机上请求控制，或更新 Tovik 后重试。")), reply);
  }

  if (isTrusted && !remoteReady()) {
    record(offer);
    auto paired = makeAnswer(offer, *identity_);
    if (!paired) co_return std::unexpected(AdmissionFailure(paired.error()));
    co_return co_await reply(std::move(*paired));
  }

  if (offer.resumes) co_return co_await restartSession(offer, std::move(reply));

  // Pairing state: the proofs are checked at the Mac's own time.
  PairingFacts facts{.trusted = isTrusted,
                     .removed = removedPhones_.contains(sender),
                     .route = route,
                     .viaCloud = viaCloud,
                     .sameAccountPairing = *sameAccountPairing,
                     .invitationShowing = invitation.get().has_value()};
  if (auto entry = codePaired.find(offer.sender); entry != codePaired.end() && entry->second.expires > now) {
    const session::Invitation justPaired{hostKey(), entry->second.secret, recordDate(entry->second.expires)};
    facts.codePairedProof = identity_->checkInvitation(envelope, justPaired, recordDate(now)).has_value();
  }
  facts.invitationProof = identity_->checkInvitation(envelope, invitation.get(), recordDate(now)).has_value();
  const auto decided = pairingClass(facts);
  if (const auto* refusalText = std::get_if<std::string_view>(&decided)) {
    record(offer);
    co_return co_await answer(refusal(offer, XText::text(*refusalText)), reply);
  }
  const PairingClass pairing = std::get<PairingClass>(decided);

  std::optional<session::DeviceGrant> grant;
  if (auto it = grants->find(sender); it != grants->end()) grant = it->second;

  if (*sharing || *preparing || pending) {
    std::optional<std::span<const std::uint8_t>> current;
    if (attemptKey) current = *attemptKey;
    const bool samePhone = session::AccessPolicy::mayReplace(current, std::span<const std::uint8_t>(offer.sender));
    std::string notice;
    switch (busyOutcome(samePhone, pairing == PairingClass::trusted, offer.takeOver == true, grant,
                        platform_.permissions.accessibilityTrusted())) {
      case BusyOutcome::startOver: notice = XText::text("“%1$@”重新发起了连接。", offer.name); break;
      case BusyOutcome::noAnswer: co_return fail(LinkError::closed);
      case BusyOutcome::takeOver: notice = XText::text("已由“%1$@”接管。", offer.name); break;
      case BusyOutcome::busy: {
        std::string holder;
        if (viewer_.get())
          holder = *viewer_.get();
        else if (pending)
          holder = pending->name;
        else
          holder = XText::text("另一台手机");
        record(offer);
        co_return co_await answer(busyAnswer(offer, holder), reply);
      }
    }
    yieldSession(offer.sender, std::move(notice));
  }

  // Accept.
  record(offer);
  generation = Uuid::random();
  if (pairing == PairingClass::codePaired) codePaired.erase(offer.sender);
  if (pairing == PairingClass::invitationPaired) invitation = std::optional<session::Invitation>();
  activeRoute = route;
  attemptKey = offer.sender;
  quality = offer.quality.value_or(protocol::VideoQuality::smooth);
  limits = keptLimits(offer.limits);
  auto accepted = std::make_shared<const Description>(offer);
  pending = accepted;
  this->reply = std::move(reply);
  embeddedLink = std::move(link);
  if (remoteReady()) wakeDisplayForRequest(platform_.power);

  // Start or ask.
  const bool quickReturn = pairing == PairingClass::trusted && offer.follows && followsLastSession(offer);
  if (quickReturn) lastSession = std::nullopt;
  if (startsWithoutAsking(pairing, grant, quickReturn))
    autoStart(*accepted);
  else
    askOnMac(*accepted);
  co_return Admitted<void>{};
}

}  // namespace brimlock::host

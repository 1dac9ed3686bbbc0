// Answers and the attempt's next step: the signed refusal, busy and
// paired-only answers, the restart of a running session's connection, and
// the start of an accepted attempt, at once or after the user's decision
// with a 45-second limit.

#include "host/HostModel.hpp"
#include "model/Dates.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

using connectivity::LinkError;
using protocol::Route;
using protocol::XText;
using session::Description;
using session::IdentityError;

namespace {

std::vector<std::string> supportedFeatures() {
  return {session::SessionFeature::supported.begin(), session::SessionFeature::supported.end()};
}

AdmissionFailure peerFailure(const connectivity::DesktopPeer::Failure& failure) {
  if (const auto* link = std::get_if<LinkError>(&failure)) return *link;
  return std::get<platform::webrtc::Error>(failure);
}

// The host's control-pipe upgrade for a restarted session: none when the
// phone asked for none.
std::optional<session::ControlUpgrade> acceptControl(connectivity::DesktopPeer& peer,
                                                     const std::optional<session::ControlUpgrade>& asked,
                                                     const Uuid& session) {
  if (!asked) return std::nullopt;
  return peer.acceptControl(*asked, session);
}

}  // namespace

Description::Init HostModel::answerFields(const Description& offer) const {
  return {.kind = Description::Kind::answer,
          .request = offer.request,
          .recipient = offer.sender,
          .sender = hostKey(),
          .name = macName_,
          .sdp = {},
          .route = offer.route.value_or(Route::local),
          .features = supportedFeatures()};
}

Description HostModel::refusal(const Description& offer, std::string text) const {
  auto fields = answerFields(offer);
  fields.refused = std::move(text);
  return Description(std::move(fields), recordDate(platform_.wallClock()));
}

Description HostModel::busyAnswer(const Description& offer, std::string holder) const {
  auto fields = answerFields(offer);
  fields.busy = std::move(holder);
  return Description(std::move(fields), recordDate(platform_.wallClock()));
}

std::expected<session::Envelope, session::IdentityFailure> HostModel::makeAnswer(
    const Description& offer, const session::DeviceIdentity& identity) const {
  auto fields = answerFields(offer);
  fields.sender = identity.publicKey();
  fields.pairedOnly = true;
  return identity.sign(Description(std::move(fields), recordDate(platform_.wallClock())));
}

QCoro::Task<Admitted<void>> HostModel::answer(Description description, Reply reply) {
  auto signedAnswer = identity_->sign(description);
  if (!signedAnswer) co_return std::unexpected(AdmissionFailure(signedAnswer.error()));
  co_return co_await reply(std::move(*signedAnswer));
}

// --- start or ask

void HostModel::autoStart(const Description& offer) {
  const auto route = offer.route.value_or(Route::local);
  statusMessage = XText::text("“%1$@”正在通过%2$@连接…", offer.name, route.title());
  platform::Task::start(
      [self = weak(), attempt = generation](platform::CancelToken) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->autoStart(attempt);
      },
      platform_.runtime);
}

void HostModel::askOnMac(const Description& offer) {
  const auto route = offer.route.value_or(Route::local);
  const auto key = session::PairedDevices::keyText(offer.sender);
  auto nickname = nicknames->find(key);
  pendingName = nickname != nicknames->end() ? nickname->second : offer.name;
  statusMessage = XText::text("来自“%1$@”的%2$@请求。", offer.name, route.title());
  platform_.application.requestUserAttention(platform::system::AttentionRequest::informational);
  requestExpiry_.start(
      [self = weak(), attempt = generation](platform::CancelToken token) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->expireRequest(attempt, token);
      },
      platform_.runtime);
}

QCoro::Task<void> HostModel::expireRequest(Uuid attempt, platform::CancelToken token) {
  const auto self = weak();
  if (!co_await platform_.runtime.sleep(requestExpiry, token)) co_return;
  if (!self.lock() || generation != attempt || !pending) co_return;
  endSession(XText::text("请求已过期。"), false);
}

// --- the restart of a running session

QCoro::Task<Admitted<void>> HostModel::restartSession(Description offer, Reply reply) {
  const auto route = offer.route.value_or(Route::local);
  const bool samePhone = attemptKey && *attemptKey == offer.sender;
  if (!*sharing || !grantedControl || restarting || switching || !sessionID || offer.resumes != sessionID ||
      !samePhone || activeRoute != route || !activeRegion || !peer)
    co_return fail(IdentityError::rejected());

  record(offer);
  const auto attempt = generation;
  restarting = true;
  connectionLost();
  const auto self = weak();
  auto result = co_await restartSteps(std::move(offer), std::move(reply), attempt);
  // A restart cut short by a session end leaves the flag to endSession.
  if (self.lock() && generation == attempt) restarting = false;
  co_return result;
}

QCoro::Task<Admitted<void>> HostModel::restartSteps(Description offer, Reply reply, Uuid attempt) {
  const auto self = weak();
  const auto route = offer.route.value_or(Route::local);
  const auto link = peer;

  auto sdp = co_await link->restartAnswer(offer.sdp);
  if (!self.lock()) co_return fail(LinkError::closed);
  if (!sdp) co_return std::unexpected(peerFailure(sdp.error()));
  if (generation != attempt) co_return fail(LinkError::closed);

  const auto upgrade = grantedControl ? acceptControl(*link, offer.quic, offer.request) : std::nullopt;
  auto fields = answerFields(offer);
  fields.sdp = std::move(*sdp);
  fields.control = grantedControl;
  fields.region = activeRegion;
  fields.resumes = offer.resumes;
  fields.launcher = grantedControl && offer.launcher == true;
  fields.hostGlide = grantedControl && offer.hostGlide == true;
  if (versionedPresentations) fields.adaptiveStage = phoneStage != nullptr;
  fields.quic = upgrade;
  fields.features->emplace_back(session::SessionFeature::viewModes);
  auto sent = co_await answer(Description(std::move(fields), recordDate(platform_.wallClock())), std::move(reply));
  if (!self.lock()) co_return fail(LinkError::closed);
  if (!sent) co_return sent;

  for (int sleeps = 0; !link->isConnected(); ++sleeps) {
    if (sleeps == restartPolls) co_return fail(LinkError::timeout);
    co_await platform_.runtime.sleep(restartPoll);
    if (!self.lock()) co_return fail(LinkError::closed);
    if (generation != attempt) co_return Admitted<void>{};  // the session ended meanwhile
  }

  auto confirmed = co_await link->confirmPath(route);
  if (!self.lock()) co_return fail(LinkError::closed);
  if (!confirmed) co_return fail(confirmed.error());
  if (generation != attempt) co_return Admitted<void>{};

  sessionID = offer.request;
  suspendedUntil = std::nullopt;
  lastPulse = platform_.wallClock();
  launcherEnabled = grantedControl && offer.launcher == true;
  executor_->hostGlide = grantedControl && offer.hostGlide == true;
  startInput(offer.request, *activeRegion);
  if (upgrade) link->startControl();
  statusMessage = XText::text("网络已恢复 · ") + route.title();
  co_return Admitted<void>{};
}

}  // namespace brimlock::host

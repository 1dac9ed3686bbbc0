/*
 * Connects the phone to the Mac over WebRTC and keeps that session running. offerWebRtc makes a
 * peer, signs and delivers its offer, and passes peer and answer to PhoneSession::overWebRtc,
 * which waits until both the connection and the control path are up before it builds the session.
 * offerSdp takes an SDP made elsewhere and returns the Mac's answer without making a session. Once
 * running, a session answers new track offers, passes other messages on and sends heartbeats.
 */
#include "phone/WebRtcRoute.hpp"

#include "connectivity/links/DesktopPeer.hpp"
#include "phone/PhoneClient.hpp"
#include "phone/PhoneSession.hpp"
#include "platform/webrtc/GstWebRtc.hpp"
#include "session/Description.hpp"

namespace brimlock::phone {

using connectivity::DesktopPeer;
using protocol::DesktopAction;
using session::Description;

namespace {

// overWebRtc sleeps this long between checks, so a connection or a timeout may be noticed about 50
// ms late.
constexpr platform::Duration connectPoll = std::chrono::milliseconds(50);

std::string describe(const DesktopPeer::Failure& failure) {
  if (const auto* error = std::get_if<platform::webrtc::Error>(&failure)) return error->text;
  return connectivity::errorDescription(std::get<connectivity::LinkError>(failure));
}

}  // namespace

QCoro::Task<std::string> PhoneClient::offerWebRtc(OfferOptions options) {
  const auto mac = macKey();
  if (!mac) co_return "failed: no Mac to address: pair first, or give the Mac's key";
  // Made at the first offer and kept for later ones, so the check for the elements is passed only
  // once.
  if (!webrtc_) {
    if (!platform::webrtc::GstWebRtc::available()) co_return "failed: GStreamer's WebRTC elements are not installed";
    webrtc_ = std::make_unique<platform::webrtc::GstWebRtc>();
  }
  // The peer ends the session it carries; the session is made only after the answer.
  auto carried = std::make_shared<std::weak_ptr<PhoneSession>>();
  // The callback reaches the session through a weak pointer that stays empty until the session
  // exists, so an earlier end closes nothing. The session holds the peer, and a strong pointer
  // here could keep both alive.
  auto made = DesktopPeer::make(options.route, options.quality.value_or(protocol::VideoQuality::smooth),
                                [carried] {
                                  if (auto session = carried->lock()) session->close("the media connection ended");
                                },
                                {.webrtc = *webrtc_, .runtime = runtime_, .stunServers = {}});
  if (!made) co_return "failed: no WebRTC peer: " + connectivity::errorDescription(made.error());
  auto peer = *made;
  // One id ties together the control proposal, the signed offer and the wait for its answer.
  const auto request = protocol::Uuid::random();
  const auto upgrade = peer->proposeControl(request);
  auto sdp = co_await peer->offer();
  if (!sdp) {
    // From here on, each failing return closes the peer first.
    peer->close();
    co_return "failed: the WebRTC offer could not be made: " + describe(sdp.error());
  }
  auto init = offerFields(options, request, *mac);
  init.sdp = std::move(*sdp);
  init.quic = upgrade;
  auto envelope = signOffer(std::move(init));
  if (!envelope) {
    peer->close();
    co_return "failed: the offer could not be signed";
  }
  auto delivered = co_await deliver(*envelope, request, options.answerWithin, options.route);
  if (delivered.result != "answer") {
    peer->close();
    co_return delivered.result;
  }
  // The earlier session ends only once an answer is in, so an offer that gets none leaves it
  // running. The new connection is not up yet at this point.
  if (session_) session_->close("replaced by a new session");
  std::vector<std::string> addresses;
  // The address learned during delivery wins over the configured one; with neither, the list stays
  // empty.
  if (delivered.macAddress)
    addresses.push_back(*delivered.macAddress);
  else if (target_.address)
    addresses.push_back(target_.address->host);
  auto opened = co_await PhoneSession::overWebRtc(peer, std::move(*delivered.answer), addresses, runtime_);
  if (!opened) {
    peer->close();
    co_return "failed: " + opened.error();
  }
  *carried = *opened;
  session_ = *opened;
  co_return delivered.result;
}

// Leaves session_ alone: the connection belongs to whoever made the SDP.
QCoro::Task<PhoneClient::SignedSdp> PhoneClient::offerSdp(std::string sdp, OfferOptions options) {
  const auto mac = macKey();
  if (!mac) co_return SignedSdp{"failed: no Mac to address: pair first, or give the Mac's key"};
  // Checked before signing, so an SDP without a fingerprint is never sent.
  if (sdp.find(Description::fingerprintLine) == std::string::npos)
    co_return SignedSdp{"failed: the SDP holds no \"" + std::string(Description::fingerprintLine) + "\" line"};
  const auto request = protocol::Uuid::random();
  auto init = offerFields(options, request, *mac);
  init.sdp = std::move(sdp);
  // The other end sends no heartbeats: without a region only the Mac's deadlines apply.
  init.region = std::nullopt;
  auto envelope = signOffer(std::move(init));
  if (!envelope) co_return SignedSdp{"failed: the offer could not be signed"};
  auto delivered = co_await deliver(*envelope, request, options.answerWithin, options.route);
  if (delivered.result != "answer") co_return SignedSdp{delivered.result};
  // The same test as in overWebRtc, but without the region, which this offer left out.
  if (delivered.answer->media || delivered.answer->sdp.empty())
    co_return SignedSdp{"failed: the Mac answered with no WebRTC session"};
  co_return SignedSdp{delivered.result, std::move(delivered.answer)};
}

// Leaves the peer open on failure; the caller closes it.
QCoro::Task<std::expected<std::shared_ptr<PhoneSession>, std::string>> PhoneSession::overWebRtc(
    std::shared_ptr<DesktopPeer> peer, session::Description answer, std::vector<std::string> addresses,
    platform::Runtime& runtime) {
  if (!peer || answer.media || answer.sdp.empty() || !answer.region)
    co_return std::unexpected("the answer names no WebRTC session");
  auto accepted = co_await peer->accept(answer.sdp);
  if (!accepted) co_return std::unexpected("the Mac's answer was not taken: " + describe(accepted.error()));
  // Dials only when the Mac accepted the proposal (its answer names the pipe's port).
  peer->connectControl(answer.quic, addresses);
  // The limit starts after the answer is accepted and covers media and control together. Readiness
  // is tested before the clock, so a peer that is up at the last check still counts.
  const auto until = runtime.now() + webRtcConnectWithin;
  while (!(peer->isConnected() && peer->controlReady())) {
    if (runtime.now() >= until) co_return std::unexpected("the WebRTC connection did not come up");
    co_await runtime.sleep(connectPoll);
  }
  auto session =
      std::shared_ptr<PhoneSession>(new PhoneSession(nullptr, nullptr, answer.request, *answer.region, runtime));
  // startWebRtc needs the peer in place for its handler, and a shared_ptr already owning the
  // session for weak_from_this.
  session->peer_ = std::move(peer);
  session->startWebRtc();
  co_return session;
}

void PhoneSession::startWebRtc() {
  // The handler is stored in the peer, which the session holds, so it must not own the session.
  std::weak_ptr<PhoneSession> weak = weak_from_this();
  // The Mac moved the video to a new track (a switch, or a presentation of
  // the launcher's): the answer goes under the region in use, which the new
  // one replaces once sent.
  const auto answerTrack = [weak](protocol::Uuid region, std::string sdp) {
    auto self = weak.lock();
    if (!self) return;
    // The task holds the peer itself, so the peer outlives the wait even if the session goes. The
    // session is looked up again afterwards because it may have ended meanwhile; a failed send
    // keeps the old region.
    platform::Task::start(
        [weak, peer = self->peer_, region, sdp = std::move(sdp)](platform::CancelToken) -> QCoro::Task<void> {
          auto answer = co_await peer->receiveTrackOffer(sdp);
          auto live = weak.lock();
          if (!live || live->ended_ || !answer) co_return;
          if (live->send(DesktopAction::TrackAnswer{region, *answer})) live->region_ = region;
        },
        self->runtime_);
  };
  peer_->onMessage = [weak, answerTrack](const protocol::DesktopMessage& message, bool) {
    auto self = weak.lock();
    // Messages for another session, or arriving after the end, are dropped.
    if (!self || self->ended_ || message.session != self->session_) return;
    if (const auto* offer = std::get_if<DesktopAction::TrackOffer>(&message.action))
      return answerTrack(offer->region, offer->sdp);
    // A presentation that carries an SDP is answered and still reaches receivedMessage, unlike a
    // plain track offer.
    if (const auto* reply = std::get_if<DesktopAction::LauncherReply>(&message.action))
      if (const auto* shown = std::get_if<protocol::LauncherReply::Presentation>(&reply->reply);
          shown && !shown->offer.sdp.empty())
        answerTrack(shown->offer.region, shown->offer.sdp);
    self->receivedMessage(message);
  };
  heartbeat_.start(
      [weak, &runtime = runtime_](platform::CancelToken cancel) { return heartbeat(weak, runtime, cancel); }, runtime_);
}

QCoro::Task<PhoneSession::RoadFigures> PhoneSession::roadFigures() {
  RoadFigures figures;
  // A copy of the pointer keeps the peer alive across the wait below.
  auto peer = peer_;
  if (!peer) co_return figures;
  figures.controlPath = peer->controlPath();
  if (auto path = co_await peer->selectedPath()) figures.videoBytes = path->receivedBytes;
  co_return figures;
}

}  // namespace brimlock::phone

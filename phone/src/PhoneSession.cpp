/*
 * Runs one live session with the Mac over a connected media socket, or over a peer when one is
 * set. `connect` builds the session and starts a read loop, a heartbeat and the video inbox, which
 * hold it weakly, so dropping the last owner ends it. Incoming frames split by kind: video goes
 * through the inbox to `consume` and the decoder, sound is gathered as samples, and control
 * messages end the session or feed the launcher state. Frames that are undecodable or late make
 * the recovery ask for a key frame. Once `ended_` is set, sends fail and frames are dropped.
 */
#include "phone/PhoneSession.hpp"

#include <chrono>

#include "connectivity/links/DesktopPeer.hpp"
#include "protocol/DesktopMessage.hpp"

namespace brimlock::phone {

using protocol::DesktopAction;

namespace {
constexpr std::uint8_t controlKind = 1;
constexpr std::uint8_t videoKind = 2;
constexpr std::uint8_t motionKind = 3;
constexpr std::uint8_t audioKind = 4;
// How much later than the quickest one a picture may come before the road
// counts as stalled.
constexpr double stalledAfter = 0.25;

double secondsNow(platform::Runtime& runtime) {
  return platform::toSeconds(runtime.now().sinceOrigin);
}
}  // namespace

QCoro::Task<std::expected<std::shared_ptr<PhoneSession>, std::string>> PhoneSession::connect(
    std::shared_ptr<connectivity::NativePlan> plan, session::Description answer, platform::Runtime& runtime) {
  if (!plan || !answer.media || !answer.region) co_return std::unexpected("the answer names no native media");
  auto socket = co_await plan->connect(*answer.media);
  if (!socket) co_return std::unexpected("the media path did not connect");
  auto session = std::shared_ptr<PhoneSession>(
      new PhoneSession(std::move(plan), std::move(*socket), answer.request, *answer.region, runtime));
  // Started here and not in the constructor: `weak_from_this` gives an empty pointer until a
  // `shared_ptr` owns the session.
  session->start();
  co_return session;
}

PhoneSession::PhoneSession(std::shared_ptr<connectivity::NativePlan> plan, std::shared_ptr<Socket> socket,
                           protocol::Uuid session, protocol::Uuid region, platform::Runtime& runtime)
    : plan_(std::move(plan)), socket_(std::move(socket)), session_(session), region_(region), runtime_(runtime) {}

PhoneSession::~PhoneSession() {
  close("closed");
}

void PhoneSession::start() {
  socket_->start();
  std::weak_ptr<PhoneSession> weak = weak_from_this();
  inbox_.consume = [weak](connectivity::VideoInbox::Item item, std::function<void()> done) {
    if (auto self = weak.lock()) self->consume(std::move(item));
    // Called whether or not the session still lives, so the inbox hears that the item is done with
    // in both cases.
    done();
  };
  recovery_.expect(region_, runtime_, [weak] {
    if (auto self = weak.lock()) self->askForKeyframe();
  });
  // The loop owns the socket but not the session, so a read left waiting cannot keep the session
  // alive. It takes no notice of the cancel token: it stops when `receive` returns and the session
  // is gone or ended.
  reader_ = platform::Task::start(
      [weak, socket = socket_, &runtime = runtime_](platform::CancelToken) { return readLoop(weak, socket, runtime); },
      runtime_);
  heartbeat_.start(
      [weak, &runtime = runtime_](platform::CancelToken cancel) { return heartbeat(weak, runtime, cancel); }, runtime_);
}

bool PhoneSession::send(DesktopAction action) {
  if (ended_) return false;
  const protocol::DesktopMessage message(session_, region_, std::move(action));
  // A peer takes the message as it is. The socket gets JSON, with pointer moves under a kind of
  // their own.
  if (peer_) return peer_->send(message);
  auto json = message.encoded();
  if (!json) return false;
  return socket_->send(std::vector<std::uint8_t>(json->begin(), json->end()),
                       message.action.isMove() ? motionKind : controlKind);
}

bool PhoneSession::ask(const protocol::LauncherRequest& request) {
  if (ended_) return false;
  // Noted before the send, so the launcher state knows the request by the time a reply can come.
  launcher_.begin(request);
  return send(DesktopAction::Launcher{request});
}

void PhoneSession::askForKeyframe() {
  if (send(DesktopAction::Keyframe{})) ++counters_.keyframeRequests;
}

void PhoneSession::finish() {
  if (ended_) return;
  // Must come before `close`, since `send` refuses once `ended_` is set.
  send(DesktopAction::Finish{});
  // The socket goes a little later, so the finish can still leave.
  auto socket = socket_;
  auto peer = peer_;
  // The lambda holds the socket and peer themselves, so the delayed close works even when the
  // session is destroyed before `drain` has passed.
  runtime_.clock().schedule(runtime_.now() + drain, [socket, peer] {
    if (peer) peer->close();
    if (socket) socket->close();
  });
  close("finished by the phone", false);
}

void PhoneSession::close(std::string reason) {
  close(std::move(reason), true);
}

void PhoneSession::close(std::string reason, bool closeSocket) {
  if (ended_) return;
  // Set before anything is stopped, so a nested or later `close` returns at once and the first
  // reason stands. `onEnd` comes last, when the parts are already stopped.
  ended_ = std::move(reason);
  heartbeat_.cancel();
  reader_.cancel();
  recovery_.stop();
  inbox_.stop();
  if (closeSocket && peer_) peer_->close();
  if (closeSocket && socket_) socket_->close();
  if (onEnd) onEnd(*ended_);
}

QCoro::Task<void> PhoneSession::heartbeat(std::weak_ptr<PhoneSession> weak, platform::Runtime& runtime,
                                          platform::CancelToken cancel) {
  for (;;) {
    // The strong pointer lasts for this statement alone, so the session is not kept alive through
    // the sleep. The first beat goes out at once, and a failed send ends the loop.
    if (auto self = weak.lock(); !self || self->ended_ || !self->send(DesktopAction::Heartbeat{})) co_return;
    if (!co_await runtime.sleep(heartbeatEvery, cancel)) co_return;
  }
}

QCoro::Task<void> PhoneSession::readLoop(std::weak_ptr<PhoneSession> weak, std::shared_ptr<Socket> socket,
                                         platform::Runtime& runtime) {
  for (;;) {
    auto frame = co_await socket->receive(false);
    // Back on the main thread before the session is locked or touched.
    co_await runtime.resumeOnMain();
    auto self = weak.lock();
    if (!self || self->ended_) co_return;
    if (!frame) {
      self->close("the media connection ended");
      co_return;
    }
    self->received(*frame);
  }
}

void PhoneSession::received(const BrimlockEngine::MediaFrame& frame) {
  if (frame.kind == videoKind) {
    inbox_.push({frame.bytes, region_, secondsNow(runtime_)}, runtime_);
    return;
  }
  if (frame.kind == audioKind) {
    ++counters_.soundPackets;
    auto pcm = audio_.decode(frame.bytes);
    if (!pcm) {
      ++counters_.silenceMarkers;
      return;
    }
    soundRate_ = pcm->format.sampleRate;
    for (std::uint32_t i = 0; i < pcm->frameLength; ++i) sound_.push_back(pcm->floatSample(0, i));
    return;
  }
  if (frame.kind != controlKind) return;
  auto message = protocol::DesktopMessage::decode(
      std::string_view(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size()));
  if (message) receivedMessage(*message);
}

void PhoneSession::receivedMessage(const protocol::DesktopMessage& message) {
  // The session is compared here, the region is not.
  if (message.session != session_) return;
  if (std::holds_alternative<DesktopAction::Finish>(message.action)) close("finished by the Mac");
  if (const auto* reply = std::get_if<DesktopAction::LauncherReply>(&message.action)) launcher_.apply(reply->reply);
}

void PhoneSession::noteDelay(const connectivity::VideoInbox::Item& item,
                             const connectivity::HEVCDecoder::Decoded& decoded, const std::function<void()>& ask) {
  // The road delivers every frame, late ones too: after a stall a key frame
  // supersedes the frames still on their way, so the picture catches up.
  const double delay = item.arrival - static_cast<double>(decoded.sendMicros) / 1e6;
  // The two clocks may start at different zeros, so a delay means something only against the
  // smallest one seen. With a quickest of 5.00, a picture at 5.20 passes, and one at 5.30 is 0.30
  // behind, over 0.25, and asks for a key frame.
  if (!quickest_ || delay < *quickest_) quickest_ = delay;
  if (!decoded.keyFrame && delay - *quickest_ > stalledAfter) recovery_.need(item.region, runtime_, ask);
}

void PhoneSession::consume(connectivity::VideoInbox::Item item) {
  if (ended_) return;
  std::weak_ptr<PhoneSession> weak = weak_from_this();
  const auto ask = [weak] {
    if (auto self = weak.lock()) self->askForKeyframe();
  };
  auto decoded = decoder_.decode(item.bytes, item.region);
  using Status = connectivity::HEVCDecoder::Status;
  switch (decoded.status) {
    case Status::picture:
      ++counters_.pictures;
      // The Mac sends its sound once asked, and takes requests once live,
      // which it is by its first picture.
      if (!soundAsked_) soundAsked_ = send(DesktopAction::Audio{{true}});
      if (decoded.keyFrame) ++counters_.keyFrames;
      // Comes before `noteDelay`, so a stall found on this picture is raised after its arrival is
      // recorded.
      recovery_.arrived(item.region, decoded.keyFrame);
      noteDelay(item, decoded, ask);
      picture_ = decoded.output.image;
      pictureSendMicros_ = decoded.sendMicros;
      pictureArrival_ = item.arrival;
      if (onPicture) onPicture(picture_);
      return;
    case Status::noPicture: recovery_.arrived(item.region, decoded.keyFrame); return;
    case Status::needKeyframe:
    case Status::invalid:
      ++counters_.undecodable;
      recovery_.need(item.region, runtime_, ask);
      return;
    case Status::otherRegion:
    case Status::stale: return;
  }
}

}  // namespace brimlock::phone

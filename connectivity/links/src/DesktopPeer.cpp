/*
 * Joins one phone session's signalling, video, control messages and path checks over either of two
 * media paths. make() builds a WebRTC peer connection with two data channels; makeNative() builds
 * a NativeStream and leaves the connection unset, which is why methods test native_ before they
 * touch pc_. On WebRTC a description is created, applied, held until enough candidates are
 * gathered, and filtered for the route, while control messages pass through carrier_ both ways.
 * Received messages, markers and connection changes are posted to the main actor with a weak
 * reference. sourceLock_ guards the video source and capturer, pathLock_ the two path
 * observations.
 */
#include "connectivity/links/DesktopPeer.hpp"

#include <cmath>
#include <coroutine>
#include <limits>
#include <string_view>

#include "BrimlockEngine/Interface.hpp"

namespace brimlock::connectivity {

namespace rtc = platform::webrtc;

namespace {

// Awaits one component call that reports through a completion handler. The
// handler may run on any thread (or at once); the awaiting coroutine resumes
// on the main actor.
template <class T>
class Completion {
 public:
  using Start = std::function<void(std::function<void(T)>)>;
  Completion(platform::MainActor& main, Start start)
      : main_(main), start_(std::move(start)), result_(std::make_shared<std::optional<T>>()) {}
  bool await_ready() const { return false; }
  // The handler must run exactly once: a second run would resume the coroutine again, and without
  // one it stays suspended.
  void await_suspend(std::coroutine_handle<> handle) {
    // The handler captures copies rather than `this`, so it does not depend on the awaiter's
    // lifetime. Resuming through post() also keeps a handler that runs at once from resuming the
    // coroutine inside its own suspension.
    auto result = result_;
    auto* main = &main_;
    start_([result, main, handle](T value) {
      *result = std::move(value);
      main->post([handle] { handle.resume(); });
    });
  }
  T await_resume() { return std::move(**result_); }

 private:
  platform::MainActor& main_;
  Start start_;
  std::shared_ptr<std::optional<T>> result_;
};

std::shared_ptr<rtc::PeerConnectionFactory> makeSharedFactory(rtc::WebRtc& webrtc) {
  webrtc.initializeSsl();
  std::optional<rtc::VideoCodecInfo> preferred;
  for (const auto& codec : webrtc.supportedCodecs())
    if (codec.name == "H264") {
      preferred = codec;
      break;
    }
  return webrtc.makeFactory(preferred);
}

// Without a region the name is "desktop-1"; with one it ends in the region's UUID, so the stream
// names the region it shows.
std::string streamId(const std::optional<protocol::Uuid>& region) {
  return "desktop-" + (region ? region->string() : std::string("1"));
}

const rtc::Statistics* byId(const rtc::StatisticsReport& report, const std::string& id) {
  for (const auto& s : report)
    if (s.id == id) return &s;
  return nullptr;
}

// Takes a null entry and gives none, so report() can look up through byId() without testing each
// result. A value of another type also gives none.
std::optional<std::string> text(const rtc::Statistics* s, const std::string& key) {
  if (!s) return std::nullopt;
  auto it = s->values.find(key);
  if (it == s->values.end()) return std::nullopt;
  if (const auto* t = std::get_if<std::string>(&it->second)) return *t;
  return std::nullopt;
}

std::optional<double> number(const rtc::Statistics* s, const std::string& key) {
  if (!s) return std::nullopt;
  auto it = s->values.find(key);
  if (it == s->values.end()) return std::nullopt;
  if (const auto* d = std::get_if<double>(&it->second)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&it->second)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::int64_t> integer(const rtc::Statistics* s, const std::string& key) {
  if (!s) return std::nullopt;
  auto it = s->values.find(key);
  if (it == s->values.end()) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
  if (const auto* d = std::get_if<double>(&it->second); d && std::isfinite(*d)) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}

std::optional<std::string> address(const rtc::Statistics* candidate) {
  if (auto a = text(candidate, "address")) return a;
  return text(candidate, "ip");
}

// Seconds to whole milliseconds; none when the product is not finite or does
// not fit.
std::optional<std::int64_t> milliseconds(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  const double ms = *seconds * 1000.0;
  // The upper bound is excluded because 2^63 itself does not fit a signed 64-bit integer, while
  // -2^63 does. The test comes before the cast because an out-of-range cast is undefined. A round
  // trip of 0.0425 s gives 42.5 and so 42 ms.
  if (!std::isfinite(ms) || ms >= 9223372036854775808.0 || ms < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

std::vector<std::uint8_t> bytesOf(std::string_view s) {
  return {s.begin(), s.end()};
}

}  // namespace

DesktopPeer::SenderLimits DesktopPeer::senderLimits(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::clear: return {6000000, 30};
    case VideoQuality::smooth: return {2500000, 30};
    case VideoQuality::saver: return {800000, 15};
  }
  return {2500000, 30};
}

// carrier_ copies from the parameter and environment_ moves it away, so carrier_ has to be
// declared before environment_ in the class.
DesktopPeer::DesktopPeer(Route route, VideoQuality quality, std::function<void()> onEnd, Environment environment)
    : onEnd_(std::move(onEnd)),
      carrier_(ControlCarrier::Environment{environment.runtime, environment.createControlPipe}),
      route_(route),
      quality_(quality),
      environment_(std::move(environment)) {}

DesktopPeer::~DesktopPeer() = default;

std::expected<std::shared_ptr<DesktopPeer>, LinkError> DesktopPeer::make(Route route, VideoQuality quality,
                                                                         std::function<void()> onEnd,
                                                                         Environment environment) {
  // The shared pointer has to exist before the delegates are set, because weak_from_this() is
  // empty until then.
  std::shared_ptr<DesktopPeer> peer(new DesktopPeer(route, quality, std::move(onEnd), std::move(environment)));
  peer->factory_ = peer->environment_.webrtc.sharedFactory(makeSharedFactory);
  if (!peer->factory_) return std::unexpected(LinkError::incompatible);
  peer->source_ = peer->factory_->videoSource(true);
  if (!peer->source_) return std::unexpected(LinkError::incompatible);
  peer->capturer_ = std::make_shared<rtc::VideoCapturer>(peer->source_);

  rtc::Configuration configuration;
  if (route == Route::direct)
    for (const auto& url : peer->environment_.stunServers) configuration.iceServers.push_back({{url}});
  configuration.sdpSemantics = rtc::SdpSemantics::unifiedPlan;
  peer->pc_ = peer->factory_->peerConnection(configuration, peer->constraints_, peer->weak_from_this());
  if (!peer->pc_) return std::unexpected(LinkError::incompatible);

  // Both channels are negotiated with fixed ids, so the other side must open 0 for control and 1
  // for moves with the same settings. Moves are unordered and not resent, as a newer position
  // makes a lost one worthless. A channel that could not be made stays null, and send() then
  // reports false for it.
  peer->reliable_ = peer->pc_->dataChannel("control", {.isNegotiated = true, .channelId = 0});
  if (peer->reliable_) peer->reliable_->setDelegate(peer->weak_from_this());
  peer->moves_ =
      peer->pc_->dataChannel("moves", {.isNegotiated = true, .channelId = 1, .isOrdered = false, .maxRetransmits = 0});
  if (peer->moves_) peer->moves_->setDelegate(peer->weak_from_this());
  return peer;
}

// The connection, factory, source and channels stay null here. A new method must therefore branch
// on native_ before using them.
std::shared_ptr<DesktopPeer> DesktopPeer::makeNative(std::shared_ptr<NativePlan> plan, VideoQuality quality,
                                                     std::optional<protocol::VideoLimits> limits,
                                                     std::function<void()> onEnd, Environment environment,
                                                     NativeStream::Environment media) {
  const auto route = plan->route();
  std::shared_ptr<DesktopPeer> peer(new DesktopPeer(route, quality, std::move(onEnd), std::move(environment)));
  peer->native_ = NativeStream::make(std::move(plan), quality, limits, std::move(media));
  return peer;
}

// Connects the plan's socket for the phone's description and hands it to the stream. The result is
// `invalid` on a WebRTC peer, otherwise the plan's or the stream's own error. The locals `self`
// and `stream` keep both alive while the socket is being made.
QCoro::Task<std::expected<void, NativePlan::Failure>> DesktopPeer::activate(session::NativeMedia media,
                                                                            protocol::Uuid region) {
  auto self = shared_from_this();
  auto stream = native_;
  if (!stream) co_return std::unexpected(NativePlan::Failure{LinkError::invalid});
  auto plan = stream->planRef();
  auto socket = co_await plan->connect(std::move(media));
  if (!socket) co_return std::unexpected(socket.error());
  // The peer owns the stream, so the stream's callbacks hold the peer weakly; a strong capture
  // would keep both alive for good.
  std::weak_ptr<DesktopPeer> weak = self;
  auto started = stream->activate(*socket, region,
                                  {.peer = std::weak_ptr<const void>(self),
                                   .onMessage =
                                       [weak](const protocol::DesktopMessage& message, bool motion) {
                                         if (auto peer = weak.lock(); peer && peer->onMessage)
                                           peer->onMessage(message, motion);
                                       },
                                   .onEnd = onEnd_});
  if (!started) co_return std::unexpected(NativePlan::Failure{started.error()});
  co_return {};
}

// --- negotiation

QCoro::Task<std::optional<rtc::Error>> DesktopPeer::setRemote(rtc::SessionDescription description) {
  auto pc = pc_;
  co_return co_await Completion<std::optional<rtc::Error>>(environment_.runtime.main(), [pc, description](auto done) {
    pc->setRemoteDescription(description, std::move(done));
  });
}

QCoro::Task<DesktopPeer::Result<rtc::SessionDescription>> DesktopPeer::create(bool offer) {
  auto pc = pc_;
  auto constraints = constraints_;
  auto made = co_await Completion<std::expected<rtc::SessionDescription, rtc::Error>>(
      environment_.runtime.main(), [pc, constraints, offer](auto done) {
        if (offer)
          pc->offer(constraints, std::move(done));
        else
          pc->answer(constraints, std::move(done));
      });
  if (!made) co_return std::unexpected(Failure(made.error()));
  co_return *made;
}

// Applies the description and waits for candidates to be written into it, since they travel inside
// the one text and are not sent singly. Polling ends when gathering is complete, when the poll
// limit is reached with a description at hand, or, on the direct route, some polls after the first
// server-reflexive candidate. Reaching the limit with an incomplete list is no error.
QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::finishLocalDescription(rtc::SessionDescription description) {
  auto self = shared_from_this();
  auto pc = pc_;
  auto& runtime = environment_.runtime;
  const auto failed = co_await Completion<std::optional<rtc::Error>>(
      runtime.main(), [pc, description](auto done) { pc->setLocalDescription(description, std::move(done)); });
  if (failed) co_return std::unexpected(Failure(*failed));

  const bool direct = route_ == Route::direct;
  const int limit = direct ? directPolls : otherPolls;
  int counter = 0;
  std::optional<int> firstReflexive;
  bool waiting = true;  // for a reflexive candidate: only the direct route ever stops
  auto reflexive = [](const rtc::SessionDescription& d) { return d.sdp.find(" typ srflx") != std::string::npos; };

  auto local = pc->localDescription();
  if (local && direct && reflexive(*local)) {
    waiting = false;
    firstReflexive = 0;
  }
  if (!(local && pc->iceGatheringState() == rtc::GatheringState::complete)) {
    for (;;) {
      co_await runtime.sleep(pollInterval);
      // Reached only when the poll before found no description at all.
      if (counter == limit) co_return std::unexpected(Failure(LinkError::timeout));
      ++counter;
      local = pc->localDescription();
      if (!local) continue;
      if (direct && waiting && reflexive(*local)) {
        waiting = false;
        firstReflexive = counter;
      }
      // The extra polls after the first reflexive candidate give other servers time to answer.
      // Seen at poll 3, with pollsAfterReflexive as N, the wait ends at poll 3 + N unless the
      // limit or complete gathering comes first.
      if (pc->iceGatheringState() == rtc::GatheringState::complete || counter >= limit ||
          (!waiting && firstReflexive && counter - *firstReflexive >= pollsAfterReflexive))
        break;
    }
  }
  // What leaves this host is the filtered text; the peer connection keeps its unfiltered
  // description.
  auto filtered = NetworkPaths::filter(local->sdp, route_, environment_.tailAddresses());
  if (!filtered) co_return std::unexpected(Failure(filtered.error()));
  co_return *filtered;
}

QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::answer(std::string offer,
                                                                  std::optional<protocol::Uuid> region) {
  auto self = shared_from_this();
  // The native path has no SDP; an empty text stands for success.
  if (native_) co_return std::string();
  if (auto error = co_await setRemote({rtc::SdpType::offer, offer})) co_return std::unexpected(Failure(*error));
  // The track is added between the remote offer and the answer, so that the answer already
  // includes the sending side.
  auto [source, capturer] = sourceAndCapturer();
  auto track = factory_->videoTrack(source, "desktop");
  auto sender = track ? pc_->addTrack(track, {streamId(region)}) : nullptr;
  if (!sender) co_return std::unexpected(Failure(LinkError::incompatible));
  videoSender_ = sender;
  configureSender(*sender);
  auto made = co_await create(false);
  if (!made) co_return std::unexpected(made.error());
  auto sdp = co_await finishLocalDescription(*made);
  if (!sdp) co_return sdp;
  // Applied a second time because configureSender() sets limits on the encodings present at the
  // time of the call, and negotiation may have changed them.
  configureSender(*sender);
  co_return sdp;
}

QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::restartAnswer(std::string offer) {
  auto self = shared_from_this();
  if (native_) co_return std::unexpected(Failure(LinkError::incompatible));
  // A control-pipe attempt never survives renegotiation.
  carrier_.reset();
  if (auto error = co_await setRemote({rtc::SdpType::offer, offer})) co_return std::unexpected(Failure(*error));
  auto made = co_await create(false);
  if (!made) co_return std::unexpected(made.error());
  co_return co_await finishLocalDescription(*made);
}

QCoro::Task<DesktopPeer::Result<void>> DesktopPeer::accept(std::string answer) {
  auto self = shared_from_this();
  if (native_) {
    auto checked = native_->accept(answer);
    if (!checked) co_return std::unexpected(Failure(checked.error()));
    co_return {};
  }
  if (auto error = co_await setRemote({rtc::SdpType::answer, answer})) co_return std::unexpected(Failure(*error));
  co_return {};
}

QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::offer() {
  auto self = shared_from_this();
  if (native_) co_return std::string();
  if (!pc_->addTransceiver(rtc::MediaType::video, {rtc::Direction::recvOnly, {}}))
    co_return std::unexpected(Failure(LinkError::incompatible));
  auto made = co_await create(true);
  if (!made) co_return std::unexpected(made.error());
  co_return co_await finishLocalDescription(*made);
}

QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::restartOffer() {
  auto self = shared_from_this();
  if (native_) co_return std::unexpected(Failure(LinkError::incompatible));
  carrier_.reset();
  // Must come before the offer is created, which then carries new ICE credentials.
  pc_->restartIce();
  auto made = co_await create(true);
  if (!made) co_return std::unexpected(made.error());
  co_return co_await finishLocalDescription(*made);
}

// --- control messages

bool DesktopPeer::send(const protocol::DesktopMessage& message) {
  if (native_) return native_->send(message);
  // Moves take the lossy channel, everything else the reliable one. The size limit is the one
  // dataChannelDidReceive() applies.
  const auto& channel = message.action.isMove() ? moves_ : reliable_;
  if (!channel) return false;
  const auto encoded = message.encoded();
  if (!encoded || encoded->size() > messageLimit) return false;
  const auto bytes = bytesOf(*encoded);
  // Held across carrier_.send(), which reads the attempt's flags without locking; a cutover thus
  // falls before or after a message and not in the middle.
  std::lock_guard hold(carrier_.lock());
  return carrier_.send(message, bytes, *channel);
}

// Sorts incoming bytes by trying, in turn, a desktop message, a path observation on the overlay
// route and a control marker. The moves channel carries messages alone, so whatever fails to
// decode there is dropped. Text frames, oversized frames and frames of an unknown channel are
// dropped first.
void DesktopPeer::dataChannelDidReceive(rtc::DataChannel& channel, const rtc::DataBuffer& buffer) {
  if (!buffer.isBinary || buffer.data.size() > messageLimit) return;
  bool motion = false;
  if (moves_ && &channel == moves_.get())
    motion = true;
  else if (!reliable_ || &channel != reliable_.get())
    return;
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.data.data()), buffer.data.size());
  const auto lane = BrimlockEngine::motionLane(buffer.data, 0);
  // The lane the engine reads from the bytes must match the channel they came on; on a mismatch
  // they are not treated as a message.
  if (lane && *lane == motion) {
    if (auto message = protocol::DesktopMessage::decode(bytes)) {
      environment_.runtime.main().post([weak = weak_from_this(), message = *message, motion] {
        auto self = weak.lock();
        if (!self) return;
        // Admission is decided at delivery, not at arrival, because markers are handled on the
        // same main actor and may have switched the receiving direction in between. onMessage runs
        // after the lock is released.
        bool admitted = false;
        {
          std::lock_guard hold(self->carrier_.lock());
          admitted = self->carrier_.admit(message);
        }
        if (admitted && self->onMessage) self->onMessage(message, motion);
      });
      return;
    }
  }
  if (motion) return;
  if (route_ == Route::tailscale && buffer.data.size() <= observationLimit) {
    if (auto observation = protocol::json::decode<PathObservation>(bytes)) {
      receiveObservation(*observation);
      return;
    }
  }
  if (buffer.data.size() <= ControlCarrier::markerLimit) {
    // Posted like the messages, so that a cutover does not overtake those received before it.
    environment_.runtime.main().post([weak = weak_from_this(), data = buffer.data] {
      auto self = weak.lock();
      if (!self || !self->reliable_) return;
      self->carrier_.receiveMarker(data, *self->reliable_, self->onEnd_);
    });
  }
}

// --- media

std::pair<std::shared_ptr<rtc::VideoSource>, std::shared_ptr<rtc::VideoCapturer>> DesktopPeer::sourceAndCapturer()
    const {
  // Both are copied under the lock as a pair, so publish() cannot combine a new source with the
  // old capturer during replaceTrack().
  std::lock_guard hold(sourceLock_);
  return {source_, capturer_};
}

void DesktopPeer::prepareVideo(int width, int height) {
  if (native_) native_->prepareVideo(width, height);
}

void DesktopPeer::publish(platform::capture::PixelBufferRef buffer, std::int64_t nanoseconds) {
  if (native_) {
    native_->publish(buffer, nanoseconds);
    return;
  }
  auto [source, capturer] = sourceAndCapturer();
  if (source && capturer) source->capturerDidCapture(*capturer, rtc::VideoFrame{std::move(buffer), 0, nanoseconds});
}

void DesktopPeer::configureSender(rtc::RtpSender& sender) const {
  auto parameters = sender.parameters();
  // Under pressure WebRTC lowers the frame rate and keeps the picture size, which keeps desktop
  // text readable.
  parameters.degradationPreference = rtc::Degradation::maintainResolution;
  const auto limits = senderLimits(quality_);
  for (auto& encoding : parameters.encodings) {
    encoding.maxBitrateBps = limits.maxBitrate;
    encoding.maxFramerate = limits.maxFramerate;
  }
  sender.setParameters(parameters);
}

// Moves the video to a new region by a fresh source, track and transceiver, and returns the offer
// that announces them; the other side's reply goes to accept(). On the native path the stream
// switches and the track name is returned instead.
QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::replaceTrack(protocol::Uuid region) {
  auto self = shared_from_this();
  if (native_) co_return native_->replaceTrack(region);
  std::shared_ptr<rtc::RtpTransceiver> current;
  if (videoSender_)
    for (const auto& transceiver : pc_->transceivers())
      if (auto sender = transceiver->sender(); sender && sender->senderId() == videoSender_->senderId()) {
        current = transceiver;
        break;
      }
  if (!videoSender_ || !pc_->removeTrack(videoSender_)) co_return std::unexpected(Failure(LinkError::incompatible));
  if (current) {
    const auto left = pc_->transceivers();
    // The first transceiver stays, without its track, and later ones are stopped. Starting from A,
    // the first switch keeps A and adds B; the second stops B and adds C, so old regions do not
    // pile up.
    if (left.empty() || current->mid() != left.front()->mid()) current->stopInternal();
  }

  auto source = factory_->videoSource(true);
  if (!source) co_return std::unexpected(Failure(LinkError::incompatible));
  {
    std::lock_guard hold(sourceLock_);
    source_ = source;
    capturer_ = std::make_shared<rtc::VideoCapturer>(source);
  }
  const rtc::RtpTransceiverInit init{rtc::Direction::sendOnly, {streamId(region)}};
  auto track = factory_->videoTrack(source, region.string());
  auto transceiver = track ? pc_->addTransceiver(track, init) : nullptr;
  if (!transceiver || !transceiver->sender()) co_return std::unexpected(Failure(LinkError::incompatible));
  videoSender_ = transceiver->sender();
  configureSender(*videoSender_);
  auto made = co_await create(true);
  if (!made) co_return std::unexpected(made.error());
  auto sdp = co_await finishLocalDescription(*made);
  if (!sdp) co_return sdp;
  if (auto sender = transceiver->sender()) configureSender(*sender);
  co_return sdp;
}

// Native offers have the form "hevc/2/" plus a UUID: after the 7 characters of the prefix the rest
// must parse as a region, or the offer is `invalid`. On WebRTC the offer is answered without
// adding a track.
QCoro::Task<DesktopPeer::Result<std::string>> DesktopPeer::receiveTrackOffer(std::string offer) {
  auto self = shared_from_this();
  if (native_) {
    const std::string_view prefix = NativeStream::trackPrefix;
    const auto region =
        offer.starts_with(prefix) ? protocol::Uuid::parse(std::string_view(offer).substr(prefix.size())) : std::nullopt;
    if (!region) co_return std::unexpected(Failure(LinkError::invalid));
    co_return native_->replaceTrack(*region);
  }
  if (auto error = co_await setRemote({rtc::SdpType::offer, offer})) co_return std::unexpected(Failure(*error));
  auto made = co_await create(false);
  if (!made) co_return std::unexpected(made.error());
  co_return co_await finishLocalDescription(*made);
}

// --- path and statistics

std::optional<PathReport> DesktopPeer::report(const rtc::StatisticsReport& statistics, double now,
                                              std::optional<RateSample>& sample) {
  // Follows the ids from the transport to its selected pair and from there to both candidates. A
  // missing link anywhere gives none, which confirmPath() takes as a path that is not settled yet.
  const rtc::Statistics* transport = nullptr;
  for (const auto& s : statistics)
    if (s.type == "transport" && s.values.contains("selectedCandidatePairId")) {
      transport = &s;
      break;
    }
  const auto pairId = text(transport, "selectedCandidatePairId");
  if (!pairId) return std::nullopt;
  const auto* pair = byId(statistics, *pairId);
  const auto localId = text(pair, "localCandidateId");
  const auto remoteId = text(pair, "remoteCandidateId");
  if (!localId || !remoteId) return std::nullopt;
  const auto* local = byId(statistics, *localId);
  const auto* remote = byId(statistics, *remoteId);
  if (!local || !remote) return std::nullopt;
  const rtc::Statistics* inbound = nullptr;
  for (const auto& s : statistics)
    if (s.type == "inbound-rtp" && text(&s, "kind") == "video") {
      inbound = &s;
      break;
    }

  const std::int64_t bytes = integer(inbound, "bytesReceived").value_or(0);
  std::optional<double> bitrate;
  // The first call sets the baseline and has no rate. After at least 1 s the rate is renewed:
  // 250000 bytes more after 2 s give 250000 * 8 / 2 = 1000000 bits per second. A call made sooner
  // repeats the last rate and leaves the baseline, so frequent calls do not yield noisy values.
  if (!sample) {
    sample = RateSample{now, bytes, std::nullopt};
  } else if (now - sample->time >= 1.0) {
    bitrate = static_cast<double>(bytes - sample->bytes) * 8.0 / (now - sample->time);
    sample = RateSample{now, bytes, bitrate};
  } else {
    bitrate = sample->bitrate;
  }

  PathReport out;
  out.localAddress = address(local);
  out.localType = text(local, "candidateType").value_or("?");
  out.remoteAddress = address(remote);
  out.remoteType = text(remote, "candidateType").value_or("?");
  out.rttMS = milliseconds(number(pair, "currentRoundTripTime"));
  out.received = integer(inbound, "packetsReceived").value_or(0);
  out.lost = integer(inbound, "packetsLost").value_or(0);
  out.native = false;
  out.fps = number(inbound, "framesPerSecond");
  out.bitrate = bitrate;
  out.receivedBytes = integer(transport, "bytesReceived").value_or(integer(inbound, "bytesReceived").value_or(0));
  return out;
}

QCoro::Task<std::optional<PathReport>> DesktopPeer::selectedPath() {
  auto self = shared_from_this();
  if (native_) co_return native_->selectedPath();
  auto pc = pc_;
  const auto statistics = co_await Completion<rtc::StatisticsReport>(
      environment_.runtime.main(), [pc](auto done) { pc->statistics(std::move(done)); });
  co_return report(statistics, platform::toSeconds(environment_.runtime.now().sinceOrigin), rtcSample_);
}

// Checks that the traffic runs over the asked route, waiting up to confirmAttempts rounds for a
// path to appear. On WebRTC `local` passes without a look. On `direct` a relay or one of this
// host's overlay addresses fails at once. On the overlay route both ends' observations go into the
// verdict, and running out of rounds gives `noRoute`.
QCoro::Task<std::expected<void, LinkError>> DesktopPeer::confirmPath(Route route) {
  auto self = shared_from_this();
  if (native_) {
    // No waiting: the stream is up on the session's route or it is not.
    if (native_->isActive() && native_->plan().route() == route) co_return {};
    co_return std::unexpected(LinkError::noRoute);
  }
  if (route == Route::local) co_return {};
  const auto tail = environment_.tailAddresses();
  for (int attempt = 0; attempt < confirmAttempts; ++attempt) {
    if (auto path = co_await selectedPath()) {
      if (route == Route::direct) {
        if (path->localType == "relay" || path->remoteType == "relay") co_return std::unexpected(LinkError::noRoute);
        if (path->localAddress && tail.contains(*path->localAddress)) co_return std::unexpected(LinkError::noRoute);
        co_return {};
      }
      std::optional<PathObservation> theirs;
      {
        std::lock_guard hold(pathLock_);
        // Stored without a request for a reply, sent below with one. The first round may lack the
        // phone's side; its answer is stored by receiveObservation() and used in a later round.
        ourObservation_ = PathObservation{path->localAddress, path->remoteAddress, false};
        theirs = peerObservation_;
      }
      sendObservation(PathObservation{path->localAddress, path->remoteAddress, true});
      if (NetworkPaths::confirmsOverlay(path->localAddress, path->remoteAddress, theirs ? theirs->local : std::nullopt,
                                        theirs ? theirs->remote : std::nullopt, tail))
        co_return {};
    }
    co_await environment_.runtime.sleep(confirmPause);
  }
  co_return std::unexpected(LinkError::noRoute);
}

void DesktopPeer::sendObservation(const PathObservation& observation) {
  if (!reliable_ || reliable_->readyState() != rtc::ChannelState::open) return;
  auto encoded = protocol::json::encode(observation);
  if (!encoded) return;
  reliable_->sendData(rtc::DataBuffer{bytesOf(*encoded), true});
}

// Keeps the other side's latest view for confirmPath(). If this side has no observation of its own
// yet, a request goes unanswered.
void DesktopPeer::receiveObservation(const PathObservation& observation) {
  std::optional<PathObservation> ours;
  {
    std::lock_guard hold(pathLock_);
    peerObservation_ = observation;
    ours = ourObservation_;
  }
  // An answer never asks for one; the lock is not held while sending.
  if (observation.requestsReply && ours) {
    ours->requestsReply = false;
    sendObservation(*ours);
  }
}

bool DesktopPeer::isConnected() const {
  if (native_) return native_->isActive();
  const auto state = pc_->iceConnectionState();
  return state == rtc::IceConnectionState::connected || state == rtc::IceConnectionState::completed;
}

bool DesktopPeer::controlReady() const {
  if (native_) return native_->isActive();
  return reliable_ && reliable_->readyState() == rtc::ChannelState::open;
}

std::string DesktopPeer::controlPath() {
  if (native_) return std::string(ControlCarrier::engineLabel) + (native_->onTcp() ? " TCP" : " QUIC");
  std::lock_guard hold(carrier_.lock());
  return carrier_.statusText();
}

// If the connection reports `closed` as a result, the state callback still posts onEnd_, so the
// end handler must accept a close its owner began.
void DesktopPeer::close() {
  if (native_) native_->close();
  carrier_.reset();
  if (pc_) pc_->close();
}

void DesktopPeer::peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) {
  auto& runtime = environment_.runtime;
  // Failed and closed end the session at once. Disconnected can recover by itself, so it gets
  // disconnectGrace before it counts as an end.
  if (state == rtc::IceConnectionState::failed || state == rtc::IceConnectionState::closed) {
    runtime.main().post([weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->onEnd_) self->onEnd_();
    });
  } else if (state == rtc::IceConnectionState::disconnected) {
    // Timers are scheduled on the main actor; the check reads the state again.
    runtime.main().post([weak = weak_from_this(), &runtime] {
      runtime.clock().schedule(runtime.now() + disconnectGrace, [weak] {
        auto self = weak.lock();
        if (self && self->pc_->iceConnectionState() == rtc::IceConnectionState::disconnected && self->onEnd_)
          self->onEnd_();
      });
    });
  }
}

// --- control pipe

std::optional<session::ControlUpgrade> DesktopPeer::acceptControl(const session::ControlUpgrade& upgrade,
                                                                  protocol::Uuid session) {
  if (native_) return std::nullopt;
  return carrier_.accept(upgrade, session, route_);
}

void DesktopPeer::startControl() {
  // Markers travel on the reliable channel; without it no cutover can be agreed, and the attempt
  // is dropped.
  if (native_ || !reliable_) {
    carrier_.reset();
    return;
  }
  carrier_.startTasks(
      reliable_,
      [weak = weak_from_this()](const protocol::DesktopMessage& message, bool motion) {
        if (auto self = weak.lock(); self && self->onMessage) self->onMessage(message, motion);
      },
      onEnd_);
}

std::optional<session::ControlUpgrade> DesktopPeer::proposeControl(protocol::Uuid session) {
  if (native_) return std::nullopt;
  return carrier_.propose(session, route_);
}

// Last step of the proposing side: proposeControl(), the other side's answer, then this. If the
// pipe cannot connect, the attempt is dropped and messages stay on the data channels.
void DesktopPeer::connectControl(const std::optional<session::ControlUpgrade>& upgrade,
                                 const std::vector<std::string>& addresses) {
  if (!native_ && reliable_ && carrier_.connect(upgrade, addresses, route_)) {
    startControl();
    return;
  }
  carrier_.reset();
}

// --- the native road's sound and encoder knobs

bool DesktopPeer::sendsAudio() const {
  return native_ && native_->sendsAudio();
}

void DesktopPeer::setSendsAudio(bool on) {
  if (native_) native_->setSendsAudio(on);
}

void DesktopPeer::publishAudio(const platform::capture::SampleBuffer& sample) {
  if (native_) native_->publishAudio(sample);
}

void DesktopPeer::publishAudio(const platform::audio::PCMBufferRef& buffer) {
  if (native_) native_->publishAudio(buffer);
}

std::optional<std::int64_t> DesktopPeer::takeQueued() {
  // None means there is no native stream, while 0 is a real reading. Reading also resets the peak,
  // so a second reader would take values from the first.
  if (!native_) return std::nullopt;
  return native_->takeQueued();
}

std::optional<std::int64_t> DesktopPeer::takeEncodeDelay() {
  if (!native_) return std::nullopt;
  return native_->encoder().takeEncodeDelay();
}

// The knobs from here down act on the native encoder; on WebRTC they do nothing, and the limits of
// configureSender() stay.
void DesktopPeer::receiverQueued(std::int64_t queued) {
  if (native_) native_->encoder().report(queued);
}

void DesktopPeer::requestKeyframe() {
  if (native_) native_->encoder().requestKeyframe();
}

std::optional<protocol::VideoState> DesktopPeer::videoState() {
  if (!native_) return std::nullopt;
  return native_->encoder().videoState();
}

void DesktopPeer::setMaxBitrate(std::int64_t bitsPerSecond) {
  if (native_) native_->encoder().setPhoneCap(bitsPerSecond);
}

void DesktopPeer::setFitsContent(bool fits) {
  if (native_) native_->encoder().setSaving(fits);
}

void DesktopPeer::setVideoPaused(bool paused) {
  if (native_) native_->encoder().setPaused(paused);
}

void DesktopPeer::linkCapacity(std::int64_t kbps) {
  if (native_) native_->encoder().setCapacity(kbps);
}

std::optional<protocol::LinkSample> DesktopPeer::takeLink() {
  if (!native_) return std::nullopt;
  return native_->takeLink();
}

bool DesktopPeer::networkChanged() {
  return native_ && native_->networkChanged();
}

std::string DesktopPeer::mediaPath() const {
  if (!native_) return "WebRTC";
  // Without an active socket onTcp() is false, so the text says QUIC before activation too.
  return native_->onTcp() ? "HEVC · TCP" : "HEVC · QUIC";
}

}  // namespace brimlock::connectivity

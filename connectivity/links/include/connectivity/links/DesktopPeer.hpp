#pragma once
// DesktopPeer: the host's end of one phone session's media and control link,
// here in its WebRTC mode: one peer connection of the WebRTC component with a
// screen-cast video track and two negotiated data channels, "control" (id 0,
// ordered, reliable) and "moves" (id 1, unordered, no retransmissions). The
// phone offers, the host answers; the dialing side's offers are here too.
//
// Negotiation: the answer's candidates are gathered before it is returned
// (no trickle). The local description is looked at once, then every 100 ms
// on the runtime's clock, up to 50 times on the direct route (where gathering
// also ends 5 polls after the first server-reflexive candidate) and 100 times
// on the others, and filtered by the engine's candidate rules for the route.
//
// Sending: "move" and "hover" go on "moves", everything else on "control",
// as JSON of under 64 KiB, through the control carrier, which checks the
// engine's lane with the channel's buffered amount; a refused message is
// dropped. Receiving (on the component's thread): binary buffers of at most
// 65535 bytes whose engine lane is their channel's own are decoded and handed
// to `onMessage` on the main actor, if the carrier admits them; other short
// buffers on "control" are tried as path observations (overlay route, up to
// 512 bytes) and then as carrier markers (up to 256 bytes).
//
// Path: confirmPath() checks that the selected candidate pair fits the
// route (30 tries 150 ms apart on the direct and overlay routes; a relay or
// overlay-interface pair fails the direct route at once). An ICE failure or
// close calls `onEnd` on the main actor; a disconnection does so only when it
// still holds 2.5 s later. `onEnd` may run more than once.
//
// Control pipe (local and overlay routes): acceptControl() answers the
// phone's proposal, startControl() starts the carrier's attempt on
// "control"; the carrier (ControlCarrier.hpp) then moves the messages onto
// the engine's pipe or falls back to the data channels.
//
// Native mode (makeNative): no WebRTC objects at all. Every operation below
// is forwarded to a NativeStream built on a prepared NativePlan (HEVC video,
// AAC-ELD sound and the messages over an engine media socket), or answers
// with its fixed native result: answer() and offer() give "", the
// renegotiations fail `incompatible`, accept() checks the track text,
// activate() connects the plan and starts the stream. The control-pipe
// operations do nothing there: the stream carries the control messages.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

#include "connectivity/links/ControlCarrier.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "connectivity/links/NativeStream.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "connectivity/signalling/PathReport.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/capture/PixelBuffer.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/webrtc/WebRtc.hpp"
#include "protocol/DesktopMessage.hpp"
#include "protocol/Json.hpp"
#include "protocol/Route.hpp"
#include "protocol/StatusRecords.hpp"
#include "protocol/Uuid.hpp"
#include "protocol/VideoQuality.hpp"
#include "session/ControlUpgrade.hpp"
#include "session/NativeMedia.hpp"

namespace brimlock::connectivity {

class DesktopPeer final : public platform::webrtc::PeerConnectionDelegate,
                          public platform::webrtc::DataChannelDelegate,
                          public std::enable_shared_from_this<DesktopPeer> {
 public:
  using Route = protocol::Route;
  using VideoQuality = protocol::VideoQuality;
  // A negotiation fails with the peer's own rule or with the component's error, unchanged.
  using Failure = std::variant<LinkError, platform::webrtc::Error>;
  template <class T>
  using Result = std::expected<T, Failure>;

  static constexpr std::size_t messageLimit = 65535;
  static constexpr std::size_t observationLimit = 512;
  static constexpr platform::Duration pollInterval = std::chrono::milliseconds(100);
  static constexpr int directPolls = 50;
  static constexpr int otherPolls = 100;
  static constexpr int pollsAfterReflexive = 5;
  static constexpr int confirmAttempts = 30;
  static constexpr platform::Duration confirmPause = std::chrono::milliseconds(150);
  static constexpr platform::Duration disconnectGrace = std::chrono::milliseconds(2500);

  // Sender limits of one quality preset.
  struct SenderLimits {
    std::int64_t maxBitrate;
    double maxFramerate;
    friend bool operator==(const SenderLimits&, const SenderLimits&) = default;
  };
  static SenderLimits senderLimits(VideoQuality quality);

  // One side's selected candidate pair, as the two sides tell each other on
  // the overlay route.
  struct PathObservation {
    std::optional<std::string> local{};
    std::optional<std::string> remote{};
    bool requestsReply = false;
    friend bool operator==(const PathObservation&, const PathObservation&) = default;
    static constexpr auto jsonFields() {
      namespace json = protocol::json;
      return std::tuple{json::field("local", &PathObservation::local), json::field("remote", &PathObservation::remote),
                        json::field("requestsReply", &PathObservation::requestsReply)};
    }
  };

  // What the peer reaches outside itself.
  struct Environment {
    platform::webrtc::WebRtc& webrtc;
    platform::Runtime& runtime = platform::Runtime::current();
    // The STUN servers of the direct route, in order.
    std::vector<std::string> stunServers = NetworkPaths::stunList();
    // This Mac's overlay-interface addresses.
    std::function<std::set<std::string>()> tailAddresses = [] { return NetworkPaths::tailAddresses(); };
    // The engine's control pipes (createControlPipe).
    std::function<std::shared_ptr<ControlCarrier::Pipe>()> createControlPipe = [] {
      return ControlCarrier::enginePipe();
    };
  };

  // A WebRTC-mode peer for the session's route; `incompatible` when the
  // component gives no peer connection (or no screen-cast source).
  static std::expected<std::shared_ptr<DesktopPeer>, LinkError> make(Route route, VideoQuality quality,
                                                                     std::function<void()> onEnd,
                                                                     Environment environment);
  // A native-mode peer on a prepared plan; never fails. The route is the plan's.
  static std::shared_ptr<DesktopPeer> makeNative(std::shared_ptr<NativePlan> plan, VideoQuality quality,
                                                 std::optional<protocol::VideoLimits> limits,
                                                 std::function<void()> onEnd, Environment environment,
                                                 NativeStream::Environment media);
  // Native mode, on the main actor: connects the plan for the phone's
  // description and starts the stream with `region`; `invalid` on a WebRTC
  // peer, the plan's failure as it came, `closed` on a closed or active stream.
  QCoro::Task<std::expected<void, NativePlan::Failure>> activate(session::NativeMedia media, protocol::Uuid region);
  ~DesktopPeer() override;
  DesktopPeer(const DesktopPeer&) = delete;
  DesktopPeer& operator=(const DesktopPeer&) = delete;

  // --- negotiation
  // The host's answer to the phone's offer: the video track "desktop" in the
  // stream "desktop-" + the region's upper-case UUID (or "1").
  QCoro::Task<Result<std::string>> answer(std::string offer, std::optional<protocol::Uuid> region);
  // The answer to a renegotiation; the control carrier is reset first.
  QCoro::Task<Result<std::string>> restartAnswer(std::string offer);
  // The phone's answer to an offer the host made.
  QCoro::Task<Result<void>> accept(std::string answer);
  // The dialing side's offer (receive-only video) and its ICE-restart offer.
  QCoro::Task<Result<std::string>> offer();
  QCoro::Task<Result<std::string>> restartOffer();

  // --- control messages
  // True when the message was handed to a transport. Any thread.
  bool send(const protocol::DesktopMessage& message);
  // The phone's messages, on the main actor; the Bool is true on the motion lane.
  std::function<void(const protocol::DesktopMessage&, bool)> onMessage;
  // Kept for the embedding code; the peer never calls it.
  std::function<void()> onKeyframeWanted;

  // --- media
  // A captured frame for the current source; on the capture's frames queue.
  void publish(platform::capture::PixelBufferRef buffer, std::int64_t nanoseconds);
  // The native road's encoder gets ready for frames of this size; any thread.
  void prepareVideo(int width, int height);
  // Moves the video to a new track for `region`: the offer to send to the phone.
  QCoro::Task<Result<std::string>> replaceTrack(protocol::Uuid region);
  // The dialing side's answer to the host's track offer.
  QCoro::Task<Result<std::string>> receiveTrackOffer(std::string offer);
  // Sound and the encoder's knobs are the native road's; the WebRTC road
  // drops the sound, reads nothing and ignores the knobs.
  bool sendsAudio() const;
  void setSendsAudio(bool on);
  void publishAudio(const platform::capture::SampleBuffer& sample);
  void publishAudio(const platform::audio::PCMBufferRef& buffer);
  std::optional<std::int64_t> takeQueued();
  std::optional<std::int64_t> takeEncodeDelay();
  void receiverQueued(std::int64_t queued);
  void requestKeyframe();
  std::optional<protocol::VideoState> videoState();
  void setMaxBitrate(std::int64_t bitsPerSecond);
  void setFitsContent(bool fits);
  void setVideoPaused(bool paused);
  void linkCapacity(std::int64_t kbps);
  std::optional<protocol::LinkSample> takeLink();
  bool networkChanged();
  // "WebRTC", or "HEVC · TCP" / "HEVC · QUIC" on the native road.
  std::string mediaPath() const;

  // --- path, state
  QCoro::Task<std::expected<void, LinkError>> confirmPath(Route route);
  // The selected candidate pair's report; none while the statistics show none.
  QCoro::Task<std::optional<PathReport>> selectedPath();
  bool isNative() const { return native_ != nullptr; }
  bool isConnected() const;
  bool controlReady() const;
  std::string controlPath();
  // Ends the link; the peer connection is kept, so state queries still answer.
  void close();

  // --- control pipe
  // The host's answer to the phone's upgrade; none on the direct route, for
  // an upgrade that carries a port, or when the engine gives no pipe.
  std::optional<session::ControlUpgrade> acceptControl(const session::ControlUpgrade& upgrade, protocol::Uuid session);
  // Starts the attempt on "control"; without that channel, resets the carrier.
  void startControl();
  // The dialing side's proposal and its dial of the host's pipe.
  std::optional<session::ControlUpgrade> proposeControl(protocol::Uuid session);
  void connectControl(const std::optional<session::ControlUpgrade>& upgrade, const std::vector<std::string>& addresses);

  Route route() const { return route_; }
  VideoQuality quality() const { return quality_; }
  // The control carrier's status, for tests and the panel.
  ControlCarrier& carrier() { return carrier_; }
  // The native stream; none in WebRTC mode.
  const std::shared_ptr<NativeStream>& native() const { return native_; }

  // --- the component's callbacks (its own thread)
  void peerConnectionDidChangeIceConnectionState(platform::webrtc::IceConnectionState state) override;
  void dataChannelDidReceive(platform::webrtc::DataChannel& channel,
                             const platform::webrtc::DataBuffer& buffer) override;

  // The statistics read into a report, with the bit-rate sample kept between
  // readings (`now` in seconds of uptime). Absent without a selected pair.
  struct RateSample {
    double time = 0;
    std::int64_t bytes = 0;
    std::optional<double> bitrate{};
  };
  static std::optional<PathReport> report(const platform::webrtc::StatisticsReport& statistics, double now,
                                          std::optional<RateSample>& sample);

 private:
  DesktopPeer(Route route, VideoQuality quality, std::function<void()> onEnd, Environment environment);

  QCoro::Task<Result<std::string>> finishLocalDescription(platform::webrtc::SessionDescription description);
  QCoro::Task<std::optional<platform::webrtc::Error>> setRemote(platform::webrtc::SessionDescription description);
  QCoro::Task<Result<platform::webrtc::SessionDescription>> create(bool offer);
  void configureSender(platform::webrtc::RtpSender& sender) const;
  void receiveObservation(const PathObservation& observation);
  void sendObservation(const PathObservation& observation);
  std::pair<std::shared_ptr<platform::webrtc::VideoSource>, std::shared_ptr<platform::webrtc::VideoCapturer>>
  sourceAndCapturer() const;

  std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory_;
  platform::webrtc::MediaConstraints constraints_;
  std::shared_ptr<platform::webrtc::PeerConnection> pc_;
  std::function<void()> onEnd_;
  std::shared_ptr<platform::webrtc::DataChannel> reliable_;
  std::shared_ptr<platform::webrtc::DataChannel> moves_;
  ControlCarrier carrier_;
  mutable std::mutex pathLock_;  // guards the two observations
  std::optional<PathObservation> ourObservation_;
  std::optional<PathObservation> peerObservation_;
  std::shared_ptr<platform::webrtc::RtpSender> videoSender_;
  Route route_;
  VideoQuality quality_;
  // publish() on the frames queue reads the pair that replaceTrack() swaps.
  mutable std::mutex sourceLock_;
  std::shared_ptr<platform::webrtc::VideoSource> source_;
  std::shared_ptr<platform::webrtc::VideoCapturer> capturer_;
  std::optional<RateSample> rtcSample_;
  Environment environment_;
  std::shared_ptr<NativeStream> native_;
};

}  // namespace brimlock::connectivity

#pragma once
// The WebRTC component: a peer-connection factory, peer connections with
// unified-plan SDP, negotiated data channels, a screen-cast video source and
// its track, RTP senders with their limits, transceivers and a statistics
// report. The host's peer link (DesktopPeer) is written against this family
// only; the Linux backend runs it on GStreamer's webrtcbin, tests on a
// scriptable fake.
//
// Threads: completion handlers, delegate calls and statistics arrive on the
// component's own thread (never the caller's lock held); every other call may
// come from any thread. Objects are shared: the component keeps what it
// needs alive, delegates are held weakly.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/capture/PixelBuffer.hpp"

namespace platform::webrtc {

// The numbers the peer link relies on are the component's own values.
enum class SdpSemantics : int { planB = 0, unifiedPlan = 1 };
enum class SdpType : int { offer = 0, provisionalAnswer = 1, answer = 2, rollback = 3 };
enum class GatheringState : int { fresh = 0, gathering = 1, complete = 2 };
enum class IceConnectionState : int {
  fresh = 0,
  checking = 1,
  connected = 2,
  completed = 3,
  failed = 4,
  disconnected = 5,
  closed = 6
};
enum class Direction : int { sendRecv = 0, sendOnly = 1, recvOnly = 2, inactive = 3, stopped = 4 };
enum class MediaType : int { audio = 0, video = 1, data = 2 };
enum class ChannelState : int { connecting = 0, open = 1, closing = 2, closed = 3 };
// Keep the picture size and drop frames rather than scale down.
enum class Degradation : int { disabled = 0, maintainFramerate = 1, maintainResolution = 2, balanced = 3 };

// What a completion handler reports when a call failed.
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

struct SessionDescription {
  SdpType type = SdpType::offer;
  std::string sdp;
};

struct IceServer {
  std::vector<std::string> urls;
};

struct Configuration {
  std::vector<IceServer> iceServers;
  SdpSemantics sdpSemantics = SdpSemantics::planB;
};

// Mandatory and optional constraints of offers, answers and connections.
struct MediaConstraints {
  std::map<std::string, std::string> mandatory;
  std::map<std::string, std::string> optional;
};

struct VideoCodecInfo {
  std::string name;
  friend bool operator==(const VideoCodecInfo&, const VideoCodecInfo&) = default;
};

// One message of a data channel.
struct DataBuffer {
  std::vector<std::uint8_t> data;
  bool isBinary = true;
};

struct DataChannelConfiguration {
  bool isNegotiated = false;
  int channelId = -1;
  bool isOrdered = true;
  std::optional<int> maxRetransmits{};  // none: reliable
};

class DataChannel;

class DataChannelDelegate {
 public:
  virtual ~DataChannelDelegate() = default;
  virtual void dataChannelDidReceive(DataChannel& channel, const DataBuffer& buffer) = 0;
  virtual void dataChannelDidChangeState(DataChannel&) {}
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual int channelId() const = 0;
  virtual ChannelState readyState() const = 0;
  // Bytes handed to send() and not yet gone out.
  virtual std::uint64_t bufferedAmount() const = 0;
  // Whether the message was taken; false on a channel that is not open.
  virtual bool sendData(const DataBuffer& buffer) = 0;
  virtual void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) = 0;
};

// One captured picture as the source takes it.
struct VideoFrame {
  capture::PixelBufferRef buffer;
  int rotation = 0;
  std::int64_t timeStampNs = 0;
};

class VideoCapturer;

// A video source fed by a capturer; the track made from it sends what it gets.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual void capturerDidCapture(VideoCapturer& capturer, const VideoFrame& frame) = 0;
};

// The object that hands captured frames to its delegate source.
class VideoCapturer {
 public:
  explicit VideoCapturer(std::shared_ptr<VideoSource> delegate) : delegate_(std::move(delegate)) {}
  const std::shared_ptr<VideoSource>& delegate() const { return delegate_; }
  void capture(const VideoFrame& frame) {
    if (delegate_) delegate_->capturerDidCapture(*this, frame);
  }

 private:
  std::shared_ptr<VideoSource> delegate_;
};

class VideoTrack {
 public:
  virtual ~VideoTrack() = default;
  virtual std::string trackId() const = 0;
};

struct RtpEncodingParameters {
  std::optional<std::int64_t> maxBitrateBps{};
  std::optional<double> maxFramerate{};
};

struct RtpParameters {
  std::optional<Degradation> degradationPreference{};
  std::vector<RtpEncodingParameters> encodings;
};

class RtpSender {
 public:
  virtual ~RtpSender() = default;
  virtual std::string senderId() const = 0;
  virtual RtpParameters parameters() const = 0;
  // Whether the component took the parameters.
  virtual bool setParameters(const RtpParameters& parameters) = 0;
};

struct RtpTransceiverInit {
  Direction direction = Direction::sendRecv;
  std::vector<std::string> streamIds;
};

class RtpTransceiver {
 public:
  virtual ~RtpTransceiver() = default;
  virtual std::shared_ptr<RtpSender> sender() const = 0;
  // None until the transceiver is part of a negotiated description.
  virtual std::optional<std::string> mid() const = 0;
  virtual void stopInternal() = 0;
};

// One statistics object: a type ("transport", "candidate-pair",
// "local-candidate", "inbound-rtp", ...) and its values by the standard
// statistics names ("selectedCandidatePairId", "bytesReceived", ...).
using StatisticsValue = std::variant<std::string, double, std::int64_t, bool>;
struct Statistics {
  std::string id;
  std::string type;
  std::map<std::string, StatisticsValue> values;
};
// In the component's own order.
using StatisticsReport = std::vector<Statistics>;

class PeerConnectionDelegate {
 public:
  virtual ~PeerConnectionDelegate() = default;
  virtual void peerConnectionDidChangeIceConnectionState(IceConnectionState state) = 0;
};

class PeerConnection {
 public:
  using Completion = std::function<void(std::optional<Error>)>;
  using DescriptionCompletion = std::function<void(std::expected<SessionDescription, Error>)>;

  virtual ~PeerConnection() = default;

  virtual void setRemoteDescription(const SessionDescription& description, Completion done) = 0;
  virtual void setLocalDescription(const SessionDescription& description, Completion done) = 0;
  virtual void offer(const MediaConstraints& constraints, DescriptionCompletion done) = 0;
  virtual void answer(const MediaConstraints& constraints, DescriptionCompletion done) = 0;
  // The local description with every candidate gathered so far.
  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual GatheringState iceGatheringState() const = 0;
  virtual IceConnectionState iceConnectionState() const = 0;
  virtual void restartIce() = 0;
  virtual void close() = 0;

  // None when the channel cannot be made.
  virtual std::shared_ptr<DataChannel> dataChannel(const std::string& label,
                                                   const DataChannelConfiguration& configuration) = 0;

  virtual std::shared_ptr<RtpSender> addTrack(const std::shared_ptr<VideoTrack>& track,
                                              const std::vector<std::string>& streamIds) = 0;
  virtual std::shared_ptr<RtpTransceiver> addTransceiver(MediaType type, const RtpTransceiverInit& init) = 0;
  virtual std::shared_ptr<RtpTransceiver> addTransceiver(const std::shared_ptr<VideoTrack>& track,
                                                         const RtpTransceiverInit& init) = 0;
  virtual std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const = 0;
  virtual bool removeTrack(const std::shared_ptr<RtpSender>& sender) = 0;

  virtual void statistics(std::function<void(StatisticsReport)> done) = 0;
};

class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;
  // None when the component has no screen-cast source.
  virtual std::shared_ptr<VideoSource> videoSource(bool forScreenCast) = 0;
  virtual std::shared_ptr<VideoTrack> videoTrack(const std::shared_ptr<VideoSource>& source,
                                                 const std::string& trackId) = 0;
  // None when the connection cannot be made.
  virtual std::shared_ptr<PeerConnection> peerConnection(const Configuration& configuration,
                                                         const MediaConstraints& constraints,
                                                         std::weak_ptr<PeerConnectionDelegate> delegate) = 0;
};

// The component as loaded: its set-up calls, its encoder list and the one
// factory a process shares.
class WebRtc {
 public:
  virtual ~WebRtc() = default;

  virtual void initializeSsl() = 0;
  // The video encoders the component offers, in its order.
  virtual std::vector<VideoCodecInfo> supportedCodecs() const = 0;
  // A factory whose encoders prefer `preferred` when given.
  virtual std::shared_ptr<PeerConnectionFactory> makeFactory(std::optional<VideoCodecInfo> preferred) = 0;

  // The process's factory: `make` runs once, on the first call, under a
  // once-only guard; later calls return what it made.
  std::shared_ptr<PeerConnectionFactory> sharedFactory(
      const std::function<std::shared_ptr<PeerConnectionFactory>(WebRtc&)>& make) {
    std::call_once(once_, [&] { shared_ = make(*this); });
    return shared_;
  }

 private:
  std::once_flag once_;
  std::shared_ptr<PeerConnectionFactory> shared_;
};

}  // namespace platform::webrtc

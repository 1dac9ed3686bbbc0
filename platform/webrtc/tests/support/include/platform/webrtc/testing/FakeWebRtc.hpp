#pragma once
// A scriptable WebRTC component for tests. Calls complete at once, on the
// caller's thread; what the peer link did is recorded.
//
// Gathering: after setLocalDescription, every read of localDescription() is
// one poll (the first read is poll 0). The description carries a host
// candidate from the start, a server-reflexive one from poll `srflxAtPoll`
// on, and gathering reports complete from poll `completeAfterPolls` on.
// `withoutDescription` keeps the description away altogether.
//
// Data channels: inject() hands a buffer to the channel's delegate as the
// component's thread would; sent buffers are kept in `sent`.

#include <algorithm>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/WebRtc.hpp"

namespace platform::webrtc::testing {

class FakeDataChannel final : public DataChannel {
 public:
  FakeDataChannel(std::string label, DataChannelConfiguration configuration)
      : configuration(configuration), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  int channelId() const override { return configuration.channelId; }
  ChannelState readyState() const override { return state; }
  std::uint64_t bufferedAmount() const override { return buffered; }
  bool sendData(const DataBuffer& buffer) override {
    if (state != ChannelState::open || !acceptsSends) return false;
    sent.push_back(buffer);
    return true;
  }
  void setDelegate(std::weak_ptr<DataChannelDelegate> d) override { delegate = std::move(d); }

  // A message from the phone.
  void inject(std::vector<std::uint8_t> bytes, bool binary = true) {
    if (auto d = delegate.lock()) d->dataChannelDidReceive(*this, DataBuffer{std::move(bytes), binary});
  }
  void inject(const std::string& text, bool binary = true) {
    inject(std::vector<std::uint8_t>(text.begin(), text.end()), binary);
  }
  std::vector<std::string> sentTexts() const {
    std::vector<std::string> out;
    for (const auto& b : sent) out.emplace_back(b.data.begin(), b.data.end());
    return out;
  }

  DataChannelConfiguration configuration;
  ChannelState state = ChannelState::open;
  std::uint64_t buffered = 0;
  bool acceptsSends = true;
  std::vector<DataBuffer> sent;
  std::weak_ptr<DataChannelDelegate> delegate;

 private:
  std::string label_;
};

class FakeVideoSource final : public VideoSource {
 public:
  void capturerDidCapture(VideoCapturer& capturer, const VideoFrame& frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    capturers.push_back(&capturer);
  }
  std::size_t frameCount() const {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  mutable std::mutex mutex;
  std::vector<VideoFrame> frames;
  std::vector<const VideoCapturer*> capturers;
};

class FakeVideoTrack final : public VideoTrack {
 public:
  FakeVideoTrack(std::shared_ptr<VideoSource> s, std::string id) : source(std::move(s)), id_(std::move(id)) {}
  std::string trackId() const override { return id_; }
  std::shared_ptr<VideoSource> source;

 private:
  std::string id_;
};

class FakeRtpSender final : public RtpSender {
 public:
  FakeRtpSender(std::string id, std::shared_ptr<VideoTrack> t, std::vector<std::string> streams)
      : track(std::move(t)), streamIds(std::move(streams)), id_(std::move(id)) {
    stored.encodings.resize(2);  // two simulcast layers: every one must get the limits
  }
  std::string senderId() const override { return id_; }
  RtpParameters parameters() const override { return stored; }
  bool setParameters(const RtpParameters& p) override {
    stored = p;
    ++writes;
    return true;
  }
  std::shared_ptr<VideoTrack> track;
  std::vector<std::string> streamIds;
  RtpParameters stored;
  int writes = 0;

 private:
  std::string id_;
};

class FakeRtpTransceiver final : public RtpTransceiver {
 public:
  FakeRtpTransceiver(std::shared_ptr<FakeRtpSender> s, std::string mid, Direction d)
      : fakeSender(std::move(s)), direction(d), mid_(std::move(mid)) {}
  std::shared_ptr<RtpSender> sender() const override { return fakeSender; }
  std::optional<std::string> mid() const override { return mid_; }
  void stopInternal() override { stopped = true; }
  std::shared_ptr<FakeRtpSender> fakeSender;
  Direction direction;
  bool stopped = false;

 private:
  std::string mid_;
};

class FakePeerConnection final : public PeerConnection {
 public:
  explicit FakePeerConnection(Configuration c, std::weak_ptr<PeerConnectionDelegate> d)
      : configuration(std::move(c)), delegate(std::move(d)) {}

  // --- script
  int srflxAtPoll = -1;           // never, unless set
  int completeAfterPolls = 1000;  // never, within any poll limit
  bool withoutDescription = false;
  std::string hostCandidate = "a=candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host";
  std::string srflxCandidate =
      "a=candidate:2 1 udp 1686052607 203.0.113.7 40000 typ srflx raddr 192.168.1.5 rport 50000";
  std::optional<Error> remoteError, localError, createError;
  bool refuseTrack = false, refuseTransceiver = false, refuseRemove = false;
  StatisticsReport report;

  // --- record
  std::vector<SessionDescription> remoteDescriptions;
  std::optional<SessionDescription> setLocal;
  mutable int polls = -1;  // reads of localDescription since the last setLocalDescription, less one
  int restarts = 0, closes = 0, statisticsCalls = 0;
  std::vector<std::shared_ptr<FakeDataChannel>> channels;
  std::vector<std::shared_ptr<FakeRtpTransceiver>> all;  // every transceiver, in creation order
  std::vector<std::shared_ptr<FakeRtpSender>> removed;
  Configuration configuration;
  std::weak_ptr<PeerConnectionDelegate> delegate;
  IceConnectionState iceState = IceConnectionState::fresh;

  // Moves the connection to `state` and tells the delegate, as the component's thread would.
  void changeIceState(IceConnectionState state) {
    iceState = state;
    if (auto d = delegate.lock()) d->peerConnectionDidChangeIceConnectionState(state);
  }
  std::shared_ptr<FakeDataChannel> channel(const std::string& label) const {
    for (const auto& c : channels)
      if (c->label() == label) return c;
    return nullptr;
  }

  // --- PeerConnection
  void setRemoteDescription(const SessionDescription& d, Completion done) override {
    if (remoteError) return done(remoteError);
    remoteDescriptions.push_back(d);
    done(std::nullopt);
  }
  void setLocalDescription(const SessionDescription& d, Completion done) override {
    if (localError) return done(localError);
    setLocal = d;
    polls = -1;
    done(std::nullopt);
  }
  void offer(const MediaConstraints&, DescriptionCompletion done) override { make(SdpType::offer, std::move(done)); }
  void answer(const MediaConstraints&, DescriptionCompletion done) override { make(SdpType::answer, std::move(done)); }
  std::optional<SessionDescription> localDescription() const override {
    if (!setLocal) return std::nullopt;
    ++polls;
    if (withoutDescription) return std::nullopt;
    auto d = *setLocal;
    d.sdp += hostCandidate + "\r\n";
    if (srflxAtPoll >= 0 && polls >= srflxAtPoll) d.sdp += srflxCandidate + "\r\n";
    return d;
  }
  GatheringState iceGatheringState() const override {
    if (!setLocal) return GatheringState::fresh;
    return polls >= completeAfterPolls ? GatheringState::complete : GatheringState::gathering;
  }
  IceConnectionState iceConnectionState() const override { return iceState; }
  void restartIce() override { ++restarts; }
  void close() override {
    ++closes;
    iceState = IceConnectionState::closed;
  }
  std::shared_ptr<DataChannel> dataChannel(const std::string& label, const DataChannelConfiguration& c) override {
    auto made = std::make_shared<FakeDataChannel>(label, c);
    channels.push_back(made);
    return made;
  }
  std::shared_ptr<RtpSender> addTrack(const std::shared_ptr<VideoTrack>& track,
                                      const std::vector<std::string>& streamIds) override {
    if (refuseTrack) return nullptr;
    return add(track, {Direction::sendRecv, streamIds})->fakeSender;
  }
  std::shared_ptr<RtpTransceiver> addTransceiver(MediaType, const RtpTransceiverInit& init) override {
    if (refuseTransceiver) return nullptr;
    return add(nullptr, init);
  }
  std::shared_ptr<RtpTransceiver> addTransceiver(const std::shared_ptr<VideoTrack>& track,
                                                 const RtpTransceiverInit& init) override {
    if (refuseTransceiver) return nullptr;
    return add(track, init);
  }
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const override { return {all.begin(), all.end()}; }
  bool removeTrack(const std::shared_ptr<RtpSender>& sender) override {
    if (refuseRemove) return false;
    for (const auto& t : all)
      if (t->fakeSender == sender) removed.push_back(t->fakeSender);
    return true;
  }
  void statistics(std::function<void(StatisticsReport)> done) override {
    ++statisticsCalls;
    done(report);
  }

 private:
  void make(SdpType type, DescriptionCompletion done) {
    if (createError) return done(std::unexpected(*createError));
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    for (const auto& t : all)
      if (t->fakeSender->track)
        sdp += std::format("m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:{}\r\na=msid:{} {}\r\n", *t->mid(),
                           t->fakeSender->streamIds.empty() ? "-" : t->fakeSender->streamIds[0],
                           t->fakeSender->track->trackId());
    sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    done(SessionDescription{type, sdp});
  }
  std::shared_ptr<FakeRtpTransceiver> add(const std::shared_ptr<VideoTrack>& track, const RtpTransceiverInit& init) {
    auto sender = std::make_shared<FakeRtpSender>(std::format("sender-{}", all.size()), track, init.streamIds);
    auto made = std::make_shared<FakeRtpTransceiver>(sender, std::to_string(all.size()), init.direction);
    all.push_back(made);
    return made;
  }
};

class FakeFactory final : public PeerConnectionFactory {
 public:
  bool refuseConnection = false;
  std::vector<std::shared_ptr<FakeVideoSource>> sources;
  std::vector<std::shared_ptr<FakePeerConnection>> connections;
  // Applied to every new connection before it is handed out.
  std::function<void(FakePeerConnection&)> script;

  std::shared_ptr<VideoSource> videoSource(bool) override {
    auto made = std::make_shared<FakeVideoSource>();
    sources.push_back(made);
    return made;
  }
  std::shared_ptr<VideoTrack> videoTrack(const std::shared_ptr<VideoSource>& source, const std::string& id) override {
    return std::make_shared<FakeVideoTrack>(source, id);
  }
  std::shared_ptr<PeerConnection> peerConnection(const Configuration& c, const MediaConstraints&,
                                                 std::weak_ptr<PeerConnectionDelegate> delegate) override {
    if (refuseConnection) return nullptr;
    auto made = std::make_shared<FakePeerConnection>(c, std::move(delegate));
    if (script) script(*made);
    connections.push_back(made);
    return made;
  }
  std::shared_ptr<FakePeerConnection> last() const { return connections.empty() ? nullptr : connections.back(); }
};

class FakeWebRtc final : public WebRtc {
 public:
  std::vector<VideoCodecInfo> codecs{{"VP8"}, {"VP9"}, {"H264"}, {"H264"}};
  int sslInitialised = 0;
  int factoriesMade = 0;
  std::optional<VideoCodecInfo> preferred;
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();

  void initializeSsl() override { ++sslInitialised; }
  std::vector<VideoCodecInfo> supportedCodecs() const override { return codecs; }
  std::shared_ptr<PeerConnectionFactory> makeFactory(std::optional<VideoCodecInfo> p) override {
    ++factoriesMade;
    preferred = std::move(p);
    return factory;
  }
};

}  // namespace platform::webrtc::testing

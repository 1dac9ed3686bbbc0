/*
 * Wraps the real WebRTC objects layer by layer, so that data channels made through it record their
 * traffic. makeFactory() gives a Factory, that makes a Connection, and the connection's
 * dataChannel() returns a Channel; all of them share one Log. Sends pass through the Channel to
 * the real one. Received buffers come back through the same object, because it also registers as
 * the real channel's delegate. Tests read the record with seen() or markers(), which work on
 * copies taken under the log's lock and so can run while traffic goes on.
 */
#pragma once
// The real webrtcbin component with a tap on every data channel: what the
// peers of this component sent and received on each channel, in order, so a
// test sees the carrier's markers as they crossed the wire. Buffers pass
// through unchanged; the peer's delegate is handed the tapped channel, as the
// peer tells its channels apart by identity.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/links/ControlCarrier.hpp"
#include "platform/webrtc/GstWebRtc.hpp"

namespace brimlock::connectivity::testing {

class TappedWebRtc final : public platform::webrtc::WebRtc {
 public:
  // One buffer in one direction. It has the channel's label but not its connection, so two
  // connections with a "control" channel each can't be told apart here.
  struct Seen {
    std::string channel;
    bool sent = false;
    std::vector<std::uint8_t> data;
    // The marker's phase when the buffer is one: "ready", "cutover" or "recover".
    std::optional<std::string> marker() const {
      // Any buffer may be tried: one that does not decode as a marker, such as an ordinary
      // message, gives no phase.
      const auto decoded = ControlCarrier::Marker::decode(data);
      if (!decoded) return std::nullopt;
      using Phase = ControlCarrier::Marker::Phase;
      // Whatever is neither ready nor cutover reads as "recover", so a new phase would need a
      // branch of its own here.
      return decoded->phase == Phase::ready ? "ready" : decoded->phase == Phase::cutover ? "cutover" : "recover";
    }
  };

  void initializeSsl() override { inner_.initializeSsl(); }
  std::vector<platform::webrtc::VideoCodecInfo> supportedCodecs() const override { return inner_.supportedCodecs(); }
  std::shared_ptr<platform::webrtc::PeerConnectionFactory> makeFactory(
      std::optional<platform::webrtc::VideoCodecInfo> preferred) override {
    // Each factory gets the same log, so traffic from all of them ends up in one list.
    return std::make_shared<Factory>(inner_.makeFactory(std::move(preferred)), log_);
  }

  // Everything sent and received, in order.
  std::vector<Seen> seen() const { return log_->all(); }
  // The marker phases on "control", sent or received, in order.
  std::vector<std::string> markers(bool sent) const {
    std::vector<std::string> out;
    // Goes over a copy, so the lock is not held while markers are decoded. `sent` picks one
    // direction: with ready sent, ready received and cutover sent, true gives ready and cutover,
    // false gives one ready.
    for (const auto& s : seen())
      if (s.channel == "control" && s.sent == sent)
        if (auto phase = s.marker()) out.push_back(*phase);
    return out;
  }

 private:
  // Keeps the buffers in the order in which add() got the lock. Channels may add from different
  // threads, so each access takes the lock.
  class Log {
   public:
    void add(Seen seen) {
      std::lock_guard hold(lock_);
      seen_.push_back(std::move(seen));
    }
    // Returns a copy, which stays valid when a later add() makes the vector grow.
    std::vector<Seen> all() const {
      std::lock_guard hold(lock_);
      return seen_;
    }

   private:
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
  };

  // Stands on both sides of a real channel: the peer uses it as its channel, and the real one
  // reports to it as its delegate. It must be owned by a shared_ptr, since weak_from_this() would
  // otherwise be empty and no callback would arrive.
  class Channel final : public platform::webrtc::DataChannel,
                        public platform::webrtc::DataChannelDelegate,
                        public std::enable_shared_from_this<Channel> {
   public:
    Channel(std::shared_ptr<platform::webrtc::DataChannel> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    std::string label() const override { return inner_->label(); }
    int channelId() const override { return inner_->channelId(); }
    platform::webrtc::ChannelState readyState() const override { return inner_->readyState(); }
    std::uint64_t bufferedAmount() const override { return inner_->bufferedAmount(); }
    bool sendData(const platform::webrtc::DataBuffer& buffer) override {
      const bool taken = inner_->sendData(buffer);
      // Recorded only once the real channel has taken the buffer, so a refused send leaves no
      // trace and a retry is not counted twice.
      if (taken) log_->add({label(), true, buffer.data});
      return taken;
    }
    // Receives are tapped from this call on, because it is what registers the tap with the real
    // channel.
    void setDelegate(std::weak_ptr<platform::webrtc::DataChannelDelegate> delegate) override {
      {
        // The peer's delegate is stored before the tap registers, so a callback that comes at once
        // already finds it. The lock is let go first, because such a callback takes it again in
        // current() and the mutex is not recursive.
        std::lock_guard hold(lock_);
        delegate_ = std::move(delegate);
      }
      inner_->setDelegate(weak_from_this());
    }
    void dataChannelDidReceive(platform::webrtc::DataChannel&, const platform::webrtc::DataBuffer& buffer) override {
      // Logged before the delegate runs, so the buffer stands ahead of anything the delegate sends
      // in reply. It is logged even when the delegate is already gone.
      log_->add({label(), false, buffer.data});
      if (auto delegate = current()) delegate->dataChannelDidReceive(*this, buffer);
    }
    void dataChannelDidChangeState(platform::webrtc::DataChannel&) override {
      if (auto delegate = current()) delegate->dataChannelDidChangeState(*this);
    }

   private:
    // Turns the weak pointer into a strong one under the lock. The caller then uses it with the
    // lock free, and the delegate can't be destroyed in the middle of the call.
    std::shared_ptr<platform::webrtc::DataChannelDelegate> current() {
      std::lock_guard hold(lock_);
      return delegate_.lock();
    }
    // Held strongly, while the real channel gets only a weak pointer back, so the two do not keep
    // each other alive.
    std::shared_ptr<platform::webrtc::DataChannel> inner_;
    std::shared_ptr<Log> log_;
    std::mutex lock_;
    std::weak_ptr<platform::webrtc::DataChannelDelegate> delegate_;
  };

  // Every call goes to the real connection; only its data channels are tapped.
  class Connection final : public platform::webrtc::PeerConnection {
   public:
    Connection(std::shared_ptr<platform::webrtc::PeerConnection> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    void setRemoteDescription(const platform::webrtc::SessionDescription& d, Completion done) override {
      inner_->setRemoteDescription(d, std::move(done));
    }
    void setLocalDescription(const platform::webrtc::SessionDescription& d, Completion done) override {
      inner_->setLocalDescription(d, std::move(done));
    }
    void offer(const platform::webrtc::MediaConstraints& c, DescriptionCompletion done) override {
      inner_->offer(c, std::move(done));
    }
    void answer(const platform::webrtc::MediaConstraints& c, DescriptionCompletion done) override {
      inner_->answer(c, std::move(done));
    }
    std::optional<platform::webrtc::SessionDescription> localDescription() const override {
      return inner_->localDescription();
    }
    platform::webrtc::GatheringState iceGatheringState() const override { return inner_->iceGatheringState(); }
    platform::webrtc::IceConnectionState iceConnectionState() const override { return inner_->iceConnectionState(); }
    void restartIce() override { inner_->restartIce(); }
    void close() override { inner_->close(); }
    std::shared_ptr<platform::webrtc::DataChannel> dataChannel(
        const std::string& label, const platform::webrtc::DataChannelConfiguration& configuration) override {
      auto made = inner_->dataChannel(label, configuration);
      // A failed creation stays null for the caller. Wrapped, it would look like a channel and
      // crash at its first use.
      return made ? std::make_shared<Channel>(std::move(made), log_) : nullptr;
    }
    // Tracks, senders and transceivers are the real objects, not wrappers, so the caller can hand
    // them straight back, as removeTrack() does with a sender.
    std::shared_ptr<platform::webrtc::RtpSender> addTrack(const std::shared_ptr<platform::webrtc::VideoTrack>& track,
                                                          const std::vector<std::string>& streamIds) override {
      return inner_->addTrack(track, streamIds);
    }
    std::shared_ptr<platform::webrtc::RtpTransceiver> addTransceiver(
        platform::webrtc::MediaType type, const platform::webrtc::RtpTransceiverInit& init) override {
      return inner_->addTransceiver(type, init);
    }
    std::shared_ptr<platform::webrtc::RtpTransceiver> addTransceiver(
        const std::shared_ptr<platform::webrtc::VideoTrack>& track,
        const platform::webrtc::RtpTransceiverInit& init) override {
      return inner_->addTransceiver(track, init);
    }
    std::vector<std::shared_ptr<platform::webrtc::RtpTransceiver>> transceivers() const override {
      return inner_->transceivers();
    }
    bool removeTrack(const std::shared_ptr<platform::webrtc::RtpSender>& sender) override {
      return inner_->removeTrack(sender);
    }
    void statistics(std::function<void(platform::webrtc::StatisticsReport)> done) override {
      inner_->statistics(std::move(done));
    }

   private:
    std::shared_ptr<platform::webrtc::PeerConnection> inner_;
    std::shared_ptr<Log> log_;
  };

  class Factory final : public platform::webrtc::PeerConnectionFactory {
   public:
    Factory(std::shared_ptr<platform::webrtc::PeerConnectionFactory> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    std::shared_ptr<platform::webrtc::VideoSource> videoSource(bool screencast) override {
      return inner_->videoSource(screencast);
    }
    std::shared_ptr<platform::webrtc::VideoTrack> videoTrack(
        const std::shared_ptr<platform::webrtc::VideoSource>& source, const std::string& id) override {
      return inner_->videoTrack(source, id);
    }
    std::shared_ptr<platform::webrtc::PeerConnection> peerConnection(
        const platform::webrtc::Configuration& configuration, const platform::webrtc::MediaConstraints& constraints,
        std::weak_ptr<platform::webrtc::PeerConnectionDelegate> delegate) override {
      // The peer's delegate goes to the real factory as it is, so connection events reach it
      // without passing through this wrapper.
      auto made = inner_->peerConnection(configuration, constraints, std::move(delegate));
      return made ? std::make_shared<Connection>(std::move(made), log_) : nullptr;
    }

   private:
    std::shared_ptr<platform::webrtc::PeerConnectionFactory> inner_;
    std::shared_ptr<Log> log_;
  };

  platform::webrtc::GstWebRtc inner_;
  // Shared, not a plain member, so a channel that outlives this object can still record into it.
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace brimlock::connectivity::testing

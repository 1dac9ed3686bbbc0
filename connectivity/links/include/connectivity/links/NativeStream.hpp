#pragma once
// NativeStream: the native media path of one phone session on the host. It
// owns the session's engine media socket once activated, feeds it HEVC video
// (kind 2, from the encoder) and AAC-ELD sound (kind 4), sends the host's
// control messages (kind 1; move and hover as kind 3, which the host's
// engine refuses, so those report false), reads the phone's messages, names
// the video track "hevc/2/" + the region's upper-case UUID, keeps the
// counters of the path report, and closes the socket when the session ends.
//
// Sending a finish message drains the stream: later sends report false, and
// close() lets the socket go 0.3 s later (continuous clock) so the finish
// can still leave. Closing before activation closes the plan's overlay link
// socket; an activation after closing (or a second one) closes its new
// socket and fails `closed`.
//
// The reader receives off the main actor and handles each frame on it. When
// the media session ends (no frame) while the stream is active, it logs
// "native media ended after N packets", closes the stream and calls `onEnd`
// once; a stream the host closed first never calls it.
//
// `lock` guards the state below; it is taken on the main actor, the
// capture's frames queue (publish) and the sounds queue (publishAudio).
// Encoder calls run outside it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/codecs/AudioEncoder.hpp"
#include "connectivity/codecs/DelayMeter.hpp"
#include "connectivity/codecs/HEVCEncoder.hpp"
#include "connectivity/codecs/WorkQueue.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "connectivity/signalling/PathReport.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/capture/PixelBuffer.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/codecs/Codecs.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/DesktopMessage.hpp"
#include "protocol/StatusRecords.hpp"
#include "protocol/Uuid.hpp"
#include "protocol/VideoQuality.hpp"

namespace brimlock::connectivity {

class NativeStream : public std::enable_shared_from_this<NativeStream> {
 public:
  using Socket = BrimlockEngine::MediaSocketProtocol;
  static constexpr std::uint8_t controlKind = 1;
  static constexpr std::uint8_t videoKind = 2;
  static constexpr std::uint8_t motionKind = 3;
  static constexpr std::uint8_t audioKind = 4;
  static constexpr std::string_view trackPrefix = "hevc/2/";
  static constexpr platform::Duration drain = std::chrono::milliseconds(300);

  struct Environment {
    platform::Runtime& runtime = platform::Runtime::current();
    platform::codecs::Codecs& codecs = platform::codecs::Codecs::system();
    // The encoder's queue and clocks; none: its own "app.brimlock.hevc".
    std::unique_ptr<WorkQueue> work{};
  };

  // Where the reader hands the phone's messages: the peer (held weakly; a
  // frame after it has gone ends the reader) and its callbacks.
  struct Receiver {
    std::weak_ptr<const void> peer;
    std::function<void(const protocol::DesktopMessage&, bool)> onMessage;
    std::function<void()> onEnd;
  };

  static std::shared_ptr<NativeStream> make(std::shared_ptr<NativePlan> plan, protocol::VideoQuality quality,
                                            std::optional<protocol::VideoLimits> limits, Environment environment);
  // Closes the stream.
  ~NativeStream();
  NativeStream(const NativeStream&) = delete;
  NativeStream& operator=(const NativeStream&) = delete;

  // On the main actor, with the socket the plan connected: stores it and the
  // region, starts the socket and the reader; `closed` (and the socket
  // closed) on a closed or already active stream.
  std::expected<void, LinkError> activate(std::shared_ptr<Socket> socket, protocol::Uuid region, Receiver receiver);

  bool send(const protocol::DesktopMessage& message);
  // Makes and warms the encoder's session for frames of this size (queued).
  void prepareVideo(int width, int height) { encoder_.prepare(width, height); }
  // A captured frame (frames queue); dropped without socket or region.
  void publish(const platform::capture::PixelBufferRef& buffer, std::int64_t nanoseconds);
  // System sound (sounds queue), sent only while `sendsAudio`.
  void publishAudio(const platform::capture::SampleBuffer& sample);
  void publishAudio(const platform::audio::PCMBufferRef& buffer);
  // Switches the video to `region` (a fresh compression session and key
  // frame follow) and returns the track name.
  std::string replaceTrack(protocol::Uuid region);
  // The phone's track answer must be the current region's track name.
  std::expected<void, LinkError> accept(std::string_view track);
  static std::string trackName(const protocol::Uuid& region);

  // Received bytes since the last call and the engine's capacity estimate;
  // none without an active socket.
  std::optional<protocol::LinkSample> takeLink();
  std::optional<PathReport> selectedPath();
  // The delay meter's peak in whole ms (at most 60000), reset to 0.
  std::int64_t takeQueued();

  bool sendsAudio() const;
  void setSendsAudio(bool on);
  // An active socket, and not closed.
  bool isActive() const;
  std::shared_ptr<Socket> activeSocket() const;
  // Whether the active socket runs over TCP; false without one.
  bool onTcp() const;
  bool networkChanged();

  void close();

  HEVCEncoder& encoder() { return encoder_; }
  const NativePlan& plan() const { return *plan_; }
  const std::shared_ptr<NativePlan>& planRef() const { return plan_; }
  std::mutex& lock() const { return lock_; }

 private:
  NativeStream(std::shared_ptr<NativePlan> plan, protocol::VideoQuality quality,
               std::optional<protocol::VideoLimits> limits, Environment environment);
  static QCoro::Task<void> readLoop(std::shared_ptr<Socket> socket, std::weak_ptr<NativeStream> stream,
                                    Receiver receiver, platform::Runtime& runtime, platform::CancelToken cancel);
  void sendAudio(const platform::audio::PCMBufferRef& pcm, const std::shared_ptr<Socket>& socket);
  // With the lock held.
  void takeRateSample();

  struct RateSample {
    double time = 0;
    std::int64_t videoFrames = 0;
    std::int64_t renderedFrames = 0;
    std::int64_t videoBytes = 0;
    std::optional<double> fps{};
    std::optional<double> renderedFPS{};
    std::optional<double> bitrate{};
  };

  std::shared_ptr<NativePlan> plan_;
  protocol::VideoQuality quality_;
  mutable std::mutex lock_;
  std::shared_ptr<Socket> active_;
  std::optional<protocol::Uuid> region_;
  bool closed_ = false;
  bool draining_ = false;
  platform::Task reader_;
  std::int64_t packets_ = 0;
  std::int64_t videoFrames_ = 0;
  std::int64_t videoBytes_ = 0;
  std::int64_t receivedBytes_ = 0;
  std::int64_t linkMark_ = 0;
  bool audioOn_ = false;
  DelayMeter meter_;
  std::int64_t lastQueued_ = 0;
  std::optional<double> showing_;  // the receiving side's display delay; nothing here sets it
  std::int64_t renderedFrames_ = 0;
  std::optional<RateSample> sample_;
  platform::Runtime& runtime_;
  HEVCEncoder encoder_;
  AudioEncoder audioEncoder_;
};

}  // namespace brimlock::connectivity

#pragma once
// The screen-capture stream of one sharing session: captures a display (or a
// rectangle of it) as NV12 video-range frames at the session's rate and size
// and hands every accepted frame, with its host-clock time stamp in
// nanoseconds, to the peer; on a native link it also hands over the Mac's
// sound, from the stream or from the system-audio tap.
//
// All stream state lives on the frames queue ("app.brimlock.frames"), where
// screen samples arrive; the tap and audio samples live on the sounds queue
// ("app.brimlock.sounds"). start, switchSource and showCursor run on the main
// actor and hop onto the queues synchronously. Both queues are exposed so the
// host can run stopAccepting() and releaseTap() on them and know nothing
// passes after they return (a hop inside would deadlock when called there).
//
// Host time is the runtime's continuous clock in nanoseconds: frames carry
// their display time on it, and a source switch compares against it.
//
// A stopped capture is retired for good: a start that overlaps a stop fails
// with LinkError::closed and leaves no stream running.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <QCoro/QCoroTask>

#include "connectivity/links/LinkError.hpp"
#include "host/capture/CapturePeer.hpp"
#include "host/capture/SystemAudioTap.hpp"
#include "platform/audio/AudioHardware.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/displays/Displays.hpp"
#include "platform/permissions/Permissions.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/VideoQuality.hpp"

namespace brimlock::host {

class ScreenCapture final : public platform::capture::StreamOutput,
                            public platform::capture::StreamDelegate,
                            public std::enable_shared_from_this<ScreenCapture> {
 public:
  // The Mac's services a capture uses.
  struct Services {
    platform::displays::Displays& displays;
    platform::capture::ScreenCaptureKit& capture;
    platform::audio::AudioHardware& audio;
    const platform::permissions::Permissions& permissions;
    int ownPid;
    platform::Runtime& runtime;
  };
  // A start fails with a LinkError of ours or the system's error.
  using Failure = std::variant<connectivity::LinkError, platform::capture::Error>;
  using Rect = platform::displays::Rect;
  using DisplayID = platform::displays::DisplayID;

  static std::shared_ptr<ScreenCapture> make(Services services, std::shared_ptr<CapturePeer> peer,
                                             protocol::VideoQuality quality,
                                             std::optional<protocol::VideoLimits> limits,
                                             std::function<void(std::string)> ended);
  ~ScreenCapture() override;

  // Starts capturing `display` (or `crop` of it, display-local points);
  // `systemAudio`: the tap already delivers the sound.
  QCoro::Task<std::optional<Failure>> start(DisplayID display, std::optional<Rect> crop, bool systemAudio);
  // Tells the peer the frame size that start() with these will capture, so
  // its encoder is ready before the first frame; start() tells it too.
  void prepare(DisplayID display, std::optional<Rect> crop);
  QCoro::Task<std::optional<platform::capture::Error>> stop();
  void showCursor(bool shown);
  // Moves the running stream to `crop` of the same display; true once a fresh
  // frame of the new source has arrived (within 14 checks 25 ms apart).
  QCoro::Task<std::expected<bool, platform::capture::Error>> switchSource(DisplayID display, Rect crop,
                                                                          platform::CancelToken token = {});
  // True when the tap runs (granted or unknown permission, and the tap started).
  bool startSystemAudio();
  void stopSystemAudio();
  // Call on the sounds queue.
  void releaseTap();
  // From any thread: no further frame is forwarded.
  void stopAccepting() { accepting_.store(false); }

  platform::SerialQueue& frames() { return *frames_; }
  platform::SerialQueue& sounds() { return *sounds_; }

  // The capture size of `display` (or its crop) for the quality and path.
  static std::pair<std::int64_t, std::int64_t> outputSize(const platform::displays::Displays& displays,
                                                          DisplayID display, std::optional<Rect> crop,
                                                          protocol::VideoQuality quality, bool native);

  // Stream callbacks: samples on the queue their output was added with.
  void didOutputSampleBuffer(platform::capture::Stream& stream, const platform::capture::SampleBufferRef& sample,
                             platform::capture::OutputType type) override;
  void didStopWithError(platform::capture::Stream& stream, const platform::capture::Error& error) override;

 private:
  ScreenCapture(Services services, std::shared_ptr<CapturePeer> peer, protocol::VideoQuality quality,
                std::optional<protocol::VideoLimits> limits, std::function<void(std::string)> ended);
  // The configuration for a display and crop; none when the crop is not usable.
  std::optional<platform::capture::StreamConfiguration> configuration(DisplayID display, std::optional<Rect> crop,
                                                                      bool cursor, bool tapRuns) const;
  bool tapRuns();

  Services services_;
  std::shared_ptr<CapturePeer> peer_;
  protocol::VideoQuality quality_;
  std::optional<protocol::VideoLimits> limits_;
  std::function<void(std::string)> ended_;
  bool native_;

  // On the frames queue.
  std::shared_ptr<platform::capture::Stream> stream_;
  std::atomic<bool> accepting_ = false;  // written from any thread by stopAccepting()
  bool retired_ = false;
  std::optional<DisplayID> sourceDisplay_;
  std::optional<std::uint64_t> threshold_;
  std::pair<int, int> expected_{0, 0};
  bool cursorShown_ = true;
  std::optional<Rect> crop_;
  // On the sounds queue.
  std::unique_ptr<SystemAudioTap> tap_;

  // Last, so they stop (running what was queued) before the state above goes.
  // Shared: when the last owner lets go on one of them, they end on the main actor.
  std::shared_ptr<platform::SerialQueue> frames_;
  std::shared_ptr<platform::SerialQueue> sounds_;
};

}  // namespace brimlock::host

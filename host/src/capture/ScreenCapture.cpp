/*
 * Streams one display, or a crop of it, through ScreenCaptureKit and passes the frames and sound
 * to a peer. Two serial queues divide the state: the frames queue guards the stream, crop, cursor
 * and switching fields, and the sounds queue guards the audio tap. A caller starts the stream, may
 * then change the crop or the cursor, and ends with a stop, which is final because it sets a
 * retired flag that is not cleared here. Coroutines can be overtaken by a stop at each suspension,
 * so they check the flag again on the frames queue afterwards.
 */
#include "host/capture/ScreenCapture.hpp"

#include <algorithm>
#include <cmath>

#include "brimlock/systemlog.hpp"
#include "host/capture/Callback.hpp"

namespace brimlock::host {

using connectivity::LinkError;
using platform::capture::Completion;
using platform::capture::ContentFilter;
using platform::capture::Error;
using platform::capture::OutputType;
using platform::capture::SampleBufferRef;
using platform::capture::ShareableContent;
using platform::capture::StreamConfiguration;

namespace {

// With the interval below, a source switch waits at most about 14 × 25 = 350 ms for its first new
// frame.
constexpr int switchChecks = 14;
constexpr auto switchCheckInterval = std::chrono::milliseconds(25);
constexpr int nativeQueueDepth = 5;

// Awaits a stream call that completes with an optional error.
auto completion(platform::Runtime& runtime, std::function<void(Completion)> call) {
  // An empty optional means the call succeeded; callers test the awaited value directly as an
  // error.
  return callback<std::optional<Error>>(
      [call = std::move(call)](std::function<void(std::optional<Error>)> done) { call(std::move(done)); }, runtime);
}

std::optional<std::int64_t> integer(const platform::defaults::Value& v) {
  if (auto n = v.as<std::int64_t>()) return n;
  return std::nullopt;
}

// Accepts either numeric form, because a frame's display time is compared as a double whichever
// way it was stored.
std::optional<double> number(const platform::defaults::Value& v) {
  if (auto n = v.as<std::int64_t>()) return static_cast<double>(*n);
  if (auto d = v.as<double>()) return d;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<ScreenCapture> ScreenCapture::make(Services services, std::shared_ptr<CapturePeer> peer,
                                                   protocol::VideoQuality quality,
                                                   std::optional<protocol::VideoLimits> limits,
                                                   std::function<void(std::string)> ended) {
  // The object must be owned by a shared_ptr: start, stop and switchSource call shared_from_this,
  // and the stream callbacks hold it weakly.
  return std::shared_ptr<ScreenCapture>(
      new ScreenCapture(services, std::move(peer), quality, std::move(limits), std::move(ended)));
}

// native_ is read through peer_ because the parameter has already been moved from, so the class
// must declare peer_ before native_.
ScreenCapture::ScreenCapture(Services services, std::shared_ptr<CapturePeer> peer, protocol::VideoQuality quality,
                             std::optional<protocol::VideoLimits> limits, std::function<void(std::string)> ended)
    : services_(services),
      peer_(std::move(peer)),
      quality_(quality),
      limits_(std::move(limits)),
      ended_(std::move(ended)),
      native_(peer_->isNative()),
      frames_(std::make_shared<platform::SerialQueue>("app.brimlock.frames")),
      sounds_(std::make_shared<platform::SerialQueue>("app.brimlock.sounds")) {}

ScreenCapture::~ScreenCapture() {
  // The tap is dropped on the sounds queue, where it is used. If the last reference goes away on
  // that queue, a sync would wait for itself, so the reset is done in place.
  if (sounds_->isCurrent())
    tap_.reset();
  else
    sounds_->sync([this] { tap_.reset(); });
  // A queue cannot end on its own thread: let the main actor end both.
  if (frames_->isCurrent() || sounds_->isCurrent()) services_.runtime.main().post([f = frames_, s = sounds_] {});
}

// Works out the captured size in pixels from a size in points. A display 1440 points wide with a
// 2880 pixel mode has scale 2, so a crop of 700.25 × 400 points becomes 1401 × 800 before the
// quality setting limits it.
std::pair<std::int64_t, std::int64_t> ScreenCapture::outputSize(const platform::displays::Displays& displays,
                                                                DisplayID display, std::optional<Rect> crop,
                                                                protocol::VideoQuality quality, bool native) {
  const Rect bounds = displays.bounds(display);
  const auto mode = displays.currentMode(display);
  // Without a current mode the width in points stands in for pixels, which gives a scale of about
  // 1.
  const double pixelWidth = mode ? mode->pixelWidth : std::trunc(bounds.width);
  const double scale = bounds.width > 1 ? pixelWidth / bounds.width : 1;
  const Rect source = crop.value_or(bounds);
  // std::round takes halves away from zero.
  const auto w = static_cast<std::int64_t>(std::round(scale * source.width));
  const auto h = static_cast<std::int64_t>(std::round(scale * source.height));
  if (native) return quality.hevcSize(w, h);
  // captureSize takes the longer side first. A portrait source of 1080 × 1920 is asked for as 1920
  // × 1080 and the answer is swapped back.
  if (source.width < source.height) {
    auto [longer, shorter] = quality.captureSize(h, w);
    return {shorter, longer};
  }
  return quality.captureSize(w, h);
}

// Builds the stream settings shared by start, showCursor and switchSource, so an update repeats
// every setting and changes just what its arguments change. It returns nothing when the crop is
// empty or reaches outside the display.
std::optional<StreamConfiguration> ScreenCapture::configuration(DisplayID display, std::optional<Rect> crop,
                                                                bool cursor, bool tapRuns) const {
  const Rect bounds = services_.displays.bounds(display);
  // The crop is relative to the display's own corner, so it is checked against a rectangle at 0, 0
  // and not against bounds, whose origin can lie elsewhere.
  if (crop && (crop->isEmpty() || !Rect{0, 0, bounds.width, bounds.height}.contains(*crop))) return std::nullopt;
  const auto [width, height] = outputSize(services_.displays, display, crop, quality_, native_);
  StreamConfiguration c{.width = static_cast<int>(width), .height = static_cast<int>(height)};
  if (crop) {
    c.sourceRect = crop;
    c.opaqueBlackBackground = true;
  }
  // The interval is one over the frame rate: 60 frames a second gives 1/60 s.
  c.minimumFrameInterval = {1, static_cast<std::int32_t>(quality_.frameRate(native_, limits_))};
  if (native_) c.queueDepth = nativeQueueDepth;
  c.showsCursor = cursor;
  // The stream carries sound just for a native peer without a tap; with both running, the same
  // sound would be captured twice.
  if (native_ && !tapRuns) {
    c.capturesAudio = true;
    c.sampleRate = 48000;
    c.channelCount = 2;
    c.excludesCurrentProcessAudio = true;
  }
  c.pixelFormat = platform::capture::pixelFormat420v;
  c.colorMatrix = "ITU_R_709_2";
  c.colorSpace = "sRGB";
  return c;
}

void ScreenCapture::prepare(DisplayID display, std::optional<Rect> crop) {
  if (!native_) return;
  // Only the size is used here, and neither the cursor nor the tap argument affects it, so both
  // can be fixed values.
  if (const auto config = configuration(display, crop, true, true)) peer_->prepare(config->width, config->height);
}

// Reads tap_ on its own queue and waits for the answer, so it must not be called from the sounds
// queue.
bool ScreenCapture::tapRuns() {
  bool runs = false;
  sounds_->sync([&] { runs = tap_ != nullptr; });
  return runs;
}

// Returns nothing on success. systemAudio says that a tap supplies the sound, so it takes the
// place of tapRuns in the configuration and no audio output is added to the stream.
QCoro::Task<std::optional<ScreenCapture::Failure>> ScreenCapture::start(DisplayID display, std::optional<Rect> crop,
                                                                        bool systemAudio) {
  // Keeps the object alive across the suspensions below, where lambdas use this.
  auto self = shared_from_this();
  auto& runtime = services_.runtime;
  bool cursor = true;
  frames_->sync([&] { cursor = cursorShown_; });

  using Answer = std::pair<std::optional<ShareableContent>, std::optional<Error>>;
  auto answer = co_await callback<Answer>(
      [this](std::function<void(Answer)> done) {
        services_.capture.shareableContent(
            false, true,
            [done](std::optional<ShareableContent> c, std::optional<Error> e) { done({std::move(c), std::move(e)}); });
      },
      runtime);
  // An error wins over content; an answer with neither counts as incompatible.
  if (answer.second) co_return Failure(*answer.second);
  if (!answer.first) co_return Failure(LinkError::incompatible);
  const auto& content = *answer.first;
  if (std::none_of(content.displays.begin(), content.displays.end(),
                   [&](const platform::capture::SCDisplay& d) { return d.displayID == display; }))
    co_return Failure(LinkError::incompatible);

  auto config = configuration(display, crop, cursor, systemAudio);
  if (!config) co_return Failure(LinkError::incompatible);
  // The peer learns the size before the stream exists, and so before a frame can reach it.
  peer_->prepare(config->width, config->height);

  ContentFilter filter{.display = display};
  // With a crop, these two system processes are left out of the picture. The loop has no early
  // exit, since a bundle identifier can belong to several processes.
  if (crop)
    for (const auto& app : content.applications)
      if (app.bundleIdentifier == "com.apple.WindowManager" || app.bundleIdentifier == "com.apple.wallpaper.agent")
        filter.excludedApplications.push_back(app.processID);

  auto stream = services_.capture.makeStream(filter, *config, weak_from_this());
  bool stored = false;
  // A stop may have run while the content was awaited. Testing retired_ and storing the stream in
  // one step on the queue means that either stop finds the stream or this code finds the flag.
  frames_->sync([&] {
    if (retired_) return;
    stream_ = stream;
    crop_ = crop;
    sourceDisplay_ = display;
    accepting_.store(true);
    stored = true;
  });
  if (!stored) co_return Failure(LinkError::closed);

  if (auto refused = stream->addStreamOutput(weak_from_this(), OutputType::screen, *frames_))
    co_return Failure(*refused);
  // This condition must match the one that sets capturesAudio in configuration.
  if (native_ && !systemAudio)
    if (auto refused = stream->addStreamOutput(weak_from_this(), OutputType::audio, *sounds_))
      co_return Failure(*refused);

  if (auto error = co_await completion(runtime, [stream](Completion done) { stream->startCapture(std::move(done)); }))
    co_return Failure(*error);

  bool retired = false;
  // A stop during startCapture has already taken stream_ and may have asked it to stop before it
  // was running, so the flag is read once more.
  frames_->sync([&] { retired = retired_; });
  if (retired) {
    // Stopped while starting: leave nothing running.
    co_await completion(runtime, [stream](Completion done) { stream->stopCapture(std::move(done)); });
    co_return Failure(LinkError::closed);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<Error>> ScreenCapture::stop() {
  auto self = shared_from_this();
  std::shared_ptr<platform::capture::Stream> stream;
  // Closing the gate, setting the flag and taking the stream happen in one step. Afterwards
  // stream_ is empty, so late frames fail the identity test, and a second stop finds nothing and
  // returns without an error.
  frames_->sync([&] {
    accepting_.store(false);
    retired_ = true;
    stream = std::move(stream_);
  });
  sounds_->sync([this] { releaseTap(); });
  if (!stream) co_return std::nullopt;
  co_return co_await completion(services_.runtime, [stream](Completion done) { stream->stopCapture(std::move(done)); });
}

void ScreenCapture::showCursor(bool shown) {
  std::shared_ptr<platform::capture::Stream> stream;
  std::optional<DisplayID> display;
  std::optional<Rect> crop;
  // The wish is stored even when no stream exists yet; start reads it later. An unchanged value
  // leaves stream empty, so no update is sent.
  frames_->sync([&] {
    if (retired_ || cursorShown_ == shown) return;
    cursorShown_ = shown;
    stream = stream_;
    display = sourceDisplay_;
    crop = crop_;
  });
  if (!stream || !display) return;
  auto config = configuration(*display, crop, shown, tapRuns());
  if (!config) return;
  platform::Task::start(
      [stream, config = *config, &runtime = services_.runtime](platform::CancelToken) -> QCoro::Task<void> {
        co_await completion(
            runtime, [stream, config](Completion done) { stream->updateConfiguration(config, std::move(done)); });
      },
      services_.runtime);
}

// Moves the crop within the display already being captured. True means a frame with the new
// content has gone to the peer; false means the switch did not apply, was cancelled or ran out of
// time; an error comes from the update itself.
QCoro::Task<std::expected<bool, Error>> ScreenCapture::switchSource(DisplayID display, Rect crop,
                                                                    platform::CancelToken token) {
  auto self = shared_from_this();
  auto& runtime = services_.runtime;
  std::shared_ptr<platform::capture::Stream> stream;
  bool cursor = true;
  frames_->sync([&] {
    if (retired_ || sourceDisplay_ != display) return;
    stream = stream_;
    cursor = cursorShown_;
  });
  if (!stream) co_return false;
  auto config = configuration(display, crop, cursor, tapRuns());
  if (!config) co_return false;

  if (auto error = co_await completion(runtime, [stream, config = *config](Completion done) {
        stream->updateConfiguration(config, std::move(done));
      }))
    co_return std::unexpected(*error);

  // Frames shown up to this moment may still have the old crop. didOutputSampleBuffer drops them
  // until one is later than the threshold and has the expected size.
  const auto now = static_cast<std::uint64_t>(runtime.now().sinceOrigin.count());
  frames_->sync([&] {
    // The stream may have been stopped or have failed during the update; its state must then stay
    // untouched.
    if (retired_ || stream_ != stream) return;
    crop_ = crop;
    expected_ = {config->width, config->height};
    threshold_ = now;
    accepting_.store(true);
  });

  for (int check = 0; check < switchChecks; ++check) {
    co_await runtime.sleep(switchCheckInterval, token);
    if (token.isCancelled()) co_return false;
    bool fresh = false;
    // The frame callback clears threshold_ when it lets the first new frame through, and that is
    // the signal awaited here.
    frames_->sync([&] { fresh = !retired_ && accepting_.load() && !threshold_ && stream_ == stream; });
    if (fresh) co_return true;
  }
  // No matching frame came in time, so the gate closes and no further frames are published until a
  // later switch opens it again.
  frames_->sync([&] { accepting_.store(false); });
  co_return false;
}

// Returns whether the tap is running; false tells the caller to let the stream supply the sound. A
// preflight answer of 0, or no answer, goes on to try the tap.
bool ScreenCapture::startSystemAudio() {
  // A definite refusal skips the tap; a preflight that cannot be reached does not.
  if (auto answer = services_.permissions.audioCapturePreflight(); answer && *answer != 0) return false;
  // This object owns the tap and the tap owns the callback, so a strong reference here would keep
  // both alive for good.
  std::weak_ptr<ScreenCapture> weak = weak_from_this();
  bool running = false;
  sounds_->sync([&] {
    auto tap = std::make_unique<SystemAudioTap>(services_.audio, services_.ownPid, *sounds_,
                                                [weak](platform::audio::PCMBufferRef buffer) {
                                                  if (auto self = weak.lock()) self->peer_->publishAudio(buffer);
                                                });
    if (auto refused = tap->start()) {
      log::error(log::host, "sound tap refused, using ScreenCaptureKit audio: {}", refused->text());
      return;
    }
    // The tap is stored after it has started, so a non-null tap_ means sound is running. A refused
    // one is destroyed as the lambda returns, still on the sounds queue.
    tap_ = std::move(tap);
    running = true;
  });
  return running;
}

void ScreenCapture::stopSystemAudio() {
  sounds_->sync([this] { releaseTap(); });
}

// Must run on the sounds queue. It does nothing without a tap, so stopping twice is harmless.
void ScreenCapture::releaseTap() {
  auto tap = std::move(tap_);
  if (tap) tap->stop();
}

// Screen samples arrive on the frames queue and audio on the sounds queue, as registered in start.
// That is why the screen path reads stream_ and threshold_ without a sync.
void ScreenCapture::didOutputSampleBuffer(platform::capture::Stream& stream, const SampleBufferRef& sample,
                                          OutputType type) {
  if (!sample) return;
  if (type == OutputType::audio) {
    peer_->publishAudio(sample);
    return;
  }
  if (type != OutputType::screen) return;
  // The pointer comparison rejects samples still queued from a stream that has been stopped or
  // replaced.
  if (!accepting_.load() || stream_.get() != &stream || !sample->valid) return;
  if (sample->attachments.empty()) return;
  const auto& info = sample->attachments.front();
  auto status = info.find(platform::capture::frameInfoStatus);
  if (status == info.end()) return;
  auto code = integer(status->second);
  // A status other than complete, for instance when the screen has not changed, brings no new
  // picture to send.
  if (!code || *code != platform::capture::frameStatusComplete || !sample->imageBuffer) return;

  if (threshold_) {
    auto time = info.find(platform::capture::frameInfoDisplayTime);
    if (time == info.end()) return;
    auto shown = number(time->second);
    // The negated comparison also drops a time that is not a number. With a threshold of 1000, a
    // frame shown at 1000 is dropped and one at 1001 goes on to the size check.
    if (!shown || !(*shown > static_cast<double>(*threshold_))) return;
    if (sample->imageBuffer->width != expected_.first || sample->imageBuffer->height != expected_.second) return;
    threshold_.reset();
  }
  const auto nanoseconds = static_cast<std::int64_t>(sample->presentationSeconds * 1e9);
  peer_->publish(sample->imageBuffer, nanoseconds);
}

void ScreenCapture::didStopWithError(platform::capture::Stream& stream, const Error& error) {
  std::weak_ptr<ScreenCapture> weak = weak_from_this();
  // The address serves for comparison alone and is not dereferenced later, when the stream may be
  // gone.
  const void* stopping = &stream;
  frames_->async([weak, stopping, text = error.localizedDescription] {
    auto self = weak.lock();
    if (!self || self->retired_ || self->stream_.get() != stopping) return;
    // ended_ is called once, and just when frames were flowing. During a pending switch it stays
    // silent, because switchSource then sees a different stream_ and reports false to its caller.
    if (self->accepting_.exchange(false)) {
      self->stream_.reset();
      if (!self->threshold_ && self->ended_) self->ended_(text);
    } else {
      self->stream_.reset();
    }
  });
}

}  // namespace brimlock::host

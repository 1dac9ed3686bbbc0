/*
 * Simulates screen capture: the kit lists shareable content, takes single images and makes
 * streams, and a started stream sends rendered frames and sound to its outputs. Requests are put
 * off through later() and answered by a completion, with the preset errors read when the work runs
 * rather than when the call is made. Two timers, one for frames and one for sound, re-arm
 * themselves while the stream runs. Samples are handed to outputs on the queue each was added
 * with.
 */
#include "platform/sim/SimScreenCapture.hpp"

#include <algorithm>
#include <cstring>

#include "platform/runtime/SerialQueue.hpp"
#include "platform/sim/FrameRenderer.hpp"
#include "platform/sim/SimAudio.hpp"

namespace platform::sim {

namespace {

// Must match the 480 frames that sendSound delivers each time: 480 / 48,000 per second is 10 ms.
constexpr Duration soundCycle = std::chrono::milliseconds(10);

capture::Error declined() {
  return {"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3801,
          "The user declined TCCs for application, window, display capture"};
}

// Translates a filter and configuration into what the renderer takes. Streams and display
// screenshots both go through it, so exclusions work the same in the two.
RenderRequest requestFor(const Mac& mac, const capture::ContentFilter& filter,
                         const capture::StreamConfiguration& configuration) {
  RenderRequest r{.display = filter.display,
                  .source = configuration.sourceRect,
                  .width = configuration.width,
                  .height = configuration.height,
                  .excludedWindows = {filter.excludedWindows.begin(), filter.excludedWindows.end()},
                  .excludedOwners = {filter.excludedApplications.begin(), filter.excludedApplications.end()}};
  // Leaving out the wallpaper agent leaves the desktop to the background colour.
  for (int pid : filter.excludedApplications)
    if (auto* app = const_cast<Mac&>(mac).app(pid); app && app->bundleIdentifier == "com.apple.wallpaper.agent")
      r.wallpaper = false;
  return r;
}

// The deadline after `due` one `period` on; a late wake skips the deadlines
// it missed (a frame or a buffer missed is not made up in a burst).
Instant nextDeadline(Instant due, Duration period, Instant now) {
  // Counted from the old deadline, not from now, so small delays do not add up.
  const auto next = due + period;
  if (next > now) return next;
  // Whole periods already past are divided out. With due 0, a period of 10 ms and now at 25 ms, 25
  // / 10 gives 2, plus 1 makes 3, so the next deadline is 30 ms. When now is exactly 10 ms the
  // result is 20 ms, so it always lies after now.
  return due + period * ((now - due) / period + 1);
}

// Turns a fraction of a second into nanoseconds: 1/30 gives 33,333,333. A zero or negative value
// or timescale falls back to a sixtieth of a second, which avoids a division by zero here and a
// zero or backward period in nextDeadline.
Duration frameInterval(const capture::Time& t) {
  if (t.timescale <= 0 || t.value <= 0) return std::chrono::nanoseconds(1'000'000'000 / 60);
  return std::chrono::nanoseconds(t.value * 1'000'000'000 / t.timescale);
}

}  // namespace

// --- streams ------------------------------------------------------------------------

SimStream::SimStream(Mac& mac, Runtime& runtime, capture::ContentFilter filter,
                     capture::StreamConfiguration configuration, std::weak_ptr<capture::StreamDelegate> delegate)
    : mac_(mac),
      runtime_(runtime),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(std::move(delegate)) {}

// Its timers hold it weakly and find it gone; they are not cancelled here,
// since the last owner may let go on a capture queue, off the main actor.
SimStream::~SimStream() = default;

// Work without a delay goes straight to the main actor and needs no timer. The callers capture a
// shared_ptr to the stream, so a pending request keeps it alive until its completion has run.
void SimStream::later(Duration delay, std::function<void()> work) {
  if (delay <= Duration::zero()) {
    runtime_.main().post(std::move(work));
    return;
  }
  runtime_.clock().schedule(runtime_.now() + delay, std::move(work));
}

// The output is held weakly and the queue as a plain pointer, so the queue must stay alive for as
// long as samples may be delivered to it.
std::optional<capture::Error> SimStream::addStreamOutput(std::weak_ptr<capture::StreamOutput> output,
                                                         capture::OutputType type, SerialQueue& queue) {
  if (refuseOutput) return refuseOutput;
  outputs_.push_back({std::move(output), type, &queue});
  return std::nullopt;
}

// Counts registrations of the type, including those whose receiver has since gone, as nothing
// removes entries from outputs_.
int SimStream::outputs(capture::OutputType type) const {
  return static_cast<int>(
      std::count_if(outputs_.begin(), outputs_.end(), [&](const Output& o) { return o.type == type; }));
}

void SimStream::startCapture(capture::Completion done) {
  auto self = shared_from_this();
  later(startDelay, [self, done = std::move(done)] {
    if (self->startError) return done(self->startError);
    // A start while already running succeeds without arming a second pair of timers, which would
    // double the frames and sound.
    if (!self->running_) {
      self->running_ = true;
      const auto now = self->runtime_.now();
      if (self->rendersFrames) self->scheduleFrame(now + frameInterval(self->configuration_.minimumFrameInterval));
      // Audio is decided here alone: changing capturesAudio through updateConfiguration on a
      // running stream neither starts nor stops the sound timer.
      if (self->configuration_.capturesAudio) self->scheduleSound(now + soundCycle);
    }
    done(std::nullopt);
  });
}

// With stopError set the stream keeps running and its timers stay armed. Otherwise clearing
// running_ also stops a timer callback that gets to run after the cancel.
void SimStream::stopCapture(capture::Completion done) {
  auto self = shared_from_this();
  later(Duration::zero(), [self, done = std::move(done)] {
    if (self->stopError) return done(self->stopError);
    self->running_ = false;
    if (self->frameTimer_) self->runtime_.clock().cancel(*self->frameTimer_);
    if (self->soundTimer_) self->runtime_.clock().cancel(*self->soundTimer_);
    self->frameTimer_.reset();
    self->soundTimer_.reset();
    done(std::nullopt);
  });
}

// The configuration is copied into the deferred work, because the caller's reference may no longer
// be valid when it runs.
void SimStream::updateConfiguration(const capture::StreamConfiguration& configuration, capture::Completion done) {
  auto self = shared_from_this();
  later(Duration::zero(), [self, configuration, done = std::move(done)] {
    // Counts attempts, so an update that fails with updateError is included.
    ++self->updates;
    if (self->updateError) return done(self->updateError);
    // The next rendered frame uses the new size and source. A new frame interval first counts when
    // the timer is re-armed after that frame.
    self->configuration_ = configuration;
    done(std::nullopt);
  });
}

void SimStream::scheduleFrame(Instant due) {
  // A strong reference would keep the stream alive for as long as it runs, since each timer arms
  // the next.
  std::weak_ptr<SimStream> weak = shared_from_this();
  frameTimer_ = runtime_.clock().schedule(due, [weak, due] {
    auto self = weak.lock();
    if (!self || !self->running_) return;
    // The timer has fired, so its identifier is forgotten before stopCapture or fail could try to
    // cancel it.
    self->frameTimer_.reset();
    self->renderOne();
    // Passes the planned time on, not the actual one. With due at 100 ms, a 20 ms interval and
    // rendering done at 105 ms, the next frame is due at 120 ms, not 125 ms.
    self->scheduleFrame(
        nextDeadline(due, frameInterval(self->configuration_.minimumFrameInterval), self->runtime_.now()));
  });
}

void SimStream::renderOne() {
  auto frame = renderFrame(mac_, requestFor(mac_, filter_, configuration_));
  // A frame that cannot be rendered is left out and not counted in framesRendered, but the timer
  // carries on and tries again at the next deadline.
  if (!frame) return;
  ++framesRendered;
  // Read once, so the presentation time and the display time in the attachments name the same
  // instant.
  const auto now = runtime_.now().sinceOrigin;
  auto sample = std::make_shared<capture::SampleBuffer>();
  sample->presentationSeconds = toSeconds(now);
  sample->attachments = {{{capture::frameInfoStatus, defaults::Value(capture::frameStatusComplete)},
                          {capture::frameInfoDisplayTime, defaults::Value(static_cast<std::int64_t>(now.count()))}}};
  sample->imageBuffer = std::make_shared<const capture::PixelBuffer>(std::move(*frame));
  deliver(std::move(sample), capture::OutputType::screen);
}

void SimStream::scheduleSound(Instant due) {
  std::weak_ptr<SimStream> weak = shared_from_this();
  soundTimer_ = runtime_.clock().schedule(due, [weak, due] {
    auto self = weak.lock();
    if (!self || !self->running_) return;
    self->soundTimer_.reset();
    self->sendSound();
    self->scheduleSound(nextDeadline(due, soundCycle, self->runtime_.now()));
  });
}

// Takes interleaved stereo and splits it into one buffer per channel, as the sample's format
// expects. Each buffer holds 480 floats.
void SimStream::sendSound() {
  constexpr std::uint32_t frames = 480;
  const auto interleaved = mac_.state<AudioWorld>().next(frames);
  auto sample = std::make_shared<capture::SampleBuffer>();
  sample->presentationSeconds = toSeconds(runtime_.now().sinceOrigin);
  sample->audioFormat = audio::AudioFormat{};  // float32, 48 kHz, stereo, one buffer per channel
  sample->sampleCount = frames;
  for (int channel = 0; channel < 2; ++channel) {
    audio::AudioBuffer buffer;
    buffer.data.emplace(frames * sizeof(float));
    // Frame i of a channel sits at i * 2 + channel in the source: frame 3 of the second channel is
    // element 7.
    for (std::uint32_t i = 0; i < frames; ++i)
      std::memcpy(buffer.data->data() + i * sizeof(float), &interleaved[i * 2 + channel], sizeof(float));
    sample->audioData.push_back(std::move(buffer));
  }
  deliver(std::move(sample), capture::OutputType::audio);
}

// Samples go to outputs of the same type, and those outputs share one sample, so receivers must
// not rely on having a copy of their own.
void SimStream::deliver(capture::SampleBufferRef sample, capture::OutputType type) {
  for (const auto& o : outputs_) {
    if (o.type != type) continue;
    auto self = shared_from_this();
    // The queued work holds the stream strongly, since the receiver is handed a reference to it,
    // and looks up the receiver only when it runs. The stream may thus be destroyed on that queue.
    o.queue->async([self, output = o.output, sample, type] {
      if (auto receiver = output.lock()) receiver->didOutputSampleBuffer(*self, sample, type);
    });
  }
}

// Ends the stream from outside, as if capture had broken off. Unlike the other operations it acts
// at once, in the caller's context, and stops the timers before the delegate hears of it, so the
// delegate sees a stream that is no longer running.
void SimStream::fail(capture::Error error) {
  running_ = false;
  if (frameTimer_) runtime_.clock().cancel(*frameTimer_);
  if (soundTimer_) runtime_.clock().cancel(*soundTimer_);
  frameTimer_.reset();
  soundTimer_.reset();
  if (auto delegate = delegate_.lock()) delegate->didStopWithError(*this, error);
}

// --- the kit --------------------------------------------------------------------------

void SimScreenCaptureKit::later(Duration delay, std::function<void()> work) {
  if (delay <= Duration::zero()) {
    runtime_.main().post(std::move(work));
    return;
  }
  runtime_.clock().schedule(runtime_.now() + delay, std::move(work));
}

// A preset contentError comes before the permission check, and the permission is read when the
// work runs, so a change made during contentDelay counts. The work refers to the kit by plain
// pointer, so the kit must outlive it.
void SimScreenCaptureKit::shareableContent(
    bool excludingDesktopWindows, bool onScreenWindowsOnly,
    std::function<void(std::optional<capture::ShareableContent>, std::optional<capture::Error>)> done) {
  later(contentDelay, [this, excludingDesktopWindows, onScreenWindowsOnly, done = std::move(done)] {
    if (contentError) return done(std::nullopt, contentError);
    if (mac_.screenRecording != ScreenRecording::granted) return done(std::nullopt, declined());
    capture::ShareableContent content;
    // Displays that are offline or inactive are left out, and fractional bounds are cut to whole
    // numbers for width and height.
    for (const auto& d : mac_.displays)
      if (d.online && d.active)
        content.displays.push_back({.displayID = d.id,
                                    .width = static_cast<int>(d.bounds.width),
                                    .height = static_cast<int>(d.bounds.height),
                                    .frame = d.bounds});
    for (const auto& w : mac_.windows) {
      if (onScreenWindowsOnly && !w.onScreen) continue;
      // A negative layer is what marks a desktop window here.
      if (excludingDesktopWindows && w.layer < 0) continue;
      content.windows.push_back({.windowID = w.number,
                                 .frame = w.frame,
                                 .title = w.name,
                                 .owningProcessID = w.ownerPid,
                                 .onScreen = w.onScreen});
    }
    for (const auto& a : mac_.apps)
      if (!a.terminated)
        content.applications.push_back(
            {.processID = a.pid, .bundleIdentifier = a.bundleIdentifier.value_or(""), .applicationName = a.name});
    done(std::move(content), std::nullopt);
  });
}

std::shared_ptr<capture::Stream> SimScreenCaptureKit::makeStream(const capture::ContentFilter& filter,
                                                                 const capture::StreamConfiguration& configuration,
                                                                 std::weak_ptr<capture::StreamDelegate> delegate) {
  auto stream = std::make_shared<SimStream>(mac_, runtime_, filter, configuration, std::move(delegate));
  // Runs before the caller gets the stream, so the hook can set its errors, delays or
  // rendersFrames ahead of the first start.
  if (onMake) onMake(*stream);
  streams.push_back(stream);
  return stream;
}

void SimScreenCaptureKit::captureImage(
    const capture::ContentFilter& filter, const capture::StreamConfiguration& configuration,
    std::function<void(std::optional<capture::Image>, std::optional<capture::Error>)> done) {
  // Recorded at the time of the call, so requests that later fail are listed too.
  screenshots.push_back(configuration);
  later(screenshotDelay, [this, filter, configuration, done = std::move(done)] {
    if (screenshotError) return done(std::nullopt, screenshotError);
    // A filter that names a window bypasses the renderer and the filter's display and exclusions.
    if (filter.window) {
      // The window alone: its fill at the configured size.
      auto w = std::find_if(mac_.windows.begin(), mac_.windows.end(),
                            [&](const Window& window) { return window.number == *filter.window; });
      if (w == mac_.windows.end() || configuration.width <= 0 || configuration.height <= 0)
        return done(std::nullopt, capture::Error{"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3815,
                                                 "The window is not available"});
      capture::Image image{configuration.width, configuration.height, {}};
      // Three bytes per pixel: an image of 2 by 2 takes 12. The check above has made sure that
      // both sides are positive.
      image.rgb.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
      for (int i = 0; i < image.width * image.height; ++i)
        image.rgb.insert(image.rgb.end(), {w->fill.red, w->fill.green, w->fill.blue});
      return done(std::move(image), std::nullopt);
    }
    auto image = renderImage(mac_, requestFor(mac_, filter, configuration));
    if (!image)
      return done(std::nullopt, capture::Error{"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3815,
                                               "The display is not available"});
    done(std::move(image), std::nullopt);
  });
}

}  // namespace platform::sim

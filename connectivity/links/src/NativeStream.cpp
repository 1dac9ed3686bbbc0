/*
 * Runs one media session over a single socket. activate adopts the socket and starts the read
 * loop; publish and publishAudio push captured frames through the encoders into that same socket,
 * while the loop counts incoming frames and passes control messages to the receiver. lock_ guards
 * the socket, region, flags and counters that these paths share, and encoding and callbacks happen
 * outside it. Once close has run, activate refuses any further socket.
 */
#include "connectivity/links/NativeStream.hpp"

#include <cmath>
#include <limits>

#include "brimlock/systemlog.hpp"
#include "protocol/XText.hpp"

namespace brimlock::connectivity {

namespace {

// A plain cast of a value above the signed maximum would turn negative; 2^63, for example, becomes
// 2^63 - 1 instead.
std::int64_t capped(std::uint64_t value) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, largest));
}

// Code 4 is the one case where the route changes the wording; unknown codes fall back to the
// route's own title.
std::string pathTitle(std::uint8_t code, protocol::Route route) {
  switch (code) {
    case 0: return protocol::XText::text("直连");
    case 1: return protocol::XText::text("局域网");
    case 2: return protocol::XText::text("ICE 直连");
    case 3: return protocol::XText::text("节点中继");
    case 4: return route == protocol::Route::tailscale ? std::string("DERP") : protocol::XText::text("中继");
    default: return route.title();
  }
}

}  // namespace

// The stream has to be owned by a shared_ptr, because activate hands weak_from_this() to the read
// loop.
std::shared_ptr<NativeStream> NativeStream::make(std::shared_ptr<NativePlan> plan, protocol::VideoQuality quality,
                                                 std::optional<protocol::VideoLimits> limits, Environment environment) {
  return std::shared_ptr<NativeStream>(new NativeStream(std::move(plan), quality, limits, std::move(environment)));
}

NativeStream::NativeStream(std::shared_ptr<NativePlan> plan, protocol::VideoQuality quality,
                           std::optional<protocol::VideoLimits> limits, Environment environment)
    : plan_(std::move(plan)),
      quality_(quality),
      runtime_(environment.runtime),
      encoder_(quality, limits, environment.codecs, std::move(environment.work)),
      audioEncoder_(environment.codecs) {}

NativeStream::~NativeStream() {
  close();
}

std::string NativeStream::trackName(const protocol::Uuid& region) {
  return std::string(trackPrefix) + region.string();
}

// Takes over the socket even on failure: if the stream is closed or already has a socket, the new
// one is closed here. The lock is released first, so that close does not run under it.
std::expected<void, LinkError> NativeStream::activate(std::shared_ptr<Socket> socket, protocol::Uuid region,
                                                      Receiver receiver) {
  {
    std::unique_lock hold(lock_);
    if (closed_ || active_) {
      hold.unlock();
      socket->close();
      return std::unexpected(LinkError::closed);
    }
    active_ = socket;
    region_ = region;
  }
  socket->start();
  auto& runtime = runtime_;
  // The loop gets only a weak pointer, so a pending read does not keep the stream alive. readLoop
  // takes the socket, receiver and token by value, which keeps them valid in its own frame;
  // runtime is a reference and must outlive the loop.
  reader_ = platform::Task::start(
      [socket, stream = weak_from_this(), receiver = std::move(receiver), &runtime](platform::CancelToken cancel) {
        return readLoop(socket, stream, receiver, runtime, std::move(cancel));
      },
      runtime_);
  return {};
}

bool NativeStream::send(const protocol::DesktopMessage& message) {
  const auto json = message.encoded();
  if (!json) return false;
  std::lock_guard hold(lock_);
  if (closed_ || draining_ || !active_) return false;
  // The kind must agree with isMove(), since readLoop at the far end drops messages that arrive on
  // the wrong lane.
  const std::uint8_t kind = message.action.isMove() ? motionKind : controlKind;
  const bool sent = active_->send(std::vector<std::uint8_t>(json->begin(), json->end()), kind);
  // Only a finish message the socket accepted starts draining. From then on send refuses further
  // messages, and close delays shutting the socket.
  if (sent && std::holds_alternative<protocol::DesktopAction::Finish>(message.action)) draining_ = true;
  return sent;
}

// Copies the socket and region under the lock, then submits without it, so encoding does not hold
// up the other methods. Frames are dropped before activate and after close.
void NativeStream::publish(const platform::capture::PixelBufferRef& buffer, std::int64_t nanoseconds) {
  std::shared_ptr<Socket> socket;
  std::optional<protocol::Uuid> region;
  {
    std::lock_guard hold(lock_);
    socket = active_;
    region = region_;
  }
  if (!socket || !region) return;
  encoder_.submit(buffer, nanoseconds, *region, socket);
}

void NativeStream::publishAudio(const platform::capture::SampleBuffer& sample) {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard hold(lock_);
    if (audioOn_ && !closed_) socket = active_;
  }
  if (!socket) return;
  sendAudio(audioEncoder_.pcmBuffer(sample), socket);
}

void NativeStream::publishAudio(const platform::audio::PCMBufferRef& buffer) {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard hold(lock_);
    if (audioOn_ && !closed_) socket = active_;
  }
  if (!socket) return;
  sendAudio(audioEncoder_.resampled(buffer), socket);
}

void NativeStream::sendAudio(const platform::audio::PCMBufferRef& pcm, const std::shared_ptr<Socket>& socket) {
  if (!pcm) return;
  for (const auto& packet : audioEncoder_.encode(pcm)) socket->send(packet, audioKind);
}

// The region is swapped before the encoder is torn down, so frames published after the reset
// already carry the new region.
std::string NativeStream::replaceTrack(protocol::Uuid region) {
  {
    std::lock_guard hold(lock_);
    region_ = region;
  }
  encoder_.teardown();
  return trackName(region);
}

// Every track is refused until activate or replaceTrack has set a region.
std::expected<void, LinkError> NativeStream::accept(std::string_view track) {
  std::lock_guard hold(lock_);
  if (!region_ || track != trackName(*region_)) return std::unexpected(LinkError::invalid);
  return {};
}

// Reports the bytes received since the previous call and moves the mark. With 5000 received and
// the mark at 3200 the sample says 1800, and an immediate second call says 0.
std::optional<protocol::LinkSample> NativeStream::takeLink() {
  std::lock_guard hold(lock_);
  if (!active_) return std::nullopt;
  protocol::LinkSample sample{.bytes = receivedBytes_ - linkMark_, .capacity = capped(active_->capacityKbps())};
  linkMark_ = receivedBytes_;
  return sample;
}

// Call with lock_ held, as selectedPath does; it reads shared counters without locking. The first
// call only stores a baseline. Later, 90 video frames and 1,500,000 bytes over 1.5 s give 60 fps
// and 8,000,000 bits per second.
void NativeStream::takeRateSample() {
  const double now = encoder_.work().uptime();
  if (!sample_) {
    sample_ = RateSample{
        .time = now, .videoFrames = videoFrames_, .renderedFrames = renderedFrames_, .videoBytes = videoBytes_};
    return;
  }
  const double elapsed = now - sample_->time;
  // Under one second the old baseline and rates stay, so frequent polling does not produce jumpy
  // figures from tiny intervals.
  if (elapsed < 1.0) return;
  sample_ = RateSample{.time = now,
                       .videoFrames = videoFrames_,
                       .renderedFrames = renderedFrames_,
                       .videoBytes = videoBytes_,
                       .fps = double(videoFrames_ - sample_->videoFrames) / elapsed,
                       .renderedFPS = double(renderedFrames_ - sample_->renderedFrames) / elapsed,
                       .bitrate = double(videoBytes_ - sample_->videoBytes) * 8.0 / elapsed};
}

std::optional<PathReport> NativeStream::selectedPath() {
  std::lock_guard hold(lock_);
  if (!active_) return std::nullopt;
  auto title = pathTitle(active_->pathCode(), plan_->route());
  if (active_->onTcp()) title += " · TCP";
  takeRateSample();
  PathReport report;
  report.localType = "HEVC";
  report.remoteType = std::move(title);
  report.rttMS = capped(active_->rttMs());
  report.received = packets_;
  report.lost = 0;
  report.native = true;
  report.fps = sample_->fps;
  report.renderedFPS = sample_->renderedFPS;
  report.bitrate = sample_->bitrate;
  report.receivedBytes = receivedBytes_;
  // Repeats the value takeQueued last computed, so building a report does not reset the peak.
  report.queuedMS = lastQueued_;
  if (showing_) report.decodeMS = std::llround(*showing_);
  return report;
}

// Reading clears the peak, so each call covers only the time since the last one. A peak of 2500
// gives 2, and 90,000,000 is capped at 60000.
std::int64_t NativeStream::takeQueued() {
  std::lock_guard hold(lock_);
  lastQueued_ = std::min<std::int64_t>(meter_.peak / 1000, 60000);
  meter_.peak = 0;
  return lastQueued_;
}

bool NativeStream::sendsAudio() const {
  std::lock_guard hold(lock_);
  return audioOn_;
}

void NativeStream::setSendsAudio(bool on) {
  std::lock_guard hold(lock_);
  audioOn_ = on;
}

bool NativeStream::isActive() const {
  std::lock_guard hold(lock_);
  return active_ && !closed_;
}

std::shared_ptr<NativeStream::Socket> NativeStream::activeSocket() const {
  std::lock_guard hold(lock_);
  return active_;
}

bool NativeStream::onTcp() const {
  std::lock_guard hold(lock_);
  return active_ && active_->onTcp();
}

bool NativeStream::networkChanged() {
  auto socket = activeSocket();
  return socket && socket->networkChanged();
}

// Can be called repeatedly, by the owner, the read loop or the destructor; closed_ lets only the
// first call through.
void NativeStream::close() {
  std::shared_ptr<Socket> socket;
  bool draining = false;
  {
    std::lock_guard hold(lock_);
    if (closed_) return;
    closed_ = true;
    // If no socket was ever activated, the plan's overlay socket is closed instead, so an unused
    // overlay does not stay open.
    socket = active_ ? active_ : (plan_ && plan_->overlay() ? plan_->overlay()->socket() : nullptr);
    draining = draining_;
    active_ = nullptr;
  }
  reader_.cancel();
  encoder_.teardown();
  if (!socket) return;
  if (!draining) {
    socket->close();
    return;
  }
  // The finish message may still be on its way out: the socket goes later,
  // also when the sleep is cut short.
  platform::Task::start(
      [socket, &runtime = runtime_](platform::CancelToken cancel) -> QCoro::Task<void> {
        // The task holds the socket but not the stream, so the delay also works when close is
        // called from the destructor.
        co_await runtime.sleep(drain, cancel);
        socket->close();
      },
      runtime_);
}

QCoro::Task<void> NativeStream::readLoop(std::shared_ptr<Socket> socket, std::weak_ptr<NativeStream> stream,
                                         Receiver receiver, platform::Runtime& runtime, platform::CancelToken cancel) {
  for (;;) {
    auto frame = co_await socket->receive(false);
    co_await runtime.resumeOnMain();
    // The strong reference is taken only after the wait and dropped at the end of each pass, so
    // the loop never keeps an idle stream alive.
    auto self = stream.lock();
    if (!frame) {
      if (!self || cancel.isCancelled()) co_return;
      std::int64_t packets = 0;
      {
        std::lock_guard hold(self->lock_);
        // After a local close active_ is already null, so onEnd is reported only when the socket
        // ended by itself.
        if (!self->active_ || self->closed_) co_return;
        packets = self->packets_;
      }
      log::info(log::host, "native media ended after {} packets", packets);
      // close takes lock_ itself, so it has to run after the block above has released it.
      self->close();
      if (receiver.onEnd) receiver.onEnd();
      co_return;
    }
    if (!self || receiver.peer.expired() || cancel.isCancelled()) co_return;
    const auto size = static_cast<std::int64_t>(frame->bytes.size());
    std::optional<protocol::DesktopMessage> message;
    {
      std::lock_guard hold(self->lock_);
      if (!self->active_ || self->closed_) co_return;
      ++self->packets_;
      self->receivedBytes_ += size;
      // Video and audio frames are only counted here, and video is also metered; neither reaches
      // onMessage.
      if (frame->kind == videoKind) {
        ++self->videoFrames_;
        self->videoBytes_ += size;
        self->meter_.record(frame->bytes, self->encoder_.work().uptimeNanos() / 1000);
        continue;
      }
      if (frame->kind == audioKind) continue;
    }
    auto decoded = protocol::DesktopMessage::decode(
        std::string_view(reinterpret_cast<const char*>(frame->bytes.data()), frame->bytes.size()));
    // A message that cannot be decoded is skipped and the session goes on.
    if (!decoded) continue;
    const bool motion = frame->kind == motionKind;
    // Move and hover belong on the motion lane, everything else off it.
    if (decoded->action.isMove() != motion) continue;
    // Called without lock_, so the receiver may call send or close from inside the callback.
    if (receiver.onMessage) receiver.onMessage(*decoded, motion);
  }
}

}  // namespace brimlock::connectivity

// The session pulse, the capture start with its end report, the phone-drawn
// cursor, and the closures through which the executor and the launcher ask
// whether the session may still act.

#include "host/HostModel.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::DesktopAction;
using protocol::DesktopMessage;
using protocol::XText;

namespace {
// The capture hands its frames and sound to the session's peer.
class PeerFeed final : public CapturePeer {
 public:
  // The peer must not be null: the calls below use it unchecked. The feed shares ownership, so the
  // peer lives at least as long as the feed.
  explicit PeerFeed(std::shared_ptr<connectivity::DesktopPeer> peer) : peer_(std::move(peer)) {}
  bool isNative() const override { return peer_->isNative(); }
  void prepare(int width, int height) override { peer_->prepareVideo(width, height); }
  void publish(const platform::capture::PixelBufferRef& frame, std::int64_t nanoseconds) override {
    peer_->publish(frame, nanoseconds);
  }
  void publishAudio(const platform::capture::SampleBufferRef& sample) override {
    // An empty reference is dropped here because the peer takes the sample itself, not the
    // reference.
    if (sample) peer_->publishAudio(*sample);
  }
  void publishAudio(const platform::audio::PCMBufferRef& buffer) override { peer_->publishAudio(buffer); }

 private:
  std::shared_ptr<connectivity::DesktopPeer> peer_;
};
}  // namespace

std::shared_ptr<ScreenCapture> HostModel::startCapture(std::shared_ptr<connectivity::DesktopPeer> peer,
                                                       protocol::VideoQuality quality) {
  // Each start gets its own id, set before the end callback copies it, so captureEnded can tell
  // this capture from one started earlier in the same session.
  captureID = Uuid::random();
  auto capture = ScreenCapture::make(captureServices(), std::make_shared<PeerFeed>(std::move(peer)), quality, limits,
                                     [self = weak(), session = generation, id = captureID](std::string message) {
                                       if (auto* model = self.lock())
                                         model->captureEnded(std::move(message), session, id);
                                     });
  // setPhoneDrawsCursor only reaches the capture that exists when it is called, so a new one is
  // told the current choice here.
  capture->showCursor(!phoneDrawsCursor);
  return capture;
}

void HostModel::captureEnded(std::string message, Uuid session, Uuid capture) {
  // The report may come from the capture's queue: the model is touched on the main actor only.
  platform::Task::start(
      [self = weak(), message = std::move(message), session, capture](platform::CancelToken) -> QCoro::Task<void> {
        auto* model = self.lock();
        // Both ids are compared on the main actor, when the report is handled and not when it was
        // made. If startCapture has run again in the same session, generation still matches but
        // captureID differs, and the old capture's report is ignored.
        if (!model || model->generation != session || model->captureID != capture) co_return;
        model->endSession(message, false);
      },
      platform_.runtime);
}

// Loops until the session changes, the sleep is cancelled or a limit ends the session. With
// deadlinesOnly it checks just the two deadlines and leaves out messages, held keys, silence,
// stage and permission.
QCoro::Task<void> HostModel::runPulse(Uuid session, bool deadlinesOnly, platform::CancelToken cancel) {
  const auto self = weak();
  for (;;) {
    if (!self.lock() || generation != session) co_return;
    if (!co_await platform_.runtime.sleep(pulsePeriod, cancel)) co_return;
    // Checked again because the model may have gone or started another session during the sleep.
    if (!self.lock() || generation != session) co_return;

    if (deadlinesOnly) {
      const auto now = platform_.wallClock();
      if (suspendedUntil && now > *suspendedUntil) co_return endSession(XText::text("网络恢复超时。"), false);
      // While the session is suspended only the recovery deadline counts, even if a switch is also
      // under way.
      if (!suspendedUntil && switching && now > switchDeadline)
        co_return endSession(XText::text("切换显示器超时。"), false);
      continue;
    }

    if (!switching && peer && sessionID && activeRegion) {
      if (auto delay = peer->takeEncodeDelay())
        peer->send(DesktopMessage(*sessionID, *activeRegion, DesktopAction::HostDelay{{*delay}}));
      if (auto state = peer->videoState())
        peer->send(DesktopMessage(*sessionID, *activeRegion, DesktopAction::Quality{*state}));
    }

    const auto now = platform_.wallClock();
    const auto silence = now - lastPulse;
    const bool holding = executor_->buttonPosition.has_value() || !executor_->heldKeys.empty();
    // Stands before the branches below, so held keys and buttons are let go during a suspension or
    // a switch too.
    if (holding && silence > releaseAfter) executor_->releaseAll();

    // One branch runs per round. A suspended or switching session is therefore not ended for
    // silence or a lost permission, only for its own deadline.
    if (suspendedUntil) {
      if (now > *suspendedUntil) co_return endSession(XText::text("网络恢复超时。"), false);
    } else if (switching) {
      if (now > switchDeadline) co_return endSession(XText::text("切换显示器超时。"), false);
    } else if (!stageIntact()) {
      // The captured display no longer fits the session, so the source is switched instead of
      // ending the session.
      beginSwitch(std::nullopt);
    } else {
      if (silence > silenceLimit) co_return endSession(XText::text("连接超时，已释放输入。"), false);
      if (!platform_.permissions.accessibilityTrusted()) co_return endSession(XText::text("控制授权已失效。"), false);
      if (launcherEnabled && launcher) launcher->sendContext(false);
    }
  }
}

void HostModel::setPhoneDrawsCursor(bool on) {
  // The request alone is not enough: the phone must also hold control and have announced the
  // cursor feature. Otherwise the call acts as switching it off.
  const bool draws = on && grantedControl && phoneFeatures.contains(std::string(session::SessionFeature::cursor));
  if (draws) {
    if (!cursorTracker)
      cursorTracker = std::make_shared<CursorTracker>(
          platform_.events,
          [self = weak()](const protocol::CursorImage& image) {
            auto* model = self.lock();
            // False tells the tracker that the shape did not go out, also when the model is gone.
            return model && model->sendCursor(image);
          },
          platform_.runtime);
    cursorTracker->start();
    // The phone gets the current shape at once, also when the tracker already ran.
    cursorTracker->forget();
    // Polls at once only if the start took effect.
    if (cursorTracker->running()) cursorTracker->poll();
    phoneDrawsCursor = true;
  } else {
    if (cursorTracker) cursorTracker->stop();
    cursorTracker = nullptr;
    phoneDrawsCursor = false;
  }
  // Keeps the cursor from being drawn twice: the capture shows it exactly when the phone does not.
  if (capture) capture->showCursor(!phoneDrawsCursor);
}

bool HostModel::sendCursor(const protocol::CursorImage& image) {
  if (!sessionID || !activeRegion || switching || !peer) return false;
  return peer->send(DesktopMessage(*sessionID, *activeRegion, DesktopAction::Cursor{image}));
}

bool HostModel::pulseIsFresh() const {
  // A pulse exactly freshFor old no longer counts as fresh.
  return platform_.wallClock() - lastPulse < freshFor;
}

// The stage's source rectangle is relative to its display, so the display's origin is added to get
// global coordinates: a source at x 100 on a display at x 1440 gives 1540. The size stays as it
// is.
protocol::Rect HostModel::inputArea() const {
  if (phoneStage) {
    const auto display = platform_.displays.bounds(phoneStage->screen());
    auto area = phoneStage->sourceRect();
    area.origin.x += display.x;
    area.origin.y += display.y;
    return area;
  }
  const auto bounds = platform_.displays.bounds(capturedDisplay);
  return protocol::Rect::make(bounds.x, bounds.y, bounds.width, bounds.height);
}

// An empty result means that no input may land now. The area is worked out on each call, so it
// follows a stage or display that has moved.
std::optional<protocol::Rect> HostModel::inputBounds(Uuid session) const {
  if (!*sharing || !grantedControl || sessionID != session || switching || !input || suspendedUntil)
    return std::nullopt;
  if (phoneStage && phoneStage->changing()) return std::nullopt;
  // An open launcher selection blocks input to the desktop until it is settled.
  if (launcher && launcher->selectionID()) return std::nullopt;
  if (!stageIntact()) return std::nullopt;
  return inputArea();
}

// Looser than inputBounds: a switch, a changing stage or an open selection does not stop the
// launcher, whose own selection would otherwise block it.
bool HostModel::launcherMayAct(Uuid session) const {
  return sessionID == session && activeRegion && grantedControl && *sharing && input && stageIntact() &&
         !suspendedUntil;
}

// Leaves the session, its peer and its grants alone, so connectionLost can call it and keep
// waiting for the phone. With input null, inputBounds is empty and launcherMayAct is false until
// input is set again.
void HostModel::releaseInput() {
  retainingCatalog = false;
  resizing = std::nullopt;
  windowStatus_ = std::string();
  // Reset comes before the pointer is dropped, as other holders may keep the launcher alive.
  if (launcher) launcher->reset();
  launcher = nullptr;
  input = nullptr;
  executor_->releaseAll();
}

}  // namespace brimlock::host

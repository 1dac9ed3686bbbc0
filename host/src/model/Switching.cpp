// Source switching during a session: another display, a resized or re-placed
// phone stage, or a captured display whose size or mode changed. The session
// goes on under a new region id: the peer makes a new video track, the phone
// gets a track offer (or a presentation offer) on the old region and answers
// on it; from the answer on only the new region is admitted, and the capture
// is moved or replaced before input starts again.
//
// Input is off from the begin to the finish. Every step stops silently once
// the session's generation changed; a failure while it holds ends the session.

#include <chrono>

#include "host/HostModel.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using connectivity::LinkError;
using protocol::DesktopAction;
using protocol::DesktopMessage;
using protocol::XText;

namespace {

template <class... F>
struct Visit : F... {
  using F::operator()...;
};

std::string failureText(const connectivity::DesktopPeer::Failure& failure) {
  return std::visit(Visit{[](LinkError error) { return connectivity::errorDescription(error); },
                          [](const platform::webrtc::Error& error) { return error.text; }},
                    failure);
}

std::string failureText(const ScreenCapture::Failure& failure) {
  return std::visit(Visit{[](LinkError error) { return connectivity::errorDescription(error); },
                          [](const platform::capture::Error& error) { return error.localizedDescription; }},
                    failure);
}

platform::displays::Rect displayRect(const protocol::Rect& rect) {
  const auto r = rect.standardized();
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

QRectF qtRect(const protocol::Rect& rect) {
  const auto r = rect.standardized();
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

}  // namespace

bool HostModel::stageIntact() const {
  const DisplayID source = phoneStage ? phoneStage->screen() : *displayID;
  if (source != capturedDisplay || !isOnline(source)) return false;
  if (phoneStage) {
    if (!phoneStage->isUsable()) return false;
    if (phoneStage->growing()) return true;
  }
  if (boundsSize(source) != capturedSize) return false;
  return modePixels(source) == capturedPixels;
}

bool HostModel::fitsInPlace() const {
  if (!peer || !peer->isNative() || !phoneStage || !capture || switching || phoneStage->growing()) return false;
  if (!capturedCrop || *capturedCrop != qtRect(phoneStage->sourceRect())) return false;
  return stageIntact();
}

void HostModel::coverMacIfNeeded() {
  if (grantedControl && *coverMac && relocks && *sharing) privacy().show({capturedDisplay});
}

void HostModel::beginSwitch(std::optional<PendingPresentation> pending) {
  // A changed stage display cannot be followed: the windows on it are gone.
  if (phoneStage && !pending) return endSession(XText::text("手机专属屏已更改，已停止共享。"), false);
  // One switch at a time; the first keeps its deadline.
  if (!*sharing || switching || !sessionID || !activeRegion || !peer) return;

  const auto region = Uuid::random();
  switching = region;
  switchDeadline = platform_.wallClock() + switchWithin;
  retainingCatalog = pending.has_value();
  if (pending) {
    input = nullptr;
    executor_->releaseAll();
  } else {
    releaseInput();
  }
  if (capture) {
    auto running = capture;
    running->frames().sync([running] { running->stopAccepting(); });
  }
  // A presentation on the stage moves the running capture; otherwise it
  // goes, and its end report no longer counts.
  std::shared_ptr<ScreenCapture> detached;
  if (!(retainingCatalog && phoneStage)) {
    detached = std::move(capture);
    capture = nullptr;
    captureID = Uuid::random();
  }
  platform::Task::start(
      [self = weak(), detached = std::move(detached), attempt = generation, peer = peer, region,
       pending = std::move(pending), session = *sessionID,
       oldRegion = *activeRegion](platform::CancelToken) mutable -> QCoro::Task<void> {
        if (auto* model = self.lock())
          co_await model->renegotiateTrack(std::move(detached), attempt, std::move(peer), region, std::move(pending),
                                           session, oldRegion);
      },
      platform_.runtime);
}

QCoro::Task<void> HostModel::renegotiateTrack(std::shared_ptr<ScreenCapture> detached, Uuid attempt,
                                              std::shared_ptr<connectivity::DesktopPeer> link, Uuid region,
                                              std::optional<PendingPresentation> pending, Uuid session,
                                              Uuid oldRegion) {
  const auto self = weak();
  if (detached) (void)co_await detached->stop();
  if (!self.lock() || generation != attempt) co_return;

  auto offer = co_await link->replaceTrack(region);
  if (!self.lock()) co_return;
  if (!offer) {
    if (generation == attempt) endSession(failureText(offer.error()), false);
    co_return;
  }
  if (generation != attempt) co_return;

  DesktopAction action = DesktopAction::TrackOffer{region, *offer};
  if (pending) {
    std::optional<platform::displays::Rect> crop;
    protocol::Size canvas{capturedSize.width(), capturedSize.height()};
    if (phoneStage) {
      const auto area = phoneStage->sourceRect().standardized();
      canvas = area.size;
      crop = displayRect(area);
    }
    const auto [width, height] =
        ScreenCapture::outputSize(platform_.displays, capturedDisplay, crop, quality, link->isNative());
    action = DesktopAction::LauncherReply{protocol::LauncherReply::Presentation{protocol::PresentationOffer{
        .request = pending->request,
        .target = pending->target,
        .context = pending->context,
        .region = region,
        .canvas = canvas,
        .pixels = {static_cast<double>(width), static_cast<double>(height)},
        .sdp = *offer,
    }}};
  }
  // Sent on the old region: the phone moves to the new one with its answer.
  if (!link->send(DesktopMessage(session, oldRegion, std::move(action))) && generation == attempt)
    endSession(connectivity::errorDescription(LinkError::closed), false);
}

void HostModel::completeSwitch(Uuid region, std::string answer) {
  if (!peer || !sessionID || switching != region) return;
  // From now on the phone's messages must carry the new region.
  activeRegion = region;
  platform::Task::start(
      [self = weak(), link = peer, answer = std::move(answer), attempt = generation, region,
       session = *sessionID](platform::CancelToken) mutable -> QCoro::Task<void> {
        if (auto* model = self.lock())
          co_await model->finishSwitch(std::move(link), std::move(answer), attempt, region, session);
      },
      platform_.runtime);
}

QCoro::Task<void> HostModel::finishSwitch(std::shared_ptr<connectivity::DesktopPeer> link, std::string answer,
                                          Uuid attempt, Uuid region, Uuid session) {
  const auto self = weak();
  auto applied = co_await link->accept(std::move(answer));
  if (!self.lock()) co_return;
  if (!applied) {
    if (generation == attempt) endSession(failureText(applied.error()), false);
    co_return;
  }
  if (generation != attempt) co_return;
  if (retainingCatalog && !stageIntact()) co_return endSession(XText::text("共享区域已变化，请重新选择窗口。"), false);

  DisplayID display = 0;
  if (phoneStage) {
    display = phoneStage->screen();
  } else {
    // An unplugged choice falls back to the main display for this session
    // only: the stored choice stays.
    if (!isOnline(*displayID)) {
      fallingBack = true;
      displayID = platform_.displays.mainDisplayID();
      fallingBack = false;
    }
    display = *displayID;
  }
  capturedDisplay = display;
  capturedSize = boundsSize(display);
  capturedPixels = modePixels(display);

  const auto stillSwitching = [&] { return self.lock() && generation == attempt && switching == region; };
  bool moved = false;
  if (capture && phoneStage && retainingCatalog) {
    auto running = capture;
    auto switched = co_await running->switchSource(display, displayRect(phoneStage->sourceRect()));
    if (!stillSwitching()) co_return;
    moved = switched && *switched;
    if (!moved) {
      captureID = Uuid::random();
      capture = nullptr;
      (void)co_await running->stop();
      if (!stillSwitching()) co_return;
    }
  } else if (!stillSwitching()) {
    co_return;
  }

  if (!moved) {
    auto fresh = startCapture(link, quality);
    capture = fresh;
    const bool tapRuns = link->isNative() && fresh->startSystemAudio();
    std::optional<platform::displays::Rect> crop;
    if (phoneStage) crop = displayRect(phoneStage->sourceRect());
    auto failure = co_await fresh->start(display, crop, tapRuns);
    if (failure) {
      fresh->sounds().sync([fresh] { fresh->releaseTap(); });
      if (self.lock() && generation == attempt) endSession(failureText(*failure), false);
      co_return;
    }
    if (!self.lock() || generation != attempt) {
      (void)co_await fresh->stop();
      co_return;
    }
  }

  switching = std::nullopt;
  lastPulse = platform_.wallClock();
  if (cursorTracker) {
    // The phone gets the cursor again on the new region.
    cursorTracker->forget();
    if (cursorTracker->running()) cursorTracker->poll();
  }
  coverMacIfNeeded();
  capturedCrop = phoneStage ? std::optional<QRectF>(qtRect(phoneStage->sourceRect())) : std::nullopt;
  if (retainingCatalog) {
    retainingCatalog = false;
    input = std::make_shared<InputSession>(session, region, grantedControl, launcherEnabled);
    if (launcher) launcher->sendContext(false);
  } else {
    startInput(session, region);
  }
}

}  // namespace brimlock::host

// Starting a sharing session: from the admitted offer in `pending` to a live
// session with its peer, answer, capture, input and pulse.

#include <algorithm>

#include "brimlock/systemlog.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "host/HostModel.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "model/Dates.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

using connectivity::DesktopPeer;
using connectivity::LinkError;
using protocol::XText;
using session::Description;

namespace {

constexpr std::uint64_t sessionActivityOptions = 0xFFFFFFull | (1ull << 40);
constexpr auto teardownPoll = std::chrono::milliseconds(50);

std::string describeFailure(const DesktopPeer::Failure& failure) {
  if (const auto* link = std::get_if<LinkError>(&failure)) return connectivity::errorDescription(*link);
  return std::get<platform::webrtc::Error>(failure).text;
}

std::string describeFailure(const connectivity::NativePlan::Failure& failure) {
  if (const auto* link = std::get_if<LinkError>(&failure)) return connectivity::errorDescription(*link);
  if (const auto* identity = std::get_if<session::IdentityError>(&failure))
    return session::describe(session::IdentityFailure(*identity));
  return connectivity::errorDescription(LinkError::closed);  // cancelled
}

std::string describeFailure(const ScreenCapture::Failure& failure) {
  if (const auto* link = std::get_if<LinkError>(&failure)) return connectivity::errorDescription(*link);
  return std::get<platform::capture::Error>(failure).localizedDescription;
}

bool validViewport(const std::optional<protocol::PhoneViewport>& viewport) {
  return viewport && viewport->valid();
}

}  // namespace

// What one start works with, copied so that changes to the model during a suspension do not reach
// it. It lives in startSharing's frame, and startSteps holds it by reference, so startSharing must
// await startSteps to its end.
struct HostModel::StartRun {
  Description offer;
  bool remember = false;
  Uuid session{};  // the session's generation
  Uuid region{};
  DisplayID displaySnapshot = 0;
  protocol::VideoQuality qualitySnapshot = protocol::VideoQuality::smooth;
  std::shared_ptr<PhoneStage> takenOver{};
  bool stageTaken = false;  // the stage path took the taken-over stage
  // What the displayReady task yields, once it has.
  std::shared_ptr<std::optional<bool>> settled = std::make_shared<std::optional<bool>>();
};

// Checks the pending offer, waits for the previous teardown, takes the snapshot and hands over to
// startSteps. Every way out of startSteps leads back here, which is why the taken-over stage is
// returned here and not at each exit.
QCoro::Task<void> HostModel::startSharing(bool remember) {
  const auto self = weak();
  if (!pending || !pending->isControlSession()) co_return;
  // A copy, since pending can be cleared or replaced while this waits below.
  const auto first = *pending;
  if (!remoteReady()) {
    co_await finishPairingOnly(first);
    co_return;
  }
  // Another phone's hold ends before the wait, so that a relock it queues is waited for as well.
  if (held && held->key != first.sender) endHold(XText::text("另一台手机来连接，已结束保留。"));
  // The previous session's lock task runs first.
  while (teardown.isRunning()) {
    co_await platform_.runtime.sleep(teardownPoll);
    if (!self.lock()) co_return;
  }
  // During the wait the offer may have been withdrawn or followed by another one; only the request
  // seen at the start goes on.
  if (!pending || pending->request != first.request) co_return;
  if (!pending || !reply || !identity_) co_return;
  // endSession draws a new generation, so the value kept here tells startSteps later whether its
  // session is still the current one.
  StartRun run{.offer = *pending, .remember = remember, .session = generation};
  if (!remoteReady()) {
    co_await finishPairingOnly(run.offer);
    co_return;
  }
  const auto& offer = run.offer;
  launcherEnabled = offer.launcher == true;
  phoneFeatures.clear();
  if (offer.features) phoneFeatures.insert(offer.features->begin(), offer.features->end());
  // Needs both the launcher and a valid viewport; a launcher without a viewport gives false, and a
  // wish for a phone stage is then turned down.
  versionedPresentations = launcherEnabled && validViewport(offer.viewport);
  // One region for the whole start: it goes into the peer's answer, the signed description,
  // activeRegion and the input session, which must agree.
  run.region = Uuid::random();
  run.displaySnapshot = *displayID;
  run.qualitySnapshot = quality;

  co_await startSteps(run);

  // Exit step: a taken-over stage that the stage path did not take goes back.
  if (self.lock() && run.takenOver && !run.stageTaken) dismissStage(run.takenOver);
}

// The attempt may have ended between queuing and running; its generation no longer matches then. A
// phone started this way is not asked to be remembered.
QCoro::Task<void> HostModel::autoStart(Uuid attempt) {
  if (generation != attempt) co_return;
  co_await startSharing(false);
}

// Each suspension that can outlast the session is followed by gone() before a member is touched,
// because the model itself may have been destroyed. gone() tests the model first and reads
// generation only if it is there. A new co_await here needs the same check.
QCoro::Task<void> HostModel::startSteps(StartRun& run) {
  const auto self = weak();
  const auto& offer = run.offer;
  const auto session = run.session;
  // After a suspension: the model is gone or the session ended meanwhile.
  const auto gone = [&] { return !self.lock() || generation != session; };
  // A failure of a called operation ends the session unless it already ended.
  const auto failWith = [&](std::string text) {
    if (!gone()) endSession(std::move(text), false);
  };

  // Hold: the same phone takes its hold over; another phone's hold ends.
  if (held) {
    // The hold is moved out and held emptied before its watch is cancelled, so the stage now
    // belongs to this run. The duty to lock the Mac at the end passes on with relocks.
    if (held->key == offer.sender) {
      auto hold = std::move(*held);
      held = std::nullopt;
      hold.watch.cancel();
      followHeld();
      run.takenOver = hold.stage;
      relocks = hold.relocks;
    } else {
      // startSharing looked at the hold before its wait; this catches one that came up since.
      endHold(XText::text("另一台手机来连接，已结束保留。"));
    }
  }

  // offer refers to the copy in the run, so it stays valid after pending is cleared.
  pending = nullptr;
  pendingName = std::nullopt;  // its hook withdraws the "host.connection" notice
  preparing = true;

  // Picture source.
  const bool wantsStage = offer.wantsStage.value_or(*usePhoneDisplay);
  DisplayID display = run.displaySnapshot;
  if (!wantsStage) {
    // The first shareable candidate wins: the display the phone asks for, then the one on top of
    // the taken-over stage's stack. If the phone asks for 5, which is not shareable, and the stack
    // ends with 2, which is, display and displayID both become 2. With none shareable the snapshot
    // stays.
    std::vector<DisplayID> candidates;
    if (offer.wantsDisplay) candidates.push_back(*offer.wantsDisplay);
    if (run.takenOver) {
      const auto stack = run.takenOver->stack();
      if (!stack.empty()) candidates.push_back(stack.back().display);
    }
    for (auto candidate : candidates)
      if (macDisplays().isShareableDisplay(candidate)) {
        displayID = candidate;
        display = candidate;
        break;
      }
  } else {
    // Set before anything can fail: from here phoneStage holds the stage, even on the refusal
    // below, and startSharing must not dismiss it too.
    run.stageTaken = true;
    std::shared_ptr<PhoneStage> stage = run.takenOver;
    if (versionedPresentations && offer.phoneAspect && !stage)
      stage = neighbours_.makeStage(*offer.phoneAspect, offer.viewport);
    if (!versionedPresentations || !offer.phoneAspect || !stage) {
      phoneStage = run.takenOver;
      co_return endSession(XText::text("手机专属屏需要新版控制会话和可用的虚拟显示器。"), false);
    }
    phoneStage = stage;
    // A new stage was made with the offer's viewport and needs no resize. A taken-over one may
    // have another size: with a viewport of 400 by 800 it is resized to that, while a new stage
    // passes 0 by 0 and skips the step.
    const bool resize = run.takenOver && validViewport(offer.viewport);
    const int width = resize ? static_cast<int>(offer.viewport->width) : 0;
    const int height = resize ? static_cast<int>(offer.viewport->height) : 0;
    // The stage settles while the peer and the answer are prepared. The result goes through the
    // shared settled, which the task keeps alive on its own, not through the run.
    displayReady.start(
        [self, stage, width, height, resize, settled = run.settled](platform::CancelToken) -> QCoro::Task<void> {
          if (auto* model = self.lock()) *settled = co_await model->settleStage(stage, width, height, !resize);
        },
        platform_.runtime);
    display = stage->screen();
  }

  // Peer.
  std::shared_ptr<DesktopPeer> made;
  std::shared_ptr<connectivity::NativePlan> plan;
  if (offer.media) {
    auto prepared = co_await connectivity::NativePlan::prepare(activeRoute, *mesh_, embeddedLink, offer.media,
                                                               {.stunServers = platform_.stunServers});
    if (gone()) co_return;
    if (!prepared) co_return failWith(describeFailure(prepared.error()));
    plan = *prepared;
    made = DesktopPeer::makeNative(plan, run.qualitySnapshot, limits, onPeerEnd(session), peerEnvironment(), {});
  } else {
    auto webrtc = DesktopPeer::make(activeRoute, run.qualitySnapshot, onPeerEnd(session), peerEnvironment());
    if (!webrtc) co_return failWith(connectivity::errorDescription(webrtc.error()));
    made = *webrtc;
  }
  peer = made;
  made->onMessage = onPeerMessage(session);

  auto sdp = co_await made->answer(offer.sdp, run.region);
  if (gone()) co_return;
  if (!sdp) co_return failWith(describeFailure(sdp.error()));

  // The request, which may prompt the user, is made only when the preflight finds no permission.
  if (!platform_.permissions.screenCapturePreflight() && !platform_.permissions.requestScreenCaptureAccess())
    co_return endSession(XText::text("请在系统设置的“隐私与安全性 → 录屏与系统录音”中允许 Tovik，再重新打开主机。"),
                         false);

  auto starting = startCapture(made, run.qualitySnapshot);
  capture = starting;
  // The encoder is made and warmed while the answer travels; a phone stage's
  // crop is known only once its display settles, and start() tells it then.
  if (!phoneStage) starting->prepare(display, std::nullopt);
  statusMessage = XText::text("正在为“%1$@”建立视频通道…", offer.name);

  // Checked before signing, since the answer tells the phone that it has control.
  if (!platform_.permissions.accessibilityTrusted()) co_return endSession(XText::text("控制授权已失效。"), false);

  std::optional<session::ControlUpgrade> upgrade;
  // Only for an offer without media that brings its own quic part; startControl further down runs
  // under the same condition.
  if (!offer.media && offer.quic) upgrade = made->acceptControl(*offer.quic, offer.request);

  // The signed answer.
  Description::Init fields;
  fields.kind = Description::Kind::answer;
  fields.request = offer.request;
  fields.recipient = offer.sender;
  fields.sender = identity_->publicKey();
  fields.name = macName_;
  fields.sdp = std::move(*sdp);
  fields.route = activeRoute;
  fields.control = true;
  fields.region = run.region;
  if (*tailEnabled) {
    const auto tails = platform_.tailAddresses();
    if (!tails.empty()) fields.tailAddress = *tails.begin();  // the set is in ascending text order
  }
  fields.launcher = launcherEnabled;
  if (versionedPresentations) fields.adaptiveStage = phoneStage != nullptr;
  fields.quic = upgrade;
  if (plan) fields.media = plan->description();
  fields.hostGlide = offer.hostGlide == true;
  fields.features =
      std::vector<std::string>(session::SessionFeature::supported.begin(), session::SessionFeature::supported.end());
  fields.features->emplace_back(session::SessionFeature::viewModes);
  auto signedAnswer = identity_->sign(Description(std::move(fields), recordDate(platform_.wallClock())));
  if (!signedAnswer) co_return failWith(session::describe(signedAnswer.error()));
  // A copy keeps the callable alive, because endSession may empty reply while the answer is being
  // sent.
  auto road = reply;
  auto sent = co_await road(std::move(*signedAnswer));
  if (gone()) co_return;
  if (!sent) co_return failWith(describe(sent.error()));
  // Cleared only after the answer went out, so a later endSession does not close a road already
  // used. After a failed send reply is still set and endSession closes it.
  reply = nullptr;

  if (offer.media) {
    auto active = co_await made->activate(*offer.media, run.region);
    if (gone()) co_return;
    if (!active) co_return failWith(describeFailure(active.error()));
  }

  // The connection is looked at before each sleep and once after the last. With connectPolls at 3
  // that would be four looks and three sleeps before the timeout.
  for (int sleeps = 0; !made->isConnected(); ++sleeps) {
    if (sleeps == connectPolls) co_return failWith(connectivity::errorDescription(LinkError::timeout));
    co_await platform_.runtime.sleep(connectPoll);
    if (gone()) co_return;
  }

  if (displayReady.task()) {
    // Ends when a result is there or when the task stopped without one. A missing result counts as
    // false, the same as a stage that could not be prepared.
    while (!run.settled->has_value() && displayReady.isRunning()) {
      co_await platform_.runtime.sleep(teardownPoll);
      if (gone()) co_return;
    }
    displayReady.clear();
    if (run.settled->value_or(false) == false)
      co_return endSession(XText::text("手机专属屏不可用，已停止共享。"), false);
  }

  // Measured after the wait above, because settling may have resized the stage's display.
  // startInput hands capturedDisplay to the launcher.
  capturedDisplay = display;
  capturedSize = boundsSize(display);
  capturedPixels = modePixels(display);

  auto confirmed = co_await made->confirmPath(activeRoute);
  if (gone()) co_return;
  if (!confirmed) co_return failWith(connectivity::errorDescription(confirmed.error()));

  // The connection can take a while and a permission may be withdrawn meanwhile, so both are read
  // again just before the capture starts.
  if (!remoteReady()) co_return endSession(XText::text("控制授权已失效。"), false);

  std::optional<ScreenCapture::Rect> crop;
  if (phoneStage) {
    const auto r = phoneStage->sourceRect();
    crop = ScreenCapture::Rect{r.origin.x, r.origin.y, r.size.width, r.size.height};
  }
  const bool tap = made->isNative() && starting->startSystemAudio();
  auto started = co_await starting->start(display, crop, tap);
  // started holds a value only on failure; the system audio started for this capture is then
  // stopped again.
  if (started && tap) starting->stopSystemAudio();
  // The session ended while the capture was starting. This run stops it through its own pointer
  // and leaves the members, which may belong to a newer session, alone.
  if (gone()) {
    if (self.lock()) (void)co_await starting->stop();
    co_return;
  }
  if (started) co_return failWith(describeFailure(*started));

  // Live.
  if (crop) capturedCrop = QRectF(crop->x, crop->y, crop->width, crop->height);
  // From here the capture runs, so a failure to store the phone or to trust it in the mesh still
  // ends the whole session.
  if (auto remembered = rememberPhone(offer.sender, offer.name, run.remember); !remembered)
    co_return failWith(session::describe(remembered.error()));
  if (offer.media) {
    if (auto trusted = mesh_->trust(offer.sender, *offer.media); !trusted) {
      const auto& error = trusted.error();
      if (const auto* link = std::get_if<LinkError>(&error)) co_return failWith(connectivity::errorDescription(*link));
      co_return failWith(session::describe(session::IdentityFailure(std::get<session::IdentityError>(error))));
    }
  }
  preparing = false;
  sharing = true;
  log::info(log::host, "session started with \"{}\"", offer.name);
  const auto nickname = nicknames->find(session::PairedDevices::keyText(offer.sender));
  viewer_ = nickname != nicknames->end() ? nickname->second : offer.name;
  // Two ids are in use: sessionID is the offer's request, which input, launcher and stage
  // callbacks carry, while the pulse and the peer callbacks carry the generation. They must not be
  // swapped.
  sessionID = offer.request;
  activeRegion = run.region;
  grantedControl = true;
  executor_->hostGlide = offer.hostGlide == true;
  const bool locked = screenLocked();
  // A true value from a taken-over hold survives: true from the hold and an unlocked Mac now still
  // give true.
  relocks = relocks || locked;
  // remoteUnlock reads this instant to know when the display was last woken.
  if (locked) fieldWoken = wakeDisplay(platform_);
  if (phoneStage) {
    // A home kept from before is not overwritten, since the pointer may by now be on the
    // phone-only display.
    if (!pointerHome) {
      auto& events = platform_.events;
      if (auto probe = events.emptyEvent(std::nullopt)) pointerHome = QPointF(probe->location.x, probe->location.y);
    }
    holds_->holdDock();
  }
  if (!holds_->keyboardWatch.isRunning()) holds_->holdInputSource();
  if (*coverMac && relocks)
    privacy().show({display});
  else
    privacy().hide();
  // Comes after grantedControl, launcherEnabled, capturedDisplay and phoneStage are set, as
  // startInput reads all of them.
  startInput(offer.request, run.region);
  // Set before the pulse task starts, so that it does not begin with the time of an earlier
  // session.
  lastPulse = platform_.wallClock();
  if (upgrade) made->startControl();
  sessionActivity = platform_.power.beginActivity(sessionActivityOptions, XText::text("Tovik 正在共享桌面"));
  statusMessage = offer.name + " · " + activeRoute.title() + " · " + run.qualitySnapshot.title() + " · " +
                  XText::text("可控制") + XText::text(phoneStage ? " · 窗口自动适配" : " · 镜像指定屏幕") + " · " +
                  made->mediaPath();
  // A phone whose offer names no region sends no heartbeats: only the deadlines apply to it.
  const bool deadlinesOnly = !offer.region;
  pulse_.start(
      [self, session, deadlinesOnly](platform::CancelToken cancel) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->runPulse(session, deadlinesOnly, cancel);
      },
      platform_.runtime);
}

// False means that the stage could not be prepared; the outcome of a resize is not reported. The
// stage is held by value and no member is touched, so a suspension here does not depend on the
// model.
QCoro::Task<bool> HostModel::settleStage(std::shared_ptr<PhoneStage> stage, int width, int height, bool skipResize) {
  if (!co_await stage->prepare()) co_return false;
  if (skipResize) co_return true;
  co_await stage->resize(width, height);
  co_return true;
}

// The stage is closed first and then asked whether it is still settling. If so it joins restoring,
// which lockAfterTeardown waits to see emptied before it locks the Mac.
void HostModel::dismissStage(std::shared_ptr<PhoneStage> stage) {
  if (!stage) return;
  stage->close(true);
  if (stage->isSettling()) restoring.push_back(stage);
  restorePointer();
}

void HostModel::startInput(Uuid session, Uuid region) {
  executor_->repeats = phoneFeatures.contains(std::string(session::SessionFeature::keyRepeat));
  // The executor and the launcher can outlast the model, so their callbacks hold it weakly. Once
  // it is gone they answer false or no bounds.
  executor_->fresh = [self = weak()] {
    auto* model = self.lock();
    return model && model->pulseIsFresh();
  };
  executor_->currentBounds = [self = weak(), session]() -> std::optional<protocol::Rect> {
    auto* model = self.lock();
    if (!model) return std::nullopt;
    return model->inputBounds(session);
  };
  input = std::make_shared<InputSession>(session, region, grantedControl, launcherEnabled);
  // Without the launcher the stage callbacks below are left unset as well.
  if (!launcherEnabled) return;
  launcher = neighbours_.makeLauncher(
      capturedDisplay, phoneStage,
      [self = weak(), session] {
        auto* model = self.lock();
        return model && model->launcherMayAct(session);
      },
      [self = weak(), session](const protocol::LauncherReply& reply) {
        auto* model = self.lock();
        return model && model->forwardLauncherReply(reply, session);
      });
  if (phoneStage) {
    // A taken-over stage may still carry callbacks bound to its earlier session; these replace
    // them with ones that carry the new id.
    phoneStage->backingChanged = [self = weak(), session] {
      if (auto* model = self.lock()) model->stageBackingChanged(session);
    };
    phoneStage->buttonsChanged = [self = weak(), session](std::optional<protocol::Rect> rect) {
      if (auto* model = self.lock()) model->stageButtonsChanged(rect, session);
    };
    phoneStage->mayAdjust = [self = weak(), session] {
      auto* model = self.lock();
      return model && model->stageMayAdjust(session);
    };
    phoneStage->report = [self = weak(), session](std::string text) {
      if (auto* model = self.lock()) model->stageReport(std::move(text), session);
    };
    phoneStage->changed = [self = weak(), session] {
      if (auto* model = self.lock()) model->stageChanged(session);
    };
  }
  launcher->watchLock();
}

}  // namespace brimlock::host

// The dispatch of the phone's control messages: the switch answer, the
// stage-change gate, admission, the video and link controls, the control
// check, launcher requests and input; the peer's two closures; the title-bar
// swallow of the phone stage; the hand-over of a remote unlock.

#include "host/HostModel.hpp"
#include "protocol/Base64.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::DesktopAction;
using protocol::LauncherRequest;
using protocol::XText;
using A = protocol::DesktopAction;
using C = protocol::LauncherRequest::Command;

namespace {

// The kinds that pass while the stage changes or a selection runs.
bool passesGate(const DesktopAction& action) {
  // A key release passes while a key press is held back, and Up passes while Down does not.
  // Otherwise something pressed just before the stage began to change could stay pressed.
  if (const auto* key = std::get_if<A::Key>(&action)) return !key->down;
  return std::holds_alternative<A::Launcher>(action) || std::holds_alternative<A::Audio>(action) ||
         std::holds_alternative<A::Report>(action) || std::holds_alternative<A::MaxBitrate>(action) ||
         std::holds_alternative<A::FitsContent>(action) || std::holds_alternative<A::Link>(action) ||
         std::holds_alternative<A::VideoPaused>(action) || std::holds_alternative<A::LocalCursor>(action) ||
         std::holds_alternative<A::Release>(action) || std::holds_alternative<A::Heartbeat>(action) ||
         std::holds_alternative<A::Finish>(action) || std::holds_alternative<A::Keyframe>(action) ||
         std::holds_alternative<A::Up>(action);
}

}  // namespace

// The session argument is compared with generation, not with sessionID. endSession() draws a new
// generation, so messages still coming from the old peer are dropped.
std::function<void(const protocol::DesktopMessage&, bool)> HostModel::onPeerMessage(Uuid session) {
  return [self = weak(), session](const protocol::DesktopMessage& message, bool moves) {
    auto* model = self.lock();
    if (model && model->generation == session) model->handle(message, moves);
  };
}

std::function<void()> HostModel::onPeerEnd(Uuid session) {
  return [self = weak(), session, &runtime = platform_.runtime] {
    // The end is handled in a task, outside the peer's own callback, and the generation is checked
    // when that task runs. endSession() changes the generation before it closes the peer, so a
    // close it caused itself is not taken for a lost connection.
    platform::Task::start(
        [self, session](platform::CancelToken) -> QCoro::Task<void> {
          auto* model = self.lock();
          if (model && model->generation == session) model->connectionLost();
          co_return;
        },
        runtime);
  };
}

// The order of the checks carries the rules: the answer to a switch, the gate, acceptance, the end
// of the session, the state of the stage, controls that need no right, then everything that does.
// Moving a step changes which messages survive; a Heartbeat, for one, must be dealt with before
// the control check, or it would end a view-only session.
void HostModel::handle(const protocol::DesktopMessage& message, bool moves) {
  const auto& action = message.action;
  // The answer of a pending switch, before gate and admission.
  if (!moves && *sharing && message.session == sessionID && message.region == activeRegion)
    if (const auto* answer = std::get_if<A::TrackAnswer>(&action))
      if (answer->region != activeRegion && answer->region == switching)
        return completeSwitch(answer->region, answer->sdp);

  if ((phoneStage && phoneStage->changing()) || (launcher && launcher->selectionID())) {
    // Gestures end on any message that arrives in this state, including those that pass. A message
    // dropped here never reaches input->accept().
    executor_->endGestures();
    if (!passesGate(action)) return;
  }

  if (!*sharing || !input) return;
  // A refused message has no further effect: it does not even renew lastPulse.
  if (!input->accept(message, moves)) return;

  if (std::holds_alternative<A::Finish>(action)) return endSession(XText::text("手机已结束连接。"), false);
  // Finish is handled first, so that a phone that is leaving does not start a switch. The message
  // that finds the stage broken is itself dropped.
  if (!stageIntact()) return beginSwitch(std::nullopt);

  // Any message that gets this far counts as a sign of life; a Heartbeat does nothing more.
  lastPulse = platform_.wallClock();
  if (std::holds_alternative<A::Heartbeat>(action)) return;

  // Video, link and cursor controls: no control right needed.
  if (const auto* audio = std::get_if<A::Audio>(&action)) {
    if (peer) peer->setSendsAudio(audio->value);
    return;
  }
  if (const auto* report = std::get_if<A::Report>(&action)) {
    if (peer) peer->receiverQueued(report->value);
    return;
  }
  if (std::holds_alternative<A::Keyframe>(action)) {
    if (peer) peer->requestKeyframe();
    return;
  }
  if (const auto* bitrate = std::get_if<A::MaxBitrate>(&action)) {
    if (peer) peer->setMaxBitrate(bitrate->value);
    return;
  }
  if (const auto* fits = std::get_if<A::FitsContent>(&action)) {
    if (peer) peer->setFitsContent(fits->value);
    return;
  }
  if (const auto* link = std::get_if<A::Link>(&action)) {
    if (peer) peer->linkCapacity(link->sample.capacity);
    return;
  }
  if (const auto* paused = std::get_if<A::VideoPaused>(&action)) {
    if (peer) peer->setVideoPaused(paused->value);
    return;
  }
  if (const auto* cursor = std::get_if<A::LocalCursor>(&action)) return setPhoneDrawsCursor(cursor->value);

  // Checked for each message because the accessibility permission can be withdrawn in the system
  // settings during a session. Without the right, the first launcher request or input ends the
  // whole session instead of being ignored.
  if (!grantedControl || !platform_.permissions.accessibilityTrusted())
    return endSession(XText::text("控制授权已失效。"), false);

  if (const auto* launch = std::get_if<A::Launcher>(&action)) {
    const auto& request = launch->request;
    const auto& command = request.command;
    if (const auto* choose = std::get_if<C::ChooseDisplay>(&command)) return chooseDisplay(choose->display, request);
    if (std::holds_alternative<C::Displays>(command)) return sendDisplays(request);
    if (const auto* resize = std::get_if<C::Resize>(&command)) {
      // A resize is dropped without an answer unless the session uses versioned presentations, a
      // phone stage exists and the viewport is valid.
      if (!versionedPresentations || !phoneStage || !resize->viewport.valid()) return;
      executor_->endGestures();
      resizing = request.id;
    } else if (std::holds_alternative<C::Select>(command)) {
      // Keys and buttons still held are released before the selection, so that they do not carry
      // over into the next window.
      executor_->releaseAll();
      windowStatus_ = XText::text("正在切换窗口…");
    } else if (const auto* unlock = std::get_if<C::Unlock>(&command)) {
      return requestUnlock(request, unlock->password, unlock->prompt);
    }
    // Resize and Select come through here after their preparation, along with the commands not
    // named above; the other branches have returned.
    if (launcher) launcher->handle(request);
    return;
  }

  if (phoneStage) {
    const auto* key = std::get_if<A::Key>(&action);
    if (std::holds_alternative<A::Click>(action)) phoneStage->expectNewWindow();
    if (std::holds_alternative<A::Text>(action) || (key && key->down)) {
      // Typing goes to the front window, so it is dropped when that window is not on the phone's
      // display, or when there is no launcher to tell. Held keys are released too. A key release
      // skips this check and goes on.
      if (!launcher || !launcher->frontWindowOnDisplay()) return executor_->releaseAll();
      if (key) phoneStage->expectNewWindow();
    }
    if (stageSwallows(action, *phoneStage)) return;
  }

  executor_->execute(action, inputArea());

  if (!launcher) return;
  const auto* key = std::get_if<A::Key>(&action);
  // Text or a key release restarts the caret watch; a key press does not, so one keystroke
  // restarts it once.
  if (std::holds_alternative<A::Text>(action) || (key && !key->down)) launcher->restartCaretWatch();
  if (const auto* click = std::get_if<A::Click>(&action); click && click->button == protocol::MouseButton::left)
    launcher->restartFocusWatch();
}

// Keeps the phone from pressing the window's title-bar buttons. It returns true when the action
// must not be executed and keeps the blocked gesture in blockedGesture between calls.
bool HostModel::stageSwallows(const DesktopAction& action, const PhoneStage& stage) {
  const auto display = platform_.displays.bounds(stage.screen());
  auto area = stage.sourceRect();
  // The source rectangle is relative to its display, so the display's origin is added: a display
  // at x 1440 and a rectangle at x 100 give 1540.
  area.origin.x += display.x;
  area.origin.y += display.y;
  const auto buttons = stage.titleBarButtons();
  const auto hits = [&](const protocol::DesktopPoint& point) {
    const auto at = point.mapped(area);
    for (const auto& button : buttons) {
      const auto r = button.standardized();
      // The margin is added on each side: were it 4, a button 14 wide at x 10 would cover 6 to 28.
      const auto grown = protocol::Rect::make(r.origin.x - swallowMargin, r.origin.y - swallowMargin,
                                              r.size.width + 2 * swallowMargin, r.size.height + 2 * swallowMargin);
      if (grown.contains(at)) return true;
    }
    return false;
  };
  if (const auto* down = std::get_if<A::Down>(&action)) {
    // A press on a button blocks its whole gesture. The later moves and the release are swallowed
    // even away from the button, so the executor never gets a release without its press. A press
    // elsewhere clears the block, and a gesture begun there may cross a button freely.
    if (hits(down->point)) {
      blockedGesture = down->gesture;
      return true;
    }
    blockedGesture = std::nullopt;
    return false;
  }
  if (const auto* move = std::get_if<A::Move>(&action)) return blockedGesture && *blockedGesture == move->gesture;
  if (const auto* up = std::get_if<A::Up>(&action)) {
    if (blockedGesture && *blockedGesture == up->gesture) {
      blockedGesture = std::nullopt;
      return true;
    }
    return false;
  }
  if (const auto* click = std::get_if<A::Click>(&action)) return hits(click->point);
  if (const auto* hover = std::get_if<A::Hover>(&action)) return hits(hover->point);
  return false;
}

void HostModel::requestUnlock(const LauncherRequest& request, protocol::SecretString password, bool prompt) {
  if (!attemptKey || !sessionID) return;
  if (!launcher) return;
  auto user = protocol::base64::encode(*attemptKey);
  // The key, the request and the session are copied now because endSession() may clear them before
  // the task runs. The password is moved along, not copied, which is why the lambda is mutable.
  platform::Task::start(
      [self = weak(), id = request.id, password = std::move(password), prompt, user = std::move(user),
       session = *sessionID](platform::CancelToken) mutable -> QCoro::Task<void> {
        if (auto* model = self.lock())
          co_await model->remoteUnlock(id, std::move(password), prompt, std::move(user), session);
      },
      platform_.runtime);
}

}  // namespace brimlock::host

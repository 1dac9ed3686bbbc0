/*
 * Turns the host model into the values of one card and sends the card's answers back to the model.
 * Model and language changes schedule a refresh, which picks the face, fills its texts and chooses
 * a hint. The hint also depends on two findings that no model change announces; a probe coroutine
 * collects them while at least one card is attached and schedules a refresh itself. The refresh in
 * turn restarts the probe when sharing has changed, so the two drive each other.
 */
#include "SessionCardView.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "connectivity/links/DesktopPeer.hpp"
#include "host/HostModel.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "host/onboarding/OneAnswer.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::string text(std::string_view key) {
  return protocol::XText::text(key);
}

// "Version 14.5 (Build ...)" is at least 14.2; an unreadable version is not.
bool atLeast14_2(const std::string& version) {
  // Parsing starts at the first digit, so a leading word in any language is skipped. "Version
  // 14.5" reads as 14 and 5 and passes; a bare "14" keeps minor at 0 and fails, while a bare "15"
  // passes on the major number alone.
  const auto at = version.find_first_of("0123456789");
  if (at == std::string::npos) return false;
  int major = 0, minor = 0;
  const char* end = version.data() + version.size();
  auto [next, error] = std::from_chars(version.data() + at, end, major);
  if (error != std::errc{}) return false;
  if (next < end && *next == '.') std::from_chars(next + 1, end, minor);
  return major > 14 || (major == 14 && minor >= 2);
}

bool underTestRunner(const HostModel& model) {
  return model.platform().system.environment("XCTestConfigurationFilePath").has_value();
}

}  // namespace

SessionCardView::SessionCardView(ViewEngine& engine) : engine_(engine), refresh_(*this, [this] { refresh(); }) {
  refresh();
  watches_.push_back(engine_.model().observeWillChange([this] { refresh_.schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

SessionCardView::~SessionCardView() {
  // The probe's coroutine uses this object, so its token has to be cancelled before the members go
  // away.
  probe_.cancel();
}

bool SessionCardView::requesterPaired() const {
  const auto& model = engine_.model();
  if (!model.pending) return true;
  const auto& trusted = *model.trusted;
  // The lookup key is the text form of the sender's key, the same form that `trusted` is indexed
  // by.
  return !trusted.empty() && trusted.contains(session::PairedDevices::keyText(model.pending->sender));
}

std::string SessionCardView::sessionSubtitle(const std::string& status) {
  static constexpr std::string_view separator = " · ";
  const auto first = status.find(separator);
  // Only the first separator counts: "A · B · C" gives "B · C", and a status without one is
  // returned whole.
  if (first == std::string::npos) return status;
  return status.substr(first + separator.size());
}

void SessionCardView::refresh() {
  const auto& model = engine_.model();
  const auto& pair = *model.pairRequest;
  const auto& pendingName = *model.pendingName;
  const bool paired = requesterPaired();
  const bool ready = model.remoteReady();

  // The locals start empty, so whatever the chosen face doesn't fill is cleared from the previous
  // face. The order of the branches is the precedence: a pairing request hides a control request,
  // which hides a running session, which hides one in preparation.
  QString face, title, subtitle, check, allow, windowStatus;
  bool checkbox = false;
  if (pair) {
    face = QStringLiteral("pairing");
    title = qs(protocol::XText::text("“%1$@”请求配对这台 Mac", pair->name));
    const auto from = pair->address.empty() ? std::string() : protocol::XText::text("（来自 %1$@）", pair->address);
    subtitle = qs(protocol::XText::text("手动地址配对说明", from));
    check = qs(pair->check);
    allow = qs(text("允许配对"));
  } else if (pendingName) {
    face = QStringLiteral("control");
    title =
        qs(protocol::XText::text(paired || ready ? "“%1$@”想控制这台 Mac" : "“%1$@”请求配对这台 Mac", *pendingName));
    // Pairing is looked at first and readiness second, while the button text below follows
    // readiness alone. A paired phone on a host that isn't ready thus gets the control title and
    // the text for asking each time, but the button that pairs and allows control later.
    subtitle = qs(text(paired  ? "这台手机现在设为「每次询问」。"
                       : ready ? "首次配对：这次的选择会成为它以后的默认权限。"
                               : "本次只保存配对。完成远控设置后，这台手机可按你的选择自动连接。"));
    checkbox = paired;
    allow = qs(text(ready ? "允许控制" : "配对并允许以后控制"));
  } else if (*model.sharing) {
    face = QStringLiteral("session");
    const auto& viewer = *model.viewer;
    title = qs(protocol::XText::text("“%1$@”正在使用这台 Mac", viewer ? *viewer : text("手机")));
    subtitle = qs(sessionSubtitle(model.statusText()));
    windowStatus = qs(*model.windowStatus);
  } else if (*model.preparing) {
    face = QStringLiteral("preparing");
  }
  assign(face_, face, this, &SessionCardView::faceChanged);
  assign(warns_, pendingName.has_value(), this, &SessionCardView::warnsChanged);
  assign(title_, title, this, &SessionCardView::titleChanged);
  assign(subtitle_, subtitle, this, &SessionCardView::subtitleChanged);
  assign(check_, check, this, &SessionCardView::checkChanged);
  assign(checkbox_, checkbox, this, &SessionCardView::checkboxChanged);
  assign(remember_, *model.rememberApproval, this, &SessionCardView::rememberChanged);
  assign(allowText_, allow, this, &SessionCardView::allowTextChanged);
  assign(windowStatus_, windowStatus, this, &SessionCardView::windowStatusChanged);

  QString hint, hintText;
  // A denied notification permission matters while someone is asking, the audio hint only while
  // sharing. An old audio finding therefore shows nothing once the session has ended.
  if ((pair || pendingName) && notificationsDenied_) {
    hint = QStringLiteral("notices");
    hintText = qs(text("接收后续连接提醒"));
  } else if (*model.sharing && needsAudioPermission_) {
    hint = QStringLiteral("audio");
    hintText = qs(text("Mac 可能仍在外放，设置下次连接时静音"));
  }
  assign(hint_, hint, this, &SessionCardView::hintChanged);
  assign(hintText_, hintText, this, &SessionCardView::hintTextChanged);

  // Without a card on screen nothing is restarted; attach starts the probe with the sharing state
  // of that moment.
  if (shown_ > 0 && *model.sharing != probedSharing_) restartProbe();
}

void SessionCardView::refuse() {
  auto& model = engine_.model();
  // Same precedence as in refresh, so the answer goes to the request whose face is chosen there.
  // With neither request waiting, the call does nothing.
  if (model.pairRequest->has_value())
    model.answerPairRequest(false);
  else if (model.pendingName->has_value())
    model.endSession(text("已拒绝请求。"), false);
}

void SessionCardView::allow() {
  auto& model = engine_.model();
  if (model.pairRequest->has_value()) {
    model.answerPairRequest(true);
    return;
  }
  // The request may have gone between the last refresh and the click; nothing is started then.
  if (!model.pendingName->has_value()) return;
  // Read at the click: the checkbox counts only for a phone that is paired now.
  const bool remember = *model.rememberApproval && requesterPaired();
  // The model outlives every card, and the start is not undone when the card goes.
  platform::Task::start(
      [&model, remember](platform::CancelToken) -> QCoro::Task<void> { co_await model.startSharing(remember); },
      model.platform().runtime);
}

void SessionCardView::end() {
  engine_.model().endSession(text("共享已结束。"), false);
}

void SessionCardView::cancel() {
  engine_.model().endSession(text("已取消共享。"), false);
}

void SessionCardView::setRemember(bool remember) {
  engine_.model().setRememberApproval(remember);
}

void SessionCardView::openHint() {
  auto& model = engine_.model();
  auto& workspace = model.platform().workspace;
  // Follows the hint chosen by the last refresh, so the page that opens matches the text the user
  // clicked. An empty hint opens nothing.
  if (hint_ == QStringLiteral("notices")) {
    const auto id = model.platform().bundle.identifier().value_or("app.brimlock.host");
    workspace.open("x-apple.systempreferences:com.apple.preference.notifications?id=" + id);
  } else if (hint_ == QStringLiteral("audio")) {
    HostPermissions::openSecurityPane(workspace, "Privacy_ScreenCapture");
  }
}

void SessionCardView::attach() {
  // shown_ counts cards, so a second card joins the running probe. With two attached, the first
  // detach leaves 1 and the probe goes on; the second reaches 0 and cancels it.
  if (shown_++ == 0) restartProbe();
}

void SessionCardView::detach() {
  // A detach without an attach is ignored, which keeps the count from going negative.
  if (shown_ > 0 && --shown_ == 0) probe_.cancel();
}

void SessionCardView::restartProbe() {
  const bool sharing = *engine_.model().sharing;
  // Recorded before the start, so the refresh that the probe schedules sees no difference and
  // doesn't restart it in a loop.
  probedSharing_ = sharing;
  // The body runs later: a card gone by then has cancelled its token.
  probe_.start(
      [this, sharing](platform::CancelToken token) -> QCoro::Task<void> {
        if (token.isCancelled()) co_return;
        co_await probe(std::move(token), sharing);
      },
      engine_.model().platform().runtime);
}

bool SessionCardView::audioNeedsPermission() const {
  const auto& model = engine_.model();
  const auto& platform = model.platform();
  // The cheap conditions come first: without a session, or with a peer that sends no audio,
  // neither the system version nor the permission is asked for.
  if (!*model.sharing || !model.peer || !model.peer->sendsAudio()) return false;
  if (!atLeast14_2(platform.system.operatingSystemVersion())) return false;
  const auto answer = platform.permissions.audioCapturePreflight();
  // No answer counts as no need, so the hint appears only on a definite answer other than 0.
  return answer.has_value() && *answer != 0;
}

QCoro::Task<void> SessionCardView::probe(platform::CancelToken token, bool sharing) {
  auto& model = engine_.model();
  // Under a test runner both findings stay as they were, and neither permission is queried.
  if (underTestRunner(model)) co_return;
  if (!sharing) {
    // The answer comes back on the main actor; a newer probe cancels this one.
    OneAnswer<platform::notifications::AuthorizationStatus> answer(model.platform().runtime.main());
    model.platform().userNotifications.getAuthorizationStatus(answer.callback());
    const auto status = co_await answer.wait(token);
    // Without a status, or after a cancel during the wait, the earlier finding stays.
    if (!status || token.isCancelled()) co_return;
    assign(notificationsDenied_, *status == platform::notifications::AuthorizationStatus::denied, this,
           &SessionCardView::notificationsDeniedChanged);
    refresh_.schedule();
    co_return;
  }
  // The first check runs at once and later ones follow at 2 s intervals, so a permission granted
  // during the session removes the hint without a restart. The loop ends when the token is
  // cancelled or the sleep reports false.
  while (!token.isCancelled()) {
    assign(needsAudioPermission_, audioNeedsPermission(), this, &SessionCardView::needsAudioPermissionChanged);
    refresh_.schedule();
    if (!co_await model.platform().runtime.sleep(platform::seconds(2), token)) co_return;
  }
}

}  // namespace brimlock::host

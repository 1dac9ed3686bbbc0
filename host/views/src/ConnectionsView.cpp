/*
 * Turns the state of the model and of its overlay node into properties for two QML elements. Both
 * bind once to the view engine, read everything, then subscribe to changes, including a change of
 * language. Notices arrive before the value is written, so they schedule a read for a later turn
 * of the event loop, and that read emits a signal where something differs from the kept copy.
 * Switches and buttons write to the model or node, and the shown values follow when the notice
 * comes back. What a row says is decided in static functions working on plain values.
 */
#include "ConnectionsView.hpp"

#include <QQmlEngine>
#include <QTimer>

#include <utility>

#include "LocalAddresses.hpp"
#include "host/HostModel.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {

QString text(std::string_view key) {
  return QString::fromStdString(protocol::XText::text(key));
}

}  // namespace

ConnectionRows::ConnectionRows(QObject* parent) : QObject(parent) {}

ConnectionRows::~ConnectionRows() {
  // The countdown's coroutine holds `this`, so it is cancelled before the members go.
  copiedReset_.cancel();
}

void ConnectionRows::componentComplete() {
  // Runs once QML has set the initial properties. Without a view engine the object stays unbound,
  // and the methods that need the engine do nothing.
  if (auto* views = ViewEngine::of(qmlEngine(this))) bind(*views);
}

void ConnectionRows::bind(ViewEngine& engine) {
  // A second bind would subscribe twice.
  if (engine_) return;
  engine_ = &engine;
  refresh();
  // The model tells before it writes: read after the write.
  const auto schedule = [this] {
    if (scheduled_) return;
    scheduled_ = true;
    // With `this` as context, the call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
      scheduled_ = false;
      refresh();
    });
  };
  watches_.push_back(engine.model().observeWillChange(schedule));
  if (auto* mesh = engine.mesh()) watches_.push_back(mesh->observeWillChange(schedule));
  // The cloud subtitle and hint are kept as looked-up text, so a new language needs a fresh read.
  language_ = protocol::LanguagePreference::shared().registrar().subscribe(schedule);
}

bool ConnectionRows::lanActive(const Lan& lan) {
  return lan.listening && lan.state == connectivity::LocalListener::State::ready && !lan.addresses.empty();
}

bool ConnectionRows::lanWarns(const Lan& lan) {
  using State = connectivity::LocalListener::State;
  return lan.state == State::denied || lan.state == State::unavailable;
}

// Trouble is tested first, then starting up, then the addresses. With three addresses the desktop
// text gets the first one and the total "3", while the compact form shows the first one followed
// by "+2", the number left out.
std::string ConnectionRows::lanSubtitle(const Lan& lan, bool desktop) {
  using State = connectivity::LocalListener::State;
  if (lan.state == State::unavailable) return protocol::XText::text("局域网暂不可用");
  if (lan.state == State::denied) return protocol::XText::text("需要允许本地网络访问");
  if (!lan.listening || lan.state != State::ready) return protocol::XText::text("正在启动…");
  const auto& addresses = lan.addresses;
  if (addresses.empty()) return protocol::XText::text("请连接 Wi-Fi 或以太网");
  if (addresses.size() == 1) return addresses.front();
  if (desktop) return protocol::XText::text("%1$@ 等 %2$@ 个地址", addresses.front(), std::to_string(addresses.size()));
  return addresses.front() + "  +" + std::to_string(addresses.size() - 1);
}

ConnectionRows::LanAccessory ConnectionRows::lanAccessory(const Lan& lan) {
  using State = connectivity::LocalListener::State;
  // Retry is offered only while there is no listener; an unavailable row that still has one gets
  // no button.
  if (lan.state == State::unavailable && !lan.listening && lan.retry) return LanAccessory::retry;
  if (lan.state == State::denied) return LanAccessory::settings;
  if (lanActive(lan)) return LanAccessory::copy;
  return LanAccessory::none;
}

QString ConnectionRows::lanAccessory() const {
  switch (lanAccessory(lan_)) {
    case LanAccessory::retry: return QStringLiteral("retry");
    case LanAccessory::settings: return QStringLiteral("settings");
    case LanAccessory::copy: return QStringLiteral("copy");
    case LanAccessory::none: break;
  }
  return {};
}

QStringList ConnectionRows::lanAddresses() const {
  QStringList list;
  for (const auto& address : lan_.addresses) list.push_back(QString::fromStdString(address));
  return list;
}

QString ConnectionRows::copyLabel() const {
  return text(copied_ ? "已复制" : "复制 IP");
}

QString ConnectionRows::copyHelp() const {
  if (copied_) return QString::fromStdString(protocol::XText::text("已复制 %1$@", *copied_));
  const auto first = lan_.addresses.empty() ? std::string() : lan_.addresses.front();
  return QString::fromStdString(protocol::XText::text("复制 %1$@", first));
}

void ConnectionRows::setDesktop(bool desktop) {
  if (desktop == desktop_) return;
  desktop_ = desktop;
  // The subtitle is worked out on reading from `desktop_`, so the local-network signal covers it.
  Q_EMIT lanChanged();
}

// Needs a bound engine; reread() and refresh() both check that first.
void ConnectionRows::refreshLan() {
  const auto& model = engine_->model();
  Lan lan;
  lan.listening = model.listener != nullptr;
  lan.state = *model.localState;
  lan.addresses = localIPv4Addresses();
  if (auto name = model.platform().system.localHostName()) lan.hostName = *name + ".local";
  // The comparison covers all fields, and an unchanged row emits nothing, so frequent rereads cost
  // QML no work.
  if (lan == lan_) return;
  lan_ = std::move(lan);
  Q_EMIT lanChanged();
}

void ConnectionRows::reread() {
  if (engine_) refreshLan();
}

void ConnectionRows::copy(const QString& copiedText) {
  if (!engine_) return;
  auto value = copiedText.toStdString();
  auto& platform = engine_->model().platform();
  // Written even when the text was just copied, in case the pasteboard has been changed since.
  platform.system.setPasteboardText(value);
  // The same text again keeps the countdown that runs.
  if (copied_ == value) return;
  copied_ = std::move(value);
  Q_EMIT copiedChanged();
  // Another text starts the time anew: a second copy 0.5 s after the first is shown until 1.7 s
  // after the first.
  copiedReset_.start(
      [this, &runtime = platform.runtime](platform::CancelToken token) -> QCoro::Task<void> {
        // A sleep that was cut short must leave `copied_` alone, as it may already hold the newer
        // text.
        if (!co_await runtime.sleep(platform::seconds(1.2), token)) co_return;
        copied_.reset();
        Q_EMIT copiedChanged();
      },
      platform.runtime);
}

void ConnectionRows::retry() {
  if (engine_) engine_->model().startServices();
}

void ConnectionRows::openLocalNetworkSettings() {
  if (engine_) HostPermissions::openSecurityPane(engine_->model().platform().workspace, "Privacy_LocalNetwork");
}

// Returns a key, not the shown text; the caller looks it up. An expanded row gets the short form
// without the pairing rule.
std::string ConnectionRows::cloudSubtitleKey(bool enabled, CloudState state, bool expanded, bool sameAccount) {
  if (!enabled) return "关闭";
  switch (state) {
    case CloudState::checking: return "正在检查连接…";
    case CloudState::ready:
      if (expanded) return "已就绪";
      return sameAccount ? "已就绪 · 同账号免配对" : "已就绪 · 仅限已配对设备";
    case CloudState::issue: break;
  }
  return "连接异常";
}

// Order matters: a pending web login outranks the node's own status while it works. That status is
// passed on as it is, the other answers are looked up. A node that is registered but offline reads
// "未连接", not "未登录".
std::string ConnectionRows::tailSubtitle(const Tail& tail) {
  if (!tail.enabled) return protocol::XText::text("关闭");
  if (tail.working && tail.loginURL) return protocol::XText::text("等待网页授权");
  if (tail.working) return tail.status;
  if (tail.online) return protocol::XText::text("已连接");
  if (tail.registered) return protocol::XText::text("未连接");
  return protocol::XText::text(tail.expanded ? "未登录" : "未登录，展开登录");
}

void ConnectionRows::refreshTail() {
  Tail tail;
  tail.enabled = *engine_->model().tailEnabled;
  const auto* mesh = engine_->mesh();
  // Without a node the flags keep their false defaults, and an enabled row reads as not logged in.
  if (mesh) {
    tail.working = *mesh->working;
    tail.loginURL = mesh->loginURL->has_value();
    tail.online = *mesh->online;
    tail.registered = *mesh->registered;
    tail.status = mesh->status();
  }
  // A login or reconnection that starts (or runs when the tab first shows)
  // opens the row; nothing closes it by itself.
  const bool started = tail.working && !working_.value_or(false);
  // Noted even while the way is off, so switching it on when the node is already working does not
  // count as a start and leaves the row closed. Before the first read there is no value, which
  // counts as not working.
  working_ = tail.working;
  if (started && tail.enabled && expanded_ != QStringLiteral("tail")) {
    expanded_ = QStringLiteral("tail");
    Q_EMIT expandedChanged();
  }
  // Taken after the possible opening above, because the subtitle depends on it.
  tail.expanded = tail.enabled && expanded_ == QStringLiteral("tail");
  if (tail == tail_) return;
  tail_ = std::move(tail);
  Q_EMIT tailChanged();
}

void ConnectionRows::refresh() {
  if (!engine_) return;
  // Read before refreshTail(), which may move the expansion to the overlay row.
  const bool wasExpanded = cloudExpanded();
  refreshLan();
  refreshTail();
  const auto& model = engine_->model();
  const auto& status = *model.cloudStatus;
  using Kind = HostModel::CloudStatus::Kind;
  // Kinds other than ready and issue show as checking.
  const auto state = status.kind == Kind::ready   ? CloudState::ready
                     : status.kind == Kind::issue ? CloudState::issue
                                                  : CloudState::checking;
  const bool enabled = *model.cloudEnabled;
  const bool same = *model.sameAccountPairing;
  // Uses the `enabled` just read; cloudExpanded() still answers from the old switch at this point.
  const auto subtitle = text(cloudSubtitleKey(enabled, state, enabled && expanded_ == "icloud", same));
  const auto issue = state == CloudState::issue ? QString::fromStdString(status.issue) : QString();
  const auto hint = text(same ? "新设备首次连接即可控制这台 Mac。" : "开启后，新设备首次连接即可控制这台 Mac。");
  // Compared while the members still hold the old values, so this has to come before the
  // assignments.
  const bool changed = enabled != cloudEnabled_ || (enabled && state == CloudState::ready) != cloudActive_ ||
                       (enabled && state == CloudState::issue) != cloudWarns_ || subtitle != cloudSubtitle_ ||
                       issue != cloudIssue_ || same != sameAccountPairing_ || hint != sameAccountHint_;
  cloudEnabled_ = enabled;
  cloudActive_ = enabled && state == CloudState::ready;
  cloudWarns_ = enabled && state == CloudState::issue;
  cloudSubtitle_ = subtitle;
  cloudIssue_ = issue;
  sameAccountPairing_ = same;
  sameAccountHint_ = hint;
  // The expansion is tested separately: while checking, the subtitle is the same open or closed,
  // so a row closed by the overlay row's opening would otherwise go unnoticed.
  if (changed || wasExpanded != cloudExpanded()) Q_EMIT cloudChanged();
}

void ConnectionRows::toggleExpanded(const QString& row) {
  if (row == QStringLiteral("icloud") && !cloudEnabled_) return;
  if (row == QStringLiteral("tail") && !tail_.enabled) return;
  // One name is held, so opening a row closes the other.
  expanded_ = expanded_ == row ? QString() : row;
  Q_EMIT expandedChanged();
  // Brings the subtitles and the overlay row's expansion flag in line with the new state.
  refresh();
  // refresh() ran after the change and so saw no difference in the expansion; the signal is sent
  // here regardless.
  Q_EMIT cloudChanged();
}

void ConnectionRows::setTailEnabled(bool on) {
  // Just the model is written; `tail_` follows with the scheduled read.
  if (engine_) engine_->model().tailEnabled = on;
}

MeshControlsModel::MeshControlsModel(QObject* parent) : QObject(parent) {}

MeshControlsModel::~MeshControlsModel() = default;

void MeshControlsModel::componentComplete() {
  if (auto* views = ViewEngine::of(qmlEngine(this))) bind(*views);
}

void MeshControlsModel::bind(ViewEngine& engine) {
  if (engine_) return;
  engine_ = &engine;
  engine.model();  // the model makes the node
  // Has to exist before the subscriptions below, whose callbacks use it.
  refresh_ = std::make_unique<Coalesced>(*this, [this] { refresh(); });
  refresh();
  if (auto* node = mesh()) watches_.push_back(node->observeWillChange([this] { refresh_->schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_->schedule(); });
}

void MeshControlsModel::refresh() {
  const auto* node = mesh();
  // Without a node the initial signed-out values stay.
  if (!node) return;
  // No typed key is known here, so whether one may be used is asked separately in
  // authKeyEnabled().
  const auto state = connectivity::meshControlsState(*node, {});
  using Group = connectivity::MeshControlsState::Group;
  const auto phase = state.group == Group::working      ? QStringLiteral("working")
                     : state.group == Group::registered ? QStringLiteral("signedIn")
                                                        : QStringLiteral("signedOut");
  auto status = QString::fromStdString(node->status());
  // Compared in the current language, as the phase already tells the signed-out state.
  if (state.group == Group::signedOut && status == text("未登录")) status.clear();
  const auto loginURL = QString::fromStdString(node->loginURL->value_or(std::string()));
  const auto controlURL = QString::fromStdString(*node->controlURL);
  const bool registered = *node->registered;
  const bool differs = !(state == state_) || phase != phase_ || status != status_ || loginURL != loginURL_ ||
                       controlURL != controlURL_ || registered != registered_;
  state_ = state;
  registered_ = registered;
  phase_ = phase;
  status_ = status;
  loginURL_ = loginURL;
  controlURL_ = controlURL;
  // Emitted once the members are set, so a handler reads the new values.
  if (differs) Q_EMIT changed();
}

bool MeshControlsModel::authKeyEnabled(const QString& authKey) const {
  const auto* node = mesh();
  // Asked of the node on the spot and not kept, since the answer depends on what is typed; without
  // a node it is false.
  return node && connectivity::meshControlsState(*node, authKey.toStdString()).authKeyEnabled;
}

void MeshControlsModel::beginLogin() {
  if (auto* node = mesh()) node->beginLogin();
}

void MeshControlsModel::login(const QString& authKey) {
  // Handed on as typed (the node trims it) and not kept here.
  if (auto* node = mesh()) node->login(authKey.toStdString());
}

void MeshControlsModel::reconnect() {
  if (auto* node = mesh()) node->reconnect();
}

void MeshControlsModel::stop() {
  if (auto* node = mesh()) node->stop();
}

void MeshControlsModel::signOut() {
  if (auto* node = mesh()) node->signOut();
}

void MeshControlsModel::setControlURL(const QString& typed) {
  // `controlURL_` is left alone: the property shows what the node holds at the next read.
  if (auto* node = mesh()) node->controlURL = typed.toStdString();
}

void ConnectionRows::setCloudEnabled(bool on) {
  if (engine_) engine_->model().cloudEnabled = on;
}

void ConnectionRows::setSameAccountPairing(bool on) {
  // Besides the switch, this changes the hint and the collapsed row's ready subtitle, both rebuilt
  // in refresh().
  if (engine_) engine_->model().sameAccountPairing = on;
}

}  // namespace brimlock::host

#include "ConnectionsView.hpp"

#include <QQmlEngine>
#include <QTimer>

#include "host/HostModel.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {

QString text(std::string_view key) {
  return QString::fromStdString(protocol::XText::text(key));
}

}  // namespace

ConnectionRows::ConnectionRows(QObject* parent) : QObject(parent) {}

ConnectionRows::~ConnectionRows() = default;

void ConnectionRows::componentComplete() {
  if (auto* views = ViewEngine::of(qmlEngine(this))) bind(*views);
}

void ConnectionRows::bind(ViewEngine& engine) {
  if (engine_) return;
  engine_ = &engine;
  refresh();
  // The model tells before it writes: read after the write.
  const auto schedule = [this] {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      scheduled_ = false;
      refresh();
    });
  };
  watches_.push_back(engine.model().observeWillChange(schedule));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe(schedule);
}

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

void ConnectionRows::refresh() {
  if (!engine_) return;
  const auto& model = engine_->model();
  const auto& status = *model.cloudStatus;
  using Kind = HostModel::CloudStatus::Kind;
  const auto state = status.kind == Kind::ready   ? CloudState::ready
                     : status.kind == Kind::issue ? CloudState::issue
                                                  : CloudState::checking;
  const bool enabled = *model.cloudEnabled;
  const bool same = *model.sameAccountPairing;
  const bool wasExpanded = cloudExpanded();
  const auto subtitle = text(cloudSubtitleKey(enabled, state, enabled && expanded_ == "icloud", same));
  const auto issue = state == CloudState::issue ? QString::fromStdString(status.issue) : QString();
  const auto hint = text(same ? "新设备首次连接即可控制这台 Mac。" : "开启后，新设备首次连接即可控制这台 Mac。");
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
  if (changed || wasExpanded != cloudExpanded()) Q_EMIT cloudChanged();
}

void ConnectionRows::toggleExpanded(const QString& row) {
  if (row == QStringLiteral("icloud") && !cloudEnabled_) return;
  expanded_ = expanded_ == row ? QString() : row;
  Q_EMIT expandedChanged();
  refresh();
  Q_EMIT cloudChanged();
}

void ConnectionRows::setCloudEnabled(bool on) {
  if (engine_) engine_->model().cloudEnabled = on;
}

void ConnectionRows::setSameAccountPairing(bool on) {
  if (engine_) engine_->model().sameAccountPairing = on;
}

}  // namespace brimlock::host

#pragma once
// One connections tab's rows (QML element "ConnectionRows"): which row is
// expanded, the tab's own state, and the iCloud row from the model: its
// look, subtitle, detail and switches. A row whose way is off shows
// collapsed and does not toggle, but keeps its claim on the expansion.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>

#include <string>
#include <vector>

#include "ViewEngine.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

namespace brimlock::host {

class ConnectionRows : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // "icloud", "tail" or empty.
  Q_PROPERTY(QString expanded READ expanded NOTIFY expandedChanged FINAL)
  Q_PROPERTY(bool cloudEnabled READ cloudEnabled NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool cloudActive READ cloudActive NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool cloudWarns READ cloudWarns NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool cloudExpanded READ cloudExpanded NOTIFY cloudChanged FINAL)
  Q_PROPERTY(QString cloudSubtitle READ cloudSubtitle NOTIFY cloudChanged FINAL)
  // The issue's own text while there is one (shown as it is), else empty.
  Q_PROPERTY(QString cloudIssue READ cloudIssue NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool sameAccountPairing READ sameAccountPairing NOTIFY cloudChanged FINAL)
  Q_PROPERTY(QString sameAccountHint READ sameAccountHint NOTIFY cloudChanged FINAL)

 public:
  explicit ConnectionRows(QObject* parent = nullptr);
  ~ConnectionRows() override;
  // For tests and for an engine that is not the QML one.
  void bind(ViewEngine& engine);
  void classBegin() override {}
  void componentComplete() override;

  QString expanded() const { return expanded_; }
  bool cloudEnabled() const { return cloudEnabled_; }
  bool cloudActive() const { return cloudActive_; }
  bool cloudWarns() const { return cloudWarns_; }
  bool cloudExpanded() const { return cloudEnabled_ && expanded_ == QStringLiteral("icloud"); }
  QString cloudSubtitle() const { return cloudSubtitle_; }
  QString cloudIssue() const { return cloudIssue_; }
  bool sameAccountPairing() const { return sameAccountPairing_; }
  QString sameAccountHint() const { return sameAccountHint_; }

  // The iCloud subtitle's text key for the way's switch, its state and the row's expansion.
  enum class CloudState { issue, checking, ready };
  static std::string cloudSubtitleKey(bool enabled, CloudState state, bool expanded, bool sameAccount);

  // Expands the row, or collapses it when it is the expanded one; rows
  // whose way is off do not toggle.
  Q_INVOKABLE void toggleExpanded(const QString& row);
  Q_INVOKABLE void setCloudEnabled(bool on);
  Q_INVOKABLE void setSameAccountPairing(bool on);

 Q_SIGNALS:
  void expandedChanged();
  void cloudChanged();

 private:
  void refresh();

  ViewEngine* engine_ = nullptr;
  bool scheduled_ = false;
  QString expanded_;
  bool cloudEnabled_ = false;
  bool cloudActive_ = false;
  bool cloudWarns_ = false;
  QString cloudSubtitle_;
  QString cloudIssue_;
  bool sameAccountPairing_ = false;
  QString sameAccountHint_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

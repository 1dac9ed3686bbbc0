/*
 * Holds copies of the updater's state, so that QML reads plain members and learns of changes by
 * signals. The constructor fills the copies and subscribes to the sources; from then on refresh_
 * folds their notices into single runs of refresh(). Commands go to the updater and do not touch
 * the copies, which follow with a later refresh.
 */
#pragma once
// The update settings (QML singleton "Updates"): whether this edition updates
// itself, the version, the check command, the two switches, whether the host
// is busy, and the "Updates" texts in the selected language (refilled when
// the language changes).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <vector>

#include "ViewEngine.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class UpdatesView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Updates)
  QML_SINGLETON
  Q_PROPERTY(bool available READ available CONSTANT FINAL)
  Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT FINAL)
  Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged FINAL)
  Q_PROPERTY(bool checks READ checks NOTIFY checksChanged FINAL)
  Q_PROPERTY(bool downloads READ downloads NOTIFY downloadsChanged FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged FINAL)

 public:
  explicit UpdatesView(ViewEngine& engine);
  ~UpdatesView() override;
  static UpdatesView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<UpdatesView>(engine); }

  bool available() const { return available_; }
  QString versionLabel() const { return versionLabel_; }
  bool canCheck() const { return canCheck_; }
  bool checks() const { return checks_; }
  bool downloads() const { return downloads_; }
  bool busy() const { return busy_; }
  QVariantMap texts() const { return texts_; }

  // The properties have no WRITE accessor, so QML changes the two switches through these calls.
  Q_INVOKABLE void checkNow();
  Q_INVOKABLE void setChecks(bool on);
  Q_INVOKABLE void setDownloads(bool on);

 Q_SIGNALS:
  void canCheckChanged();
  void checksChanged();
  void downloadsChanged();
  void busyChanged();
  void textsChanged();

 private:
  void refresh();

  ViewEngine& engine_;
  // Waits for the event loop before reading, as the sources give notice before they write.
  Coalesced refresh_;
  bool available_ = false;
  QString versionLabel_;
  // The defaults from here on last only until the constructor's own refresh().
  bool canCheck_ = false;
  bool checks_ = false;
  bool downloads_ = false;
  bool busy_ = false;
  QVariantMap texts_;
  // Declared after refresh_ and therefore destroyed before it: the callbacks held here call
  // refresh_.schedule().
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

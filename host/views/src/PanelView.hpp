#pragma once
// The panel's state (QML singleton "Panel"): the product name, the status
// line and what the panel shows of sharing, an edition that blocks the host,
// a paused keychain and the pairing code; and the panel's commands.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <vector>

#include "ViewEngine.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class PanelView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Panel)
  QML_SINGLETON
  Q_PROPERTY(QString productName READ productName NOTIFY productNameChanged FINAL)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged FINAL)
  Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged FINAL)
  Q_PROPERTY(QString blockedEdition READ blockedEdition NOTIFY blockedEditionChanged FINAL)
  Q_PROPERTY(bool keychainPaused READ keychainPaused NOTIFY keychainPausedChanged FINAL)
  Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged FINAL)

 public:
  explicit PanelView(ViewEngine& engine);
  ~PanelView() override;
  static PanelView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<PanelView>(engine); }

  QString productName() const { return productName_; }
  QString statusText() const { return statusText_; }
  bool sharing() const { return sharing_; }
  QString blockedEdition() const { return blockedEdition_; }
  bool keychainPaused() const { return keychainPaused_; }
  QString pairingCode() const { return pairingCode_; }

  // The panel's first appearance starts the host.
  Q_INVOKABLE void start();
  Q_INVOKABLE void showApplicationMenu();

 Q_SIGNALS:
  void productNameChanged();
  void statusTextChanged();
  void sharingChanged();
  void blockedEditionChanged();
  void keychainPausedChanged();
  void pairingCodeChanged();

 private:
  void refresh();

  ViewEngine& engine_;
  Coalesced refresh_;
  QString productName_;
  QString statusText_;
  bool sharing_ = false;
  QString blockedEdition_;
  bool keychainPaused_ = false;
  QString pairingCode_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

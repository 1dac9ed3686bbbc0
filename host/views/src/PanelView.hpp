#pragma once
// The panel's state (QML singleton "Panel"): the product name, the status
// line and what the panel shows of sharing, an edition that blocks the host,
// a paused keychain, the open invitation and the pairing code; and the
// panel's commands.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "ViewEngine.hpp"
#include "host/views/PairingQR.hpp"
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
  Q_PROPERTY(bool pairingOpen READ pairingOpen NOTIFY pairingOpenChanged FINAL)
  Q_PROPERTY(bool engaged READ engaged NOTIFY engagedChanged FINAL)
  Q_PROPERTY(QString pairingImage READ pairingImage NOTIFY pairingImageChanged FINAL)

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
  // An invitation is open (the pairing code view is shown).
  bool pairingOpen() const { return pairingOpen_; }
  // A phone is asking or a session is sharing or being prepared.
  bool engaged() const { return engaged_; }
  // The invitation's QR picture ("image://pairing/N"), empty without one.
  QString pairingImage() const { return pairingImage_; }

  // The panel's first appearance starts the host.
  Q_INVOKABLE void start();
  Q_INVOKABLE void showApplicationMenu();
  // Opens an invitation when none is open, else closes it.
  Q_INVOKABLE void togglePairing();
  // The open invitation's remaining lifetime in seconds, never below 0.
  Q_INVOKABLE double pairingSecondsLeft() const;
  // "二维码剩余 N 秒，仅可使用一次" with N the seconds rounded up.
  Q_INVOKABLE QString countdownText(double remaining) const;
  Q_INVOKABLE void openLocalNetworkSettings();

 Q_SIGNALS:
  void productNameChanged();
  void statusTextChanged();
  void sharingChanged();
  void blockedEditionChanged();
  void keychainPausedChanged();
  void pairingCodeChanged();
  void pairingOpenChanged();
  void engagedChanged();
  void pairingImageChanged();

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
  bool pairingOpen_ = false;
  bool engaged_ = false;
  QString pairingImage_;
  // The secret whose picture is shown: a new code alone keeps the picture.
  std::optional<Bytes> shownSecret_;
  int pictures_ = 0;
  std::shared_ptr<PairingPicture> picture_ = std::make_shared<PairingPicture>();
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

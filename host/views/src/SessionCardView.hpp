#pragma once
// The session card's state (QML singleton "Card"): which of its four faces
// shows (a pairing request, a control request, the running session, a session
// being prepared), its tint, texts and checkbox, the permission hint under it,
// and the card's answers. Every decision is made here from the model; the
// card's QML only lays the values out.
//
// While a card is shown (attach/detach) a probe runs, restarted on every
// change of `sharing`: without a session it reads whether the user denied
// the application's notifications; during one it checks every 2 s whether
// the Mac's sound may still play aloud (audio capture not granted).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <vector>

#include "ViewEngine.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class SessionCardView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Card)
  QML_SINGLETON
  // "pairing", "control", "session", "preparing", or empty when nothing is going on.
  Q_PROPERTY(QString face READ face NOTIFY faceChanged FINAL)
  // Tinted orange (a control request waits), else ink.
  Q_PROPERTY(bool warns READ warns NOTIFY warnsChanged FINAL)
  Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged FINAL)
  // The pairing request's check digits.
  Q_PROPERTY(QString check READ check NOTIFY checkChanged FINAL)
  Q_PROPERTY(bool checkbox READ checkbox NOTIFY checkboxChanged FINAL)
  Q_PROPERTY(bool remember READ remember NOTIFY rememberChanged FINAL)
  Q_PROPERTY(QString allowText READ allowText NOTIFY allowTextChanged FINAL)
  Q_PROPERTY(QString windowStatus READ windowStatus NOTIFY windowStatusChanged FINAL)
  // "notices", "audio" or empty, and the hint's text.
  Q_PROPERTY(QString hint READ hint NOTIFY hintChanged FINAL)
  Q_PROPERTY(QString hintText READ hintText NOTIFY hintTextChanged FINAL)
  // The probes' findings.
  Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged FINAL)
  Q_PROPERTY(bool needsAudioPermission READ needsAudioPermission NOTIFY needsAudioPermissionChanged FINAL)

 public:
  explicit SessionCardView(ViewEngine& engine);
  ~SessionCardView() override;
  static SessionCardView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<SessionCardView>(engine); }

  QString face() const { return face_; }
  bool warns() const { return warns_; }
  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  QString check() const { return check_; }
  bool checkbox() const { return checkbox_; }
  bool remember() const { return remember_; }
  QString allowText() const { return allowText_; }
  QString windowStatus() const { return windowStatus_; }
  QString hint() const { return hint_; }
  QString hintText() const { return hintText_; }
  bool notificationsDenied() const { return notificationsDenied_; }
  bool needsAudioPermission() const { return needsAudioPermission_; }

  // The requester counts as paired: no pending offer, or its key is in a non-empty `trusted`.
  bool requesterPaired() const;
  // The session line: the status text without its first " · " part.
  static std::string sessionSubtitle(const std::string& status);

  Q_INVOKABLE void refuse();
  Q_INVOKABLE void allow();
  Q_INVOKABLE void end();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void setRemember(bool remember);
  Q_INVOKABLE void openHint();
  // A card appeared or went away; the probe runs while one is shown.
  Q_INVOKABLE void attach();
  Q_INVOKABLE void detach();

 Q_SIGNALS:
  void faceChanged();
  void warnsChanged();
  void titleChanged();
  void subtitleChanged();
  void checkChanged();
  void checkboxChanged();
  void rememberChanged();
  void allowTextChanged();
  void windowStatusChanged();
  void hintChanged();
  void hintTextChanged();
  void notificationsDeniedChanged();
  void needsAudioPermissionChanged();

 private:
  void refresh();
  void restartProbe();
  QCoro::Task<void> probe(platform::CancelToken token, bool sharing);
  bool audioNeedsPermission() const;

  ViewEngine& engine_;
  Coalesced refresh_;
  QString face_;
  bool warns_ = false;
  QString title_;
  QString subtitle_;
  QString check_;
  bool checkbox_ = false;
  bool remember_ = false;
  QString allowText_;
  QString windowStatus_;
  QString hint_;
  QString hintText_;
  bool notificationsDenied_ = false;
  bool needsAudioPermission_ = false;
  int shown_ = 0;
  bool probedSharing_ = false;
  platform::TaskSlot probe_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

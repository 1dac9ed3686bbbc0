#pragma once
// One connections tab's rows (QML element "ConnectionRows"): which row is
// expanded, the tab's own state, the local-network row from the model's
// listener and this Mac's addresses and host name (read again at every
// rebuild: nothing watches the interfaces), with what was copied from it,
// the iCloud row from the model (its look, subtitle, detail and switches)
// and the overlay row from the model's node.
// A row whose way is off shows collapsed and does not toggle, but keeps its
// claim on the expansion; the overlay row opens by itself when the node
// starts working while its way is on.
//
// The overlay row's controls (QML element "MeshControlsModel"): which of
// the three states shows, what is enabled, and the node's five operations.
// The auth key passes through on its way to the node and is kept nowhere.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewEngine.hpp"
#include "connectivity/overlay/EmbeddedNetwork.hpp"
#include "connectivity/signalling/LocalListener.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

namespace brimlock::host {

class ConnectionRows : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // "icloud", "tail" or empty.
  Q_PROPERTY(QString expanded READ expanded NOTIFY expandedChanged FINAL)
  // The local-network row's sizes and subtitle follow the layout.
  Q_PROPERTY(bool desktop READ desktop WRITE setDesktop NOTIFY lanChanged FINAL)
  Q_PROPERTY(bool lanActive READ lanActive NOTIFY lanChanged FINAL)
  Q_PROPERTY(bool lanWarns READ lanWarns NOTIFY lanChanged FINAL)
  Q_PROPERTY(QString lanSubtitle READ lanSubtitle NOTIFY lanChanged FINAL)
  // "retry", "settings", "copy" or empty.
  Q_PROPERTY(QString lanAccessory READ lanAccessory NOTIFY lanChanged FINAL)
  Q_PROPERTY(QStringList lanAddresses READ lanAddresses NOTIFY lanChanged FINAL)
  // With ".local"; empty when the system has no local host name.
  Q_PROPERTY(QString lanHostName READ lanHostName NOTIFY lanChanged FINAL)
  // The capsule's menu: two or more addresses, or a host name.
  Q_PROPERTY(bool lanMenu READ lanMenu NOTIFY lanChanged FINAL)
  // The text most recently copied from the row, for 1.2 s; empty otherwise.
  Q_PROPERTY(QString copied READ copied NOTIFY copiedChanged FINAL)
  Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedChanged FINAL)
  Q_PROPERTY(QString copyHelp READ copyHelp NOTIFY copiedChanged FINAL)
  Q_PROPERTY(bool cloudEnabled READ cloudEnabled NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool cloudActive READ cloudActive NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool cloudWarns READ cloudWarns NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool cloudExpanded READ cloudExpanded NOTIFY cloudChanged FINAL)
  Q_PROPERTY(QString cloudSubtitle READ cloudSubtitle NOTIFY cloudChanged FINAL)
  // The issue's own text while there is one (shown as it is), else empty.
  Q_PROPERTY(QString cloudIssue READ cloudIssue NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool sameAccountPairing READ sameAccountPairing NOTIFY cloudChanged FINAL)
  Q_PROPERTY(QString sameAccountHint READ sameAccountHint NOTIFY cloudChanged FINAL)
  Q_PROPERTY(bool tailEnabled READ tailEnabled NOTIFY tailChanged FINAL)
  Q_PROPERTY(bool tailActive READ tailActive NOTIFY tailChanged FINAL)
  Q_PROPERTY(bool tailWarns READ tailWarns NOTIFY tailChanged FINAL)
  Q_PROPERTY(bool tailExpanded READ tailExpanded NOTIFY tailChanged FINAL)
  Q_PROPERTY(QString tailSubtitle READ tailSubtitle NOTIFY tailChanged FINAL)

 public:
  explicit ConnectionRows(QObject* parent = nullptr);
  ~ConnectionRows() override;
  // For tests and for an engine that is not the QML one.
  void bind(ViewEngine& engine);
  void classBegin() override {}
  void componentComplete() override;

  QString expanded() const { return expanded_; }
  bool desktop() const { return desktop_; }
  void setDesktop(bool desktop);
  bool lanActive() const { return lanActive(lan_); }
  bool lanWarns() const { return lanWarns(lan_); }
  QString lanSubtitle() const { return QString::fromStdString(lanSubtitle(lan_, desktop_)); }
  QString lanAccessory() const;
  QStringList lanAddresses() const;
  QString lanHostName() const { return QString::fromStdString(lan_.hostName.value_or(std::string())); }
  bool lanMenu() const { return lan_.addresses.size() >= 2 || lan_.hostName.has_value(); }
  QString copied() const { return QString::fromStdString(copied_.value_or(std::string())); }
  QString copyLabel() const;
  QString copyHelp() const;

  // What the local-network row is drawn from.
  struct Lan {
    bool listening = false;  // the model has a listener
    std::vector<std::string> addresses;
    std::optional<std::string> hostName;  // with ".local"
    connectivity::LocalListener::State state = connectivity::LocalListener::State::starting;
    bool retry = true;  // the row may restart the services
    friend bool operator==(const Lan&, const Lan&) = default;
  };
  enum class LanAccessory { none, retry, settings, copy };
  static bool lanActive(const Lan& lan);
  static bool lanWarns(const Lan& lan);
  static std::string lanSubtitle(const Lan& lan, bool desktop);
  static LanAccessory lanAccessory(const Lan& lan);
  bool cloudEnabled() const { return cloudEnabled_; }
  bool cloudActive() const { return cloudActive_; }
  bool cloudWarns() const { return cloudWarns_; }
  bool cloudExpanded() const { return cloudEnabled_ && expanded_ == QStringLiteral("icloud"); }
  QString cloudSubtitle() const { return cloudSubtitle_; }
  QString cloudIssue() const { return cloudIssue_; }
  bool sameAccountPairing() const { return sameAccountPairing_; }
  QString sameAccountHint() const { return sameAccountHint_; }
  bool tailEnabled() const { return tail_.enabled; }
  bool tailActive() const { return tail_.enabled && tail_.online; }
  bool tailWarns() const { return tail_.enabled && tail_.registered && !tail_.online && !tail_.working; }
  bool tailExpanded() const { return tail_.enabled && expanded_ == QStringLiteral("tail"); }
  QString tailSubtitle() const { return QString::fromStdString(tailSubtitle(tail_)); }

  // The iCloud subtitle's text key for the way's switch, its state and the row's expansion.
  enum class CloudState { issue, checking, ready };
  static std::string cloudSubtitleKey(bool enabled, CloudState state, bool expanded, bool sameAccount);

  // What the overlay row is drawn from: its way's switch, the node's state
  // and the row's expansion.
  struct Tail {
    bool enabled = false;
    bool working = false;
    bool loginURL = false;
    bool online = false;
    bool registered = false;
    bool expanded = false;
    std::string status;  // the node's own status text
    friend bool operator==(const Tail&, const Tail&) = default;
  };
  // The overlay subtitle, looked up (or the node's status while it works).
  static std::string tailSubtitle(const Tail& tail);

  // Expands the row, or collapses it when it is the expanded one; rows
  // whose way is off do not toggle.
  Q_INVOKABLE void toggleExpanded(const QString& row);
  Q_INVOKABLE void setCloudEnabled(bool on);
  Q_INVOKABLE void setSameAccountPairing(bool on);
  Q_INVOKABLE void setTailEnabled(bool on);
  // Puts the text on the pasteboard; the row says "已复制" for 1.2 s,
  // counted again for another text but not for the same one.
  Q_INVOKABLE void copy(const QString& text);
  Q_INVOKABLE void retry();
  Q_INVOKABLE void openLocalNetworkSettings();
  // Reads the addresses and the host name again (the panel's rebuild).
  Q_INVOKABLE void reread();

 Q_SIGNALS:
  void expandedChanged();
  void lanChanged();
  void copiedChanged();
  void cloudChanged();
  void tailChanged();

 private:
  void refresh();
  void refreshTail();
  void refreshLan();

  ViewEngine* engine_ = nullptr;
  bool scheduled_ = false;
  QString expanded_;
  bool desktop_ = false;
  Lan lan_;
  std::optional<std::string> copied_;
  platform::TaskSlot copiedReset_;
  bool cloudEnabled_ = false;
  bool cloudActive_ = false;
  bool cloudWarns_ = false;
  QString cloudSubtitle_;
  QString cloudIssue_;
  bool sameAccountPairing_ = false;
  QString sameAccountHint_;
  Tail tail_;
  // The node's `working` at the last read; none before the first.
  std::optional<bool> working_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

class MeshControlsModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // "working", "signedIn" or "signedOut".
  Q_PROPERTY(QString phase READ phase NOTIFY changed FINAL)
  // The node's status line; in the signed-out state empty when it only says "未登录".
  Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
  Q_PROPERTY(QString loginURL READ loginURL NOTIFY changed FINAL)
  Q_PROPERTY(bool registered READ registered NOTIFY changed FINAL)
  Q_PROPERTY(bool reconnectShown READ reconnectShown NOTIFY changed FINAL)
  Q_PROPERTY(QString controlURL READ controlURL NOTIFY changed FINAL)
  Q_PROPERTY(bool controlInvalid READ controlInvalid NOTIFY changed FINAL)
  Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY changed FINAL)

 public:
  explicit MeshControlsModel(QObject* parent = nullptr);
  ~MeshControlsModel() override;
  void bind(ViewEngine& engine);
  void classBegin() override {}
  void componentComplete() override;

  QString phase() const { return phase_; }
  QString status() const { return status_; }
  QString loginURL() const { return loginURL_; }
  bool registered() const { return registered_; }
  bool reconnectShown() const { return state_.reconnect; }
  QString controlURL() const { return controlURL_; }
  bool controlInvalid() const { return state_.controlHint; }
  bool loginEnabled() const { return state_.loginEnabled; }
  // Whether "用 Auth Key 登录" may be pressed with this key typed.
  Q_INVOKABLE bool authKeyEnabled(const QString& authKey) const;

  Q_INVOKABLE void beginLogin();
  Q_INVOKABLE void login(const QString& authKey);
  Q_INVOKABLE void reconnect();
  Q_INVOKABLE void stop();
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void setControlURL(const QString& typed);

 Q_SIGNALS:
  void changed();

 private:
  void refresh();
  connectivity::EmbeddedNetwork* mesh() const { return engine_ ? engine_->mesh() : nullptr; }

  ViewEngine* engine_ = nullptr;
  std::unique_ptr<Coalesced> refresh_;
  connectivity::MeshControlsState state_;
  QString phase_ = QStringLiteral("signedOut");
  bool registered_ = false;
  QString status_;
  QString loginURL_;
  QString controlURL_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

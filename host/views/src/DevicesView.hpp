#pragma once
// The devices tab's state (QML singleton "Devices"): the paired phones, each
// as a map of key, name (the display name), trustedName, grant ("ask" or
// "control"), grantTitle, inUse, hasNickname, restoreText, tablet and
// mirrored; the cards in display order, the list in key order; which
// sections the tab shows; and the changes the tab makes, all through the
// model. An edit in progress belongs to each tab (DeviceEdits).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ViewEngine.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class DevicesView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Devices)
  QML_SINGLETON
  Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged FINAL)
  Q_PROPERTY(QVariantList list READ list NOTIFY listChanged FINAL)
  Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
  // The desktop's phone section: "cards", "list" or empty (none).
  Q_PROPERTY(QString desktopSection READ desktopSection NOTIFY desktopSectionChanged FINAL)
  Q_PROPERTY(bool invitationOpen READ invitationOpen NOTIFY invitationOpenChanged FINAL)
  // The compact header's button: its title and whether it may be used.
  Q_PROPERTY(QString addText READ addText NOTIFY addTextChanged FINAL)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY addEnabledChanged FINAL)
  // The grant picker's options, in order: maps of grant and title.
  Q_PROPERTY(QVariantList grantOptions READ grantOptions NOTIFY grantOptionsChanged FINAL)

 public:
  explicit DevicesView(ViewEngine& engine);
  ~DevicesView() override;
  static DevicesView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<DevicesView>(engine); }

  QVariantList cards() const { return cards_; }
  QVariantList list() const { return list_; }
  int count() const { return static_cast<int>(list_.size()); }
  QString desktopSection() const { return desktopSection_; }
  bool invitationOpen() const { return invitationOpen_; }
  QString addText() const { return addText_; }
  bool addEnabled() const { return addEnabled_; }
  QVariantList grantOptions() const { return grantOptions_; }

  // The phones' keys sorted by display name as the Finder sorts file names
  // (numbers by value, letter case ignored), ties by key.
  static QStringList deviceKeysInDisplayOrder(const HostModel& model);
  // The desktop's phone section for an open invitation and a count of phones.
  static QString desktopSectionFor(bool invitation, int phones);
  // The display name names a tablet: "iPad" anywhere in the trusted name
  // followed by the display name, in any letter case.
  static bool isTablet(const QString& trustedName, const QString& displayName);

  Q_INVOKABLE QString displayName(const QString& key) const;
  Q_INVOKABLE void setGrant(const QString& key, const QString& grant);
  Q_INVOKABLE void rename(const QString& key, const QString& name);
  Q_INVOKABLE void restoreName(const QString& key);
  Q_INVOKABLE void revoke(const QString& key);
  // Opens an invitation when none is open, else closes it.
  Q_INVOKABLE void toggleInvitation();

 Q_SIGNALS:
  void cardsChanged();
  void listChanged();
  void countChanged();
  void desktopSectionChanged();
  void invitationOpenChanged();
  void addTextChanged();
  void addEnabledChanged();
  void grantOptionsChanged();

 private:
  void refresh();
  QVariantMap phone(const QString& key) const;

  ViewEngine& engine_;
  Coalesced refresh_;
  QVariantList cards_;
  QVariantList list_;
  QString desktopSection_;
  bool invitationOpen_ = false;
  QString addText_;
  bool addEnabled_ = true;
  QVariantList grantOptions_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

// One tab's edit in progress: the phone being renamed with its draft, or the
// phone whose revoke confirmation is open (never both).
class DeviceEdits : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString renaming READ renaming NOTIFY renamingChanged FINAL)
  Q_PROPERTY(QString revoking READ revoking NOTIFY revokingChanged FINAL)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)
  // The more menus are disabled while an edit is open.
  Q_PROPERTY(bool moreEnabled READ moreEnabled NOTIFY moreEnabledChanged FINAL)

 public:
  explicit DeviceEdits(QObject* parent = nullptr);
  // For tests and for an engine that is not the QML one.
  void bind(ViewEngine& engine) { engine_ = &engine; }

  QString renaming() const { return renaming_; }
  QString revoking() const { return revoking_; }
  QString draft() const { return draft_; }
  void setDraft(const QString& draft);
  bool moreEnabled() const { return renaming_.isEmpty() && revoking_.isEmpty(); }

  // Closes a revoke confirmation and opens the editor with the display name.
  Q_INVOKABLE void startRename(const QString& key);
  // Saves the draft as the phone's name; the draft stays.
  Q_INVOKABLE void commitRename(const QString& key);
  Q_INVOKABLE void cancelRename();
  Q_INVOKABLE void askRevoke(const QString& key);
  Q_INVOKABLE void cancelRevoke();
  Q_INVOKABLE void confirmRevoke(const QString& key);

 Q_SIGNALS:
  void renamingChanged();
  void revokingChanged();
  void draftChanged();
  void moreEnabledChanged();

 private:
  HostModel* model();
  void setRenaming(QString key);
  void setRevoking(QString key);

  ViewEngine* engine_ = nullptr;
  QString renaming_;
  QString revoking_;
  QString draft_;
};

}  // namespace brimlock::host

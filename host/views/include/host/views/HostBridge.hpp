#pragma once
// What the views read and call: HostModel, its software updates, the texts in
// the selected language, the links. One object for QML (the context property
// "Host"); its `changed` signal follows every published change of the model or
// the updates and every language choice, coalesced and sent after the write,
// so that bindings read the new values (the model tells before it writes).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <vector>

#include "platform/system/Subscription.hpp"
#include "protocol/observation.hpp"

namespace brimlock::host {

class HostModel;

class HostBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(QString productName READ productName NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
  Q_PROPERTY(QString blockedEdition READ blockedEdition NOTIFY changed)
  Q_PROPERTY(bool keychainPaused READ keychainPaused NOTIFY changed)
  Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY changed)
  Q_PROPERTY(bool updatesAvailable READ updatesAvailable NOTIFY changed)
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
  Q_PROPERTY(bool updateChecks READ updateChecks NOTIFY changed)
  Q_PROPERTY(bool updateDownloads READ updateDownloads NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)
  Q_PROPERTY(QStringList languageTitles READ languageTitles NOTIFY changed)
  Q_PROPERTY(int languageIndex READ languageIndex NOTIFY changed)
  Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT)
  Q_PROPERTY(QString supportMailURL READ supportMailURL CONSTANT)
  Q_PROPERTY(QString websiteURL READ websiteURL NOTIFY changed)
  Q_PROPERTY(QString onlinePolicyURL READ onlinePolicyURL NOTIFY changed)

 public:
  // `model` is read through this function, which creates it on first use.
  HostBridge(std::function<HostModel&()> model, QObject* parent = nullptr);
  ~HostBridge() override;

  int revision() const { return revision_; }
  QString productName() const;
  QString statusText() const;
  bool sharing() const;
  QString blockedEdition() const;
  bool keychainPaused() const;
  QString pairingCode() const;
  bool updatesAvailable() const;
  bool canCheckForUpdates() const;
  bool updateChecks() const;
  bool updateDownloads() const;
  bool busy() const;
  QString versionLabel() const;
  QStringList languageTitles() const;
  int languageIndex() const;
  QString supportAddress() const;
  QString supportMailURL() const;
  QString websiteURL() const;
  QString onlinePolicyURL() const;

  Q_INVOKABLE void start();
  Q_INVOKABLE QString text(const QString& key, const QStringList& arguments = {}) const;
  Q_INVOKABLE QString privacy(const QString& key) const;
  Q_INVOKABLE QString updates(const QString& key) const;
  Q_INVOKABLE void selectLanguage(int index);
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void setUpdateChecks(bool on);
  Q_INVOKABLE void setUpdateDownloads(bool on);
  Q_INVOKABLE void open(const QString& url);
  Q_INVOKABLE void copySupportAddress();
  Q_INVOKABLE void showApplicationMenu();

  // Set by the application: what the menu command and the privacy item do.
  std::function<void()> onApplicationMenu;

 Q_SIGNALS:
  void changed();

 private:
  void schedule();
  HostModel& model() const { return model_(); }

  std::function<HostModel&()> model_;
  int revision_ = 0;
  bool scheduled_ = false;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

#pragma once
// The product's links (QML singleton "Links"): the website and the online
// privacy policy (their pages follow the selected language), the support
// address with its mail link and its copy command, and opening a link.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "ViewEngine.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class LinksView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Links)
  QML_SINGLETON
  Q_PROPERTY(QString websiteURL READ websiteURL NOTIFY websiteURLChanged FINAL)
  Q_PROPERTY(QString onlinePolicyURL READ onlinePolicyURL NOTIFY onlinePolicyURLChanged FINAL)
  Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT FINAL)
  Q_PROPERTY(QString supportMailURL READ supportMailURL CONSTANT FINAL)
  // The title of the command that copies the support address.
  Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copyTitleChanged FINAL)

 public:
  explicit LinksView(ViewEngine& engine);
  ~LinksView() override;
  static LinksView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<LinksView>(engine); }

  QString websiteURL() const { return websiteURL_; }
  QString onlinePolicyURL() const { return onlinePolicyURL_; }
  QString supportAddress() const { return supportAddress_; }
  QString supportMailURL() const { return supportMailURL_; }
  QString copyTitle() const { return copyTitle_; }

  Q_INVOKABLE void open(const QString& url);
  Q_INVOKABLE void copySupportAddress();

 Q_SIGNALS:
  void websiteURLChanged();
  void onlinePolicyURLChanged();
  void copyTitleChanged();

 private:
  void refresh();

  ViewEngine& engine_;
  Coalesced refresh_;
  QString websiteURL_;
  QString onlinePolicyURL_;
  QString supportAddress_;
  QString supportMailURL_;
  QString copyTitle_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

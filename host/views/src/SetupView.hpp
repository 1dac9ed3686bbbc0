#pragma once
// The permission pages' state (QML singleton "Setup"): which page the panel
// shows (HostModel::setupPage), the page's rows, header and choices from its
// SetupFlow, and the pages' commands. A new page value makes a new
// SetupFlow, whose monitor runs while the page is shown (never under the
// test environment). The guide's window beside System Settings is made here
// too (PermissionGuideWindow), placed by the flow's PermissionGuide.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "ViewEngine.hpp"
#include "host/onboarding/SetupFlow.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

// The page's layout from the height offered and the panel's width.
struct SetupMetrics {
  double contentHeight = 0;
  double spacing = 0;
  double illustration = 0;
  double rowHeight = 0;
  double maxWidth = 0;
  double inset = 0;
  double listHeight = 0;
};
SetupMetrics setupMetrics(PermissionPage page, double height, double width, int rows);

class SetupView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Setup)
  QML_SINGLETON
  // -1 without a page, else 0 onboarding, 1 management.
  Q_PROPERTY(int page READ page NOTIFY pageChanged FINAL)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged FINAL)
  Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageTitleChanged FINAL)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged FINAL)
  Q_PROPERTY(bool subtitleCaution READ subtitleCaution NOTIFY subtitleCautionChanged FINAL)
  Q_PROPERTY(bool login READ login WRITE setLogin NOTIFY loginChanged FINAL)
  Q_PROPERTY(bool awake READ awake WRITE setAwake NOTIFY awakeChanged FINAL)
  Q_PROPERTY(QString issue READ issue NOTIFY issueChanged FINAL)

 public:
  explicit SetupView(ViewEngine& engine);
  ~SetupView() override;
  static SetupView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<SetupView>(engine); }

  int page() const { return page_; }
  QVariantList rows() const { return rows_; }
  QString pageTitle() const { return pageTitle_; }
  QString subtitle() const { return subtitle_; }
  bool subtitleCaution() const { return subtitleCaution_; }
  bool login() const { return login_; }
  void setLogin(bool on);
  bool awake() const { return awake_; }
  void setAwake(bool on);
  QString issue() const { return issue_; }

  // {contentHeight, spacing, illustration, rowHeight, maxWidth, inset, listHeight} of a list of `rows`.
  Q_INVOKABLE QVariantMap metrics(double height, double width, int rows) const;
  // A row's button: on the onboarding page the choices are stored first.
  Q_INVOKABLE void act(const QString& permission);
  Q_INVOKABLE void pair();
  Q_INVOKABLE void later();
  Q_INVOKABLE void done();
  Q_INVOKABLE void stopGuiding();
  // The guide's texts and its Finder link.
  Q_INVOKABLE QString guideTitle(const QString& permission) const;
  Q_INVOKABLE QString instructionsOf(const QString& permission) const;
  Q_INVOKABLE bool isRequired(const QString& permission) const;
  Q_INVOKABLE void reveal();
  Q_INVOKABLE void skipGuide();
  // Our own executable as a file URL (what the guide's drag carries).
  Q_INVOKABLE QUrl appUrl() const;
  // The one-shot requests, started by the panel of the main window after the host started.
  Q_INVOKABLE void requestOptional();

  SetupFlow* flow() const { return flow_.get(); }

 Q_SIGNALS:
  void pageChanged();
  void rowsChanged();
  void pageTitleChanged();
  void subtitleChanged();
  void subtitleCautionChanged();
  void loginChanged();
  void awakeChanged();
  void issueChanged();

 private:
  void refresh();
  void follow(std::optional<PermissionPage> page);
  std::unique_ptr<GuidePanel> makePanel(HostPermission permission, std::function<void()> skip);

  ViewEngine& engine_;
  Coalesced refresh_;
  std::optional<PermissionPage> shown_;
  std::unique_ptr<SetupFlow> flow_;
  std::function<void()> guideSkip_;
  platform::TaskSlot monitor_;
  platform::TaskSlot requests_;
  platform::Subscription flowWatch_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
  int page_ = -1;
  QVariantList rows_;
  QString pageTitle_;
  QString subtitle_;
  bool subtitleCaution_ = false;
  bool login_ = true;
  bool awake_ = true;
  QString issue_;
};

}  // namespace brimlock::host

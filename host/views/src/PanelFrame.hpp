#pragma once
// One panel instance's own state and decisions (QML type "PanelFrame"): the
// main window's or the menu-bar popover's. Each HostPanel makes one; the two
// share only the model. It holds the tab shown and the refresh counter that a
// 2 s ticker advances (the permission probes have no change notice), and
// decides from the model what the shell shows: the status pill, the
// banners, the setup page, the header's trailing controls and the hero card.

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

namespace brimlock::host {

class HostModel;
class ViewEngine;

class PanelFrame : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool desktop READ desktop WRITE setDesktop NOTIFY desktopChanged FINAL)
  // "connections", "devices" or "settings".
  Q_PROPERTY(QString tab READ tab WRITE chooseTab NOTIFY tabChanged FINAL)
  Q_PROPERTY(int tick READ tick NOTIFY tickChanged FINAL)
  Q_PROPERTY(bool engaged READ engaged NOTIFY engagedChanged FINAL)
  Q_PROPERTY(QString pillState READ pillState NOTIFY pillStateChanged FINAL)
  Q_PROPERTY(QString permissionBanner READ permissionBanner NOTIFY permissionBannerChanged FINAL)
  Q_PROPERTY(bool permissionButtonEnabled READ permissionButtonEnabled NOTIFY permissionButtonEnabledChanged FINAL)
  Q_PROPERTY(QString staleBanner READ staleBanner NOTIFY staleBannerChanged FINAL)
  // The setup page shown in place of the panel: "onboarding", "management" or empty.
  Q_PROPERTY(QString setupPage READ setupPage NOTIFY setupPageChanged FINAL)
  Q_PROPERTY(bool showsResume READ showsResume NOTIFY showsResumeChanged FINAL)
  Q_PROPERTY(bool showsPill READ showsPill NOTIFY showsPillChanged FINAL)
  Q_PROPERTY(bool showsPairing READ showsPairing NOTIFY showsPairingChanged FINAL)
  Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY headerSubtitleChanged FINAL)
  Q_PROPERTY(bool heroReady READ heroReady NOTIFY heroReadyChanged FINAL)
  // "granted", "missing" or "needsRelaunch".
  Q_PROPERTY(QString accessibilityStatus READ accessibilityStatus NOTIFY accessibilityStatusChanged FINAL)
  Q_PROPERTY(QString screenStatus READ screenStatus NOTIFY screenStatusChanged FINAL)
  Q_PROPERTY(QString computerName READ computerName NOTIFY computerNameChanged FINAL)
  // The popover's second header line.
  Q_PROPERTY(QString secondLine READ secondLine NOTIFY secondLineChanged FINAL)

 public:
  explicit PanelFrame(QObject* parent = nullptr);
  ~PanelFrame() override;
  // For tests and for an engine that is not the QML one.
  void bind(ViewEngine& engine);

  void classBegin() override {}
  void componentComplete() override;

  bool desktop() const { return desktop_; }
  void setDesktop(bool desktop);
  QString tab() const { return tab_; }
  int tick() const { return tick_; }
  bool engaged() const { return engaged_; }
  QString pillState() const { return pillState_; }
  QString permissionBanner() const { return permissionBanner_; }
  bool permissionButtonEnabled() const { return permissionButtonEnabled_; }
  QString staleBanner() const { return staleBanner_; }
  QString setupPage() const { return setupPage_; }
  bool showsResume() const { return showsResume_; }
  bool showsPill() const { return showsPill_; }
  bool showsPairing() const { return showsPairing_; }
  QString headerSubtitle() const { return headerSubtitle_; }
  bool heroReady() const { return heroReady_; }
  QString accessibilityStatus() const { return accessibilityStatus_; }
  QString screenStatus() const { return screenStatus_; }
  QString computerName() const { return computerName_; }
  QString secondLine() const { return secondLine_; }

  // The status pill's state for the model.
  static std::string pillStateOf(const HostModel& model);
  // The permission banner's text for the probes; empty for none.
  static std::string permissionTextOf(bool screenPreflight, bool revealsNames, bool accessibilityTrusted);
  // The stale-display banner's text for a count (plain digits); empty without one.
  static std::string staleTextOf(std::optional<int> count);

  Q_INVOKABLE void chooseTab(const QString& tab);
  // The first appearance: starts the host.
  Q_INVOKABLE void start();
  Q_INVOKABLE void togglePairing();
  Q_INVOKABLE void resumeSetup();
  Q_INVOKABLE void openPermissions();
  Q_INVOKABLE void openMainWindow();
  Q_INVOKABLE void quit();
  Q_INVOKABLE void resumeKeychain();
  Q_INVOKABLE QString tabTitle(const QString& tab) const;

 Q_SIGNALS:
  void desktopChanged();
  void tabChanged();
  void tickChanged();
  void engagedChanged();
  void pillStateChanged();
  void permissionBannerChanged();
  void permissionButtonEnabledChanged();
  void staleBannerChanged();
  void setupPageChanged();
  void showsResumeChanged();
  void showsPillChanged();
  void showsPairingChanged();
  void headerSubtitleChanged();
  void heroReadyChanged();
  void accessibilityStatusChanged();
  void screenStatusChanged();
  void computerNameChanged();
  void secondLineChanged();

 private:
  void refresh();
  void schedule();
  void onTick();

  ViewEngine* engine_ = nullptr;
  bool desktop_ = false;
  QString tab_ = QStringLiteral("connections");
  int tick_ = 0;
  bool engaged_ = false;
  QString pillState_ = QStringLiteral("starting");
  QString permissionBanner_;
  bool permissionButtonEnabled_ = true;
  QString staleBanner_;
  QString setupPage_;
  bool showsResume_ = false;
  bool showsPill_ = false;
  bool showsPairing_ = false;
  QString headerSubtitle_;
  bool heroReady_ = false;
  QString accessibilityStatus_;
  QString screenStatus_;
  QString computerName_;
  QString secondLine_;
  // What the change handlers compare with.
  bool hadInvitation_ = false;
  std::optional<int> lastPage_;
  bool scheduled_ = false;
  platform::TaskSlot ticker_;
  platform::TaskSlot migration_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host

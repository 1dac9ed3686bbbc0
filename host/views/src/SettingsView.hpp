#pragma once
// The settings tab's state (QML singleton "Settings"): the display switches
// and the shared-display picker with their enablement, keep awake, and the
// updates group's title. The login item, which nothing publishes, is one
// tab's own (LoginItemSwitch): read again at every tick of its panel.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <vector>

#include "ViewEngine.hpp"
#include "platform/screens/Screens.hpp"
#include "platform/system/Subscription.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class SettingsView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Settings)
  QML_SINGLETON
  Q_PROPERTY(bool usePhoneDisplay READ usePhoneDisplay NOTIFY usePhoneDisplayChanged FINAL)
  Q_PROPERTY(bool coverMac READ coverMac NOTIFY coverMacChanged FINAL)
  Q_PROPERTY(bool keepAwake READ keepAwake NOTIFY keepAwakeChanged FINAL)
  // The two display switches may change (no session, none being prepared).
  Q_PROPERTY(bool displayTogglesEnabled READ displayTogglesEnabled NOTIFY displayTogglesEnabledChanged FINAL)
  // The numbered screens as maps of number and name, in the system's order.
  Q_PROPERTY(QVariantList screens READ screens NOTIFY screensChanged FINAL)
  // The index of the shared display among `screens`; -1 when it is none of them.
  Q_PROPERTY(int screenIndex READ screenIndex NOTIFY screenIndexChanged FINAL)
  Q_PROPERTY(bool screenPickerShown READ screenPickerShown NOTIFY screenPickerShownChanged FINAL)
  Q_PROPERTY(bool screenPickerEnabled READ screenPickerEnabled NOTIFY screenPickerEnabledChanged FINAL)
  Q_PROPERTY(QString updatesTitle READ updatesTitle NOTIFY updatesTitleChanged FINAL)

 public:
  explicit SettingsView(ViewEngine& engine);
  ~SettingsView() override;
  static SettingsView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<SettingsView>(engine); }

  bool usePhoneDisplay() const { return usePhoneDisplay_; }
  bool coverMac() const { return coverMac_; }
  bool keepAwake() const { return keepAwake_; }
  bool displayTogglesEnabled() const { return displayTogglesEnabled_; }
  QVariantList screens() const { return screens_; }
  int screenIndex() const { return screenIndex_; }
  bool screenPickerShown() const { return screenPickerShown_; }
  bool screenPickerEnabled() const { return screenPickerEnabled_; }
  QString updatesTitle() const { return updatesTitle_; }

  // The screens that carry a display number, with it; in the system's order.
  struct NumberedScreen {
    std::uint32_t number;
    std::string name;
  };
  static std::vector<NumberedScreen> numberedScreens(const std::vector<platform::screens::Screen>& screens);

  Q_INVOKABLE void setUsePhoneDisplay(bool on);
  Q_INVOKABLE void setCoverMac(bool on);
  Q_INVOKABLE void setKeepAwake(bool on);
  // Shares the display of `screens` at `index`.
  Q_INVOKABLE void chooseScreen(int index);

 Q_SIGNALS:
  void usePhoneDisplayChanged();
  void coverMacChanged();
  void keepAwakeChanged();
  void displayTogglesEnabledChanged();
  void screensChanged();
  void screenIndexChanged();
  void screenPickerShownChanged();
  void screenPickerEnabledChanged();
  void updatesTitleChanged();

 private:
  void refresh();

  ViewEngine& engine_;
  Coalesced refresh_;
  bool usePhoneDisplay_ = false;
  bool coverMac_ = false;
  bool keepAwake_ = false;
  bool displayTogglesEnabled_ = true;
  QVariantList screens_;
  int screenIndex_ = -1;
  bool screenPickerShown_ = false;
  bool screenPickerEnabled_ = true;
  QString updatesTitle_;
  std::vector<platform::Subscription> watches_;
  protocol::ObservationSubscription language_;
  platform::screens::Screens& screenList_;
  platform::screens::Screens::ObserverToken screensToken_ = 0;
};

// One settings tab's login item: on while the item is enabled, and the
// orange notice (the last failure, else the approval it waits for). The
// failure lives as long as the tab; the next success clears it.
class LoginItemSwitch : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool on READ on NOTIFY onChanged FINAL)
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged FINAL)

 public:
  explicit LoginItemSwitch(QObject* parent = nullptr);
  // For tests and for an engine that is not the QML one.
  void bind(ViewEngine& engine);

  bool on() const { return on_; }
  QString notice() const { return notice_; }

  // Registers or unregisters the item.
  Q_INVOKABLE void set(bool on);
  // Reads the item's status again (the panel's tick).
  Q_INVOKABLE void refresh();

 Q_SIGNALS:
  void onChanged();
  void noticeChanged();

 private:
  HostModel* model();

  ViewEngine* engine_ = nullptr;
  bool on_ = false;
  QString notice_;
  QString issue_;
};

}  // namespace brimlock::host

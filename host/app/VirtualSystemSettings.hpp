#pragma once
// The virtual Mac's System Settings for a run by hand: what its switches
// granted is kept in a file (so a relaunch finds Screen Recording granted),
// a new user starts with Accessibility and Screen Recording missing and the
// optional permissions not yet asked, and while System Settings is the
// virtual Mac's front app a small window at its window's place shows the
// pane opened and its switches.

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/Mac.hpp"
#include "platform/system/Subscription.hpp"

class QCheckBox;
class QLabel;
class QWidget;

namespace brimlock::host {

class VirtualSystemSettings {
 public:
  // `file` keeps the switches; `newUser` starts it anew with both
  // required permissions missing.
  VirtualSystemSettings(platform::sim::Mac& mac, std::filesystem::path file, bool newUser);
  ~VirtualSystemSettings();
  VirtualSystemSettings(const VirtualSystemSettings&) = delete;
  VirtualSystemSettings& operator=(const VirtualSystemSettings&) = delete;

  // The user's data folder's file for it.
  static std::filesystem::path defaultFile();
  // Shows the window while System Settings is in front (a QApplication must exist).
  void showWindows();

 private:
  void load();
  void save() const;
  void follow();

  platform::sim::Mac& mac_;
  std::filesystem::path file_;
  std::unique_ptr<QWidget> window_;
  QLabel* pane_ = nullptr;
  std::vector<std::pair<platform::sim::Mac::SettingsSwitch, QCheckBox*>> boxes_;
  platform::Subscription settings_, front_;
};

}  // namespace brimlock::host

/*
 * Keeps the virtual Mac's permission switches in a JSON file and mirrors them in a small Qt
 * window. The constructor reads the file into the Mac first and only then observes its settings,
 * so each later change is saved and redrawn. A click goes the long way round: the checkbox sets
 * the switch on the Mac, and the settings observer then saves and refreshes. The window stays out
 * of play until showWindows subscribes to activation, after which it follows whichever app is in
 * front.
 */
#include "VirtualSystemSettings.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace brimlock::host {

namespace {
using Switch = platform::sim::Mac::SettingsSwitch;
using platform::notifications::AuthorizationStatus;
using platform::sim::ScreenRecording;

struct Row {
  Switch which;
  const char* title;
};
// Qt reads a single ampersand in a checkbox title as a shortcut mark, so the doubled one shows as
// one.
constexpr Row rows[] = {{Switch::accessibility, "Accessibility: Tovik"},
                        {Switch::screenRecording, "Screen && System Audio Recording: Tovik"},
                        {Switch::audioCapture, "System Audio Recording Only: Tovik"},
                        {Switch::localNetwork, "Local Network: Tovik"},
                        {Switch::notifications, "Notifications: Allow Notifications"}};
}  // namespace

VirtualSystemSettings::VirtualSystemSettings(platform::sim::Mac& mac, std::filesystem::path file, bool newUser)
    : mac_(mac), file_(std::move(file)) {
  // The new user's state is written out before load runs, so load reads these same values back
  // instead of an earlier run's grants.
  if (newUser) {
    mac_.accessibilityTrusted = false;
    mac_.screenRecording = ScreenRecording::missing;
    mac_.audioCapture = 2;
    mac_.notificationStatus = AuthorizationStatus::notDetermined;
    save();
  }
  load();
  settings_ = mac_.observeSettings([this] {
    save();
    follow();
  });
}

// Defined here because the header only forward-declares QWidget, and unique_ptr needs the complete
// type to delete it.
VirtualSystemSettings::~VirtualSystemSettings() = default;

std::filesystem::path VirtualSystemSettings::defaultFile() {
  // An empty variable counts as unset. With only HOME=/home/u the result is
  // /home/u/.local/share/brimlock/virtual-mac-settings.json.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::filesystem::path(data) / "brimlock" / "virtual-mac-settings.json";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/brimlock/virtual-mac-settings.json";
}

void VirtualSystemSettings::load() {
  std::ifstream in(file_);
  if (!in) return;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // Mac keeps the state it had.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return;
  mac_.accessibilityTrusted = json.value("accessibility", true);
  // A grant given while the last process ran is in effect for this one.
  mac_.screenRecording = json.value("screen", true) ? ScreenRecording::granted : ScreenRecording::missing;
  mac_.audioCapture = json.value("audio", 0);
  mac_.localNetworkAllowed = json.value("network", true);
  const auto notices = json.value("notifications", std::string("authorized"));
  mac_.notificationStatus = notices == "notDetermined" ? AuthorizationStatus::notDetermined
                            : notices == "denied"      ? AuthorizationStatus::denied
                                                       : AuthorizationStatus::authorized;
}

void VirtualSystemSettings::save() const {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  const char* notices = mac_.notificationStatus == AuthorizationStatus::notDetermined ? "notDetermined"
                        : mac_.notificationStatus == AuthorizationStatus::denied      ? "denied"
                                                                                      : "authorized";
  // Any screen recording state except missing is stored as true, so the next load turns it into
  // granted. An unset audio value is stored as 0.
  const nlohmann::json json{{"accessibility", mac_.accessibilityTrusted},
                            {"screen", mac_.screenRecording != ScreenRecording::missing},
                            {"audio", mac_.audioCapture.value_or(0)},
                            {"network", mac_.localNetworkAllowed},
                            {"notifications", notices}};
  std::ofstream(file_, std::ios::trunc) << json.dump(2) << "\n";
}

void VirtualSystemSettings::showWindows() {
  // The subscription doubles as the flag follow tests, so it must be set before the call below,
  // which covers System Settings already being in front.
  front_ = mac_.observeActivated([this] { follow(); });
  follow();
}

void VirtualSystemSettings::follow() {
  // The settings observer also calls this, possibly before showWindows and so before a widget may
  // be created.
  if (!front_) return;
  const bool front = mac_.frontmostPid == platform::sim::Mac::systemSettingsPid;
  if (!front) {
    if (window_) window_->hide();
    return;
  }
  if (!window_) {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    window_->setObjectName("virtual-system-settings");
    window_->setWindowTitle("System Settings");
    auto* layout = new QVBoxLayout(window_.get());
    pane_ = new QLabel;
    layout->addWidget(pane_);
    for (const auto& row : rows) {
      auto* box = new QCheckBox(row.title);
      QObject::connect(box, &QCheckBox::toggled, box,
                       [this, which = row.which](bool on) { mac_.setSwitch(which, on); });
      layout->addWidget(box);
      // The window owns the boxes through its layout; these raw pointers stay valid because the
      // window is hidden, not destroyed, between uses.
      boxes_.emplace_back(row.which, box);
    }
    auto* quit = new QPushButton("Quit System Settings");
    QObject::connect(quit, &QPushButton::clicked, quit, [this] { mac_.activate(mac_.ownPid); });
    layout->addWidget(quit);
    layout->addStretch();
  }
  pane_->setText(QString("Privacy & Security — %1").arg(QString::fromStdString(mac_.settingsPane.value_or(""))));
  for (auto& [which, box] : boxes_) {
    // Without the blocker, setChecked would emit toggled and send the value just read back into
    // setSwitch.
    const QSignalBlocker quiet(box);
    box->setChecked(mac_.switchOn(which));
  }
  for (const auto& w : mac_.windows)
    if (w.number == platform::sim::Mac::systemSettingsWindow)
      window_->setGeometry(int(w.frame.x), int(w.frame.y), int(w.frame.width), int(w.frame.height));
  window_->show();
}

}  // namespace brimlock::host

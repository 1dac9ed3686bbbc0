/*
 * Mirrors the host model's display and keep-awake settings into properties that QML can bind, and
 * writes the user's choices back to the model. Changes of the model, the language or the screens
 * all end in one coalesced refresh(), which copies the current values and signals those that
 * differ. The setters leave their own property alone: the new value comes back with the refresh
 * that the model's notice schedules. The login item switch stands apart, reading its status from
 * the platform at each refresh().
 */
#include "SettingsView.hpp"

#include <QQmlEngine>

#include <cmath>
#include <expected>

#include "host/HostModel.hpp"
#include "host/onboarding/SetupFlow.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

SettingsView::SettingsView(ViewEngine& engine)
    : engine_(engine), refresh_(*this, [this] { refresh(); }), screenList_(engine.model().platform().screens) {
  refresh();
  watches_.push_back(engine_.model().observeWillChange([this] { refresh_.schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
  screensToken_ = screenList_.addScreenParametersObserver([this] { refresh_.schedule(); });
}

// The platform outlives the model, which may be gone by now.
SettingsView::~SettingsView() {
  // The observer captures `this`, so it has to be gone before the object is.
  screenList_.removeObserver(screensToken_);
}

std::vector<SettingsView::NumberedScreen> SettingsView::numberedScreens(
    const std::vector<platform::screens::Screen>& screens) {
  std::vector<NumberedScreen> out;
  for (const auto& screen : screens) {
    if (!screen.screenNumber) continue;
    std::int64_t number = 0;
    // An integer is taken as it is; a double loses its fraction (3.7 gives 3). NaN and infinity
    // are skipped, because converting them to an integer is undefined.
    if (auto n = screen.screenNumber->as<std::int64_t>())
      number = *n;
    else if (auto d = screen.screenNumber->as<double>(); d && std::isfinite(*d))
      number = static_cast<std::int64_t>(*d);
    else
      continue;
    out.push_back({static_cast<std::uint32_t>(number), screen.localizedName});
  }
  return out;
}

void SettingsView::refresh() {
  const auto& model = engine_.model();
  const bool busy = *model.sharing || *model.preparing;
  QVariantList screens;
  int index = -1;
  for (const auto& screen : numberedScreens(screenList_.screens())) {
    // The size before the push is the position this screen is about to take: with numbers 5 and 9
    // and displayID 9, the index is 1.
    if (screen.number == *model.displayID) index = static_cast<int>(screens.size());
    screens.push_back(QVariantMap{{QStringLiteral("number"), static_cast<qint64>(screen.number)},
                                  {QStringLiteral("name"), qs(screen.name)}});
  }
  const auto title = protocol::LanguagePreference::shared().language().bundle().localizedString("title", "Updates");

  assign(usePhoneDisplay_, *model.usePhoneDisplay, this, &SettingsView::usePhoneDisplayChanged);
  assign(coverMac_, *model.coverMac, this, &SettingsView::coverMacChanged);
  assign(keepAwake_, *model.keepAwake, this, &SettingsView::keepAwakeChanged);
  assign(displayTogglesEnabled_, !busy, this, &SettingsView::displayTogglesEnabledChanged);
  // The list goes out before the index, so a handler of screenIndexChanged already finds the list
  // that the index belongs to.
  assign(screens_, std::move(screens), this, &SettingsView::screensChanged);
  assign(screenIndex_, index, this, &SettingsView::screenIndexChanged);
  assign(screenPickerShown_, !*model.usePhoneDisplay, this, &SettingsView::screenPickerShownChanged);
  // Unlike the two switches, the picker is not disabled by sharing as such, only by phoneStage or
  // a session being prepared.
  assign(screenPickerEnabled_, !model.phoneStage && !*model.preparing, this, &SettingsView::screenPickerEnabledChanged);
  assign(updatesTitle_, qs(title), this, &SettingsView::updatesTitleChanged);
}

void SettingsView::setUsePhoneDisplay(bool on) {
  engine_.model().usePhoneDisplay = on;
}

void SettingsView::setCoverMac(bool on) {
  engine_.model().coverMac = on;
}

void SettingsView::setKeepAwake(bool on) {
  engine_.model().keepAwake = on;
}

void SettingsView::chooseScreen(int index) {
  // The index counts in the list last published, not in the system's present one. With two screens
  // 0 and 1 pass; -1, the value for no match, is ignored.
  if (index < 0 || index >= screens_.size()) return;
  engine_.model().displayID = static_cast<DisplayID>(screens_.at(index).toMap().value("number").toLongLong());
}

LoginItemSwitch::LoginItemSwitch(QObject* parent) : QObject(parent) {}

void LoginItemSwitch::bind(ViewEngine& engine) {
  engine_ = &engine;
  refresh();
}

HostModel* LoginItemSwitch::model() {
  // An engine given to bind() wins. A lookup that finds none is tried again at the next call.
  if (!engine_) engine_ = ViewEngine::of(qmlEngine(this));
  return engine_ ? &engine_->model() : nullptr;
}

void LoginItemSwitch::refresh() {
  auto* host = model();
  using platform::loginitems::Status;
  auto* items = host ? host->platform().loginItems : nullptr;
  const auto status = items ? items->status() : Status::notFound;
  // An item that still waits for approval reads as off, and the notice below says why.
  assign(on_, status == Status::enabled, this, &LoginItemSwitch::onChanged);
  QString notice = issue_;
  if (notice.isEmpty() && status == Status::requiresApproval)
    notice = qs(protocol::XText::text("需要在「系统设置 → 通用 → 登录项」里允许 Tovik。"));
  assign(notice_, std::move(notice), this, &LoginItemSwitch::noticeChanged);
}

void LoginItemSwitch::set(bool on) {
  auto* host = model();
  if (!host) return;
  auto* items = host->platform().loginItems;
  // Starts out as a failure, so that a platform without login items takes the failure branch.
  std::expected<void, std::string> changed = std::unexpected(std::string());
  if (items) changed = on ? items->registerItem() : items->unregisterItem();
  if (changed) {
    host->platform().defaults.set(SetupFlow::loginConfiguredKey, true);
    issue_.clear();
  } else {
    issue_ = qs(protocol::XText::text("没能更改登录项：") + changed.error());
  }
  // The status is read again instead of taking `on` for granted: a registered item may still need
  // approval.
  refresh();
}

}  // namespace brimlock::host

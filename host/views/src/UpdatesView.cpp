/*
 * Copies the state of the model's updater and the texts of the current language into properties
 * for QML, and forwards the check command and the two switches to the updater. Availability and
 * the version label are read once, at construction; the rest is read again by refresh(), which
 * changes of the model, the updater or the language schedule.
 */
#include "UpdatesView.hpp"

#include <array>
#include <string_view>

#include "host/HostModel.hpp"
#include "host/MacUpdates.hpp"
#include "protocol/LanguagePreference.hpp"

namespace brimlock::host {

namespace {
// The "Updates" texts the views show.
constexpr std::array<std::string_view, 6> viewTexts = {"check", "checks", "downloads", "busy", "idle", "personal"};
}  // namespace

UpdatesView::UpdatesView(ViewEngine& engine) : engine_(engine), refresh_(*this, [this] { refresh(); }) {
  auto& model = engine_.model();
  // Both values are constant properties without a signal, so they have to be set before QML can
  // read them.
  available_ = host::updatesAvailable(model.platform().bundle, model.platform().system);
  versionLabel_ = QString::fromStdString(host::versionLabel(model.platform().bundle));
  refresh();
  // Busy and the check command follow the model as well as the updater.
  watches_.push_back(model.observeWillChange([this] { refresh_.schedule(); }));
  watches_.push_back(model.softwareUpdates().observeWillChange([this] { refresh_.schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

UpdatesView::~UpdatesView() = default;

void UpdatesView::refresh() {
  auto& model = engine_.model();
  auto& updates = model.softwareUpdates();
  assign(canCheck_, updates.canCheck(), this, &UpdatesView::canCheckChanged);
  assign(checks_, *updates.checks, this, &UpdatesView::checksChanged);
  assign(downloads_, *updates.downloads, this, &UpdatesView::downloadsChanged);
  assign(busy_, model.isBusy(), this, &UpdatesView::busyChanged);
  QVariantMap texts;
  // The map is built anew each time with the keys as they stand in viewTexts; textsChanged is
  // emitted only if some text differs.
  for (auto key : viewTexts)
    texts.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                 QString::fromStdString(updatesText(key)));
  assign(texts_, std::move(texts), this, &UpdatesView::textsChanged);
}

void UpdatesView::checkNow() {
  engine_.model().softwareUpdates().checkNow();
}
void UpdatesView::setChecks(bool on) {
  engine_.model().softwareUpdates().setChecks(on);
}
void UpdatesView::setDownloads(bool on) {
  engine_.model().softwareUpdates().setDownloads(on);
}

}  // namespace brimlock::host

/*
 * Runs the updater for the distribution edition and keeps its state in observable fields. The
 * controller is created a few seconds after begin is called; until then the setters and checkNow
 * do nothing. The host model is held weakly, and a missing model counts as busy wherever an update
 * could interrupt a session.
 */
#include "host/MacUpdates.hpp"

#include "host/HostModel.hpp"
#include "protocol/LanguagePreference.hpp"

namespace brimlock::host {

bool updatesAvailable(const platform::system::Bundle& bundle, const platform::system::System& system) {
  return bundle.identifier() == session::rawValue(session::HostEdition::distribution) &&
         !system.environment("XCTestConfigurationFilePath").has_value();
}

std::string versionLabel(const platform::system::Bundle& bundle) {
  const std::string dash = "—";
  return "Tovik " + bundle.infoText("CFBundleShortVersionString").value_or(dash) + " (" +
         bundle.infoText("CFBundleVersion").value_or(dash) + ")";
}

std::string updatesText(std::string_view key) {
  return protocol::LanguagePreference::shared().language().bundle().localizedString(key, "Updates");
}

MacUpdates::MacUpdates(Weak<HostModel> h, HostPlatform& platform) : host(std::move(h)), platform_(platform) {}

MacUpdates::~MacUpdates() {
  // The observer goes first, so no callback can reach mirror once the controller is gone.
  binding_.cancel();
  controller.reset();
}

QCoro::Task<void> MacUpdates::begin(platform::CancelToken token) {
  auto self = weak();
  auto& runtime = platform_.runtime;
  co_await runtime.sleep(platform::seconds(5), token);
  // Only a weak reference is held across the sleep, so this object may have been destroyed
  // meanwhile and must be locked again before any member is touched.
  auto* me = self.lock();
  if (!me) co_return;
  auto* model = me->host.lock();
  // The controller test makes a repeated begin harmless: whichever call arrives second stops here.
  if (!model || model->blockedByEdition.get() || me->controller) co_return;
  me->controller = me->platform_.updaters.makeUpdater(*me);
  me->controller->start();
  me->binding_ = me->controller->observe([self] {
    if (auto* u = self.lock()) u->mirror();
  });
  me->mirror();
}

// Needs a live controller; begin sets it before subscribing and before the first direct call.
void MacUpdates::mirror() {
  ready = controller->canCheckForUpdates();
  checks = controller->automaticallyChecksForUpdates();
  downloads = controller->automaticallyDownloadsUpdates();
}

std::optional<platform::updater::UpdateError> MacUpdates::refuseWhenBusy() const {
  auto* model = host.lock();
  // An empty result lets the update proceed; a busy, relaunching or vanished host yields the
  // error.
  if (model && !model->isBusy() && !*relaunching) return std::nullopt;
  return platform::updater::UpdateError{std::string(updatesErrorDomain), 1, updatesText("busy")};
}

bool MacUpdates::shouldRelaunch() const {
  auto* model = host.lock();
  return model && !model->isBusy() && !*relaunching;
}

bool MacUpdates::canCheck() const {
  auto* model = host.lock();
  return *ready && model && !model->isBusy() && !*relaunching;
}

void MacUpdates::checkNow() {
  if (!canCheck() || !controller) return;
  controller->checkForUpdates();
}

void MacUpdates::setChecks(bool on) {
  if (!controller) return;
  // Turning checks off also turns automatic downloads off, and does so first; turning checks on
  // leaves the download setting as it was.
  if (!on) controller->setAutomaticallyDownloadsUpdates(false);
  controller->setAutomaticallyChecksForUpdates(on);
}

void MacUpdates::setDownloads(bool on) {
  if (!controller) return;
  controller->setAutomaticallyDownloadsUpdates(on);
}

}  // namespace brimlock::host

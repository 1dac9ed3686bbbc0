/*
 * Gives QML one object through which it reads and drives the host. The getters here keep no
 * copies: they ask the model, the language preference or a host function again on each call.
 * Notices from the model, its software updates and the language meet in schedule(), which answers
 * them with changed() from the event loop.
 */
#include "host/views/HostBridge.hpp"

#include <QTimer>

#include "host/HostModel.hpp"
#include "host/Links.hpp"
#include "host/MacUpdates.hpp"
#include "host/AppShell.hpp"
#include "protocol/language_preference.hpp"
#include "protocol/xtext.hpp"

namespace brimlock::host {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The parameter hides the member function of the same name and has been moved from by now, hence
// this->model(). The supplied function must already be able to give a model here.
HostBridge::HostBridge(std::function<HostModel&()> model, QObject* parent) : QObject(parent), model_(std::move(model)) {
  auto& m = this->model();
  watches_.push_back(m.observeWillChange([this] { schedule(); }));
  watches_.push_back(m.softwareUpdates().observeWillChange([this] { schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { schedule(); });
}

HostBridge::~HostBridge() = default;

// Three notices in one turn of the event loop give one changed() and raise revision_ by 1. With
// this as its context, the timer does not fire once the bridge is destroyed.
void HostBridge::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the signal, so a change made by a handler of changed() can schedule another
    // round.
    scheduled_ = false;
    ++revision_;
    Q_EMIT changed();
  });
}

QString HostBridge::productName() const { return q(host::productName()); }
QString HostBridge::statusText() const { return q(model().statusText()); }
bool HostBridge::sharing() const { return *model().sharing; }
QString HostBridge::blockedEdition() const {
  auto edition = model().blockedByEdition.get();
  return edition ? q(std::string(session::rawValue(*edition))) : QString();
}
bool HostBridge::keychainPaused() const { return *model().keychainPaused; }
QString HostBridge::pairingCode() const { return q(model().pairingCode->value_or("")); }
bool HostBridge::updatesAvailable() const {
  return host::updatesAvailable(model().platform().bundle, model().platform().system);
}
bool HostBridge::canCheckForUpdates() const { return model().softwareUpdates().canCheck(); }
bool HostBridge::updateChecks() const { return *model().softwareUpdates().checks; }
bool HostBridge::updateDownloads() const { return *model().softwareUpdates().downloads; }
bool HostBridge::busy() const { return model().isBusy(); }
QString HostBridge::versionLabel() const { return q(host::versionLabel(model().platform().bundle)); }

QStringList HostBridge::languageTitles() const {
  QStringList titles;
  for (auto language : protocol::AppLanguage::allCases) titles << q(protocol::AppLanguage(language).title());
  return titles;
}

// The position matches languageTitles() and selectLanguage(), which go through the same allCases.
// A language not found there gives 0, the first title.
int HostBridge::languageIndex() const {
  const auto current = protocol::LanguagePreference::shared().language();
  const auto& all = protocol::AppLanguage::allCases;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == current) return static_cast<int>(i);
  return 0;
}

QString HostBridge::supportAddress() const { return q(host::supportAddress()); }
QString HostBridge::supportMailURL() const { return q(host::supportMailURL()); }
QString HostBridge::websiteURL() const { return q(host::websiteURL()); }
QString HostBridge::onlinePolicyURL() const { return q(host::onlinePolicyURL()); }

void HostBridge::start() { model().start(); }

QString HostBridge::text(const QString& key, const QStringList& arguments) const {
  std::vector<std::string> texts;
  for (const auto& a : arguments) texts.push_back(a.toStdString());
  // The views point into the strings of texts, so they are made only when texts is complete: a
  // later push_back could move the strings. texts must also outlive the call below.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  return q(protocol::XText::text(key.toStdString(), std::span<const std::string_view>(views)));
}

QString HostBridge::privacy(const QString& key) const { return q(privacyText(key.toStdString())); }
QString HostBridge::updates(const QString& key) const { return q(updatesText(key.toStdString())); }

void HostBridge::selectLanguage(int index) {
  const auto& all = protocol::AppLanguage::allCases;
  // An index outside the list, such as -1 from a picker with no selection, leaves the language as
  // it is.
  if (index < 0 || index >= static_cast<int>(all.size())) return;
  protocol::LanguagePreference::shared().select(all[static_cast<std::size_t>(index)]);
}

void HostBridge::checkForUpdates() { model().softwareUpdates().checkNow(); }
void HostBridge::setUpdateChecks(bool on) { model().softwareUpdates().setChecks(on); }
void HostBridge::setUpdateDownloads(bool on) { model().softwareUpdates().setDownloads(on); }
void HostBridge::open(const QString& url) { model().platform().workspace.open(url.toStdString()); }
void HostBridge::copySupportAddress() { host::copySupportAddress(model().platform().system); }

void HostBridge::showApplicationMenu() {
  if (onApplicationMenu) onApplicationMenu();
}

}  // namespace brimlock::host

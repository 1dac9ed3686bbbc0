/*
 * Turns the host model into the values the devices tab binds to and sends the tab's changes back
 * to it. Model and language notices schedule a refresh, which builds the new lists and then hands
 * them to the properties. The setters change only the model, so their effect shows after a later
 * refresh. DeviceEdits keeps one tab's unfinished rename or revoke apart from that state.
 */
#include "DevicesView.hpp"

#include <QCollator>
#include <QLocale>
#include <QQmlEngine>

#include <algorithm>

#include "host/HostModel.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"
#include "session/DeviceGrant.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::string trustedNameOf(const HostModel& model, const std::string& key) {
  const auto found = model.trusted->find(key);
  return found != model.trusted->end() ? found->second : protocol::XText::text("手机");
}

session::DeviceGrant grantOf(const HostModel& model, const std::string& key) {
  const auto found = model.grants->find(key);
  return found != model.grants->end() ? found->second : session::DeviceGrant::ask;
}

bool inUse(const HostModel& model, const std::string& key) {
  return *model.sharing && model.attemptKey && session::PairedDevices::keyText(*model.attemptKey) == key;
}

}  // namespace

// Fills the properties before anything is subscribed. The notices only schedule: a will-change
// notice comes ahead of the new value, so a rebuild inside it would read the old one.
DevicesView::DevicesView(ViewEngine& engine) : engine_(engine), refresh_(*this, [this] { refresh(); }) {
  refresh();
  watches_.push_back(engine_.model().observeWillChange([this] { refresh_.schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

// Members are destroyed in reverse order of declaration: the subscriptions go before refresh_,
// which their callbacks use.
DevicesView::~DevicesView() = default;

// Phone 2 comes before Phone 10, while Phone 2 and phone 2 compare equal, which leaves the key to
// decide.
QStringList DevicesView::deviceKeysInDisplayOrder(const HostModel& model) {
  struct Named {
    QString name;
    QString key;
  };
  std::vector<Named> phones;
  for (const auto& entry : *model.trusted) phones.push_back({qs(model.phoneName(entry.first)), qs(entry.first)});
  // The C locale collates by code point, without numbers: the Finder's order
  // needs a real one.
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
  QCollator collator{locale};
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::ranges::sort(phones, [&](const Named& a, const Named& b) {
    if (const int order = collator.compare(a.name, b.name); order != 0) return order < 0;
    return a.key < b.key;
  });
  QStringList keys;
  for (const auto& phone : phones) keys.push_back(phone.key);
  return keys;
}

QString DevicesView::desktopSectionFor(bool invitation, int phones) {
  if (!invitation) return QStringLiteral("cards");
  return phones > 0 ? QStringLiteral("list") : QString();
}

// The trusted name counts too, so a device trusted as My iPad and renamed Kitchen is still a
// tablet.
bool DevicesView::isTablet(const QString& trustedName, const QString& displayName) {
  return (trustedName + displayName).contains(QStringLiteral("iPad"), Qt::CaseInsensitive);
}

// mirrored is only a default here, since it depends on the position among the cards: refresh()
// sets it there, and the entries of list_ keep false.
QVariantMap DevicesView::phone(const QString& key) const {
  const auto& model = engine_.model();
  const auto k = key.toStdString();
  const auto name = qs(model.phoneName(k));
  const auto trustedName = qs(trustedNameOf(model, k));
  const auto grant = grantOf(model, k);
  return {{QStringLiteral("key"), key},
          {QStringLiteral("name"), name},
          {QStringLiteral("trustedName"), trustedName},
          {QStringLiteral("grant"), qs(std::string(session::rawValue(grant)))},
          {QStringLiteral("grantTitle"), qs(session::title(grant))},
          {QStringLiteral("inUse"), inUse(model, k)},
          {QStringLiteral("hasNickname"), model.nicknames->contains(k)},
          {QStringLiteral("restoreText"), qs(protocol::XText::text("恢复为「%1$@」", trustedNameOf(model, k)))},
          {QStringLiteral("tablet"), isTablet(trustedName, name)},
          {QStringLiteral("mirrored"), false}};
}

void DevicesView::refresh() {
  const auto& model = engine_.model();
  QVariantList list;
  for (const auto& entry : *model.trusted) list.push_back(phone(qs(entry.first)));
  QVariantList cards;
  for (const auto& key : deviceKeysInDisplayOrder(model)) {
    auto card = phone(key);
    // The size before the append is the card's own index: cards 0 and 2 are plain, 1 and 3
    // mirrored.
    card[QStringLiteral("mirrored")] = cards.size() % 2 == 1;
    cards.push_back(card);
  }
  const bool invitation = model.invitation->has_value();
  QVariantList options;
  for (const auto grant : session::allDeviceGrants)
    options.push_back(QVariantMap{{QStringLiteral("grant"), qs(std::string(session::rawValue(grant)))},
                                  {QStringLiteral("title"), qs(session::title(grant))}});

  // Taken before list_ is replaced, because count() reads list_. A rename can change the list and
  // leave the count alone.
  const int before = count();
  assign(list_, std::move(list), this, &DevicesView::listChanged);
  if (count() != before) Q_EMIT countChanged();
  assign(cards_, std::move(cards), this, &DevicesView::cardsChanged);
  // Needs the new count, so list_ is assigned first; with the old one, the first phone paired
  // during an open invitation would leave the section empty.
  assign(desktopSection_, desktopSectionFor(invitation, count()), this, &DevicesView::desktopSectionChanged);
  assign(invitationOpen_, invitation, this, &DevicesView::invitationOpenChanged);
  assign(addText_, qs(protocol::XText::text(invitation ? "取消" : "添加手机配对")), this, &DevicesView::addTextChanged);
  assign(addEnabled_, !*model.sharing && !*model.preparing, this, &DevicesView::addEnabledChanged);
  assign(grantOptions_, std::move(options), this, &DevicesView::grantOptionsChanged);
}

QString DevicesView::displayName(const QString& key) const {
  return qs(engine_.model().phoneName(key.toStdString()));
}

void DevicesView::setGrant(const QString& key, const QString& grant) {
  if (const auto chosen = session::deviceGrant(grant.toStdString()))
    engine_.model().setGrant(*chosen, key.toStdString());
}

void DevicesView::rename(const QString& key, const QString& name) {
  engine_.model().rename(key.toStdString(), name.toStdString());
}

void DevicesView::restoreName(const QString& key) {
  engine_.model().rename(key.toStdString(), {});
}

void DevicesView::revoke(const QString& key) {
  engine_.model().revoke(key.toStdString());
}

// Decides by the model, not by invitationOpen_, which lags behind until the scheduled refresh has
// run.
void DevicesView::toggleInvitation() {
  auto& model = engine_.model();
  if (model.invitation->has_value())
    model.invitation = std::nullopt;
  else
    model.createInvitation();
}

DeviceEdits::DeviceEdits(QObject* parent) : QObject(parent) {}

// Looked up on first use, because a QML object has no engine yet while its constructor runs. A
// lookup that finds nothing is tried again on the next call; callers must test for null.
HostModel* DeviceEdits::model() {
  if (!engine_) engine_ = ViewEngine::of(qmlEngine(this));
  return engine_ ? &engine_->model() : nullptr;
}

void DeviceEdits::setDraft(const QString& draft) {
  assign(draft_, draft, this, &DeviceEdits::draftChanged);
}

// moreEnabled follows from both keys, so it is compared across the change. Moving the editor from
// one phone to another keeps it false and sends no moreEnabledChanged().
void DeviceEdits::setRenaming(QString key) {
  const bool enabled = moreEnabled();
  assign(renaming_, std::move(key), this, &DeviceEdits::renamingChanged);
  if (moreEnabled() != enabled) Q_EMIT moreEnabledChanged();
}

void DeviceEdits::setRevoking(QString key) {
  const bool enabled = moreEnabled();
  assign(revoking_, std::move(key), this, &DeviceEdits::revokingChanged);
  if (moreEnabled() != enabled) Q_EMIT moreEnabledChanged();
}

// The revoke confirmation closes first, so the two are not open together. The draft is filled
// before renaming_ changes, so an editor opened by renamingChanged() finds the name in place.
// Without a model nothing changes.
void DeviceEdits::startRename(const QString& key) {
  auto* host = model();
  if (!host) return;
  setRevoking({});
  setDraft(qs(host->phoneName(key.toStdString())));
  setRenaming(key);
}

void DeviceEdits::commitRename(const QString& key) {
  if (auto* host = model()) host->rename(key.toStdString(), draft_.toStdString());
  setRenaming({});
}

void DeviceEdits::cancelRename() {
  setRenaming({});
}

void DeviceEdits::askRevoke(const QString& key) {
  setRevoking(key);
}

void DeviceEdits::cancelRevoke() {
  setRevoking({});
}

void DeviceEdits::confirmRevoke(const QString& key) {
  setRevoking({});
  if (auto* host = model()) host->revoke(key.toStdString());
}

}  // namespace brimlock::host

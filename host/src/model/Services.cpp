// The start of the services: the keychain's identity and phones, the local
// listener with its advert, the overlay node and the iCloud mailbox; the
// status line computed from them.

#include "host/HostModel.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "model/OnMain.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

using protocol::XText;

// Starts what is not yet running, so it can be called again after a failure or a keychain pause.
// The new listener id is drawn before any step that can fail, which makes late callbacks of an
// earlier listener miss the id check in listenerFailed and listenerStateChanged.
void HostModel::startServices() {
  if (listener_ || blockedByEdition.get() || neighbours_.keychain.paused()) return;
  listenerID_ = Uuid::random();
  localState_ = ListenerState::starting;

  auto fail = [this](const std::string& text) {
    localState_ = ListenerState::unavailable;
    statusMessage = text;
  };

  // The three loads go into locals and are stored together. If the grants fail to load, identity_
  // stays empty and the next call repeats all three. On a restart with an identity present the
  // block is skipped and just the listener is made.
  if (!identity_) {
    auto& keychain = neighbours_.keychain;
    auto loaded = session::DeviceIdentity::load(keychain);
    if (!loaded) return fail(session::describe(loaded.error()));
    auto phones = session::PairedDevices::load(keychain);
    if (!phones) return fail(session::describe(phones.error()));
    auto loadedGrants = session::PairedDevices::loadGrants(keychain);
    if (!loadedGrants) return fail(session::describe(loadedGrants.error()));
    trusted = *phones;
    grants_ = *loadedGrants;
    identity_ = *loaded;
    // Both calls return early without identity_, and the mesh reads the phones in trusted, so they
    // follow the assignments.
    configureMesh();
    startCloud();
  }
  if (!identity_) return;

  // Listener callbacks hop to the main actor with the listener's id.
  auto& main = platform_.runtime.main();
  connectivity::LocalListener::Callbacks callbacks{
      .onConnection = onMain(main, weak(), &HostModel::onChannel),
      .onError = onMain(main, weak(), &HostModel::listenerFailed, listenerID_),
      .onState = onMain(main, weak(), &HostModel::listenerStateChanged, listenerID_),
  };
  auto made = neighbours_.listeners.make(hostKey(), currentAdvert(), std::move(callbacks));
  if (!made) return fail(made.error());
  listener_ = *made;
  // Remembered so that refreshAdvert can skip an advert equal to this one.
  advertised_ = currentAdvert();
  statusMessage = std::nullopt;
}

// Dropping listener_ lets startServices make a new one, since it refuses while one exists. During
// a session or its preparation the status line keeps the session's text.
void HostModel::listenerFailed(std::string error, Uuid id) {
  if (listenerID_ != id) return;
  if (listener_) listener_->stop();
  listener_ = nullptr;
  if (!*sharing && !*preparing) statusMessage = XText::text("局域网服务异常：") + error;
}

void HostModel::listenerStateChanged(ListenerState state, Uuid id) {
  if (listenerID_ == id) localState_ = state;
}

void HostModel::configureMesh() {
  if (!identity_) return;
  mesh_->incoming = onMain(platform_.runtime.main(), weak(), &HostModel::serveLink);
  mesh_->disconnected = [self = weak()] {
    if (auto* model = self.lock()) model->embeddedNodeDisconnected();
  };
  // The mesh gets just the keys of the paired phones; their names stay here.
  std::set<std::string> paired;
  for (const auto& [key, name] : trusted.get()) paired.insert(key);
  mesh_->configure(*tailEnabled, identity_->publicKey(), std::move(paired));
}

void HostModel::refreshAdvert() {
  const auto current = currentAdvert();
  if (!listener_) return;
  if (advertised_ && *advertised_ == current) return;
  advertised_ = current;
  listener_->advertise(current);
}

// The Mac's name is given out while pairing only: with an invitation or a pairing code open the
// advert carries macName_, with neither it carries no name.
connectivity::HostAdvert HostModel::currentAdvert() const {
  const bool pairing = invitation.get().has_value() || pairingCode.get().has_value();
  return {.locked = isScreenLocked(platform_.lock),
          .pairing = pairing,
          .setupPending = *setupDeferred,
          .name = pairing ? std::optional<std::string>(macName_) : std::nullopt};
}

// The first match wins: an explicit message, then a missing listener, then deferred setup, then
// the waiting text. Clearing statusMessage therefore brings the computed line back.
std::string HostModel::statusText() const {
  if (statusMessage.get()) return *statusMessage.get();
  if (!listener_) return XText::text("正在准备局域网服务…");
  if (*setupDeferred) return XText::text("可以先配对手机，完成设置后即可远程查看和控制。");
  return XText::text("等待手机连接，或创建一次性邀请。");
}

// Also serves as a restart: the old loop is cancelled and its mailbox dropped before the settings
// are looked at.
void HostModel::startCloud() {
  cloudLoop_.cancel();
  cloud_ = nullptr;
  cloudStatus = CloudStatus::checking();
  if (!*cloudEnabled || !identity_) return;
  auto made = neighbours_.mailboxes.make(hostKey());
  if (!made) {
    cloudStatus = CloudStatus::withIssue(connectivity::describe(made.error()));
    return;
  }
  cloud_ = *made;
  // The earliest possible date makes the advert and the poll due at once.
  nextAdvert = Date::min();
  advertIssue = std::nullopt;
  pollAfter = Date::min();
  cloudSubscribed = false;
  cloudLoop_.start(
      [self = weak(), mailbox = cloud_, &runtime = platform_.runtime](
          platform::CancelToken token) -> QCoro::Task<void> { co_await runCloudLoop(self, mailbox, runtime, token); },
      platform_.runtime);
}

// Access is resumed first because startServices returns while the keychain is paused. With an
// identity loaded earlier the mesh is configured here, as startServices does that only when it
// loads one.
void HostModel::resumeKeychain() {
  if (!*keychainPaused) return;
  neighbours_.keychain.resumeAccess();
  keychainPaused = false;
  if (identity_) configureMesh();
  startServices();
}

}  // namespace brimlock::host

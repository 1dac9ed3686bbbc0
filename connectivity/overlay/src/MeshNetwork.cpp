/*
 * Signs the overlay node in, keeps its registration in the keychain, and serves and dials media
 * connections for phones whose pins are known. configure() sets the paired phones and the on/off
 * switch; a stored registration or a finished login leads to resume(), and runNode() then installs
 * the node, starts serving and polls its status. The coroutines hold weak references, and the
 * login and node tasks also carry a copy of token_, which stop() renews so that their late results
 * are discarded. Trusted keys joined with contacts give the pins for both listeners, and the
 * direct listener depends on neither the node nor the switch.
 */
#include "connectivity/overlay/MeshNetwork.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include "brimlock/log.hpp"
#include "protocol/XText.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/MapCoding.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::connectivity {

using protocol::XText;
using session::PairedDevices;
using Record = session::PairedDevices::NativeRecord;

namespace {

constexpr std::string_view target = "brimlock::overlay";
// The defaults entry that keeps the control text between runs.
constexpr std::string_view controlKey = "meshControlURL";
// The pause before a failed bind of the direct listener is tried again.
constexpr platform::Duration directRetry = std::chrono::seconds(2);

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A phone's name on the overlay: its service name in lower case.
std::string overlayName(std::span<const std::uint8_t> key) {
  return lowered(session::DeviceIdentity::service(key));
}

// An identity error is passed on as it is; every other keychain failure becomes the general
// rejected error.
EmbeddedNetwork::IdentityFailure identityFailure(const session::IdentityFailure& failure) {
  if (const auto* error = session::identityError(failure)) return *error;
  return session::IdentityError::rejected();
}

// Returns a string of its own, since login() moves the result into a task that outlives the
// caller's text.
std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// Folds the two ways an engine call can come back empty, no value or a null pointer, into nullptr,
// so callers need a single test.
template <class T>
QCoro::Task<std::shared_ptr<T>> lifted(BrimlockEngine::EngineAwaitable<std::optional<std::shared_ptr<T>>> call) {
  auto got = co_await std::move(call);
  co_return got ? std::move(*got) : nullptr;
}

}  // namespace

// ---- the engine's calls

QCoro::Task<std::shared_ptr<MeshNetwork::Login>> MeshNetwork::engineLogin(std::string hostname, std::string machine,
                                                                          std::optional<std::string> control) {
  co_return co_await lifted(BrimlockEngine::startMeshLogin(hostname, machine, control));
}
QCoro::Task<std::optional<std::string>> MeshNetwork::engineLoginWithKey(std::string hostname, std::string machine,
                                                                        std::string key,
                                                                        std::optional<std::string> control) {
  co_return co_await BrimlockEngine::meshLoginWithKey(hostname, machine, key, control);
}
QCoro::Task<std::shared_ptr<MeshNetwork::Node>> MeshNetwork::engineResume(std::string state) {
  co_return co_await lifted(BrimlockEngine::resumeMesh(state));
}
QCoro::Task<std::shared_ptr<MeshNetwork::Direct>> MeshNetwork::engineBindDirect(std::shared_ptr<Identity> id,
                                                                                std::vector<std::string> pins) {
  co_return co_await lifted(BrimlockEngine::bindDirectListener(id, pins));
}
QCoro::Task<std::shared_ptr<MeshNetwork::Socket>> MeshNetwork::engineDialDirect(std::shared_ptr<Identity> id,
                                                                                std::string pin,
                                                                                std::vector<std::string> addresses,
                                                                                std::uint32_t withinMs) {
  co_return co_await lifted(BrimlockEngine::dialDirectMedia(id, pin, addresses, withinMs));
}

// ---- identity, contacts and pins

MeshNetwork::MeshNetwork(Environment environment) : environment_(std::move(environment)) {
  // The saved text is loaded before the hook exists, so loading cannot write it back. The hook
  // then keeps each edit as typed, even one that customControl() refuses; the checks are made when
  // the text is used.
  if (environment_.defaults)
    if (auto typed = environment_.defaults->string(controlKey)) controlURL.initialize(*typed);
  controlURL.setHook([this](const std::string&) {
    if (environment_.defaults) environment_.defaults->set(controlKey, *controlURL);
  });
}

// Unlike stop(), this does not call the disconnected callback or touch the observable properties.
MeshNetwork::~MeshNetwork() {
  // Whatever the calls below wake finds its token gone.
  token_ = protocol::Uuid::random();
  activity_.cancel();
  accepting_.cancel();
  directAccepting_.cancel();
  if (login_) login_->cancel();
  if (listener_) listener_->close();
  if (node_) node_->close();
}

// A pin counts when its phone is both trusted and in the contacts. A contact left over from an
// unpaired phone adds nothing, nor does a paired phone that has sent no pin yet. Being a set, it
// also lets serve() see by a plain comparison whether the pins have changed.
std::set<std::string> MeshNetwork::pinSet() const {
  std::set<std::string> pins;
  for (const auto& key : trusted_)
    if (auto it = contacts_.find(key); it != contacts_.end()) pins.insert(it->second.pin);
  return pins;
}

std::vector<std::string> MeshNetwork::pinList() const {
  const auto pins = pinSet();
  return {pins.begin(), pins.end()};
}

// Can be called again at any time with the current settings. The trusted set is replaced, while
// the contacts are read from the keychain and may hold more phones than are paired. The node is
// stopped or resumed when the switch really changes; otherwise only the pins are brought up to
// date.
void MeshNetwork::configure(bool enabled, std::vector<std::uint8_t> deviceKey, std::set<std::string> paired) {
  deviceName_ = overlayName(deviceKey);
  trusted_ = std::move(paired);
  auto contacts = PairedDevices::record<Contacts>(Record::contacts, environment_.keychain);
  // A readable keychain without a contacts record means no contacts, which differs from a failed
  // read: that one leaves the contacts in memory as they are.
  if (contacts) contacts_ = contacts->value_or(Contacts{});
  auto registration = PairedDevices::record<std::string>(Record::registration, environment_.keychain);
  if (!contacts || !registration) {
    // Turning the overlay off still stops the node: it must not keep serving.
    if (!enabled && enabled_) {
      // The switch goes off before stop(), so the disconnected callback already finds the overlay
      // disabled.
      enabled_ = false;
      stop();
    }
    // Set after stop(), which would clear it. An attempt to switch on also ends here with enabled_
    // unchanged, so a later configure() still sees the change and resumes the node.
    statusMessage = XText::text("无法读取 Tovik 钥匙串。");
    return;
  }
  registered = registration->has_value();
  // Done before the switch is looked at, because the direct listener runs with the overlay off
  // too.
  refreshPins();
  if (enabled != enabled_) {
    enabled_ = enabled;
    if (!enabled) {
      stop();
      return;
    }
    // Without a registration there is nothing to resume, and the node waits for a login.
    if (*registration) resume(**registration);
  }
  // After a resume this returns at once, as node_ is not set yet; runNode() serves when the node
  // arrives. With an unchanged switch it reopens the listener if the pins differ.
  serve();
}

std::expected<void, EmbeddedNetwork::IdentityFailure> MeshNetwork::trust(const std::vector<std::uint8_t>& phoneKey,
                                                                         const session::NativeMedia& remote) {
  const auto key = PairedDevices::keyText(phoneKey);
  std::optional<std::string> ip;
  if (remote.tailIP && environment_.tailAddress(*remote.tailIP))
    ip = remote.tailIP;
  else if (auto it = contacts_.find(key); it != contacts_.end())
    ip = it->second.ip;
  // The change is made on a copy and stored first. If the keychain refuses, contacts_ and trusted_
  // stay as they were and the old pin remains in force.
  auto copy = contacts_;
  copy[key] = Contact{.pin = remote.pin, .ip = std::move(ip)};
  if (auto stored = PairedDevices::store(copy, Record::contacts, environment_.keychain); !stored)
    return std::unexpected(identityFailure(stored.error()));
  contacts_ = std::move(copy);
  trusted_.insert(key);
  serve();
  refreshPins();
  return {};
}

// Reopens the overlay listener without this phone's pin, or leaves it closed when no pin remains.
// A bound direct listener stays open and just gets the shorter list.
void MeshNetwork::forget(const std::string& phoneKey) {
  trusted_.erase(phoneKey);
  contacts_.erase(phoneKey);
  (void)PairedDevices::store(contacts_, Record::contacts, environment_.keychain);
  serve();
  refreshPins();
}

// The pin alone is not enough: the phone must still be trusted, since contacts outlive a pairing.
bool MeshNetwork::matches(const std::vector<std::uint8_t>& phoneKey, const std::string& pin) const {
  const auto key = PairedDevices::keyText(phoneKey);
  const auto it = contacts_.find(key);
  return trusted_.contains(key) && it != contacts_.end() && it->second.pin == pin;
}

// Gives a way to the phone while the node is connected. The address the node knows for the phone's
// overlay name comes first, and the one kept in the contact is the fallback; with neither there is
// no destination.
std::optional<MeshNetwork::Destination> MeshNetwork::destination(const std::vector<std::uint8_t>& phoneKey) const {
  if (!enabled_ || !node_ || !node_->status().connected) return std::nullopt;
  const auto key = PairedDevices::keyText(phoneKey);
  const auto it = contacts_.find(key);
  if (!trusted_.contains(key) || it == contacts_.end()) return std::nullopt;
  auto address = node_->addressFor(overlayName(phoneKey));
  if (!address) address = it->second.ip;
  if (!address) return std::nullopt;
  return Destination{.pin = it->second.pin, .address = std::move(*address)};
}

std::optional<std::string> MeshNetwork::ownIP() const {
  if (!node_) return std::nullopt;
  auto status = node_->status();
  if (!status.connected || status.ip.empty()) return std::nullopt;
  return status.ip;
}

// Returns the cached identity, else the stored one, else a new one. A stored identity that cannot
// be restored is an error and is not replaced, so a kept identity is never swapped behind the
// user's back.
std::expected<std::shared_ptr<MeshNetwork::Identity>, EmbeddedNetwork::IdentityFailure> MeshNetwork::mediaIdentity() {
  if (identity_) return identity_;
  auto stored = PairedDevices::record<Material>(Record::identity, environment_.keychain);
  if (!stored) return std::unexpected(identityFailure(stored.error()));
  if (*stored) {
    auto restored = environment_.restoreIdentity((*stored)->certificate, (*stored)->key);
    if (!restored) return std::unexpected(IdentityFailure(session::IdentityError::rejected()));
    identity_ = std::move(restored);
    return identity_;
  }
  auto made = environment_.newIdentity();
  if (!made) return std::unexpected(IdentityFailure(LinkError::incompatible));
  const Material material{.certificate = made->cert(), .key = made->privateDer()};
  // The new identity is cached and used only once it is stored. Otherwise the next start would
  // make another one.
  if (auto kept = PairedDevices::store(material, Record::identity, environment_.keychain); !kept)
    return std::unexpected(identityFailure(kept.error()));
  identity_ = std::move(made);
  return identity_;
}

// Brings the direct listener in line with the current pins. A bound listener takes any list, even
// an empty one, but a first bind needs a pin and a receiver for the links. directBinding_ keeps a
// second bind from starting while one is under way; pins that change meanwhile are handed over
// when it ends.
void MeshNetwork::refreshPins() {
  auto pins = pinList();
  if (direct_) {
    direct_->setPins(pins);
    return;
  }
  if (!incoming || pins.empty() || directBinding_) return;
  auto identity = mediaIdentity();
  if (!identity) return;
  directBinding_ = true;
  startDirectBind(*identity, std::move(pins));
}

// ---- serving

void MeshNetwork::serve() {
  const auto pins = pinSet();
  if (!node_ || !enabled_ || !incoming) return;
  // Both parts matter: after a failed attempt pins_ already holds the new set but listener_ is
  // null, so the next call with the same pins tries again.
  if (pins == pins_ && listener_) return;
  // The old listener goes before the new one is opened, and also when no pins are left. Its accept
  // loop ends with it, or closes what still comes, because listener_ no longer matches.
  if (listener_) listener_->close();
  listener_ = nullptr;
  accepting_.cancel();
  pins_ = pins;
  if (pins.empty()) return;
  auto identity = mediaIdentity();
  if (!identity) {
    statusMessage = XText::text("内嵌节点无法接收连接。");
    return;
  }
  auto served = node_->serve(*identity, std::vector<std::string>(pins.begin(), pins.end()));
  if (!served || !*served) {
    statusMessage = XText::text("内嵌节点无法接收连接。");
    return;
  }
  listener_ = environment_.listenerOf(std::move(*served));
  accepting_ = platform::Task::start(
      [weak = anchor_.weak(), listener = listener_](platform::CancelToken cancel) -> QCoro::Task<void> {
        co_await acceptOverlay(weak, listener, cancel);
      },
      environment_.runtime);
}

// Takes connections from one listener until it ends, the task is cancelled or the network is gone.
// The listener is held by the coroutine itself, so it can be compared with listener_ even after
// serve() has replaced it.
QCoro::Task<void> MeshNetwork::acceptOverlay(platform::Weak<MeshNetwork> weak, std::shared_ptr<Listener> listener,
                                             platform::CancelToken cancel) {
  while (!cancel.isCancelled()) {
    auto accepted = co_await listener->accept();
    if (!accepted || !*accepted) co_return;
    // Locked anew after each wait, because the network may have been destroyed meanwhile. The
    // pointer is used only up to the next suspension.
    auto* self = weak.lock();
    auto socket = self ? self->environment_.socketOf(std::move(*accepted)) : nullptr;
    if (!socket) co_return;
    // Beside the engine's own check: the pins of the listener now current.
    if (self->listener_ == listener && self->pins_.contains(socket->remotePin()) && self->incoming) {
      self->incoming(std::make_shared<NativeLink>(std::move(socket)));
    } else {
      socket->close();
    }
  }
}

// Binds in the background and installs the listener if the network still exists and has none. The
// result is closed in the other cases, so that it does not go on holding the port.
void MeshNetwork::startDirectBind(std::shared_ptr<Identity> identity, std::vector<std::string> pins) {
  platform::Task::start(
      [weak = anchor_.weak(), identity = std::move(identity),
       pins = std::move(pins)](platform::CancelToken) -> QCoro::Task<void> {
        auto* self = weak.lock();
        if (!self) co_return;
        // A copy of the function, so that the call does not depend on the network living through
        // the wait.
        auto bind = self->environment_.bindDirect;
        auto bound = co_await bind(identity, pins);
        self = weak.lock();
        if (!self) {
          if (bound) bound->close();
          co_return;
        }
        // Cleared before the outcome is looked at, since refreshPins() would otherwise refuse the
        // retry scheduled below.
        self->directBinding_ = false;
        if (!bound) {
          // The port may be held for a while: try again after a pause, as
          // the next refreshPins would.
          auto& runtime = self->environment_.runtime;
          runtime.clock().schedule(runtime.now() + directRetry, [weak] {
            // By then a trust() may have started a bind of its own; directBinding_ makes this call
            // harmless in that case. If no pins are left, the retries end until a new contact
            // calls refreshPins().
            if (auto* node = weak.lock(); node && !node->direct_) node->refreshPins();
          });
          co_return;
        }
        if (self->direct_) {
          bound->close();
          co_return;
        }
        self->direct_ = bound;
        bound->setPins(self->pinList());  // it may have changed during the bind
        self->directAccepting_ = platform::Task::start(
            [weak, bound](platform::CancelToken cancel) -> QCoro::Task<void> {
              co_await acceptDirect(weak, bound, cancel);
            },
            self->environment_.runtime);
      },
      environment_.runtime);
}

QCoro::Task<void> MeshNetwork::acceptDirect(platform::Weak<MeshNetwork> weak, std::shared_ptr<Direct> listener,
                                            platform::CancelToken cancel) {
  while (!cancel.isCancelled()) {
    auto accepted = co_await listener->accept();
    if (!accepted || !*accepted) co_return;
    auto* self = weak.lock();
    auto socket = self ? self->environment_.socketOf(std::move(*accepted)) : nullptr;
    if (!socket) co_return;
    // A connection from a listener that is no longer the installed one is closed.
    if (self->direct_ == listener) {
      // The engine filters the pins here; without `incoming` the socket is dropped.
      if (self->incoming) self->incoming(std::make_shared<NativeLink>(std::move(socket)));
    } else {
      socket->close();
    }
  }
}

// ---- dialing

QCoro::Task<std::expected<std::shared_ptr<NativeLink>, MeshNetwork::DialFailure>> MeshNetwork::dial(
    std::vector<std::uint8_t> phoneKey, platform::CancelToken cancel) {
  using Out = std::expected<std::shared_ptr<NativeLink>, DialFailure>;
  // Failures before the engine is asked are noRoute or the identity's own error. From the dial
  // onwards each failure is reported as closed.
  if (!node_) co_return Out(std::unexpected(LinkError::noRoute));
  auto way = destination(phoneKey);
  if (!way) co_return Out(std::unexpected(LinkError::noRoute));
  auto identity = mediaIdentity();
  if (!identity) co_return Out(std::unexpected(std::visit([](auto e) { return DialFailure(e); }, identity.error())));
  const auto weak = anchor_.weak();
  // Kept for the comparison after the wait: a stop() or reconnect() during the dial changes node_,
  // and a socket from the earlier node must not be handed out.
  auto dialed = node_;
  auto got = co_await dialed->dial(*identity, way->pin, way->address);
  if (!got || !*got) co_return Out(std::unexpected(LinkError::closed));
  auto* self = weak.lock();
  auto socket = self ? self->environment_.socketOf(std::move(*got)) : nullptr;
  if (!socket) co_return Out(std::unexpected(LinkError::closed));
  // The peer must show the pin that was asked for. A cancelled dial closes its socket here too, as
  // nobody would take the link.
  if (self->node_ != dialed || socket->remotePin() != way->pin || cancel.isCancelled()) {
    socket->close();
    co_return Out(std::unexpected(LinkError::closed));
  }
  co_return std::make_shared<NativeLink>(std::move(socket));
}

// Tries the given hosts through the direct path, without needing the node or the overlay switch.
// An untrusted phone, a missing contact or an empty host list gives nullptr before any dial.
QCoro::Task<std::shared_ptr<NativeLink>> MeshNetwork::dialDirect(std::vector<std::uint8_t> phoneKey,
                                                                 std::vector<std::string> hosts, std::uint32_t withinMs,
                                                                 platform::CancelToken cancel) {
  const auto key = PairedDevices::keyText(phoneKey);
  const auto it = contacts_.find(key);
  if (!trusted_.contains(key) || it == contacts_.end() || hosts.empty()) co_return nullptr;
  auto identity = mediaIdentity();
  if (!identity) co_return nullptr;
  // Copied, as the contact may be changed or erased during the wait.
  const auto pin = it->second.pin;
  std::vector<std::string> addresses;
  for (const auto& host : hosts)
    addresses.push_back((host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                        std::to_string(phonePort));
  auto dial = environment_.dialDirect;
  auto socket = co_await dial(*identity, pin, std::move(addresses), withinMs);
  if (!socket) co_return nullptr;
  if (socket->remotePin() != pin || cancel.isCancelled()) {
    socket->close();
    co_return nullptr;
  }
  co_return std::make_shared<NativeLink>(std::move(socket));
}

// ---- login, resume and sign-out

std::optional<std::string> MeshNetwork::machine() {
  auto stored = PairedDevices::record<std::string>(Record::machine, environment_.keychain);
  if (!stored) return std::nullopt;
  std::string key = *stored ? **stored : environment_.machineKey();
  if (!PairedDevices::store(key, Record::machine, environment_.keychain)) return std::nullopt;
  return key;
}

// Decides whether a login page given by the engine may be shown: https, and a host that is the
// public domain, one below it, or the custom control server's.
bool MeshNetwork::acceptedLoginURL(const std::string& text, const std::optional<std::string>& control) const {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!text.starts_with("https:") || !url.isValid()) return false;
  const std::string host = url.host().toStdString();
  if (host.empty()) return false;
  const std::string& domain = environment_.publicDomain;
  // The dot is part of the comparison: with the domain tailscale.com, login.tailscale.com passes
  // but eviltailscale.com does not.
  if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain))) return true;
  if (control) {
    const QUrl server(QString::fromStdString(*control), QUrl::StrictMode);
    if (!server.host().isEmpty() && host == server.host().toStdString()) return true;
  }
  return false;
}

void MeshNetwork::beginLogin() {
  // No login goes to a server other than the one the user typed.
  if (!enabled_ || deviceName_.empty() || *working || *registered || controlInvalid()) return;
  // First stop(), then the new state: stop() clears working and the message, and it renews token_,
  // which the task below must capture in its new form.
  stop();
  working = true;
  statusMessage = XText::text("正在请求 Tailscale 授权…");
  activity_ = platform::Task::start([weak = anchor_.weak(), token = token_](
                                        platform::CancelToken) -> QCoro::Task<void> { co_await runLogin(weak, token); },
                                    environment_.runtime);
}

// Asks for a login, shows its page, waits for the user's approval, stores the registration and
// goes on to the node. After each wait the network and the token are checked again before anything
// is changed.
QCoro::Task<void> MeshNetwork::runLogin(platform::Weak<MeshNetwork> weak, protocol::Uuid token) {
  auto* self = weak.lock();
  if (!self) co_return;
  // Shared by the steps that can fail. With a newer token it does nothing, so an old login cannot
  // stop the one that followed it.
  const auto fail = [&weak, token] {
    auto* now = weak.lock();
    if (!now || now->token_ != token) return;
    now->stop();
    now->statusMessage = XText::text("Tailscale 登录未完成，请重新尝试。");
    log::info(target, "the browser login did not complete");
  };
  auto machine = self->machine();
  if (!machine) co_return fail();
  const auto control = self->customControl();
  auto start = self->environment_.startLogin;
  auto login = co_await start(self->deviceName_, *machine, control);
  self = weak.lock();
  if (!self || self->token_ != token) {
    // This login never reached login_, so stop() could not cancel it; it has to be done here.
    if (login) login->cancel();
    co_return;
  }
  if (!login) co_return fail();
  // Stored before the page is checked, so that a refused page cancels the login through fail() and
  // stop().
  self->login_ = login;
  const auto url = login->url();
  // An empty page address is no failure: there is nothing to show, and the login goes straight to
  // waiting.
  if (!url.empty()) {
    if (!self->acceptedLoginURL(url, control)) co_return fail();
    self->loginURL = url;
    self->statusMessage = XText::text("请在 Tailscale 网页完成设备授权，然后返回 Tovik。");
  }
  auto state = co_await login->authorize();
  self = weak.lock();
  if (!self || self->token_ != token) co_return;
  if (!state || state->empty()) co_return fail();
  // A registration that cannot be stored counts as a failed login, because reconnect() and the
  // next start read it from the keychain.
  if (!PairedDevices::store(*state, Record::registration, self->environment_.keychain)) co_return fail();
  self->registered = true;
  self->loginURL = std::nullopt;
  // The login is finished and must not be cancelled by a later stop().
  self->login_ = nullptr;
  log::info(target, "logged in by browser; the node starts");
  self->resume(std::move(*state));
}

// The same conditions as beginLogin(), plus a key that is not blank. The key travels in the task
// alone and is written to neither the keychain nor the log.
void MeshNetwork::login(std::string authKey) {
  auto key = trimmed(authKey);
  if (!enabled_ || deviceName_.empty() || *working || *registered || key.empty() || controlInvalid()) return;
  stop();
  working = true;
  statusMessage = XText::text("正在用 Auth Key 注册…");
  activity_ =
      platform::Task::start([weak = anchor_.weak(), token = token_, key = std::move(key)](
                                platform::CancelToken) -> QCoro::Task<void> { co_await runKeyLogin(weak, token, key); },
                            environment_.runtime);
}

// The counterpart of runLogin() with a single engine call: there is no page to show and no login
// object to cancel, so after a stop() the late answer is merely ignored.
QCoro::Task<void> MeshNetwork::runKeyLogin(platform::Weak<MeshNetwork> weak, protocol::Uuid token, std::string key) {
  auto* self = weak.lock();
  if (!self) co_return;
  const auto fail = [&weak, token] {
    auto* now = weak.lock();
    if (!now || now->token_ != token) return;
    now->stop();
    now->statusMessage = XText::text("Auth Key 注册未成功：请检查密钥是否有效、未过期，以及控制服务器地址。");
    log::info(target, "the auth-key registration did not succeed");
  };
  auto machine = self->machine();
  if (!machine) co_return fail();
  auto withKey = self->environment_.loginWithKey;
  // The arguments are taken from the network before the wait; afterwards self has to be locked
  // again.
  auto state = co_await withKey(self->deviceName_, *machine, std::move(key), self->customControl());
  self = weak.lock();
  if (!self || self->token_ != token) co_return;
  if (!state || state->empty()) co_return fail();
  if (!PairedDevices::store(*state, Record::registration, self->environment_.keychain)) co_return fail();
  self->registered = true;
  log::info(target, "registered with an auth key; the node starts");
  self->resume(std::move(*state));
}

// Leaves token_ as it is, so a login can call this from its own task. configure() and reconnect()
// use it with a registration read from the keychain.
void MeshNetwork::resume(std::string state) {
  working = true;
  statusMessage = XText::text("正在连接内嵌节点…");
  // The task before (a login that ends right after) is replaced, not cancelled.
  activity_ = platform::Task::start(
      [weak = anchor_.weak(), token = token_, state = std::move(state)](
          platform::CancelToken cancel) -> QCoro::Task<void> { co_await runNode(weak, token, state, cancel); },
      environment_.runtime);
}

// Brings the node up, then reports its status every three seconds until stop() changes the token
// or cancels the task.
QCoro::Task<void> MeshNetwork::runNode(platform::Weak<MeshNetwork> weak, protocol::Uuid token, std::string state,
                                       platform::CancelToken cancel) {
  auto* self = weak.lock();
  if (!self) co_return;
  auto resume = self->environment_.resume;
  auto node = co_await resume(state);
  self = weak.lock();
  if (!self || self->token_ != token) {
    // The node came too late for anyone to own it, so it is closed here.
    if (node) node->close();
    co_return;
  }
  self->working = false;
  if (!node) {
    self->statusMessage = XText::text("节点恢复失败，请重连或退出后重新登录。");
    // registered stays true and the stored registration is kept, so reconnect() can try again.
    co_return;
  }
  // Must precede serve(), which does nothing without a node.
  self->node_ = node;
  self->serve();
  // The last state known to be in the keychain. It advances after a successful store alone, so a
  // failed write is tried again at the next poll, and an unchanged state causes no write.
  std::string last = state;
  auto& runtime = self->environment_.runtime;
  while (!cancel.isCancelled()) {
    self = weak.lock();
    if (!self || self->token_ != token) co_return;
    const auto status = node->status();
    self->online = status.connected;
    if (status.connected)
      self->statusMessage = XText::text("内嵌节点在线 · %1$@ · %2$@ 台设备", status.ip, std::to_string(status.peers));
    else if (status.issue)
      self->statusMessage = XText::text("节点不可用，请检查账户授权。");
    else
      self->statusMessage = XText::text("节点正在连接…");
    // Comes after the connection messages on purpose: a state that cannot be saved replaces even
    // the online text. While the keychain is paused no write is attempted.
    if (self->environment_.keychain.paused()) {
      self->statusMessage = XText::text("未能保存节点状态，请检查钥匙串。");
    } else if (auto current = node->state(); !current.empty() && current != last) {
      if (PairedDevices::store(current, Record::registration, self->environment_.keychain))
        last = std::move(current);
      else
        self->statusMessage = XText::text("未能保存节点状态，请检查钥匙串。");
    }
    (void)co_await runtime.sleep(std::chrono::seconds(3), cancel);
  }
}

// Also serves as the way back from a plain stop(). With the overlay off, or without a readable
// registration, the network stays stopped.
void MeshNetwork::reconnect() {
  stop();
  if (!enabled_) return;
  auto saved = PairedDevices::record<std::string>(Record::registration, environment_.keychain);
  if (saved && *saved) resume(**saved);
}

// Ends the current login or node and puts the observable state back to idle. registered is not
// touched, so status() then tells a paused node from a signed-out one. The direct listener keeps
// running.
void MeshNetwork::stop() {
  // Has to be first: cancelling the login or closing the listener may resume a waiting coroutine
  // inside the call, and it must already find its token out of date.
  token_ = protocol::Uuid::random();
  if (login_) login_->cancel();
  login_ = nullptr;
  loginURL = std::nullopt;
  activity_.cancel();
  activity_ = {};
  if (listener_) listener_->close();
  listener_ = nullptr;
  accepting_.cancel();
  accepting_ = {};
  // Forgets the served pins along with the listener, so the next node starts from an empty set.
  pins_.clear();
  if (node_) {
    // Called while node_ is still set and open; the close follows.
    if (disconnected) disconnected();
    node_->close();
    node_ = nullptr;
  }
  online = false;
  working = false;
  statusMessage = std::nullopt;
}

// The stored registration goes first. If it cannot be removed, the node keeps running and
// registered stays true, so the display agrees with the keychain.
void MeshNetwork::signOut() {
  // Taken before stop() clears node_; the task below then keeps the node alive until its logout
  // has ended.
  auto node = node_;
  if (auto forgotten = PairedDevices::forgetRegistration(environment_.keychain); !forgotten) {
    statusMessage = XText::text("无法清除钥匙串中的登录状态。");
    return;
  }
  registered = false;
  stop();
  if (!node) return;
  platform::Task::start([node](platform::CancelToken) -> QCoro::Task<void> { co_await node->logout(); },
                        environment_.runtime);
}

}  // namespace brimlock::connectivity

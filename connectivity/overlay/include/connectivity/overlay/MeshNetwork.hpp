#pragma once
// MeshNetwork: the embedded overlay node over the engine's mesh calls, on the
// main actor.
//
// It keeps four records in the trust store: the media identity (made once),
// the phones' contacts, the overlay machine key and the node state the
// engine gives (kept unread). The pin set is the pins of the trusted phones
// that have a contact; the overlay listener (on the running node, while the
// setting is on and `incoming` is set) and the standing direct listener
// (bound once per process as soon as `incoming` is set and a pin exists, the
// setting on or off; stop() never touches it) admit only those.
//
// Logins and the node's resume are tasks that capture a generation token;
// stop() renews it, and a task that finds it changed after an await drops
// its result (cancelling a login, closing a node it got). The running node
// is polled every 3 s: the status line, and its state saved when it changed
// (not while the keychain is paused). The auth key goes to the engine and
// nowhere else.
//
// Everything the node reaches outside itself comes through an Environment
// of callables, as the native plan reaches the ICE gathering; tests pass
// the engine's recording fakes.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/overlay/EmbeddedNetwork.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/Json.hpp"
#include "protocol/Uuid.hpp"
#include "session/HostKeychain.hpp"

namespace brimlock::connectivity {

class MeshNetwork final : public EmbeddedNetwork {
 public:
  using Identity = BrimlockEngine::MediaIdentity;
  using Login = BrimlockEngine::MeshLoginProtocol;
  using Node = BrimlockEngine::MeshNodeProtocol;
  using Listener = BrimlockEngine::MeshListenerProtocol;
  using Direct = BrimlockEngine::DirectListenerProtocol;
  using Socket = BrimlockEngine::MediaSocketProtocol;

  struct Contact {
    std::string pin;
    std::optional<std::string> ip;
    friend bool operator==(const Contact&, const Contact&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{protocol::json::field("pin", &Contact::pin), protocol::json::field("ip", &Contact::ip)};
    }
  };
  struct Material {
    Bytes certificate;
    Bytes key;
    static constexpr auto jsonFields() {
      return std::tuple{protocol::json::field("certificate", &Material::certificate),
                        protocol::json::field("key", &Material::key)};
    }
  };
  using Contacts = std::map<std::string, Contact>;

  struct Environment {
    platform::Runtime& runtime = platform::Runtime::current();
    session::HostKeychain& keychain = session::HostKeychain::shared();
    // Where "meshControlURL" lives; none keeps it in memory.
    platform::defaults::UserDefaults* defaults = nullptr;
    // The public coordination service's domain: login pages on it, or on a
    // host under it, are accepted.
    std::string publicDomain = "tailscale.com";
    std::function<std::string()> machineKey = [] { return BrimlockEngine::meshMachineKey(); };
    std::function<QCoro::Task<std::shared_ptr<Login>>(std::string hostname, std::string machine,
                                                      std::optional<std::string> control)>
        startLogin = engineLogin;
    std::function<QCoro::Task<std::optional<std::string>>(std::string hostname, std::string machine, std::string key,
                                                          std::optional<std::string> control)>
        loginWithKey = engineLoginWithKey;
    std::function<QCoro::Task<std::shared_ptr<Node>>(std::string state)> resume = engineResume;
    std::function<QCoro::Task<std::shared_ptr<Direct>>(std::shared_ptr<Identity>, std::vector<std::string> pins)>
        bindDirect = engineBindDirect;
    std::function<QCoro::Task<std::shared_ptr<Socket>>(std::shared_ptr<Identity>, std::string pin,
                                                       std::vector<std::string> addresses, std::uint32_t withinMs)>
        dialDirect = engineDialDirect;
    std::function<std::shared_ptr<Identity>()> newIdentity = [] {
      return BrimlockEngine::newMediaIdentity().value_or(nullptr);
    };
    std::function<std::shared_ptr<Identity>(Bytes certificate, Bytes key)> restoreIdentity = [](Bytes c, Bytes k) {
      return BrimlockEngine::restoreMediaIdentity(c, k).value_or(nullptr);
    };
    std::function<bool(const std::string&)> tailAddress = [](const std::string& a) {
      return BrimlockEngine::tailAddress(a);
    };
    // The engine objects that other engine objects hand out, as the node uses them.
    std::function<std::shared_ptr<Listener>(std::shared_ptr<BrimlockEngine::MeshListener>)> listenerOf =
        [](std::shared_ptr<BrimlockEngine::MeshListener> l) -> std::shared_ptr<Listener> { return l; };
    std::function<std::shared_ptr<Socket>(std::shared_ptr<BrimlockEngine::MediaSocket>)> socketOf =
        [](std::shared_ptr<BrimlockEngine::MediaSocket> s) -> std::shared_ptr<Socket> { return s; };
  };
  static QCoro::Task<std::shared_ptr<Login>> engineLogin(std::string hostname, std::string machine,
                                                         std::optional<std::string> control);
  static QCoro::Task<std::optional<std::string>> engineLoginWithKey(std::string hostname, std::string machine,
                                                                    std::string key,
                                                                    std::optional<std::string> control);
  static QCoro::Task<std::shared_ptr<Node>> engineResume(std::string state);
  static QCoro::Task<std::shared_ptr<Direct>> engineBindDirect(std::shared_ptr<Identity> id,
                                                               std::vector<std::string> pins);
  static QCoro::Task<std::shared_ptr<Socket>> engineDialDirect(std::shared_ptr<Identity> id, std::string pin,
                                                               std::vector<std::string> addresses,
                                                               std::uint32_t withinMs);

  // The phones' standing direct port.
  static constexpr std::uint16_t phonePort = 49542;

  explicit MeshNetwork(Environment environment);
  ~MeshNetwork() override;

  // EmbeddedNetwork
  void configure(bool enabled, std::vector<std::uint8_t> deviceKey, std::set<std::string> paired) override;
  std::expected<std::shared_ptr<Identity>, IdentityFailure> mediaIdentity() override;
  std::optional<std::string> ownIP() const override;
  bool matches(const std::vector<std::uint8_t>& phoneKey, const std::string& pin) const override;
  void forget(const std::string& phoneKey) override;
  std::expected<void, IdentityFailure> trust(const std::vector<std::uint8_t>& phoneKey,
                                             const session::NativeMedia& remote) override;
  void beginLogin() override;
  void login(std::string authKey) override;
  void reconnect() override;
  void stop() override;
  void signOut() override;

  // Starts the node from a node state (the current token kept).
  void resume(std::string state);
  // Opens, keeps or reopens the overlay listener for the current pin set.
  void serve();
  // Hands the pin set to the direct listener, or binds it when there is none.
  void refreshPins();

  // For a side that dials its phones.
  struct Destination {
    std::string pin;
    std::string address;
  };
  std::optional<Destination> destination(const std::vector<std::uint8_t>& phoneKey) const;
  bool available(const std::vector<std::uint8_t>& phoneKey) const { return destination(phoneKey).has_value(); }
  using DialFailure = std::variant<LinkError, session::IdentityError>;
  QCoro::Task<std::expected<std::shared_ptr<NativeLink>, DialFailure>> dial(std::vector<std::uint8_t> phoneKey,
                                                                            platform::CancelToken cancel = {});
  QCoro::Task<std::shared_ptr<NativeLink>> dialDirect(std::vector<std::uint8_t> phoneKey,
                                                      std::vector<std::string> hosts, std::uint32_t withinMs,
                                                      platform::CancelToken cancel = {});

  // What it holds now.
  const std::set<std::string>& trusted() const { return trusted_; }
  const Contacts& contacts() const { return contacts_; }
  const std::set<std::string>& pins() const { return pins_; }
  const std::string& deviceName() const { return deviceName_; }
  bool enabled() const { return enabled_; }
  const std::shared_ptr<Node>& node() const { return node_; }
  const std::shared_ptr<Listener>& listener() const { return listener_; }
  const std::shared_ptr<Direct>& direct() const { return direct_; }
  const protocol::Uuid& token() const { return token_; }

 private:
  std::set<std::string> pinSet() const;
  std::vector<std::string> pinList() const;
  // The machine key, made and stored on first use; none when the keychain fails.
  std::optional<std::string> machine();
  void startDirectBind(std::shared_ptr<Identity> identity, std::vector<std::string> pins);
  bool acceptedLoginURL(const std::string& url, const std::optional<std::string>& control) const;
  static QCoro::Task<void> runLogin(platform::Weak<MeshNetwork> weak, protocol::Uuid token);
  static QCoro::Task<void> runKeyLogin(platform::Weak<MeshNetwork> weak, protocol::Uuid token, std::string key);
  static QCoro::Task<void> runNode(platform::Weak<MeshNetwork> weak, protocol::Uuid token, std::string state,
                                   platform::CancelToken cancel);
  static QCoro::Task<void> acceptOverlay(platform::Weak<MeshNetwork> weak, std::shared_ptr<Listener> listener,
                                         platform::CancelToken cancel);
  static QCoro::Task<void> acceptDirect(platform::Weak<MeshNetwork> weak, std::shared_ptr<Direct> listener,
                                        platform::CancelToken cancel);

  Environment environment_;
  std::shared_ptr<Identity> identity_;
  Contacts contacts_;
  std::string deviceName_;
  bool enabled_ = false;
  protocol::Uuid token_ = protocol::Uuid::random();
  std::shared_ptr<Login> login_;
  std::shared_ptr<Node> node_;
  std::shared_ptr<Listener> listener_;
  platform::Task accepting_;
  platform::Task activity_;
  std::set<std::string> trusted_;
  std::set<std::string> pins_;
  std::shared_ptr<Direct> direct_;
  platform::Task directAccepting_;
  bool directBinding_ = false;
  platform::WeakAnchor<MeshNetwork> anchor_{this};
};

}  // namespace brimlock::connectivity

#pragma once
// The host's overlay-network node, as the host core, admission, the native
// media road and the panel use it. One lives as long as the host model.
//
// The host sets the two callbacks (inbound phone links, the running node's
// loss), then configure() with the overlay setting, the Mac's signing key
// and the trusted phones' keys; trust() and forget() keep the phones'
// contacts (pin, overlay address). Admission asks matches(); the media road
// mediaIdentity() and ownIP().
//
// The panel observes the published state (told before every write), shows
// status(), binds controlURL (kept in the user default "meshControlURL")
// and calls the five operations, which report only through that state.
//
// MeshNetwork is the node over the engine's mesh calls;
// sim::SimEmbeddedNetwork is the host tests' double.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/links/NativeLink.hpp"
#include "platform/system/Published.hpp"
#include "session/IdentityError.hpp"
#include "session/NativeMedia.hpp"

namespace brimlock::connectivity {

class EmbeddedNetwork : public platform::ObservableObject {
 public:
  virtual ~EmbeddedNetwork() = default;
  std::function<void(std::shared_ptr<NativeLink>)> incoming;
  std::function<void()> disconnected;
  // `paired`: the trusted phones' keys as Base64 texts.
  virtual void configure(bool enabled, std::vector<std::uint8_t> deviceKey, std::set<std::string> paired) = 0;

  // The native media road's needs.
  using IdentityFailure = std::variant<session::IdentityError, LinkError>;
  // On the main actor: the node's media identity: the cached one, else the
  // one restored from its keychain record (`rejected` when that record cannot
  // be restored), else a new one, which is stored (`incompatible` when it
  // cannot be made).
  virtual std::expected<std::shared_ptr<BrimlockEngine::MediaIdentity>, IdentityFailure> mediaIdentity() = 0;
  // The node's own overlay address while it is connected and has one.
  virtual std::optional<std::string> ownIP() const = 0;
  // Whether the phone with this signing key is trusted and its contact's pin is `pin`.
  virtual bool matches(const std::vector<std::uint8_t>& phoneKey, const std::string& pin) const = 0;
  // Removes the phone (its key as Base64 text) from the trusted phones and
  // the contacts, stores the contacts and refreshes the pins.
  virtual void forget(const std::string& phoneKey) = 0;
  // Records the phone's native media contact (pin, overlay address) for its
  // signing key and refreshes the pins; fails when the contacts cannot be stored.
  virtual std::expected<void, IdentityFailure> trust(const std::vector<std::uint8_t>& phoneKey,
                                                     const session::NativeMedia& remote) = 0;

  // ---- for the panel

  // The status line or failure text; none: status() gives a default.
  platform::Published<std::optional<std::string>> statusMessage{*this};
  // A node state is saved.
  platform::Published<bool> registered{*this, false};
  // A login, registration or resume is under way.
  platform::Published<bool> working{*this, false};
  // The browser page of a pending login.
  platform::Published<std::optional<std::string>> loginURL{*this};
  // The running node last reported itself connected.
  platform::Published<bool> online{*this, false};
  // The custom coordination server exactly as typed.
  platform::Published<std::string> controlURL{*this};

  // statusMessage, else "已暂停内嵌节点" when registered, else "未登录".
  std::string status() const;
  // The coordination server to use: controlURL trimmed, when it is an https
  // URL with a host of at most 512 bytes (one trailing "/" dropped); none
  // for the default server.
  std::optional<std::string> customControl() const { return customControl(*controlURL); }
  static std::optional<std::string> customControl(std::string_view typed);
  // The custom server text is set but unusable.
  bool controlInvalid() const;

  // Starts the browser login (against customControl()); nothing while
  // controlInvalid().
  virtual void beginLogin() = 0;
  // Registers with a pre-generated auth key, which is kept nowhere.
  virtual void login(std::string authKey) = 0;
  // Stops the node and starts it again from the saved registration.
  virtual void reconnect() = 0;
  // Abandons all work and closes the node and its overlay listener.
  virtual void stop() = 0;
  // Forgets the registration and logs the node out.
  virtual void signOut() = 0;
};

// What the overlay controls show, from the node's state; the first row that
// holds: working (a pending login page, if any, and cancel), registered
// (reconnect while offline, sign out), else signed out (the login button,
// disabled while the control text is invalid).
struct MeshControlsState {
  enum class Group { working, registered, signedOut };
  Group group = Group::signedOut;
  bool loginLink = false;       // "打开 Tailscale 授权页"
  bool reconnect = false;       // "重新连接"
  bool loginEnabled = false;    // "登录内嵌 Tailscale"
  bool controlHint = false;     // "请填写 https:// 开头的地址。"
  bool authKeyEnabled = false;  // "用 Auth Key 登录"
  friend bool operator==(const MeshControlsState&, const MeshControlsState&) = default;
};
MeshControlsState meshControlsState(const EmbeddedNetwork& network, std::string_view authKey);

}  // namespace brimlock::connectivity

#pragma once
// What the host needs of the identity layer until its own library lands: the
// editions, the keychain guard with its pause notice, and the loads of the
// signing identity, the trusted phones and their grants. The identity layer
// replaces these declarations; the host code keeps its calls.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Runtime;
}
namespace platform::notifications {
class NotificationCenter;
}

namespace brimlock::host {

enum class HostEdition { personal, distribution };

// The edition's bundle identifier.
std::string_view rawValue(HostEdition edition);
std::optional<HostEdition> editionFromBundleIdentifier(std::string_view identifier);
HostEdition otherEdition(HostEdition edition);

enum class DeviceGrant { ask, control };

using PublicKey = std::array<std::uint8_t, 32>;

// The one-time pairing invitation shown as a QR code; the host reads its secret.
struct Invitation {
  std::vector<std::uint8_t> secret;
  friend bool operator==(const Invitation&, const Invitation&) = default;
};

// The Mac's signing identity; the host reads its raw 32-byte public key.
struct DeviceIdentity {
  PublicKey publicKey{};
};

// A keychain or identity failure with its user-facing text.
struct IdentityError {
  std::string text;
};

// The process-wide keychain guard: paused after a denial until resumed.
class HostKeychain {
 public:
  virtual ~HostKeychain() = default;
  virtual bool paused() const = 0;
  virtual void resumeAccess() = 0;
};

// Posted on the default notification centre, on the main actor, when access pauses.
inline constexpr std::string_view keychainDidPause = "TovikHostKeychainDidPause";

// DeviceIdentity.load(), PairedDevices.load() and PairedDevices.loadGrants().
class IdentityStore {
 public:
  virtual ~IdentityStore() = default;
  virtual std::expected<DeviceIdentity, IdentityError> loadIdentity() = 0;
  virtual std::expected<std::map<std::string, std::string>, IdentityError> loadTrusted() = 0;
  virtual std::expected<std::map<std::string, DeviceGrant>, IdentityError> loadGrants() = 0;
};

// An in-memory keychain: one identity, some trusted phones and grants. With
// `denies` set, the next load is denied: access pauses and the pause notice
// is posted later on the main actor, as the real guard does.
class FakeKeychain final : public HostKeychain, public IdentityStore {
 public:
  FakeKeychain(platform::Runtime& runtime, platform::notifications::NotificationCenter& center);

  bool paused() const override { return paused_; }
  void resumeAccess() override { paused_ = false; }
  std::expected<DeviceIdentity, IdentityError> loadIdentity() override;
  std::expected<std::map<std::string, std::string>, IdentityError> loadTrusted() override;
  std::expected<std::map<std::string, DeviceGrant>, IdentityError> loadGrants() override;

  bool denies = false;
  std::optional<DeviceIdentity> identity;  // made on the first load when absent
  std::map<std::string, std::string> trusted;
  std::map<std::string, DeviceGrant> grants;
  int loads = 0;  // calls that reached the keychain

 private:
  std::optional<IdentityError> access();

  platform::Runtime& runtime_;
  platform::notifications::NotificationCenter& center_;
  bool paused_ = false;
};

}  // namespace brimlock::host

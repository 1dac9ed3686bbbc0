#include "host/interim/Identity.hpp"

#include <random>

#include "platform/notifications/NotificationCenter.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

std::string_view rawValue(HostEdition edition) {
  return edition == HostEdition::personal ? "app.brimlock.local.host" : "app.brimlock.host";
}

std::optional<HostEdition> editionFromBundleIdentifier(std::string_view identifier) {
  for (auto edition : {HostEdition::personal, HostEdition::distribution})
    if (rawValue(edition) == identifier) return edition;
  return std::nullopt;
}

HostEdition otherEdition(HostEdition edition) {
  return edition == HostEdition::personal ? HostEdition::distribution : HostEdition::personal;
}

FakeKeychain::FakeKeychain(platform::Runtime& runtime, platform::notifications::NotificationCenter& center)
    : runtime_(runtime), center_(center) {}

std::optional<IdentityError> FakeKeychain::access() {
  if (paused_) return IdentityError{"设备已锁定，暂时无法读取钥匙串（-25308），解锁后会继续。"};
  ++loads;
  if (!denies) return std::nullopt;
  paused_ = true;
  runtime_.main().post([&center = center_] { center.post(keychainDidPause); });
  return IdentityError{"设备已锁定，暂时无法读取钥匙串（-25308），解锁后会继续。"};
}

std::expected<DeviceIdentity, IdentityError> FakeKeychain::loadIdentity() {
  if (auto denied = access()) return std::unexpected(*denied);
  if (!identity) {
    DeviceIdentity made;
    std::random_device random;
    for (auto& b : made.publicKey) b = static_cast<std::uint8_t>(random());
    identity = made;
  }
  return *identity;
}

std::expected<std::map<std::string, std::string>, IdentityError> FakeKeychain::loadTrusted() {
  if (auto denied = access()) return std::unexpected(*denied);
  return trusted;
}

std::expected<std::map<std::string, DeviceGrant>, IdentityError> FakeKeychain::loadGrants() {
  if (auto denied = access()) return std::unexpected(*denied);
  return grants;
}

}  // namespace brimlock::host

/*
 * Keeps paired phones, grants and native records as keychain items. Phones and grants pass through
 * the typed read and write helpers under fixed account names, while readData and writeData move
 * raw bytes under a name the caller gives. The items differ by account name, and the service name
 * comes from a prefix.
 */
#include "session/PairedDevices.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "protocol/Base64.hpp"

namespace brimlock::session {
namespace status = platform::keychain::status;

namespace {

// Both lookups scan this one table and return the first match, so records and names must stay
// unique. Renaming an account leaves the item stored under the old name out of reach.
constexpr std::array<std::pair<PairedDevices::NativeRecord, std::string_view>, 4> nativeAccounts{{
    {PairedDevices::NativeRecord::identity, "media-identity-v2"},
    {PairedDevices::NativeRecord::contacts, "media-contacts-v2"},
    {PairedDevices::NativeRecord::machine, "mesh-machine-v2"},
    {PairedDevices::NativeRecord::registration, "mesh-state-v2"},
}};

}  // namespace

// A record without a row yields an empty name rather than an error, so a new enumerator needs a
// row in nativeAccounts too.
std::string_view PairedDevices::account(NativeRecord record) {
  for (const auto& [r, name] : nativeAccounts) {
    if (r == record) return name;
  }
  return {};
}

std::optional<PairedDevices::NativeRecord> PairedDevices::nativeRecord(std::string_view name) {
  for (const auto& [r, n] : nativeAccounts) {
    if (n == name) return r;
  }
  return std::nullopt;
}

// A prefix of "a.b" and the name "mesh-state-v2" give the service "a.b.trust" and the account
// "mesh-state-v2".
platform::keychain::ItemQuery PairedDevices::query(std::string_view name, std::string_view prefix) {
  return {std::string(prefix) + ".trust", std::string(name)};
}

std::string PairedDevices::keyText(std::span<const std::uint8_t> publicKey) {
  return protocol::base64::encode(publicKey);
}

// An absent value loads as an empty Phones, but a failed read stays an error. Merging the two
// would let a caller take a locked keychain for an empty list and save over the real one.
std::expected<PairedDevices::Phones, IdentityFailure> PairedDevices::load(HostKeychain& keychain) {
  auto phones = read<Phones>(phonesAccount, keychain);
  if (!phones) return std::unexpected(phones.error());
  return phones->value_or(Phones{});
}

std::expected<void, IdentityFailure> PairedDevices::save(const Phones& phones, HostKeychain& keychain) {
  return write(phones, phonesAccount, keychain);
}

std::expected<PairedDevices::Grants, IdentityFailure> PairedDevices::loadGrants(HostKeychain& keychain) {
  auto grants = read<Grants>(grantsAccount, keychain);
  if (!grants) return std::unexpected(grants.error());
  return grants->value_or(Grants{});
}

std::expected<void, IdentityFailure> PairedDevices::saveGrants(const Grants& grants, HostKeychain& keychain) {
  return write(grants, grantsAccount, keychain);
}

std::expected<std::optional<Bytes>, IdentityError> PairedDevices::readData(std::string_view name,
                                                                           HostKeychain& keychain) {
  return keychain.keychainData(query(name));
}

std::expected<void, IdentityError> PairedDevices::writeData(std::span<const std::uint8_t> data, std::string_view name,
                                                            HostKeychain& keychain) {
  const auto item = query(name);
  // Held across the update and the add, so writers in this process do not
  // interleave between the two.
  std::lock_guard guard(keychain.lock());
  const auto updated = keychain.perform([&](platform::keychain::Keychain& k) { return k.update(item, data); });
  // Only a missing item leads to an add. Any other failure is returned with its status, and
  // nothing is added.
  if (updated == status::itemNotFound) return keychain.addItem(item, data);
  if (updated != status::success) return std::unexpected(IdentityError::storage(updated));
  return {};
}

std::expected<void, IdentityError> PairedDevices::forgetRegistration(HostKeychain& keychain) {
  const auto item = query(account(NativeRecord::registration));
  const auto removed = keychain.perform([&](platform::keychain::Keychain& k) { return k.remove(item); });
  // Removing an item that is not there counts as success, so the call can be repeated.
  if (removed == status::success || removed == status::itemNotFound) return {};
  return std::unexpected(IdentityError::storage(removed));
}

}  // namespace brimlock::session

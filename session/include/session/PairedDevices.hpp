#pragma once
// PairedDevices: the trust store, kept in the keychain.
//
// What the Mac knows of its paired phones, and four opaque records the
// overlay node keeps through it. Each record is one generic-password item
// under the service keychainPrefix() + ".trust", told apart by its account;
// its data is the JSON of the stored value. Nothing is cached: every call
// goes to the keychain through HostKeychain, so a denied keychain pauses the
// trust store with the identity, and every read, write and delete then
// fails with `storage` and the stored status.
//
// - paired phones, "paired-devices-v1": {phone key as standard Base64: name}
// - grants, "device-grants-v1": {phone key as standard Base64: "ask"|"control"}
// - NativeRecord::identity, contacts, machine, registration: the overlay
//   node's values, "media-identity-v2", "media-contacts-v2",
//   "mesh-machine-v2", "mesh-state-v2"
//
// Each save replaces the whole record: callers read, change and write back
// the full dictionary, and serialise their own read-modify-writes (the host
// does them all on the main actor). A write updates the item and adds it
// when it does not exist; an update keeps the item's accessibility, a new
// item is accessible after first unlock on this device only. A malformed
// record fails its read with the JSON error and stays as it is; one unknown
// grant fails the whole grants load.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keychain/Keychain.hpp"
#include "protocol/Json.hpp"
#include "session/DeviceGrant.hpp"
#include "session/HostEdition.hpp"
#include "session/HostKeychain.hpp"
#include "session/IdentityError.hpp"
#include "session/MapCoding.hpp"

namespace brimlock::session {

class PairedDevices {
 public:
  // The overlay node's records.
  enum class NativeRecord { identity, contacts, machine, registration };

  using Phones = std::map<std::string, std::string>;
  using Grants = std::map<std::string, DeviceGrant>;

  static constexpr std::string_view phonesAccount = "paired-devices-v1";
  static constexpr std::string_view grantsAccount = "device-grants-v1";

  PairedDevices() = delete;

  static std::string_view account(NativeRecord record);
  static std::optional<NativeRecord> nativeRecord(std::string_view account);

  // The item of a record under a service prefix.
  static platform::keychain::ItemQuery query(std::string_view account, std::string_view prefix = keychainPrefix());

  // A phone's key as the records name it: standard Base64 with padding.
  static std::string keyText(std::span<const std::uint8_t> publicKey);

  // The paired phones; empty when the record does not exist.
  static std::expected<Phones, IdentityFailure> load(HostKeychain& keychain = HostKeychain::shared());
  static std::expected<void, IdentityFailure> save(const Phones& phones,
                                                   HostKeychain& keychain = HostKeychain::shared());
  // The grants; empty when the record does not exist.
  static std::expected<Grants, IdentityFailure> loadGrants(HostKeychain& keychain = HostKeychain::shared());
  static std::expected<void, IdentityFailure> saveGrants(const Grants& grants,
                                                         HostKeychain& keychain = HostKeychain::shared());

  // A native record decoded as T; none when it does not exist.
  template <class T>
  static std::expected<std::optional<T>, IdentityFailure> record(NativeRecord record,
                                                                 HostKeychain& keychain = HostKeychain::shared()) {
    return read<T>(account(record), keychain);
  }
  template <class T>
  static std::expected<void, IdentityFailure> store(const T& value, NativeRecord record,
                                                    HostKeychain& keychain = HostKeychain::shared()) {
    return write(value, account(record), keychain);
  }

  // Deletes the registration record; one that does not exist is no error.
  static std::expected<void, IdentityError> forgetRegistration(HostKeychain& keychain = HostKeychain::shared());

  // A record's bytes; none when it does not exist.
  static std::expected<std::optional<Bytes>, IdentityError> readData(std::string_view account, HostKeychain& keychain);
  // Updates the record's bytes, adding the item when it does not exist.
  static std::expected<void, IdentityError> writeData(std::span<const std::uint8_t> data, std::string_view account,
                                                      HostKeychain& keychain);

 private:
  template <class T>
  static std::expected<std::optional<T>, IdentityFailure> read(std::string_view account, HostKeychain& keychain) {
    auto data = readData(account, keychain);
    if (!data) return std::unexpected(data.error());
    if (!*data) return std::optional<T>{};
    const std::string_view text(reinterpret_cast<const char*>((*data)->data()), (*data)->size());
    auto value = protocol::json::decode<T>(text);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  template <class T>
  static std::expected<void, IdentityFailure> write(const T& value, std::string_view account, HostKeychain& keychain) {
    auto text = protocol::json::encode(value);
    if (!text) return std::unexpected(text.error());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (auto written = writeData(bytes, account, keychain); !written) return std::unexpected(written.error());
    return {};
  }
};

}  // namespace brimlock::session

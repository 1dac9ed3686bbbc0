#pragma once
// The keychain: generic passwords, one secret per (service, account).
//
// It stands in for the Mac keychain's generic-password items. Every call
// returns a Security-style status (0 for success, the negative codes below
// for failures), so code above it handles the in-memory keychain of the tests
// and the Linux file backend alike, and a denial looks the same from both.
//
// Items are created accessible after first unlock on this device only,
// without access group or synchronisation; an update changes only the data.
// Implementations never log or print item data.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brimlock/bytes.hpp"

namespace platform::keychain {

using Status = std::int32_t;
using brimlock::Bytes;

// The statuses the keychain reports.
namespace status {
inline constexpr Status success = 0;
inline constexpr Status userCanceled = -128;  // the user cancelled an authorisation prompt
inline constexpr Status io = -36;             // an I/O error
inline constexpr Status param = -50;          // an argument is not acceptable
inline constexpr Status allocate = -108;      // out of memory
inline constexpr Status noAccessForItem = -25243;
inline constexpr Status noSuchKeychain = -25291;  // no keychain is available
inline constexpr Status authFailed = -25293;
inline constexpr Status duplicateItem = -25299;
inline constexpr Status itemNotFound = -25300;
inline constexpr Status interactionNotAllowed = -25308;  // as when the device is locked
inline constexpr Status decode = -26275;                 // a result was not of the expected form
}  // namespace status

// Who may read an item, and when. Only the first is used by the host.
enum class Accessibility { afterFirstUnlockThisDeviceOnly, whenUnlockedThisDeviceOnly };

// One generic-password item: its service and account.
struct ItemQuery {
  std::string service;
  std::string account;
  friend bool operator==(const ItemQuery&, const ItemQuery&) = default;
};

// A complete item to add.
struct NewItem {
  ItemQuery query;
  Bytes data;
  Accessibility accessible = Accessibility::afterFirstUnlockThisDeviceOnly;
};

// The result of a read: the status, and the data when asked for and found.
struct ReadResult {
  Status status = status::itemNotFound;
  std::optional<Bytes> data;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Finds the item. With `returnData`, a found item's data comes back in the
  // result; without, only whether it exists (status success or itemNotFound).
  virtual ReadResult copyMatching(const ItemQuery& query, bool returnData) = 0;
  // Adds a new item; duplicateItem when one with the same query exists.
  virtual Status add(const NewItem& item) = 0;
  // Replaces the data of an existing item; itemNotFound when there is none.
  // The item's accessibility stays as it was created.
  virtual Status update(const ItemQuery& query, std::span<const std::uint8_t> data) = 0;
  // Deletes the item; itemNotFound when there is none.
  virtual Status remove(const ItemQuery& query) = 0;
};

// The keychain the host uses when it runs for real on Linux: the file backend
// in userKeychainDirectory(). Created on first use; the same one every call.
std::shared_ptr<Keychain> userKeychain();

// Where the user's keychain files live: $XDG_DATA_HOME/brimlock/keychain, or
// ~/.local/share/brimlock/keychain when XDG_DATA_HOME is unset or relative.
std::string userKeychainDirectory();

}  // namespace platform::keychain

#pragma once
// HostKeychain: the one way the host reaches the keychain.
//
// Every keychain call of the identity and the trust store goes through
// perform(), which stops touching the keychain as soon as the system denies
// access (the device is locked, a prompt was cancelled, an item's access
// control refuses the process) and reports that once. From then on every call
// returns the stored status at once, without reaching the keychain, until the
// host calls resumeAccess(). Nothing else ends the pause, and resuming retries
// nothing: the next call simply reaches the keychain again.
//
// The pausing statuses: -25293 (authentication failed), -25291 (no keychain
// available), -25243 (no access for the item), -128 (the user cancelled) and
// -25308 (user interaction not allowed). Every other status, -25300 (not
// found) and -25299 (duplicate) among them, goes back to the caller and leaves
// access running.
//
// Each call holds a recursive lock for its whole duration, so calls from
// different threads run one at a time. A call made on the same thread while
// another one runs (from a callback inside it) returns -25308 at once,
// without calling the keychain and without pausing.
//
// The pause notice: `notify` runs once each time access pauses, inside the
// call that was denied and with the lock held, so it must only schedule work.
// The host installs one that posts `didPause` on the default notification
// centre later, on the main actor:
//
//   HostKeychain::shared().setNotify([&runtime] {
//     runtime.main().post([] { NotificationCenter::defaultCenter().post(HostKeychain::didPause); });
//   });

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/keychain/Keychain.hpp"
#include "session/IdentityError.hpp"

namespace brimlock::session {

class HostKeychain {
 public:
  using Status = platform::keychain::Status;
  using Notify = std::function<void()>;
  using Call = std::function<Status(platform::keychain::Keychain&)>;

  // The notice posted when access pauses.
  static constexpr std::string_view didPause = "TovikHostKeychainDidPause";

  explicit HostKeychain(std::shared_ptr<platform::keychain::Keychain> keychain, Notify notify = {});
  HostKeychain(const HostKeychain&) = delete;
  HostKeychain& operator=(const HostKeychain&) = delete;

  // The process-wide instance, created on first use over the keychain given
  // to configureShared() before, or else the user's keychain
  // (platform::keychain::userKeychain()).
  static HostKeychain& shared();
  // Chooses the shared instance's keychain (the virtual Mac's, a test's).
  // Only a call before the first shared() counts; false after.
  static bool configureShared(std::shared_ptr<platform::keychain::Keychain> keychain);

  void setNotify(Notify notify);

  // True while access is paused.
  bool paused() const;
  // The status that paused access; none while access runs.
  std::optional<Status> denied() const;
  // Ends the pause. Retries nothing.
  void resumeAccess();

  // Held for the whole of every keychain call. Callers may hold it around
  // several calls; it is recursive.
  std::recursive_mutex& lock() const { return lock_; }

  // Runs one keychain call under the guard and returns its status.
  Status perform(const Call& call);

  // Reads one item's data: none when the item does not exist; every other
  // failure (the stored denial while paused included) is `storage` with the
  // status.
  std::expected<std::optional<Bytes>, IdentityError> keychainData(const platform::keychain::ItemQuery& query);
  // Adds a complete item through the guard.
  Status keychainAdd(const platform::keychain::NewItem& item);
  // Adds a new item accessible after first unlock, this device only; a
  // non-zero status is `storage` with it.
  std::expected<void, IdentityError> addItem(const platform::keychain::ItemQuery& query,
                                             std::span<const std::uint8_t> data);

  static bool isPausing(Status status);

 private:
  std::shared_ptr<platform::keychain::Keychain> keychain_;
  mutable std::recursive_mutex lock_;
  bool inFlight_ = false;
  std::optional<Status> denied_;
  Notify notify_;
};

}  // namespace brimlock::session

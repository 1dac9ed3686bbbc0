/*
 * Puts every keychain call through perform(), which runs one at a time and stops calling the
 * keychain once access is denied. The denial is remembered in denied_ and returned to later
 * callers until resumeAccess() clears it. Reads and adds build on that and turn the status into an
 * IdentityError. The shared instance can be given another keychain, but only before its first use.
 */
#include "session/HostKeychain.hpp"

#include <utility>

#include "Crypto.hpp"

namespace brimlock::session {
namespace status = platform::keychain::status;
using platform::keychain::Keychain;

namespace {

struct SharedConfiguration {
  std::mutex mutex;
  std::shared_ptr<Keychain> keychain;
  bool created = false;
};

SharedConfiguration& sharedConfiguration() {
  static SharedConfiguration configuration;
  return configuration;
}

}  // namespace

HostKeychain::HostKeychain(std::shared_ptr<Keychain> keychain, Notify notify)
    : keychain_(std::move(keychain)), notify_(std::move(notify)) {}

HostKeychain& HostKeychain::shared() {
  static HostKeychain instance([] {
    // This runs once, on the first call of shared(). Setting created under the same mutex means
    // configureShared() either takes effect here or returns false.
    SharedConfiguration& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    configuration.created = true;
    return configuration.keychain ? configuration.keychain : platform::keychain::userKeychain();
  }());
  return instance;
}

bool HostKeychain::configureShared(std::shared_ptr<Keychain> keychain) {
  SharedConfiguration& configuration = sharedConfiguration();
  std::lock_guard lock(configuration.mutex);
  if (configuration.created) return false;
  configuration.keychain = std::move(keychain);
  return true;
}

void HostKeychain::setNotify(Notify notify) {
  std::lock_guard guard(lock_);
  notify_ = std::move(notify);
}

bool HostKeychain::paused() const {
  std::lock_guard guard(lock_);
  return denied_.has_value();
}

std::optional<HostKeychain::Status> HostKeychain::denied() const {
  std::lock_guard guard(lock_);
  return denied_;
}

void HostKeychain::resumeAccess() {
  std::lock_guard guard(lock_);
  denied_.reset();
}

// These statuses concern access as a whole, not one item, so repeating the call would fail again
// or prompt the user again. Others, such as itemNotFound, pause nothing.
bool HostKeychain::isPausing(Status s) {
  return s == status::authFailed || s == status::noSuchKeychain || s == status::noAccessForItem ||
         s == status::userCanceled || s == status::interactionNotAllowed;
}

HostKeychain::Status HostKeychain::perform(const Call& call) {
  std::lock_guard guard(lock_);
  if (denied_) return *denied_;
  // Other threads wait at the lock, so only a nested call on the same thread, from the call or the
  // notify hook, gets here. It is turned away without setting denied_.
  if (inFlight_) return status::interactionNotAllowed;
  inFlight_ = true;
  Status result;
  try {
    result = call(*keychain_);
  } catch (...) {
    inFlight_ = false;
    throw;
  }
  if (isPausing(result)) {
    // The denial is recorded first, so the hook already sees paused() as true. It runs with the
    // lock held and must not wait for another thread that uses this object. Later calls return
    // early, so it runs once per pause.
    denied_ = result;
    if (notify_) notify_();
  }
  inFlight_ = false;
  return result;
}

std::expected<std::optional<Bytes>, IdentityError> HostKeychain::keychainData(
    const platform::keychain::ItemQuery& query) {
  std::optional<Bytes> data;
  const Status result = perform([&](Keychain& keychain) {
    platform::keychain::ReadResult read = keychain.copyMatching(query, true);
    data = std::move(read.data);
    return read.status;
  });
  // A missing item is a successful read with no data, which lets a caller tell "make a new one"
  // from "could not look".
  if (result == status::itemNotFound) return std::optional<Bytes>{};
  if (result != status::success) return std::unexpected(IdentityError::storage(result));
  // Success without data is an error, so it cannot be taken for a missing item.
  if (!data) return std::unexpected(IdentityError::storage(status::decode));
  return std::optional<Bytes>(std::move(data));
}

HostKeychain::Status HostKeychain::keychainAdd(const platform::keychain::NewItem& item) {
  return perform([&](Keychain& keychain) { return keychain.add(item); });
}

std::expected<void, IdentityError> HostKeychain::addItem(const platform::keychain::ItemQuery& query,
                                                         std::span<const std::uint8_t> data) {
  platform::keychain::NewItem item{query, Bytes(data.begin(), data.end()),
                                   platform::keychain::Accessibility::afterFirstUnlockThisDeviceOnly};
  // perform() takes this lock again on the same thread, so it has to be a recursive one.
  std::lock_guard guard(lock_);
  const Status result = keychainAdd(item);
  // The item's copy of the data is wiped before the status is looked at, so a failed add clears it
  // too.
  crypto::wipe(item.data);
  if (result != status::success) return std::unexpected(IdentityError::storage(result));
  return {};
}

}  // namespace brimlock::session

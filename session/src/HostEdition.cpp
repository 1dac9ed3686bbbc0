/*
 * Tells the two host editions apart by bundle identifier and derives the prefix for keychain
 * service names. The identifier has to be set before the first call of keychainPrefix(), which
 * fixes the prefix for the rest of the process.
 */
#include "session/HostEdition.hpp"

#include <mutex>

namespace brimlock::session {
namespace {

constexpr std::string_view personalIdentifier = "app.brimlock.local.host";
constexpr std::string_view distributionIdentifier = "app.brimlock.host";

struct MainBundle {
  std::mutex mutex;
  std::optional<std::string> identifier;
  std::optional<std::string> prefix;  // fixed on first read
};

MainBundle& mainBundle() {
  static MainBundle bundle;
  return bundle;
}

}  // namespace

std::string_view rawValue(HostEdition edition) {
  return edition == HostEdition::personal ? personalIdentifier : distributionIdentifier;
}

std::optional<HostEdition> hostEdition(std::string_view raw) {
  for (HostEdition edition : allHostEditions) {
    if (rawValue(edition) == raw) return edition;
  }
  return std::nullopt;
}

HostEdition other(HostEdition edition) {
  return edition == HostEdition::personal ? HostEdition::distribution : HostEdition::personal;
}

// The personal identifier loses its ".host" ending, the distribution one is kept whole, and an
// unknown one is used as it is, so each gets its own set of keychain items.
std::string keychainPrefixFor(std::optional<std::string_view> bundleIdentifier) {
  if (!bundleIdentifier) return "app.brimlock.unbundled";
  if (*bundleIdentifier == personalIdentifier) return "app.brimlock.local";
  if (*bundleIdentifier == distributionIdentifier) return "app.brimlock.host";
  return std::string(*bundleIdentifier);
}

bool setMainBundleIdentifier(std::optional<std::string> bundleIdentifier) {
  MainBundle& bundle = mainBundle();
  std::lock_guard lock(bundle.mutex);
  // A later change would split the process's items between two prefixes, so it is refused.
  if (bundle.prefix) return false;
  bundle.identifier = std::move(bundleIdentifier);
  return true;
}

const std::string& keychainPrefix() {
  MainBundle& bundle = mainBundle();
  std::lock_guard lock(bundle.mutex);
  if (!bundle.prefix) bundle.prefix = keychainPrefixFor(bundle.identifier);
  // The reference stays good after the lock is released, because the prefix is set once and the
  // bundle is static.
  return *bundle.prefix;
}

}  // namespace brimlock::session

/*
 * Chooses the user's keychain directory from the environment or the password database, and shares
 * one file keychain on it.
 */
#include "platform/keychain/Keychain.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/keychain/FileKeychain.hpp"

namespace platform::keychain {

std::string userKeychainDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/brimlock/keychain";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  return home + "/.local/share/brimlock/keychain";
}

// Built on the first call, so later changes to the environment have no effect, and every caller
// shares one object.
std::shared_ptr<Keychain> userKeychain() {
  static const std::shared_ptr<Keychain> keychain = std::make_shared<FileKeychain>(userKeychainDirectory());
  return keychain;
}

}  // namespace platform::keychain

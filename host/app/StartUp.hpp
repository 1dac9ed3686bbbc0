#pragma once
// The process-wide singletons that the host's libraries read, made once at
// start-up. Each of them must exist before the first use of the next, so the
// constructor sets them in this order:
//   1. the system log, so that everything after it is logged;
//   2. the text bundle's directory, before any text is looked up;
//   3. the main bundle's identifier, before the keychain's service prefix is
//      fixed (on its first use);
//   4. the standard user defaults (the settings file), before the language
//      preference first reads them;
//   5. the default notification centre, which
//   6. the shared keychain posts its pause notice to, on the main actor;
//   7. the engine's asynchronous calls: polled on a queue of their own and
//      resumed on the main actor, before the first of them.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/defaults/UserDefaults.hpp"
#include "platform/notifications/NotificationCenter.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/system/Bundle.hpp"
#include "session/HostKeychain.hpp"

namespace brimlock::host {

class StartUp {
 public:
  // `bundleRoot`: the application's bundle of resources.
  StartUp(const char* logName, platform::Runtime& runtime, const std::filesystem::path& bundleRoot);
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;

  const platform::system::Bundle& bundle() const { return *bundle_; }
  const std::filesystem::path& bundleRoot() const { return bundle_->root(); }
  // The bundle's identifier, or "app.brimlock.unbundled" without one.
  const std::string& identifier() const { return identifier_; }
  platform::defaults::SettingsFile& defaults() { return *defaults_; }
  platform::notifications::NotificationCenter& center() { return *center_; }
  session::HostKeychain& keychain() { return *keychain_; }

 private:
  std::unique_ptr<platform::system::DirectoryBundle> bundle_;
  std::string identifier_;
  std::unique_ptr<platform::defaults::SettingsFile> defaults_;
  platform::notifications::NotificationCenter* center_ = nullptr;
  session::HostKeychain* keychain_ = nullptr;
  std::unique_ptr<platform::SerialQueue> engineQueue_;
};

}  // namespace brimlock::host

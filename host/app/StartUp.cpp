/*
 * Sets up the host's process-wide services in dependency order: logging, the bundle and its
 * identifier, settings, keychain notifications, then the engine's executors. The identifier comes
 * from the bundle and decides where settings are stored, so the bundle has to be opened first.
 */
#include "StartUp.hpp"

#include "BrimlockEngine/Runtime.hpp"
#include "brimlock/systemlog.hpp"
#include "host/UserDefaultsStore.hpp"
#include "protocol/KeyValueStore.hpp"
#include "protocol/TextBundle.hpp"
#include "session/HostEdition.hpp"

namespace brimlock::host {

StartUp::StartUp(const char* logName, platform::Runtime& runtime, const std::filesystem::path& bundleRoot) {
  log::installSystemLog(logName);

  protocol::TextBundle::setMainDirectory(bundleRoot);
  bundle_ = std::make_unique<platform::system::DirectoryBundle>(bundleRoot);
  identifier_ = bundle_->identifier().value_or("app.brimlock.unbundled");

  // Passes on the bundle's own answer, without the fallback that the settings path uses.
  session::setMainBundleIdentifier(bundle_->identifier());

  defaults_ =
      std::make_unique<platform::defaults::SettingsFile>(platform::defaults::SettingsFile::defaultPath(identifier_));
  protocol::setStandardUserDefaults(std::make_shared<UserDefaultsStore>(*defaults_));

  center_ = &platform::notifications::NotificationCenter::defaultCenter();

  keychain_ = &session::HostKeychain::shared();
  // Posting through the main queue delivers didPause there, whichever thread triggers the
  // callback.
  keychain_->setNotify([&main = runtime.main(), center = center_] {
    main.post([center] { center->post(session::HostKeychain::didPause); });
  });

  engineQueue_ = std::make_unique<platform::SerialQueue>("app.brimlock.engine");
  // The first executor runs work on the serial queue, the second on the main one. The queue is
  // captured as a raw pointer, so it must outlive any use of the executor.
  BrimlockEngine::installAsyncExecutor(
      {[queue = engineQueue_.get()](std::function<void()> work) { queue->async(std::move(work)); },
       [&main = runtime.main()](std::function<void()> work) { main.post(std::move(work)); }});
}

}  // namespace brimlock::host

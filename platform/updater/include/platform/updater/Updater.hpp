#pragma once
// The software-update framework: a standard updater controller with an
// updater that checks a feed, and a delegate that may refuse checks, installs
// and the relaunch.
//
// SimUpdater (platform/sim) is the only backend: nothing is ever downloaded.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/Subscription.hpp"

namespace platform::updater {

// A refusal or failure, as the framework passes errors.
struct UpdateError {
  std::string domain{};
  int code = 0;
  std::string description{};
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The decisions the framework asks of the application. Called on the main actor.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // May an update check (user-initiated or scheduled) be performed? An error refuses it.
  virtual std::optional<UpdateError> mayPerformUpdateCheck() = 0;
  // May an update that was found proceed (download and install)? An error refuses it.
  virtual std::optional<UpdateError> mayProceedWithUpdate() = 0;
  virtual bool shouldRelaunchApplication() = 0;
  virtual void willRelaunchApplication() = 0;
  virtual void didAbortWithError(const UpdateError& error) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual void start() = 0;
  virtual bool canCheckForUpdates() const = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  virtual bool automaticallyDownloadsUpdates() const = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
  // A user-initiated check.
  virtual void checkForUpdates() = 0;
  // Runs `handler` after any of the three observable properties changed.
  virtual Subscription observe(std::function<void()> handler) = 0;
};

// Makes the standard updater controller's updater, not yet started, with
// `delegate` as its delegate (which must outlive it).
class UpdaterFactory {
 public:
  virtual ~UpdaterFactory() = default;
  virtual std::unique_ptr<Updater> makeUpdater(UpdaterDelegate& delegate) = 0;
  // The framework's name, as its licence resource is named.
  virtual std::string frameworkName() const = 0;
};

}  // namespace platform::updater

#pragma once
// The virtual Mac's software-update framework. Nothing is downloaded: the
// "feed" is whatever the test or the scripted world offers. A test drives the
// framework's side (scheduled checks, a found update, the relaunch) and reads
// what the delegate decided.

#include <string>
#include <vector>

#include "platform/sim/Mac.hpp"
#include "platform/updater/Updater.hpp"

namespace platform::sim {

class SimUpdater;

struct UpdaterWorld {
  // Every updater made, in order (the host makes at most one).
  std::vector<SimUpdater*> updaters;
  int made = 0;
};

class SimUpdater final : public updater::Updater {
 public:
  SimUpdater(Mac& mac, updater::UpdaterDelegate& delegate);
  ~SimUpdater() override;

  void start() override;
  bool canCheckForUpdates() const override { return started_ && !checking_; }
  bool automaticallyChecksForUpdates() const override { return checks_; }
  void setAutomaticallyChecksForUpdates(bool on) override;
  bool automaticallyDownloadsUpdates() const override { return downloads_; }
  void setAutomaticallyDownloadsUpdates(bool on) override;
  void checkForUpdates() override;
  Subscription observe(std::function<void()> handler) override { return changed_.add(std::move(handler)); }

  // --- the framework's side, driven by tests
  // A scheduled background check: asks the delegate; returns its refusal, if any.
  std::optional<updater::UpdateError> scheduledCheck();
  // An update was found: asks the delegate whether to proceed, then whether
  // to relaunch; announces the relaunch when allowed. Returns the refusal, if any.
  std::optional<updater::UpdateError> updateFound();
  // The update failed after the relaunch was announced.
  void abort(updater::UpdateError error);

  bool started() const { return started_; }
  int userChecks = 0;            // user-initiated checks that went ahead
  std::vector<std::string> log;  // what happened, in order

 private:
  Mac& mac_;
  updater::UpdaterDelegate& delegate_;
  bool started_ = false;
  bool checking_ = false;
  bool checks_ = true;
  bool downloads_ = false;
  HandlerList<> changed_;
};

class SimUpdaterFactory final : public updater::UpdaterFactory {
 public:
  explicit SimUpdaterFactory(Mac& mac) : mac_(mac) {}
  std::unique_ptr<updater::Updater> makeUpdater(updater::UpdaterDelegate& delegate) override {
    return std::make_unique<SimUpdater>(mac_, delegate);
  }
  std::string frameworkName() const override { return "Freshet"; }

 private:
  Mac& mac_;
};

}  // namespace platform::sim

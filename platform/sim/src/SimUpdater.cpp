/*
 * Simulates an updater whose checks and installs are driven by calls and recorded in a log. Each
 * updater lists itself in the world's shared UpdaterWorld for as long as it lives. The check and
 * install steps ask the delegate first and log its answer.
 */
#include "platform/sim/SimUpdater.hpp"

#include <algorithm>

namespace platform::sim {

SimUpdater::SimUpdater(Mac& mac, updater::UpdaterDelegate& delegate) : mac_(mac), delegate_(delegate) {
  auto& world = mac_.state<UpdaterWorld>();
  world.updaters.push_back(this);
  // Counts constructions and is not lowered by the destructor, unlike the list.
  ++world.made;
}

SimUpdater::~SimUpdater() {
  std::erase(mac_.state<UpdaterWorld>().updaters, this);
}

void SimUpdater::start() {
  if (started_) return;
  started_ = true;
  log.push_back("started");
  changed_.notify();
}

void SimUpdater::setAutomaticallyChecksForUpdates(bool on) {
  checks_ = on;
  changed_.notify();
}

void SimUpdater::setAutomaticallyDownloadsUpdates(bool on) {
  downloads_ = on;
  changed_.notify();
}

void SimUpdater::checkForUpdates() {
  if (!canCheckForUpdates()) return;
  if (auto refused = delegate_.mayPerformUpdateCheck()) {
    log.push_back("user check refused: " + refused->domain + " " + std::to_string(refused->code));
    return;
  }
  ++userChecks;
  log.push_back("user check");
}

// Unlike a user check, this neither consults canCheckForUpdates nor raises userChecks.
std::optional<updater::UpdateError> SimUpdater::scheduledCheck() {
  auto refused = delegate_.mayPerformUpdateCheck();
  log.push_back(refused ? "scheduled check refused" : "scheduled check");
  return refused;
}

std::optional<updater::UpdateError> SimUpdater::updateFound() {
  if (auto refused = delegate_.mayProceedWithUpdate()) {
    log.push_back("install refused");
    return refused;
  }
  log.push_back("install");
  // By now the install counts as done, so a declined relaunch also returns no error; the log tells
  // the two outcomes apart.
  if (!delegate_.shouldRelaunchApplication()) {
    log.push_back("relaunch declined");
    return std::nullopt;
  }
  delegate_.willRelaunchApplication();
  log.push_back("relaunch announced");
  return std::nullopt;
}

void SimUpdater::abort(updater::UpdateError error) {
  log.push_back("aborted");
  delegate_.didAbortWithError(error);
}

}  // namespace platform::sim

#pragma once
// The neighbouring services as stand-ins, until each subsystem brings its own:
// the running host on the virtual Mac and the tests use them. They own what
// they make and keep a pointer to it for tests.

#include "connectivity/sim/SimCloudMailbox.hpp"
#include "connectivity/sim/SimEmbeddedNetwork.hpp"
#include "connectivity/sim/SimLocalListener.hpp"
#include "host/HostPlatform.hpp"
#include "host/sim/SimMacLauncher.hpp"
#include "host/sim/SimPhoneStage.hpp"
#include "host/sim/SimSharedDisplay.hpp"

namespace brimlock::host::sim {

class SimNeighbours {
 public:
  // With `realListeners` the model gets that factory in place of `listeners`,
  // with `realDisplays` that shared display in place of `displays`, with
  // `realStageDisplays` those in place of `stageDisplays`, with
  // `realMailboxes` those in place of `mailboxes`.
  SimNeighbours(session::HostKeychain& keychain, platform::defaults::UserDefaults& defaults,
                connectivity::LocalListenerFactory* realListeners = nullptr, SharedDisplay* realDisplays = nullptr,
                StageDisplays* realStageDisplays = nullptr, connectivity::CloudMailboxFactory* realMailboxes = nullptr);
  SimNeighbours(const SimNeighbours&) = delete;
  SimNeighbours& operator=(const SimNeighbours&) = delete;
  HostNeighbours& neighbours() { return neighbours_; }

  connectivity::sim::SimLocalListenerFactory listeners;
  connectivity::sim::SimCloudMailboxFactory mailboxes;
  SimSharedDisplay displays;
  SimStageDisplays stageDisplays;
  // What the model made, once it has made it.
  connectivity::sim::SimEmbeddedNetwork* mesh = nullptr;
  SimPrivacyScreen* privacy = nullptr;
  // Sessions: every stage and launcher made, in order. A new stage gets the
  // display `stageDisplay`; with `stageFails` none can be made.
  std::vector<std::shared_ptr<SimPhoneStage>> stages;
  std::vector<std::shared_ptr<SimMacLauncher>> launchers;
  DisplayID stageDisplay = 0;
  bool stageFails = false;
  bool stagesPrepare = true;  // what a new stage's prepare() answers

 private:
  HostNeighbours neighbours_;
};

}  // namespace brimlock::host::sim

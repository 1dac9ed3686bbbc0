#include "host/sim/SimNeighbours.hpp"

namespace brimlock::host::sim {

namespace {
// A factory of stand-ins of type T that remembers the last one it made.
template <class T, class Interface = T, class... Args>
std::function<std::unique_ptr<Interface>(Args...)> remembering(T*& last) {
  // Captures the caller's pointer by reference, so a further call overwrites it. The unique_ptr
  // owns the object; `last` only watches it and is valid no longer than that object lives.
  return [&last](Args... args) -> std::unique_ptr<Interface> {
    auto made = std::make_unique<T>(std::move(args)...);
    last = made.get();
    return made;
  };
}
}  // namespace

// neighbours_ binds references to other members and is declared after them, so they are already
// built here.
SimNeighbours::SimNeighbours(session::HostKeychain& keychain, platform::defaults::UserDefaults& defaults,
                             connectivity::LocalListenerFactory* realListeners, SharedDisplay* realDisplays,
                             StageDisplays* realStageDisplays, connectivity::CloudMailboxFactory* realMailboxes)
    : displays(defaults),
      neighbours_{
          .keychain = keychain,
          .listeners = realListeners ? *realListeners : listeners,
          .mailboxes = realMailboxes ? *realMailboxes : mailboxes,
          .displays = realDisplays ? *realDisplays : displays,
          .stageDisplays = realStageDisplays ? *realStageDisplays : stageDisplays,
          .makeMesh = remembering<connectivity::sim::SimEmbeddedNetwork, connectivity::EmbeddedNetwork>(mesh),
          .makePrivacy = remembering<SimPrivacyScreen, PrivacyScreen, std::function<void()>>(privacy),
          .makeStage = [this](double aspect,
                              std::optional<protocol::PhoneViewport> viewport) -> std::shared_ptr<PhoneStage> {
            // The flags are read at each call, so a test can change them between two stages.
            if (stageFails) return nullptr;
            auto stage = std::make_shared<SimPhoneStage>(aspect, std::move(viewport));
            stage->display = stageDisplay;
            stage->prepared = stagesPrepare;
            stages.push_back(stage);
            return stage;
          },
          .makeLauncher = [this](DisplayID display, std::weak_ptr<PhoneStage> stage, MacLauncher::Valid valid,
                                 MacLauncher::Send send) -> std::shared_ptr<MacLauncher> {
            auto launcher =
                std::make_shared<SimMacLauncher>(display, std::move(stage), std::move(valid), std::move(send));
            launchers.push_back(launcher);
            return launcher;
          },
      } {}

}  // namespace brimlock::host::sim

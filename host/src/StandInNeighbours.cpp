/*
 * Builds the host's table of neighbours out of fakes. Each factory passes ownership of a new fake
 * to its caller and keeps a raw pointer to it, through which the fake can still be inspected or
 * driven.
 */
#include "host/HostPlatform.hpp"

namespace brimlock::host {

// The factories capture this, so the object must stay at its address for as long as the table is
// used. Events sent to the tap are only counted.
StandInNeighbours::StandInNeighbours(session::HostKeychain& keychain, platform::defaults::UserDefaults& defaults)
    : displays(defaults),
      neighbours_{
          .keychain = keychain,
          .listeners = listeners,
          .mailboxes = mailboxes,
          .displays = displays,
          .stageDisplays = stageDisplays,
          .makeMesh =
              [this] {
                auto made = std::make_unique<connectivity::FakeEmbeddedNetwork>();
                // Non-owning: valid only while the caller keeps the object, and replaced when the
                // factory runs again. The other factories follow the same pattern.
                mesh = made.get();
                return made;
              },
          .makeCodePairing =
              [this] {
                auto made = std::make_unique<FakeCodePairing>();
                codePairing = made.get();
                return made;
              },
          .makeExecutor =
              [this](PostEvent post) {
                auto made = std::make_unique<FakeDesktopExecutor>(std::move(post));
                executor = made.get();
                return made;
              },
          .postAtEventTap = [this](const InputEvent&) { ++eventsPosted; },
          .makeHolds =
              [this] {
                auto made = std::make_unique<FakeSessionHolds>();
                holds = made.get();
                return made;
              },
          .makePrivacy =
              [this] {
                auto made = std::make_unique<FakePrivacyScreen>();
                privacy = made.get();
                return made;
              },
      } {}

}  // namespace brimlock::host

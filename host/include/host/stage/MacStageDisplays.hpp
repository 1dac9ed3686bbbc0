#pragma once
// What outlives one phone stage: the platform roles the stages use, the
// display kept for 5 s after a stage closed (with the activity that keeps
// the Mac's display awake meanwhile), the frames the Mac's windows had
// before the last stage, the one-time reconfiguration callback that undoes
// mirroring involving the stage's own displays, and the display-level rules
// (own displays by vendor 0x5156, the online test, modes put back, stale
// ColorSync profiles). Main actor only. The running host's StageDisplays.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "host/signals/Hub.hpp"
#include "host/signals/WindowQueries.hpp"
#include "host/stage/BRQPhoneDisplay.hpp"
#include "host/stage/PhoneStage.hpp"
#include "platform/accessibility/Accessibility.hpp"
#include "platform/displays/Displays.hpp"
#include "platform/events/Events.hpp"
#include "platform/power/Power.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/screens/Screens.hpp"
#include "platform/windowserver/WindowServer.hpp"
#include "platform/workspace/Workspace.hpp"

namespace brimlock::host {

struct StagePlatform {
  platform::displays::Displays& displays;
  platform::screens::Screens& screens;
  platform::windowserver::WindowServer& windows;
  platform::accessibility::Accessibility& accessibility;
  platform::events::Events& events;
  platform::power::Power& power;
  platform::Runtime& runtime;
  Hub* hub = nullptr;  // none without the window server's notifications
  // The front app and the apps the stage follows; none: the stage never
  // follows another app's focus.
  platform::workspace::Workspace* workspace = nullptr;
  int ownPid = 0;  // this process, whose windows are never followed
};

class MacStageDisplays final : public StageDisplays {
 public:
  using DisplayID = platform::displays::DisplayID;
  using Rect = platform::displays::Rect;
  static constexpr platform::Duration keep = platform::seconds(5);

  explicit MacStageDisplays(StagePlatform platform);
  ~MacStageDisplays() override;
  MacStageDisplays(const MacStageDisplays&) = delete;
  MacStageDisplays& operator=(const MacStageDisplays&) = delete;

  int disconnectedColorSyncDisplays() override;
  void releaseKeptScreen() override;
  // Ends a keep and hands over its display when it is still online.
  std::shared_ptr<BRQPhoneDisplay> takeKeptScreen();
  // Keeps `display` for 5 s with the display awake; an offline one is not kept.
  void keepScreen(std::shared_ptr<BRQPhoneDisplay> display);

  bool isOwn(DisplayID id) const;
  bool isOnline(DisplayID id) const;
  std::vector<Rect> leftoverBounds() const;
  std::map<DisplayID, platform::displays::DisplayMode> otherDisplayModes() const;
  // Puts back each recorded mode whose display is online with another mode now.
  void restoreModes(const std::map<DisplayID, platform::displays::DisplayMode>& modes);
  void unmirrorOwnDisplays();
  // Registers the reconfiguration callback once.
  void registerReconfiguration();

  StagePlatform platform;
  WindowQueries queries;
  // The display kept now, with its activity and the task that ends the keep.
  std::shared_ptr<BRQPhoneDisplay> keptScreen;
  std::optional<platform::power::ActivityToken> keptActivity;
  platform::Task keptTask;
  bool registered = false;
  // The Mac's windows' frames before the latest stage.
  std::map<std::uint32_t, Rect> rememberedFrames;

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brimlock::host

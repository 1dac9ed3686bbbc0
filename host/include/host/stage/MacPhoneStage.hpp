#pragma once
// One phone stage on the Mac: a virtual display shaped for the phone's
// viewport, the windows placed on it, the part of it that is streamed
// (sourceRect, relative to the display's origin), and the work that moves
// windows on and off it. Every change takes a fresh revision; each flow
// carries the revision it began with and stops, after every wait, once the
// revision changed, the stage is no longer usable or its task was cancelled.
//
// Fitting a window makes it fill the streamed area (growing the display up
// to 2048 points a side when the window needs more room) and ends with it
// centred; closing puts every window back and a settling task retries for
// up to 4 s until each window is home, then re-minimises or returns to full
// screen those that were.
//
// A placed window is watched: its signals wake a loop that follows the app's
// focus (a new window of the app, a dialog kept in the shown rectangle, a
// closed document handing over to the window below it), and for the first
// 15 s puts the window back when the app lays it out anew. After a click or
// key that may open a window, another app coming to the front is followed
// for 10 s (30 s while it launches) until its first window can be placed.
//
// Main actor only; tasks hold the stage weakly where they outlive a call.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/stage/BRQPhoneDisplay.hpp"
#include "host/stage/MacStageDisplays.hpp"
#include "host/stage/PhoneStage.hpp"
#include "host/stage/StageSignals.hpp"
#include "host/windows/AXUIElement.hpp"
#include "host/windows/MacWindow.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

// Sets a window element's "AXSize", "AXPosition", then "AXSize" again; errors are ignored.
void setFrame(const AXUIElement& element, const platform::displays::Rect& frame);

class MacPhoneStage final : public PhoneStage, public std::enable_shared_from_this<MacPhoneStage> {
 public:
  using Frame = platform::displays::Rect;
  using Size = platform::displays::Size;
  using Token = platform::CancelToken;

  static constexpr double minAspect = 0.45;
  static constexpr double maxAspect = 2.2;
  static constexpr int minStartSide = 800;
  static constexpr int maxStartSide = 1984;
  static constexpr double maxDisplaySide = 2048;
  static constexpr double reserveBottom = 32;

  // One window to put back after the close: where to, and when restore only
  // took it out of full screen.
  struct RestoreStep {
    Placement placement;
    Frame target;
    std::optional<platform::Instant> leftFullScreenAt;
  };

  // init(aspect:viewport:): none for a non-finite aspect or when no display can be had.
  static std::shared_ptr<MacPhoneStage> make(MacStageDisplays& displays, double aspect,
                                             std::optional<protocol::PhoneViewport> viewport);

  // --- PhoneStage
  bool isSettling() const override { return settling.has_value(); }
  QCoro::Task<void> settled() override;
  QCoro::Task<bool> prepare() override { return prepare(Token{}); }
  QCoro::Task<bool> resize(int width, int height) override { return resize(width, height, Token{}); }
  bool isUsable() const override;
  int backingScale() const override;
  void expectNewWindow() override;
  void stopFollowing() override;
  void close(bool keepingScreen) override;
  DisplayID screenID() const { return virtualDisplay->displayID(); }
  DisplayID screen() const override { return screenID(); }
  bool growing() const override { return growing_; }
  std::optional<protocol::Uuid> changing() const override { return changing_; }
  Rect sourceRect() const override;
  std::vector<Placement> stack() const override { return stack_; }
  std::vector<Rect> titleBarButtons() const override { return titleBarButtons_; }
  QCoro::Task<bool> place(platform::accessibility::Element element, MacWindow window, FrontStep front = {},
                          Token token = {}) override;
  std::optional<std::string> placementFailure() const override { return placementFailure_; }
  std::optional<platform::accessibility::Element> frontElement() override;
  void refreshTitleBarButtons() override;

  // Apps never followed: the app launchers, Spotlight and Control Center.
  static const std::set<std::string>& launcherBundleIDs();

  QCoro::Task<bool> prepare(Token token);
  QCoro::Task<bool> resize(int width, int height, Token token);
  void cancelFollow();
  protocol::Uuid beginRevision();
  void endChange(const protocol::Uuid& revision);
  // Records the windows known now and starts the watch loop with new signals.
  void watch(const Placement& placement, const protocol::Uuid& revision);
  // Follows `app` until its first suitable window can be placed; `from` is
  // the stage window being left, `known` the windows that existed before.
  void follow(std::shared_ptr<platform::workspace::RunningApplication> app, std::uint32_t from,
              std::set<std::uint32_t> known);
  void keepPointerInside();
  std::optional<Frame> usableArea() const;
  void restoreOtherModes() { displays_.restoreModes(modes); }
  void keepScreen() { displays_.keepScreen(virtualDisplay); }

  // --- fitting
  QCoro::Task<std::optional<Frame>> fitArea(Size required, protocol::Uuid revision, Token token = {});
  QCoro::Task<bool> awaitGrowth(int width, int height, Token token = {});
  QCoro::Task<std::optional<Frame>> fit(Placement placement, protocol::Uuid revision, Token token = {});
  QCoro::Task<std::optional<Frame>> move(Placement placement, Frame target, protocol::Uuid revision, int attempts,
                                         Token token = {});
  Placement placement(const MacWindow& window, platform::accessibility::Element element) const;
  std::optional<Frame> restore(const Placement& placement, bool force, bool& leftFullScreen);
  QCoro::Task<std::optional<MacWindow>> leaveFullScreen(Placement placement, protocol::Uuid revision, Token token = {});
  bool isUnminimized(platform::accessibility::Element element, const protocol::Uuid& revision, Token token = {}) const;
  void reapplyWindowState(const Placement& placement);

  // --- the title bar
  struct TitleBar {
    std::vector<Frame> buttons;    // close first, then minimise, zoom, full screen
    std::optional<Frame> cluster;  // the close button with its neighbours within 80 points
  };
  static TitleBar titleBarLayout(const AXUIElement& window);
  std::optional<AXUIElement> focusedDialog(const Placement& placement) const;
  std::optional<Rect> stageFraction(const Frame& rect) const;
  void setTitleBarButtons(std::vector<Frame> buttons, std::optional<Rect> cluster);

  // --- following, dialogs and the watch
  QCoro::Task<bool> followFocus(Placement placement, protocol::Uuid revision, Token token = {});
  QCoro::Task<void> documentClosed(Placement placement, Token token = {});
  bool isFrontWindow(std::uint32_t number, const platform::workspace::RunningApplication& app, std::int32_t pid,
                     const Frame& rect) const;
  QCoro::Task<bool> fitDialog(Placement placement, protocol::Uuid revision, Token token = {});
  bool adoptPanel(const AXUIElement& element, const MacWindow& window, const Frame& target);
  // The shown rectangle: sourceRect in global points.
  Frame shownRect() const;

  // --- settling after the close
  QCoro::Task<void> settle(std::shared_ptr<std::vector<RestoreStep>> steps, bool keepingScreen, Token token);
  bool pruneSettled(std::vector<RestoreStep>& steps);

  // --- the stage's fields
  std::shared_ptr<BRQPhoneDisplay> virtualDisplay;  // the stage display
  int startSide = 0;
  std::map<std::uint32_t, Frame> before;
  std::map<DisplayID, Frame> physical;
  std::map<DisplayID, platform::displays::DisplayMode> modes;
  std::vector<Placement>& stackList() { return stack_; }
  std::vector<Placement> panels;
  struct Intent {
    platform::Instant until;
    std::set<std::uint32_t> known;
  };
  std::optional<Intent> intent;
  std::set<std::uint32_t> placedKnown;
  std::shared_ptr<StageSignals> signals;
  protocol::Uuid revision;
  platform::Task watchTask;
  bool closing = false;
  Size measuredMinimum{};
  protocol::PhoneViewport requested{};
  Frame source{};  // sourceRect
  // The follow running: the app's pid, its task, and which follow it is.
  struct Follow {
    std::int32_t pid = 0;
    platform::Task task;
    std::uint64_t serial = 0;
  };
  std::optional<Follow> following;
  std::optional<Rect> closeCluster;
  std::optional<platform::Task> settling;
  bool growingFlag() const { return growing_; }
  void setChanging(std::optional<protocol::Uuid> value) { changing_ = value; }

  MacPhoneStage(MacStageDisplays& displays, std::shared_ptr<BRQPhoneDisplay> display);

 private:
  bool current(const protocol::Uuid& r, const Token& token) const {
    return revision == r && isUsable() && !token.isCancelled();
  }
  std::optional<MacWindow> lookup(const Placement& p) const;
  bool mayAdjustNow() const { return mayAdjust && mayAdjust(); }
  // Whether the window is listed, on screen, with its centre in the shown rectangle.
  bool shownOnStage(const Placement& p) const;
  // The app's element with the 0.2 s timeout, and its focused window.
  AXUIElement appElement(std::int32_t pid) const;
  // Puts the stage and the window back after a failed placement, unless a
  // newer change or the close owns the stage now; always false.
  bool rollBack(const std::vector<Placement>& savedStack, Size savedMinimum, const MacWindow& window,
                const Placement& placement, const protocol::Uuid& run);
  static QCoro::Task<void> followBody(std::weak_ptr<MacPhoneStage> weak, StagePlatform platform,
                                      std::shared_ptr<platform::workspace::RunningApplication> app, std::uint32_t from,
                                      std::set<std::uint32_t> known, std::string name, std::uint64_t serial,
                                      Token token);
  static QCoro::Task<void> watchLoop(std::shared_ptr<StageSignals> signals, std::optional<MacWindow> initial,
                                     std::weak_ptr<MacPhoneStage> weak, protocol::Uuid start, Placement placement,
                                     StagePlatform platform, Token token);
  std::optional<AXUIElement> resolve(const Placement& p) const;
  bool fixedSize(platform::accessibility::Element element) const;
  Frame displayBounds() const;
  void settledNow(bool keepingScreen);

  MacStageDisplays& displays_;
  StagePlatform& platform_;
  bool growing_ = false;
  std::optional<protocol::Uuid> changing_;
  std::vector<Placement> stack_;
  std::vector<Rect> titleBarButtons_;
  std::vector<std::coroutine_handle<>> settledWaiters_;
  std::optional<std::string> placementFailure_;
  std::uint64_t followSerial_ = 0;
};

}  // namespace brimlock::host

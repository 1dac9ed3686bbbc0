// The launcher's and the phone stage's way to the phone: the launcher's send
// closure (where a selection or a resize may turn into a source switch), the
// stage's callbacks, and the host's own answers to the display questions:
// the list with a picture of each display, and the choice of the display.
//
// Every closure carries the session it was made for and does nothing once
// the model's session is another one.

#include <cmath>
#include <string>

#include "host/HostModel.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/capture/Within.hpp"
#include "protocol/XText.hpp"
#include "session/Description.hpp"

namespace brimlock::host {

using protocol::DesktopAction;
using protocol::DesktopMessage;
using protocol::LauncherReply;
using protocol::LauncherRequest;
using protocol::XText;

namespace {

// Refusals of a display choice travel as source texts.
constexpr std::string_view stageInUse = "Mac 开着“控制时自动适配手机窗口”，现在不能选显示器。";
constexpr std::string_view displayGone = "这块显示器已断开。";

std::string wholePoints(double value) {
  return std::to_string(static_cast<long long>(std::trunc(value)));
}

}  // namespace

bool HostModel::forwardLauncherReply(const LauncherReply& reply, Uuid session) {
  if (sessionID != session || !activeRegion) return false;
  if (const auto* failed = std::get_if<LauncherReply::Failed>(&reply)) {
    if (resizing == failed->request) resizing = std::nullopt;
    windowStatus_ = XText::received(failed->message);
  } else if (const auto* completed = std::get_if<LauncherReply::Completed>(&reply)) {
    if (resizing == completed->request) {
      // The phone's resize is done: the new stage picture comes with a
      // presentation offer in place of this reply.
      resizing = std::nullopt;
      if (!launcher) return false;
      beginSwitch(PendingPresentation{completed->request, std::nullopt, launcher->currentContext()});
      return true;
    }
  } else if (const auto* selected = std::get_if<LauncherReply::Selected>(&reply)) {
    if (phoneStage) {
      const auto area = phoneStage->sourceRect().standardized();
      windowStatus_ = XText::text("已适配 %1$@ × %2$@ 点 · %3$@×", wholePoints(area.size.width),
                                  wholePoints(area.size.height), std::to_string(phoneStage->backingScale()));
    } else {
      windowStatus_ = XText::text("已在镜像屏幕上确认目标窗口。");
    }
    if (versionedPresentations) {
      if (!fitsInPlace()) {
        beginSwitch(PendingPresentation{selected->request, selected->target, selected->context});
        return true;
      }
      if (peer) peer->requestKeyframe();
    }
  }
  if (!peer) return false;
  return peer->send(DesktopMessage(session, *activeRegion, DesktopAction::LauncherReply{reply}));
}

bool HostModel::sendLauncherReply(const LauncherReply& reply) {
  if (!sessionID || !activeRegion || !peer) return false;
  return peer->send(DesktopMessage(*sessionID, *activeRegion, DesktopAction::LauncherReply{reply}));
}

void HostModel::stageBackingChanged(Uuid session) {
  if (sessionID != session) return;
  // Keeps stageIntact holding after the stage display's backing changed.
  if (phoneStage && phoneStage->screen() == capturedDisplay && phoneStage->isUsable()) {
    capturedSize = boundsSize(capturedDisplay);
    capturedPixels = modePixels(capturedDisplay);
  }
}

void HostModel::stageButtonsChanged(std::optional<protocol::Rect> rect, Uuid session) {
  if (sessionID != session) return;
  if (!launcher || !launcher->active() || !launcher->valid || !launcher->valid()) return;
  if (!platform_.permissions.accessibilityTrusted()) return;
  (void)launcher->send(LauncherReply::CloseButton{rect});
}

bool HostModel::stageMayAdjust(Uuid session) {
  if (sessionID != session) return false;
  if (switching || executor_->buttonPosition) return false;
  if (!launcher || !launcher->active() || !launcher->valid || !launcher->valid()) return false;
  return platform_.permissions.accessibilityTrusted() && !launcher->actionRunning();
}

void HostModel::stageReport(std::string text, Uuid session) {
  if (sessionID != session) return;
  windowStatus_ = std::move(text);
}

void HostModel::stageChanged(Uuid session) {
  if (sessionID != session) return;
  if (switching || !input || !phoneStage || !versionedPresentations || !launcher) return;
  beginSwitch(PendingPresentation{Uuid::random(), std::nullopt, launcher->currentContext()});
}

void HostModel::sendDisplays(const LauncherRequest& request) {
  std::optional<DisplayID> shared;
  std::optional<DisplayID> home;
  if (phoneStage) {
    const auto placed = phoneStage->stack();
    if (!placed.empty() && macDisplays().isShareableDisplay(placed.back().display)) home = placed.back().display;
  } else {
    shared = capturedDisplay;
  }
  auto list = macDisplays().displayList(shared, home);
  displayPictures.cancel();
  if (!sendLauncherReply(LauncherReply::Displays{request.id, list})) return;
  if (phoneStage && !phoneFeatures.contains(std::string(session::SessionFeature::viewModes))) return;

  std::vector<DisplayID> ids;
  for (const auto& display : list.displays) ids.push_back(display.id);
  displayPictures.start(
      [self = weak(), ids = std::move(ids), excluding = privacy().windowNumbers(),
       attempt = generation](platform::CancelToken token) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->sendDisplayPictures(ids, excluding, attempt, token);
      },
      platform_.runtime);
}

QCoro::Task<void> HostModel::sendDisplayPictures(std::vector<DisplayID> displays, std::set<std::uint32_t> excluding,
                                                 Uuid attempt, platform::CancelToken token) {
  const auto self = weak();
  HostPlatform& mac = platform_;
  if (!mac.permissions.screenCapturePreflight()) co_return;
  MacDisplays& helpers = macDisplays();
  auto content = co_await within<platform::capture::ShareableContent>(
      MacDisplays::pictureSeconds,
      [self]() -> QCoro::Task<std::optional<platform::capture::ShareableContent>> {
        if (auto* model = self.lock()) co_return co_await model->macDisplays().onScreenContent();
        co_return std::nullopt;
      },
      mac.runtime);
  if (!content || !self.lock()) co_return;
  for (const auto display : displays) {
    if (token.isCancelled() || !self.lock()) co_return;
    auto picture = co_await helpers.displayPicture(display, *content, excluding);
    if (!picture) continue;
    if (!self.lock() || generation != attempt || !*sharing) co_return;
    if (token.isCancelled()) co_return;
    (void)sendLauncherReply(LauncherReply::DisplayPicture{display, std::move(*picture)});
  }
}

void HostModel::chooseDisplay(DisplayID display, const LauncherRequest& request) {
  if (phoneStage) {
    (void)sendLauncherReply(LauncherReply::Failed{request.id, XText::wire(stageInUse)});
    return;
  }
  if (!macDisplays().isShareableDisplay(display)) {
    (void)sendLauncherReply(LauncherReply::Failed{request.id, XText::wire(displayGone)});
    return;
  }
  displayID = display;  // the setter stores it as the user's choice
  if (display == capturedDisplay) {
    (void)sendLauncherReply(LauncherReply::Completed{request.id});
    return;
  }
  // The phone learns of the change through the track offer.
  executor_->releaseAll();
  beginSwitch(std::nullopt);
}

}  // namespace brimlock::host

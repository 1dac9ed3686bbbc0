// TEMPORARY: the least definitions of the session members that are being
// written elsewhere (remote unlock, source switching, launcher replies and
// the display choice), so that the model links meanwhile. Each entry goes
// when its real definition lands; the file goes with the last one.

#include "host/HostModel.hpp"

namespace brimlock::host {

// --- remote unlock
QCoro::Task<void> HostModel::remoteUnlock(Uuid, protocol::SecretString, bool, std::string, Uuid) {
  co_return;
}
void HostModel::sendUnlockReply(const protocol::LauncherReply&, std::optional<Uuid>) {}
std::optional<platform::Instant> HostModel::latestInstant(const std::vector<platform::Instant>&) {
  return std::nullopt;
}

// --- source switching
bool HostModel::stageIntact() const {
  return true;
}
void HostModel::beginSwitch(std::optional<PendingPresentation>) {}
void HostModel::completeSwitch(Uuid, std::string) {}
bool HostModel::fitsInPlace() const {
  return false;
}
void HostModel::coverMacIfNeeded() {}
QCoro::Task<void> HostModel::renegotiateTrack(std::shared_ptr<ScreenCapture>, Uuid,
                                              std::shared_ptr<connectivity::DesktopPeer>, Uuid,
                                              std::optional<PendingPresentation>, Uuid, Uuid) {
  co_return;
}
QCoro::Task<void> HostModel::finishSwitch(std::shared_ptr<connectivity::DesktopPeer>, std::string, Uuid, Uuid, Uuid) {
  co_return;
}

// --- launcher replies, stage callbacks and display choice
bool HostModel::forwardLauncherReply(const protocol::LauncherReply&, Uuid) {
  return false;
}
bool HostModel::sendLauncherReply(const protocol::LauncherReply&) {
  return false;
}
void HostModel::sendDisplays(const protocol::LauncherRequest&) {}
QCoro::Task<void> HostModel::sendDisplayPictures(std::vector<DisplayID>, std::set<std::uint32_t>, Uuid) {
  co_return;
}
void HostModel::chooseDisplay(DisplayID, const protocol::LauncherRequest&) {}
void HostModel::stageBackingChanged(Uuid) {}
void HostModel::stageButtonsChanged(std::optional<protocol::Rect>, Uuid) {}
bool HostModel::stageMayAdjust(Uuid) {
  return false;
}
void HostModel::stageReport(std::string, Uuid) {}
void HostModel::stageChanged(Uuid) {}

}  // namespace brimlock::host

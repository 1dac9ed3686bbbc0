// TEMPORARY: the least definitions of the session members that are being
// written elsewhere (source switching), so that the model links meanwhile. Each entry goes
// when its real definition lands; the file goes with the last one.

#include "host/HostModel.hpp"

namespace brimlock::host {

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
QCoro::Task<void> HostModel::finishSwitch(std::shared_ptr<connectivity::DesktopPeer>, std::string, Uuid, Uuid,
                                          Uuid) {
  co_return;
}

}  // namespace brimlock::host

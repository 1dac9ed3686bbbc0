// Connection loss and takeover: a dropped phone is held, waited for or let
// go; another phone's takeover bridges the change of phones with a hold; a
// returning phone's offer may follow its last session.

#include "host/HostModel.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

using protocol::XText;

void HostModel::connectionLost() {
  if (peer && peer->isNative()) {
    // A controlled native session on an unlocked Mac keeps its windows for the phone's return.
    if (grantedControl && *sharing && !screenLocked() && attemptKey) {
      const Bytes key = *attemptKey;
      auto notice = XText::text("“%1$@”的连接断了，保留 %2$@ 秒等它回来。",
                                phoneName(session::PairedDevices::keyText(key)), std::string("60"));
      return beginHold(key, std::move(notice), nativeHoldSeconds);
    }
    return endSession(XText::text("原生连接已断开，已释放输入并还原窗口。"), false);
  }
  if (!*sharing) return endSession(XText::text("连接已断开。"), false);
  // WebRTC: the session stays up while the phone verifies again; a later loss keeps the first deadline.
  releaseInput();
  if (!suspendedUntil) suspendedUntil = platform_.wallClock() + reverifyWithin;
  statusMessage = XText::text("连接中断，已释放按键，等待重新核验。");
}

void HostModel::yieldSession(const Bytes& key, std::string notice) {
  // Keyed by the new phone: its session start takes the stage and cover over.
  if (*sharing || *preparing) return beginHold(key, std::move(notice), takeoverHoldSeconds);
  endSession(std::move(notice), false);
}

bool HostModel::followsLastSession(const session::Description& offer) const {
  return lastSession && lastSession->key == offer.sender && offer.follows == lastSession->id &&
         lastSession->until > platform_.wallClock();
}

}  // namespace brimlock::host

// The parts of a session's life that admission calls. Each records its call
// until the session start, the holds and the loss handling arrive, and acts
// only as far as admission and pairing rely on.

#include <openssl/rand.h>

#include "host/HostModel.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

void HostModel::yieldSession(const Bytes& key, std::string notice) {
  sessionLife.yields.emplace_back(key, notice);
  // The 50 s hold of a running session comes with the holds; until then
  // the session or attempt simply ends.
  endSession(std::move(notice), false);
}

void HostModel::connectionLost() {
  ++sessionLife.connectionLost;
  if (!*sharing) return endSession(XText::text("连接已断开。"), false);
  executor_->releaseAll();
  if (!suspendedUntil) suspendedUntil = platform_.wallClock() + std::chrono::seconds(18);
  statusMessage = XText::text("连接中断，已释放按键，等待重新核验。");
}

// The hold-and-loss and lock operations the ends of sessions call: recorded
// until they arrive.
void HostModel::restorePointer() {
  sessionLife.calls.emplace_back("restorePointer");
}

void HostModel::relockScreen() {
  sessionLife.calls.emplace_back("relockScreen");
}

void HostModel::waitForRestoringSync() {
  sessionLife.calls.emplace_back("waitForRestoringSync");
}

void HostModel::endHold(std::optional<std::string> notice) {
  sessionLife.calls.emplace_back("endHold");
  sessionLife.endHolds.push_back(std::move(notice));
}

std::optional<Bytes> HostModel::fillRandomBytes32() {
  if (sessionLife.randomFails) return std::nullopt;
  Bytes bytes(32);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return bytes;
}

bool HostModel::followsLastSession(const session::Description& offer) const {
  return lastSession && lastSession->key == offer.sender && offer.follows == lastSession->id &&
         lastSession->until > platform_.wallClock();
}

}  // namespace brimlock::host

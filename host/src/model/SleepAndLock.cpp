// The Mac's sleep, wake and lock notices.

#include "host/HostModel.hpp"

namespace brimlock::host {

void HostModel::lockStateChanged() {
  refreshAdvert();
}
void HostModel::macWillSleep() {}
void HostModel::macDidWake() {}
void HostModel::screenDidLock() {}

}  // namespace brimlock::host

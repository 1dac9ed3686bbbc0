// The iCloud signalling loop.

#include "host/HostModel.hpp"

namespace brimlock::host {

QCoro::Task<void> HostModel::pollCloud() {
  co_return;
}

}  // namespace brimlock::host

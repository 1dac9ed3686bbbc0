#include "brimlock_net/transport/ice/open_files.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace brimlock_net::transport::ice {

void raise_open_files() noexcept {
  constexpr rlim_t wanted = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace brimlock_net::transport::ice

#pragma once
// The process's open-file limit, raised before socket spraying opens its
// sockets all at once.

namespace brimlock_net::transport::ice {

// Raises the soft RLIMIT_NOFILE to min(hard limit, 4096) when it is below
// that; never lowers it; failures are ignored.
void raise_open_files() noexcept;

}  // namespace brimlock_net::transport::ice

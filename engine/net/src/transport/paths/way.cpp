#include "brimlock_net/transport/paths/way.hpp"

#include <algorithm>

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace brimlock_net::transport::paths {

boost::asio::awaitable<void> Inbound::deliver_all(std::uint16_t id, std::span<Received> received) {
  for (auto& item : received) {
    const std::size_t stride = item.stride > 0 ? item.stride : item.bytes.size();
    for (std::size_t at = 0; at < item.bytes.size(); at += stride) {
      co_await deliver(id, item.bytes.slice(at, std::min(stride, item.bytes.size() - at)));
    }
  }
}

boost::asio::awaitable<bool> inbound_task(std::weak_ptr<Inbound> inbound, std::uint16_t id, wire::Bytes datagram) {
  auto side = inbound.lock();
  if (!side) co_return false;
  if (!side->try_deliver(id, datagram)) co_await side->deliver(id, std::move(datagram));
  co_return true;
}

void withdraw(const std::weak_ptr<Inbound>& inbound, std::uint16_t id) {
  if (auto side = inbound.lock()) side->remove(id);
}

}  // namespace brimlock_net::transport::paths

#include "brimlock_net/transport/paths/way.hpp"

namespace brimlock_net::transport::paths {

boost::asio::awaitable<bool> inbound_task(std::weak_ptr<Inbound> inbound, std::uint16_t id, wire::Bytes datagram) {
  auto side = inbound.lock();
  if (!side) co_return false;
  co_await side->deliver(id, std::move(datagram));
  co_return true;
}

void withdraw(const std::weak_ptr<Inbound>& inbound, std::uint16_t id) {
  if (auto side = inbound.lock()) side->remove(id);
}

}  // namespace brimlock_net::transport::paths

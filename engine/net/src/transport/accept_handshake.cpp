#include "brimlock_net/transport/accept_handshake.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace brimlock_net::transport {

using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<void> accept_handshake_task(boost::asio::awaitable<std::expected<Connection, Error>> handshake,
                                                   std::shared_ptr<Reply> way, async::QueueSender<Connection> accepted,
                                                   std::optional<brimlock::AdmissionBudget::Ticket> place,
                                                   std::shared_ptr<async::Notify> taken) {
  const auto runtime = async::Runtime::current();
  if (!taken) taken = std::make_shared<async::Notify>();  // never notified
  auto outcome = co_await (std::move(handshake) || runtime->sleep(kAcceptHandshakeLimit) || taken->notified());
  if (place && outcome.index() == 0 && std::get<0>(outcome)) place->proven(runtime->now());
  place.reset();
  if (outcome.index() != 0) co_return;  // HandshakeTimeout or its place taken: the attempt is dropped
  auto& connection = std::get<0>(outcome);
  if (!connection) co_return;
  if (way) way->accepted(*connection);
  co_await accepted.send(std::move(*connection));
}

}  // namespace brimlock_net::transport

#include "brimlock_net/transport/connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <chrono>

namespace brimlock_net::transport {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Pings after send silence: the clock runs from the last send, so a
// connection that carries traffic never pings.
boost::asio::awaitable<void> liveness_task(Sender sender, std::shared_ptr<Link> link) {
  std::uint64_t counter = 0;
  for (;;) {
    const async::Duration interval = link->ping_after();
    const async::Instant deadline = link->sent.last() + interval;
    if (link->now() < deadline) {
      auto woke = co_await (link->wake.notified() || link->clock().sleep_until(deadline));
      if (woke.index() == 0) continue;  // the interval may have changed
    }
    if (link->now() - link->sent.last() < interval) continue;  // something went out meanwhile
    ++counter;
    std::array<std::uint8_t, wire::ping_payload> payload{};
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    if (!co_await sender.send(wire::Frame::ping(payload))) co_return;
  }
}

std::uint64_t whole_seconds(async::Duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Tasks& Tasks::operator=(Tasks&& other) noexcept {
  if (this != &other) {
    release();
    tasks_ = std::move(other.tasks_);
    quic_ = std::exchange(other.quic_, std::nullopt);
  }
  return *this;
}

Tasks::~Tasks() {
  release();
}

void Tasks::release() {
  tasks_.abort_all();
  if (quic_) {
    quic_->close(0, "");
    quic_.reset();
  }
}

Connection::Connection(bool quic, std::string key, SocketAddr remote, Sender sender,
                       async::QueueReceiver<Received> inbound, Tasks tasks)
    : key_(std::move(key)),
      tasks_(std::move(tasks)),
      remote_(std::move(remote)),
      sender_(std::move(sender)),
      inbound_(std::move(inbound)),
      link_(sender_.link()),
      quic_(quic) {}

void Connection::set_path_kind(PathKind kind) {
  link_->path->store(static_cast<std::uint8_t>(kind));
}

boost::asio::awaitable<std::expected<Inbound, Error>> Connection::receive() {
  if (stopped_) co_return std::unexpected(Error::closed());
  auto& link = *link_;
  async::Duration limit = link.dead_after();
  async::Instant deadline = link.received.last() + limit;
  for (;;) {
    if (auto item = inbound_.try_receive()) {
      if (!*item) stopped_ = true;
      co_return std::move(*item);
    }
    if (inbound_.ended()) {
      stopped_ = true;
      co_return std::unexpected(Error::closed());
    }
    if (link.now() >= deadline) {
      if (link.now() - link.received.last() >= limit) co_return std::unexpected(Error::dead(whole_seconds(limit)));
      // Bytes came meanwhile: wait from the new stamp.
      limit = link.dead_after();
      deadline = link.received.last() + limit;
      continue;
    }
    co_await (inbound_.ready() || link.clock().sleep_until(deadline));
  }
}

Connection connection(bool quic, std::string key, SocketAddr remote, Sender sender,
                      async::QueueReceiver<Received> inbound, Tasks tasks) {
  auto runtime = async::Runtime::current();
  if (runtime) tasks.push(async::spawn(*runtime, liveness_task(sender, sender.link())));
  return Connection(quic, std::move(key), std::move(remote), std::move(sender), std::move(inbound), std::move(tasks));
}

}  // namespace brimlock_net::transport

#include "brimlock_core/media/transport_connection.hpp"

namespace brimlock_core::media {
namespace {

namespace asio = boost::asio;
namespace net = brimlock_net::transport;

// The peer transport's connection as a media session sees it.
class TransportConnection final : public Connection {
 public:
  explicit TransportConnection(net::Connection connection)
      : connection_(std::move(connection)), sender_(connection_.sender()) {}

  std::string remote_pin() const override { return connection_.key(); }
  std::optional<std::chrono::nanoseconds> rtt() const override {
    const auto rtt = sender_.rtt();
    if (!rtt) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*rtt);
  }
  std::uint8_t path_kind() const override { return static_cast<std::uint8_t>(sender_.path_kind()); }
  std::uint64_t video_backlog() const override { return sender_.video_backlog(); }
  void admit() override { sender_.admit(); }
  void enter_session() override { sender_.enter_session(); }

  asio::awaitable<bool> send(Frame frame) override {
    auto sent = co_await sender_.send(std::move(frame));
    co_return sent.has_value();
  }

  asio::awaitable<std::variant<Inbound, Ended>> receive() override {
    auto next = co_await connection_.receive();
    if (!next) co_return Ended{next.error().debug()};
    std::optional<std::chrono::microseconds> transfer;
    if (next->frame.channel() == Channel::Video)
      transfer = std::chrono::duration_cast<std::chrono::microseconds>(next->took);
    co_return Inbound{std::move(next->frame), transfer};
  }

 private:
  net::Connection connection_;
  // A handle of its own, so sending does not touch the connection object
  // that the receive side uses.
  net::Sender sender_;
};

}  // namespace

std::unique_ptr<Connection> over_transport(net::Connection connection) {
  return std::make_unique<TransportConnection>(std::move(connection));
}

}  // namespace brimlock_core::media

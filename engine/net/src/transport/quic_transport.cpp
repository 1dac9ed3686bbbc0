#include "brimlock_net/transport/quic_transport.hpp"

// GCC's optimiser reports the select over an optional Connection in the
// accept loop as maybe uninitialised (a known false positive with coroutine
// frames).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/accept_handshake.hpp"
#include "brimlock_net/transport/quic_receive.hpp"
#include "brimlock_net/transport/route.hpp"
#include "brimlock_net/wire/preamble.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <array>
#include <cstring>

namespace brimlock_net::transport::quic_transport {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::shared_ptr<const quic::TransportConfig> make_transport(bool dialed) {
  quic::TransportConfig c;
  c.max_idle_timeout = std::chrono::milliseconds(45'000);
  c.bbr = true;
  // Acknowledge after 10 ACK-eliciting packets (an ACK-eliciting threshold
  // of 9) or within 10 ms; ngtcp2 has no reordering threshold to set.
  c.ack_thresh = 10;
  c.max_ack_delay = std::chrono::milliseconds(10);
  c.max_concurrent_bidi_streams = dialed ? 0 : 1;
  c.max_concurrent_uni_streams = 100;
  c.max_datagram_frame_size = 65'535;
  c.max_tx_udp_payload_size = 1'452;  // paths start at 1,200 and grow by PMTU discovery
  if (!dialed) c.max_udp_payload_size = kListenerMaxUdpPayload;
  return std::make_shared<const quic::TransportConfig>(c);
}

template <class Config>
std::expected<quic::TlsSetup, Error> tls_setup(std::shared_ptr<const Config> tls) {
  if (!tls) return std::unexpected(Error::quic_config("no TLS configuration"));
  if (SSL_CTX_get_min_proto_version(tls->native()) != TLS1_3_VERSION) {
    return std::unexpected(Error::quic_config("QUIC needs TLS 1.3 only"));
  }
  quic::TlsSetup setup;
  setup.new_session = [tls]() -> std::expected<tls::UniqueSsl, std::string> {
    auto session = tls->new_session();
    if (!session) return std::unexpected(session.error().text());
    return std::move(*session);
  };
  setup.refusal_alert = [](const SSL* ssl) { return tls::refusal_alert(ssl); };
  return setup;
}

boost::asio::awaitable<std::expected<void, Error>> read_exact(quic::RecvStream& stream, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = co_await stream.read(out.subspan(got));
    if (!n) co_return std::unexpected(Error::io(n.error().text()));
    if (!*n) co_return std::unexpected(Error::io("the stream ended before the preamble"));
    got += **n;
  }
  co_return std::expected<void, Error>{};
}

quic::SocketAddr plain(quic::SocketAddr address) {
  if (address.address().is_v6() && address.address().to_v6().is_v4_mapped()) {
    return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.address().to_v6()), address.port()};
  }
  return address;
}

boost::asio::awaitable<void> pong_task(Sender sender, async::WatchReceiver<std::optional<wire::Frame>> slot) {
  while (co_await slot.changed()) {
    auto pong = slot.borrow();
    if (pong && !co_await sender.send(std::move(*pong))) co_return;
  }
}

}  // namespace

std::shared_ptr<const quic::TransportConfig> transport(bool dialed) {
  static const auto dialing = make_transport(true);
  static const auto accepting = make_transport(false);
  return dialed ? dialing : accepting;
}

std::expected<std::shared_ptr<const quic::ServerConfig>, Error> server_config(
    std::shared_ptr<const tls::ServerConfig> tls) {
  auto setup = tls_setup(std::move(tls));
  if (!setup) return std::unexpected(setup.error());
  return std::make_shared<const quic::ServerConfig>(quic::ServerConfig{*transport(false), std::move(*setup)});
}

std::expected<quic::ClientConfig, Error> client_config(std::shared_ptr<const tls::ClientConfig> tls) {
  auto setup = tls_setup(std::move(tls));
  if (!setup) return std::unexpected(setup.error());
  return quic::ClientConfig{*transport(true), std::move(*setup)};
}

std::expected<std::string, tls::Error> verified_key(const quic::Connection& connection) {
  std::expected<std::string, tls::Error> pin =
      std::unexpected(tls::Error{tls::Error::Kind::NoCertificatesPresented, {}});
  connection.with_tls([&](SSL* ssl) {
    const unsigned char* alpn = nullptr;
    unsigned int length = 0;
    if (ssl) SSL_get0_alpn_selected(ssl, &alpn, &length);
    const std::string_view agreed(reinterpret_cast<const char*>(alpn), alpn ? length : 0);
    if (agreed != tls::kApplicationProtocol) {
      pin = std::unexpected(tls::Error{tls::Error::Kind::NoApplicationProtocol, {}});
      return;
    }
    pin = tls::peer_key(ssl);
  });
  return pin;
}

boost::asio::awaitable<std::expected<std::pair<quic::Connection, std::string>, Error>> connect(
    quic::Endpoint& endpoint, std::shared_ptr<const tls::ClientConfig> tls, quic::SocketAddr address) {
  auto config = client_config(std::move(tls));
  if (!config) co_return std::unexpected(config.error());
  auto connection = endpoint.connect(*config, address);
  if (!connection) co_return std::unexpected(Error::quic_connect(connection.error()));
  if (auto done = co_await connection->handshake(); !done) {
    co_return std::unexpected(Error::quic_connection(done.error()));
  }
  auto pin = verified_key(*connection);
  if (!pin) co_return std::unexpected(Error::tls(pin.error()));  // dropping the handle closes it
  co_return std::pair{std::move(*connection), std::move(*pin)};
}

boost::asio::awaitable<std::expected<transport::Connection, Error>> accept(quic::Connection incoming) {
  if (auto done = co_await incoming.handshake(); !done) co_return std::unexpected(Error::quic_connection(done.error()));
  auto pin = verified_key(incoming);
  if (!pin) co_return std::unexpected(Error::tls(pin.error()));
  auto control = co_await incoming.accept_bidi();
  if (!control) co_return std::unexpected(Error::quic_connection(control.error()));
  auto& [send, recv] = *control;

  std::array<std::uint8_t, 4> preamble{};
  if (auto read = co_await read_exact(recv, preamble); !read) co_return std::unexpected(read.error());
  auto answer = wire::accept_preamble(preamble);
  if (!answer.reply.empty()) {
    if (auto written = co_await send.write({wire::Bytes::adopt(std::move(answer.reply))}); !written) {
      co_return std::unexpected(Error::io(written.error().text()));
    }
  }
  if (answer.close_sending) {
    // The peer reads our version before the stream ends.
    if (send.finish()) co_await send.done();
  }
  if (answer.error) co_return std::unexpected(Error::wire(*answer.error));
  co_return start(std::move(incoming), std::move(send), std::move(recv), std::move(*pin), false);
}

boost::asio::awaitable<void> accept_task(std::shared_ptr<quic::Endpoint> endpoint, std::shared_ptr<Port> port,
                                         async::QueueSender<transport::Connection> accepted) {
  const auto runtime = async::Runtime::current();
  for (;;) {
    auto next = co_await (endpoint->accept() || accepted.receiver_gone());
    if (next.index() != 0) co_return;  // the listener is gone
    auto& incoming = std::get<0>(next);
    if (!incoming) co_return;  // the endpoint yields no more
    // The endpoint admitted it into its budget; the place is held until
    // the handshake below ends.
    auto place = incoming->take_place();
    auto way = port ? port->way(incoming->remote_address()) : nullptr;
    async::spawn(*runtime,
                 accept_handshake_task(accept(std::move(*incoming)), std::move(way), accepted, std::move(place)));
  }
}

transport::Connection start(quic::Connection connection, quic::SendStream control_send, quic::RecvStream control_recv,
                            std::string pin, bool dialed) {
  // The connection's tasks run beside its driver, on its endpoint's strand.
  const async::Runtime runtime = connection.runtime();
  control_send.set_priority(Route::kControlPriority);
  const quic::SocketAddr remote = plain(connection.remote_address());
  auto link = Link::make(dialed, runtime.shared_clock());
  auto route = std::make_shared<Route>(connection, link, std::move(control_send), runtime);
  Sender sender(route, link);
  auto [tx, rx] = async::make_queue<Received>(kReceiveQueue);

  Tasks tasks;
  tasks.push(async::spawn(runtime, frame_reader_task(std::move(control_recv), connection, sender, tx)));
  tasks.push(async::spawn(runtime, pong_task(sender, route->pong_slot())));
  tasks.push(async::spawn(runtime, datagram_reader_task(connection, tx, link)));
  tasks.push(async::spawn(runtime, accept_uni_task(connection, tx, link)));
  tasks.hold(std::move(connection));
  return transport::connection(true, std::move(pin), remote, std::move(sender), std::move(rx), std::move(tasks));
}

}  // namespace brimlock_net::transport::quic_transport

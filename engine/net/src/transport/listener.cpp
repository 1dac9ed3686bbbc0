#include "brimlock_net/transport/listener.hpp"

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/transport/quic_transport.hpp"
#include "brimlock_net/transport/stream.hpp"

#include <sys/resource.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>

namespace brimlock_net::transport {

using boost::asio::ip::tcp;
using boost::asio::ip::udp;

namespace {

// Many attempts at once each hold a descriptor until their handshake ends.
void raise_open_files_to_hard_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // refused (an unlimited hard limit, say): the soft one stays
}

}  // namespace

std::expected<Listener, Error> Listener::bind(SocketAddr address, std::shared_ptr<const tls::ServerConfig> tls,
                                              brimlock::AdmissionBudget::Limits per_carrier) {
  return bind_with(address, std::move(tls), brimlock::AdmissionBudget::make(per_carrier),
                   brimlock::AdmissionBudget::make(per_carrier));
}

std::expected<Listener, Error> Listener::bind(SocketAddr address, std::shared_ptr<const tls::ServerConfig> tls,
                                              std::shared_ptr<brimlock::AdmissionBudget> budget) {
  auto quic_budget = budget ? budget : brimlock::AdmissionBudget::make(kHandshakes);
  auto tcp_budget = budget ? std::move(budget) : brimlock::AdmissionBudget::make(kHandshakes);
  return bind_with(address, std::move(tls), std::move(quic_budget), std::move(tcp_budget));
}

std::expected<Listener, Error> Listener::bind_with(SocketAddr address, std::shared_ptr<const tls::ServerConfig> tls,
                                                   std::shared_ptr<brimlock::AdmissionBudget> quic_budget,
                                                   std::shared_ptr<brimlock::AdmissionBudget> tcp_budget) {
  const auto runtime = async::Runtime::current();
  if (!runtime) return std::unexpected(Error::quic_config("no async runtime"));
  for (;;) {
    boost::system::error_code ec;
    tcp::acceptor acceptor(runtime->executor());
    const tcp::endpoint wanted(address.address(), address.port());
    acceptor.open(wanted.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(wanted, ec);
    if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
    if (ec) return std::unexpected(Error::io(ec));
    const auto actual = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(Error::io(ec));

    udp::socket socket(runtime->executor());
    const SocketAddr twin(actual.address(), actual.port());
    socket.open(twin.protocol(), ec);
    if (!ec) socket.bind(twin, ec);
    if (ec == boost::asio::error::address_in_use && address.port() == 0) continue;  // another free port
    if (ec) return std::unexpected(Error::io(ec));
    return over_with(twin, std::move(socket), std::move(acceptor), std::move(tls), std::move(quic_budget),
                     std::move(tcp_budget));
  }
}

std::expected<Listener, Error> Listener::over(SocketAddr local, std::optional<udp::socket> udp_socket,
                                              std::optional<tcp::acceptor> tcp_listener,
                                              std::shared_ptr<const tls::ServerConfig> tls,
                                              std::shared_ptr<brimlock::AdmissionBudget> budget) {
  // Without a budget of the owner's, each carrier gets its own, so a flood
  // on one does not shut the other out.
  auto quic_budget = budget ? budget : brimlock::AdmissionBudget::make(kHandshakes);
  auto tcp_budget = budget ? std::move(budget) : brimlock::AdmissionBudget::make(kHandshakes);
  return over_with(std::move(local), std::move(udp_socket), std::move(tcp_listener), std::move(tls),
                   std::move(quic_budget), std::move(tcp_budget));
}

std::expected<Listener, Error> Listener::over_with(SocketAddr local, std::optional<udp::socket> udp_socket,
                                                   std::optional<tcp::acceptor> tcp_listener,
                                                   std::shared_ptr<const tls::ServerConfig> tls,
                                                   std::shared_ptr<brimlock::AdmissionBudget> quic_budget,
                                                   std::shared_ptr<brimlock::AdmissionBudget> tcp_budget) {
  const auto runtime = async::Runtime::current();
  if (!runtime) return std::unexpected(Error::quic_config("no async runtime"));  // the sockets close as they go
  boost::system::error_code ec;
  std::shared_ptr<quic::UdpSocket> inner;
  if (udp_socket) {
    // On the runtime's own executor, whatever it was opened with.
    const auto protocol = udp_socket->local_endpoint(ec).protocol();
    if (ec) return std::unexpected(Error::io(ec));
    udp::socket registered(runtime->executor(), protocol, udp_socket->release(ec));
    if (ec) return std::unexpected(Error::io(ec));
    inner = quic::AsioUdpSocket::adopt(std::move(registered), ec);
    if (ec) return std::unexpected(Error::io(ec));
  }
  auto port = Port::make(inner, runtime->shared_clock());

  auto server = quic_transport::server_config(tls);
  if (!server) return std::unexpected(server.error());
  raise_open_files_to_hard_limit();
  auto endpoint = quic::Endpoint::make(*runtime, port);
  endpoint->set_admission(quic_budget, retry_threshold(quic_budget->limits()));
  endpoint->set_server(*server);
  auto held = endpoint;

  auto [sender, accepted] = async::make_queue<Connection>(kAcceptedQueue);
  Tasks tasks;
  tasks.push(async::spawn(*runtime, quic_transport::accept_task(std::move(endpoint), port, sender)));
  if (tcp_listener) {
    const auto protocol = tcp_listener->local_endpoint(ec).protocol();
    if (ec) return std::unexpected(Error::io(ec));
    auto registered = std::make_shared<tcp::acceptor>(runtime->executor(), protocol, tcp_listener->release(ec));
    if (ec) return std::unexpected(Error::io(ec));
    tasks.push(async::spawn(*runtime, stream::accept_loop(std::move(registered), tls, sender, std::move(tcp_budget))));
  }
  return Listener(std::move(tasks), std::move(local), std::move(accepted), std::move(port), std::move(sender),
                  std::move(held));
}

std::expected<Listener, Error> Listener::virtual_only(std::shared_ptr<const tls::ServerConfig> tls) {
  return over({boost::asio::ip::address_v4::loopback(), kVirtualPort}, std::nullopt, std::nullopt, std::move(tls));
}

Listener::EndpointClose::EndpointClose(std::shared_ptr<quic::Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

Listener::EndpointClose& Listener::EndpointClose::operator=(EndpointClose&& other) noexcept {
  if (this != &other) {
    close();
    endpoint_ = std::move(other.endpoint_);
  }
  return *this;
}

Listener::EndpointClose::~EndpointClose() {
  close();
}

void Listener::EndpointClose::close() noexcept {
  if (endpoint_) endpoint_->close();
  endpoint_.reset();
}

boost::asio::awaitable<std::optional<Connection>> Listener::accept() {
  co_return co_await accepted_.receive();
}

}  // namespace brimlock_net::transport

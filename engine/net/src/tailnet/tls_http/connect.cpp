/*
 * Opens the byte stream that an HTTP exchange runs over: a TCP connection, wrapped in TLS when the
 * caller gives a server name. connect_tls drives the work: it races the connect against a time
 * bound, returns a plain stream if there is no name, and otherwise checks the name, ties it to the
 * session and races the handshake against a second bound. Both stream classes pass their reads and
 * writes to the same two templates, so callers see the same results on either kind of socket.
 */
#include "brimlock_net/tailnet/tls_http.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/tls/handles.hpp"
#include "tailnet/tls_http/errors.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace brimlock_net::tailnet::tls_http {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;

// Callers cannot tell a clean end from a cut-off one after this, so whether a body is complete has
// to be judged by its length or framing.
bool ended(const boost::system::error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

// One read or one whole write on a plain or TLS socket; the end of the
// stream (or a peer that left without its close_notify) reads as 0 bytes.
template <class AsyncStream>
boost::asio::awaitable<std::expected<std::size_t, Error>> read_from(AsyncStream& stream, std::span<std::uint8_t> out) {
  boost::system::error_code ec;
  // redirect_error puts a failure into `ec` instead of throwing it, which lets the end of the
  // stream be told apart from a real error below.
  const std::size_t n = co_await stream.async_read_some(boost::asio::buffer(out.data(), out.size()),
                                                        boost::asio::redirect_error(use_awaitable, ec));
  if (ended(ec)) co_return 0;
  if (ec) co_return detail::io(ec);
  co_return n;
}

template <class AsyncStream>
boost::asio::awaitable<std::expected<void, Error>> write_to(AsyncStream& stream, std::span<const std::uint8_t> bytes) {
  boost::system::error_code ec;
  // async_write repeats partial writes until the whole span is out or an error occurs, so `bytes`
  // must stay valid until this resumes.
  co_await boost::asio::async_write(stream, boost::asio::buffer(bytes.data(), bytes.size()),
                                    boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return detail::io(ec);
  co_return std::expected<void, Error>{};
}

class TcpStream final : public Stream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::awaitable<std::expected<std::size_t, Error>> read_some(std::span<std::uint8_t> out) override {
    co_return co_await read_from(socket_, out);
  }

  boost::asio::awaitable<std::expected<void, Error>> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await write_to(socket_, bytes);
  }

  boost::asio::awaitable<void> shutdown() override {
    boost::system::error_code ec;
    // Closes only the sending half: the peer sees the end of our data, while bytes it still sends
    // can be read.
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }

 private:
  tcp::socket socket_;
};

using SslStream = boost::asio::ssl::stream<tcp::socket>;

class TlsStream final : public Stream {
 public:
  // Takes ownership of `session`: the asio stream frees it, so the caller must have given up its
  // own hold.
  TlsStream(tcp::socket socket, SSL* session, std::shared_ptr<const TlsConfig> config)
      : config_(std::move(config)), stream_(std::move(socket), session) {}

  SslStream& native() { return stream_; }

  boost::asio::awaitable<std::expected<std::size_t, Error>> read_some(std::span<std::uint8_t> out) override {
    co_return co_await read_from(stream_, out);
  }

  boost::asio::awaitable<std::expected<void, Error>> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await write_to(stream_, bytes);
  }

  boost::asio::awaitable<void> shutdown() override {
    boost::system::error_code ec;
    // Sends our close_notify and waits for the peer's, so this may stay suspended until the peer
    // answers or the connection drops.
    co_await stream_.async_shutdown(boost::asio::redirect_error(use_awaitable, ec));
  }

 private:
  // Declared before stream_ so that it is destroyed after it: members go in reverse order, and the
  // session may use the config until it is freed.
  std::shared_ptr<const TlsConfig> config_;  // the verifier the session calls
  SslStream stream_;
};

// A TLS server name: an IP address (brackets are not part of it) or a DNS name.
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // One trailing dot is allowed and dropped. A second one leaves an empty label and is refused, as
  // is a name that is just a dot.
  if (name.back() == '.') name.remove_suffix(1);
  std::size_t label = 0;
  // Runs one step past the last character so that the final label is closed by the same test as
  // one before a dot. In "a.bc" the dot at 1 closes a label of length 1, and i == 4 closes one of
  // length 2.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // The test for an empty label has to come first: at i == 0 the index i - 1 would wrap
      // around.
      if (label == 0 || label > 63 || name[i - label] == '-' || name[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

boost::asio::awaitable<std::expected<tcp::socket, Error>> connect_tcp(std::string host, std::uint16_t port) {
  const auto executor = co_await boost::asio::this_coro::executor;
  tcp::socket socket(executor);
  boost::system::error_code ec;
  // A literal IP address is dialled without a lookup. A failure to parse is no error here: it
  // means that the text is a host name to resolve.
  const auto address = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    co_await socket.async_connect(tcp::endpoint(address, port), boost::asio::redirect_error(use_awaitable, ec));
    if (ec) co_return detail::io(ec);
    co_return std::move(socket);
  }
  tcp::resolver resolver(executor);
  const auto found =
      co_await resolver.async_resolve(host, std::to_string(port), boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return detail::io(ec);
  // Tries the resolved endpoints in turn until one accepts, so `ec` reports a failure only if none
  // did.
  co_await boost::asio::async_connect(socket, found, boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return detail::io(ec);
  co_return std::move(socket);
}

boost::asio::awaitable<boost::system::error_code> handshake(SslStream& stream) {
  boost::system::error_code ec;
  co_await stream.async_handshake(SslStream::client, boost::asio::redirect_error(use_awaitable, ec));
  co_return ec;
}

}  // namespace

// Without a TLS name the result is a plain TCP stream. There must be a current async::Runtime,
// since its sleep supplies both time bounds.
boost::asio::awaitable<std::expected<BoxedStream, Error>> connect_tls(std::string_view host_view, std::uint16_t port,
                                                                      std::optional<std::string_view> tls_name_view,
                                                                      CertVerify verify) {
  // Copies: the caller's texts need not outlive the first suspension.
  const std::string host(host_view);
  const std::optional<std::string> tls_name = tls_name_view ? std::optional<std::string>(*tls_name_view) : std::nullopt;
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return detail::io(make_error_code(boost::asio::error::operation_not_supported));

  // The || operator ends with the side that completes first and cancels the other: index 0 is the
  // connect result, index 1 means that the time ran out.
  auto connected = co_await (connect_tcp(host, port) || runtime->sleep(kConnectBound));
  if (connected.index() != 0) {
    co_return detail::timed_out("connect " + host + ":" + std::to_string(port) + " timed out");
  }
  auto& socket = std::get<0>(connected);
  if (!socket) co_return std::unexpected(socket.error());
  boost::system::error_code ignored;
  // Lets small writes leave at once instead of being held back to be merged. A failure costs only
  // latency, so it is ignored.
  socket->set_option(tcp::no_delay(true), ignored);
  if (!tls_name) co_return std::make_unique<TcpStream>(std::move(*socket));

  boost::system::error_code not_ip;
  const auto ip = boost::asio::ip::make_address(*tls_name, not_ip);
  if (not_ip && !is_dns_name(*tls_name)) co_return detail::tls("invalid TLS server name: " + *tls_name);

  auto config = build_tls_config(verify);
  if (!config) co_return std::unexpected(config.error());
  tls::UniqueSsl session(SSL_new((*config)->native()));
  if (!session) co_return detail::tls("no TLS session");
  // OpenSSL matches the certificate against the name set here, with separate setters for DNS names
  // and IP addresses. For other kinds of verification no name is tied to the session at this
  // point.
  if (verify.kind == CertVerify::Kind::ByName) {
    X509_VERIFY_PARAM* param = SSL_get0_param(session.get());
    const int set = not_ip ? X509_VERIFY_PARAM_set1_host(param, tls_name->c_str(), tls_name->size())
                           : X509_VERIFY_PARAM_set1_ip_asc(param, ip.to_string().c_str());
    if (set != 1) co_return detail::tls("invalid TLS server name: " + *tls_name);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  // SNI carries DNS names only, so none is sent for an IP address.
  if (not_ip) SSL_set_tlsext_host_name(session.get(), tls_name->c_str());

  // release() gives up the session in the same step in which the stream takes it over, so it has
  // one owner at any time.
  auto stream = std::make_unique<TlsStream>(std::move(*socket), session.release(), *config);
  auto shaken = co_await (handshake(stream->native()) || runtime->sleep(kHandshakeBound));
  if (shaken.index() != 0) {
    co_return detail::timed_out("TLS " + *tls_name + ":" + std::to_string(port) + " timed out");
  }
  // A failed handshake is reported as an I/O error; the TLS kind is used above for bad names and a
  // session that could not be made.
  if (const auto ec = std::get<0>(shaken)) co_return detail::io(ec);
  co_return std::move(stream);
}

}  // namespace brimlock_net::tailnet::tls_http

// Opening a control session: the control URL, the key request, the Noise
// upgrade and the start of HTTP/2; and collecting a response body.
#include "brimlock_net/tailnet/control_session.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/control.hpp"
#include "brimlock_net/tailnet/noise.hpp"
#include "brimlock_net/tailnet/tls_http.hpp"
#include "tailnet/control/h2.hpp"
#include "tailnet/tls_http/utf8.hpp"

#include <openssl/evp.h>

#include <boost/url/parse.hpp>

#include <algorithm>

namespace brimlock_net::tailnet::control {
namespace {

// Folds ASCII letters only, independent of the locale; other bytes pass unchanged. Schemes and
// hosts compare without regard to case, so "HTTPS" has to become "https" before the comparisons in
// parse.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Serves parse twice: to recognise a port that only repeats the default, and to fill in one that
// is missing. Nothing is returned for a scheme not listed.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Standard Base64 with padding: every started group of 3 bytes takes 4 characters, so 4 bytes give
// 4 * ((4 + 2) / 3) = 8.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing NUL after the text; it lands on the string's own
  // terminator. The count it returns leaves that NUL out.
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The HTTP client's connection as the stream under the Noise records.
class ConnectionInner final : public noise::InnerStream {
 public:
  explicit ConnectionInner(tls_http::BoxedStream stream) : stream_(std::move(stream)) {}

  boost::asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> into) override {
    auto n = co_await stream_->read_some(into);
    if (!n) co_return std::unexpected(as_io(n.error()));
    co_return *n;
  }
  // Waits until all of `from` is written, so the count is the full size. A failure part way is
  // reported as an error alone, without how much had gone out.
  boost::asio::awaitable<std::expected<std::size_t, IoError>> write_some(std::span<const std::uint8_t> from) override {
    auto written = co_await stream_->write_all(from);
    if (!written) co_return std::unexpected(as_io(written.error()));
    co_return from.size();
  }
  // This adapter buffers nothing itself, and write_some has already waited for its write, so there
  // is nothing to push on.
  boost::asio::awaitable<std::expected<void, IoError>> flush() override { co_return std::expected<void, IoError>{}; }
  boost::asio::awaitable<std::expected<void, IoError>> shutdown() override {
    co_await stream_->shutdown();
    co_return std::expected<void, IoError>{};
  }

 private:
  // An I/O error passes through unchanged so that its kind survives; other errors keep only their
  // message, under IoKind::Other.
  static IoError as_io(const Error& e) {
    if (const IoError* io = e.io_error()) return *io;
    return IoError::of(IoKind::Other, e.message());
  }

  tls_http::BoxedStream stream_;
};

// Returns the unexpected itself rather than a full result, so one helper fits every function here
// whose error type is Error, whatever its value type.
std::unexpected<Error> protocol(std::string text) {
  return std::unexpected(Error::protocol(std::move(text)));
}

}  // namespace

std::string lossy_text(std::span<const std::uint8_t> bytes) {
  return tls_http::detail::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Text made only of whitespace gives an empty string. Otherwise both ends exist: for " ok\n" first
// is 1 and the last is 2, so substr takes 2 - 1 + 1 = 2 characters.
std::string lossy_trimmed(std::span<const std::uint8_t> bytes) {
  std::string text = lossy_text(bytes);
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// ---- the target ------------------------------------------------------------

std::expected<ControlTarget, Error> ControlTarget::parse(std::string_view url) {
  // The parsed result is a view into `url`; everything kept in the target is copied out of it
  // before returning.
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return protocol("invalid Control URL: " + parsed.error().message());
  // A URI can be well formed without a host, such as "mailto:x", so parsing alone does not settle
  // this.
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return protocol("Control URL has no host");
  ControlTarget t;
  t.scheme = lower(parsed->scheme());
  t.secure = t.scheme == "https";
  // An IPv6 host keeps its brackets here, as the authority needs them; address() takes them off
  // for connecting.
  t.host = lower(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty()) {
    // port_number() gives 0 for a port that does not fit 16 bits, so 70000 reads as 0. Comparing
    // with the text "0" tells that apart from a port really written as zero.
    if (parsed->port_number() == 0 && parsed->port() != "0") return protocol("invalid Control URL: port out of range");
    // A scheme without a default compares unequal to every port, so its port stays explicit. For
    // https, 443 is dropped and 8443 is kept.
    const std::uint16_t port = parsed->port_number();
    // A port equal to the scheme's default is no port of the URL's own.
    if (port != default_port(t.scheme)) {
      t.port = port;
      t.explicit_port = true;
    }
  }
  if (!t.explicit_port) t.port = default_port(t.scheme).value_or(t.secure ? 443 : 80);
  // Trailing slashes go because the paths built later start with their own: "/" becomes empty and
  // "/a//" becomes "/a". A query or fragment in the URL is not carried over.
  std::string path(parsed->encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  t.base_path = std::move(path);
  t.authority = t.explicit_port ? t.host + ":" + std::to_string(t.port) : t.host;
  return t;
}

std::string ControlTarget::key_url() const {
  return scheme + "://" + authority + base_path + "/key?v=" + std::to_string(PROTOCOL_VERSION);
}

std::string ControlTarget::upgrade_path() const {
  return base_path + "/ts2021";
}

// Turns "[::1]" into "::1", the bare form for connecting and for the TLS name. The size test
// leaves an empty pair of brackets as it is.
std::string ControlTarget::address() const {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// ---- connect -----------------------------------------------------------------

boost::asio::awaitable<std::expected<ControlSession, Error>> connect(std::string_view control_url,
                                                                     const keys::PrivateKey& machine_key) {
  // 1. The target.
  auto target = ControlTarget::parse(control_url);
  if (!target) co_return std::unexpected(target.error());

  // 2. The server's key, on a connection of its own.
  const std::string key_url = target->key_url();
  // A view into key_url, which therefore has to stay alive while it is used; the request gets an
  // owning copy.
  const auto key_uri = boost::urls::parse_uri(key_url);
  if (!key_uri) co_return protocol("invalid Control URL: " + key_uri.error().message());
  auto key_response = co_await tls_http::one_shot_request("GET", boost::urls::url(*key_uri));
  if (!key_response) co_return std::unexpected(key_response.error());
  if (key_response->status != 200) {
    co_return protocol("GET " + key_url + " failed with HTTP " + std::to_string(key_response->status) + ": " +
                       lossy_text(key_response->body));
  }

  // 3. Its Noise key.
  auto key_answer = decode_server_pub_key(key_response->body);
  if (!key_answer) co_return protocol("invalid /key JSON: " + key_answer.error().text);
  // An absent key is no key text at all, not the zero key.
  if (key_answer->public_key.empty()) co_return protocol("expected " + std::string(keys::kMachinePrefix) + ": prefix");
  auto server_key = keys::parse_prefixed_key(key_answer->public_key, keys::kMachinePrefix);
  if (!server_key) co_return std::unexpected(server_key.error());
  if (std::ranges::all_of(*server_key, [](std::uint8_t b) { return b == 0; })) {
    co_return protocol("control server returned empty ts2021 Noise key");
  }

  // 4, 5. The initiation, in Base64.
  auto handshake = noise::ClientHandshake::initiate(machine_key, *server_key, PROTOCOL_VERSION);
  if (!handshake) co_return std::unexpected(handshake.error());
  const std::string initiation = base64(handshake->initiation());

  // 6, 7. The upgrade connection.
  const std::string address = target->address();
  // `address` is passed as a view and must outlive the wait. A TLS name is given only for https.
  auto stream = co_await tls_http::connect_tls(address, target->port,
                                               target->secure ? std::optional<std::string_view>(address) : std::nullopt,
                                               tls_http::CertVerify::by_name());
  if (!stream) co_return std::unexpected(stream.error());
  // The result holds bytes that arrived behind the HTTP response head. They may already contain
  // part or all of the Noise answer, so the buffer starts with them.
  auto rest = co_await tls_http::upgrade_request(**stream, "POST", target->upgrade_path(), target->authority,
                                                 kUpgradeProtocol, {{"X-Tailscale-Handshake", initiation}});
  if (!rest) co_return std::unexpected(rest.error());

  // 8. The handshake response: a 3-byte header, then its payload.
  brimlock::Bytes buffer = std::move(*rest);
  std::array<std::uint8_t, 4096> room;
  // Makes the buffer hold at least `want` bytes in total, not `want` more. True means enough is
  // there, false that the stream ended first. A read may overshoot, and the surplus stays in the
  // buffer. It captures locals by reference, so it must be awaited within this function.
  auto fill_to = [&](std::size_t want) -> boost::asio::awaitable<std::expected<bool, Error>> {
    while (buffer.size() < want) {
      auto n = co_await (*stream)->read_some(room);
      if (!n) co_return std::unexpected(n.error());
      if (*n == 0) co_return false;
      buffer.insert(buffer.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    co_return true;
  };
  auto header = co_await fill_to(3);
  if (!header) co_return std::unexpected(header.error());
  if (!*header) co_return protocol("EOF reading Noise handshake header");
  const std::uint8_t type = buffer[0];
  // The length is big-endian: bytes 0x01 0x2c mean 300.
  const std::size_t length = (std::size_t{buffer[1]} << 8) | buffer[2];
  // With the header gone, the next fill_to counts from the start of the payload.
  buffer.erase(buffer.begin(), buffer.begin() + 3);
  auto payload_in = co_await fill_to(length);
  if (!payload_in) co_return std::unexpected(payload_in.error());
  if (!*payload_in) co_return protocol("EOF reading Noise handshake payload");
  // Tested before the size check, since a refusal carries text of varying length. Only `length`
  // bytes belong to it; the buffer may hold more.
  if (type == noise::kErrorType) {
    co_return protocol("control server refused handshake: " + lossy_text(std::span(buffer).first(length)));
  }
  if (type != noise::kResponseType || length != noise::kResponsePayloadSize) {
    co_return protocol("unexpected Noise handshake response type=" + std::to_string(type) +
                       " len=" + std::to_string(length));
  }
  std::array<std::uint8_t, noise::kResponsePayloadSize> payload;
  std::copy_n(buffer.begin(), payload.size(), payload.begin());
  // Only the response is removed; what remains are record bytes, which the Noise stream must see
  // first.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(payload.size()));
  auto keys = std::move(*handshake).process_response(payload);
  if (!keys) co_return std::unexpected(keys.error());
  // What the server sent right behind the response starts the first records.
  auto noise_stream = std::make_unique<noise::NoiseStream>(std::make_unique<ConnectionInner>(std::move(*stream)),
                                                           keys->tx, keys->rx, std::move(buffer));

  // 9. HTTP/2 with prior knowledge: the preface and SETTINGS, without
  // waiting for the server's.
  auto h2 = detail::H2Connection::create();
  if (!h2) co_return protocol("ts2021 HTTP/2 handshake failed: " + h2.error());
  // Written here, before the connection task exists, so that two writers never use the Noise
  // stream at once.
  if (auto sent = co_await detail::write_pending_output(**h2, *noise_stream); !sent) {
    co_return protocol("ts2021 HTTP/2 handshake failed: " + sent.error());
  }

  // 10. The connection task.
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return protocol("ts2021 HTTP/2 handshake failed: no async runtime");
  // The task gets its own share of the connection, and the session takes the other below. The copy
  // must therefore come before the move.
  auto task = async::spawn(*runtime, detail::run_connection(*h2, std::move(noise_stream)));
  co_return ControlSession(target->authority, std::move(*h2), std::move(task));
}

// ---- bodies ------------------------------------------------------------------

boost::asio::awaitable<std::expected<brimlock::Bytes, Error>> read_body_limited(ResponseBody body, std::size_t limit,
                                                                                bool strict) {
  // Never grows beyond `limit`, so the subtraction further down cannot wrap. With a limit of 10
  // and chunks of 6 and 6 bytes, strict fails at the second chunk, while otherwise 10 - 6 = 4
  // bytes of it are kept and 10 returned. A body of exactly `limit` bytes passes both ways.
  brimlock::Bytes out;
  for (;;) {
    auto chunk = co_await body.next_chunk();
    // A failed read discards what was collected; a partial body is not returned.
    if (!chunk) co_return protocol("ts2021 body read: " + chunk.error());
    if (!*chunk) co_return out;
    const auto& bytes = **chunk;
    if (out.size() + bytes.size() <= limit) {
      out.insert(out.end(), bytes.begin(), bytes.end());
      continue;
    }
    if (strict) co_return protocol("control response exceeded size limit");
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(limit - out.size()));
    // Leaving early drops `body`, whose destructor resets the stream if it is still open.
    co_return out;
  }
}

}  // namespace brimlock_net::tailnet::control

#pragma once
// The overlay's own small HTTP/1.1 client: TCP or TLS connections with
// bounded time and their certificate checks, response heads, chunked bodies,
// the one-shot request (the coordination server's key, PingRequest answers)
// and the upgrade request (the Noise channel, the DERP relay).
//
// Every TLS context comes from tls::webpki_provider(): TLS 1.3 only, the
// hybrid group X25519MLKEM768 offered first. Checking by name trusts only the
// roots compiled into the program (tls_http/roots.inc, made by
// tools/make-tailnet-roots from Debian's ca-certificates); the system's trust
// store is never read.
//
// One request per connection, written in one piece; no redirects, reuse,
// compression, proxies, cookies or request bodies. The parsing of heads and
// chunked bodies is sans-I/O (HeadReader, decode_chunked); the coroutines
// only move bytes.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/error.hpp"

#include <openssl/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlock_net::tailnet::tls_http {

inline constexpr std::chrono::seconds kConnectBound{8};    // resolution and TCP connect together
inline constexpr std::chrono::seconds kHandshakeBound{8};  // the TLS handshake, a second bound
inline constexpr std::string_view kPinPrefix = "sha256-raw:";
inline constexpr std::size_t kHeadBufferStart = 2'048;
inline constexpr std::size_t kHeadLimit = 16'384;  // buffered without the end of the head
inline constexpr std::size_t kBodyCap = 1'048'576;
inline constexpr std::string_view kUserAgent = "brimlock";

using Sha256 = std::array<std::uint8_t, 32>;

// How a server certificate is checked.
struct CertVerify {
  enum class Kind { ByName, PinnedSha256, AcceptAny };
  Kind kind = Kind::ByName;
  Sha256 pin{};  // PinnedSha256: SHA-256 of the end-entity certificate's DER

  static CertVerify by_name() { return {}; }
  static CertVerify pinned(const Sha256& pin) { return {Kind::PinnedSha256, pin}; }
  static CertVerify accept_any() { return {Kind::AcceptAny, {}}; }

  // From a DERP node's CertName and InsecureForTests flag: accept-any when
  // the flag is set, a pin for "sha256-raw:" and 64 hex digits, else by name.
  static std::expected<CertVerify, Error> from_derp_node(std::string_view cert_name, bool insecure_for_tests);

  bool operator==(const CertVerify&) const = default;
};

// The verifier of pinned and accept-any connections. Only the end-entity
// certificate is looked at (not the chain, the name, stapled status or the
// time); OpenSSL still checks the handshake signature against its key, with
// the provider's signature schemes.
struct CustomVerifier {
  std::optional<Sha256> expected_sha256;  // absent: accept any certificate
  std::vector<std::uint16_t> algorithms;  // the provider's signature schemes

  bool accepts(std::span<const std::uint8_t> end_entity_der) const;
};

// A client configuration: its SSL_CTX and, for pinned and accept-any ones,
// the verifier the context calls (kept alive with it).
class TlsConfig {
 public:
  TlsConfig(SSL_CTX* ctx, std::shared_ptr<const CustomVerifier> verifier);
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  SSL_CTX* native() const noexcept { return ctx_; }
  const CustomVerifier* verifier() const noexcept { return verifier_.get(); }

 private:
  SSL_CTX* ctx_;
  std::shared_ptr<const CustomVerifier> verifier_;
};

// ByName: the process's one name-checking configuration (made on first use);
// otherwise a fresh one with its own CustomVerifier.
std::expected<std::shared_ptr<const TlsConfig>, Error> build_tls_config(const CertVerify& verify);

// How many roots are compiled in.
std::size_t builtin_root_count();

// For tests only: adds `certificate` to the shared root store. Must come
// before the store's first use (the first name-checked connection); false
// after it. The shipped program never calls it.
bool add_test_root_before_first_use(X509* certificate);

// A connection: the TLS stream over TCP, or the TCP connection itself.
// Dropping it closes the connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to out.size() bytes; 0 at the end of the stream.
  virtual boost::asio::awaitable<std::expected<std::size_t, Error>> read_some(std::span<std::uint8_t> out) = 0;
  // All of `bytes`, flushed.
  virtual boost::asio::awaitable<std::expected<void, Error>> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual boost::asio::awaitable<void> shutdown() = 0;
};
using BoxedStream = std::unique_ptr<Stream>;

// TCP to (host, port) within kConnectBound, no-delay on; then, when a TLS
// name is given, the TLS handshake within kHandshakeBound.
boost::asio::awaitable<std::expected<BoxedStream, Error>> connect_tls(std::string_view host, std::uint16_t port,
                                                                      std::optional<std::string_view> tls_name,
                                                                      CertVerify verify);

// --- HTTP/1.1 ---------------------------------------------------------------

using Header = std::pair<std::string, std::string>;

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // in order of arrival, names as received
  brimlock::Bytes rest;         // bytes read after the head
};

// "name: value", both trimmed; nothing for a line without a colon.
std::optional<Header> split_header_line(std::string_view line);
// The pairs of the lines after the status line (CR LF separated).
std::vector<Header> collect_header_lines(std::string_view lines);
// The first header called `name` (ASCII case ignored).
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

// The response head as bytes arrive: the search for CR LF CR LF starts over
// from the first byte after every feed, and the 16 KiB limit applies only
// while the terminator is missing.
class HeadReader {
 public:
  HeadReader();
  // Nothing while more bytes are needed, else the head or its fault.
  std::optional<std::expected<ResponseHead, Error>> feed(std::span<const std::uint8_t> bytes);
  // The fault for a stream that ended before the head did.
  static Error ended_early();

 private:
  brimlock::Bytes buffer_;
};

boost::asio::awaitable<std::expected<ResponseHead, Error>> read_response_head(Stream& stream);

// A chunked body, as far as it goes; the trailer is not examined.
std::expected<brimlock::Bytes, Error> decode_chunked(std::span<const std::uint8_t> body);

struct Response {
  std::uint16_t status = 0;
  brimlock::Bytes body;
};

// One request on a connection of its own (TLS checked by name for https,
// plain TCP otherwise). `exchange_bound`, when given, limits writing the
// request and reading the head together.
boost::asio::awaitable<std::expected<Response, Error>> one_shot_request(
    std::string_view method, boost::urls::url url, std::optional<async::Duration> exchange_bound = {});

// The request line, Host, Upgrade, "Connection: Upgrade", "Content-Length: 0"
// and `extra` headers; a 101 answer. Returns the bytes already read after
// the head (the peer's first bytes of the new protocol).
boost::asio::awaitable<std::expected<brimlock::Bytes, Error>> upgrade_request(Stream& stream, std::string_view method,
                                                                              std::string_view target,
                                                                              std::string_view host,
                                                                              std::string_view protocol,
                                                                              const std::vector<Header>& extra);

}  // namespace brimlock_net::tailnet::tls_http

#pragma once
// The control connection: one ts2021 session to the coordination server,
// HTTP/2 with prior knowledge inside a Noise stream, inside one HTTP/1.1
// request upgraded on TLS (plain TCP for any scheme but https).
//
//   auto session = co_await connect("https://ctl.example:8443/base/", machine_key);
//   auto [status, body] = *co_await session->post_json("/machine/register", json, node_key_text);
//   auto bytes = co_await read_body_limited(std::move(body), 2 << 20, true);
//
// connect() keeps nothing between calls: it fetches the server's key
// (GET <base>/key?v=121 on a connection of its own), then opens a second
// connection for the upgrade. The session's one connection task drives
// nghttp2 without I/O of its own over the Noise stream; dropping the session
// aborts it, and every request still open on it then fails.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brimlock_net::tailnet::control {

// The same number in the key request, the Noise prologue and every request.
inline constexpr std::uint16_t PROTOCOL_VERSION = 121;

inline constexpr std::string_view kUpgradeProtocol = "tailscale-control-protocol";
inline constexpr std::uint32_t kStreamWindow = 2'097'152;      // 2 MiB
inline constexpr std::uint32_t kConnectionWindow = 4'194'304;  // 4 MiB
inline constexpr std::size_t kDataPiece = 16'384;

// Where a control URL points, as its WHATWG serialisation gives it: the host
// lower-cased (IPv6 in brackets), a port equal to the scheme's default
// dropped, the path without its trailing "/".
struct ControlTarget {
  std::string scheme;   // lower case
  std::string host;     // as serialised: "ctl.example", "127.0.0.1", "[::1]"
  bool secure = false;  // https
  std::uint16_t port = 0;
  bool explicit_port = false;
  std::string base_path;  // "" or "/prefix"
  std::string authority;  // host, or host ":" port when the port is explicit

  std::string key_url() const;       // scheme "://" authority base "/key?v=121"
  std::string upgrade_path() const;  // base "/ts2021"
  // The host to connect to and name in TLS: without IPv6 brackets.
  std::string address() const;

  // Fails (Protocol) with "invalid Control URL: " and the parser's text, or
  // "Control URL has no host".
  static std::expected<ControlTarget, Error> parse(std::string_view url);
};

namespace detail {
class H2Connection;
struct H2Stream;
}  // namespace detail

// The body of one HTTP/2 response. Every chunk taken returns its flow-control
// credit at once. Dropping the body before its end resets the stream.
class ResponseBody {
 public:
  ResponseBody(std::shared_ptr<detail::H2Connection> connection, std::shared_ptr<detail::H2Stream> stream);
  ResponseBody(ResponseBody&&) noexcept = default;
  ResponseBody& operator=(ResponseBody&&) noexcept;
  ~ResponseBody();

  // The next DATA chunk; nothing at the end of the body; the HTTP/2 error's
  // text for a stream that failed. A wait given up (the losing side of a
  // race) takes nothing: the chunk stays for the next call.
  boost::asio::awaitable<std::expected<std::optional<brimlock::Bytes>, std::string>> next_chunk();

 private:
  void release();

  std::shared_ptr<detail::H2Connection> connection_;
  std::shared_ptr<detail::H2Stream> stream_;
};

struct Response {
  std::uint16_t status = 0;
  ResponseBody body;
};

class ControlSession {
 public:
  ControlSession(std::string authority, std::shared_ptr<detail::H2Connection> connection, async::Task task);
  ControlSession(ControlSession&&) noexcept = default;
  ControlSession& operator=(ControlSession&&) noexcept;
  ~ControlSession();

  const std::string& authority() const noexcept { return authority_; }

  // POST "https://" authority path with content-type application/json and,
  // when node_key is not empty, "ts-lb" with it. The body goes out in DATA
  // frames of at most 16,384 bytes (none when empty: end of stream on the
  // head). Fails (Protocol) with "ts2021 H2 connection closed: ",
  // "ts2021 H2 send_request: ", "ts2021 H2 send_data: " or
  // "ts2021 H2 response failed: " and the HTTP/2 error's text.
  boost::asio::awaitable<std::expected<Response, Error>> post_json(std::string_view path, brimlock::Bytes body,
                                                                   std::string_view node_key) const;

  // True once the connection task has ended.
  bool closed() const;

 private:
  std::string authority_;
  std::shared_ptr<detail::H2Connection> connection_;
  async::Task task_;
};

// The fixed order: key request, initiation, upgrade, handshake response,
// HTTP/2 start, connection task. Each failure is a tailnet::Error whose text
// names the step (control_connect.cpp).
boost::asio::awaitable<std::expected<ControlSession, Error>> connect(std::string_view control_url,
                                                                     const keys::PrivateKey& machine_key);

// Collects a body up to `limit` bytes. Over it: strict fails (Protocol
// "control response exceeded size limit"), otherwise the first `limit`
// bytes are kept and the rest left unread. A stream error gives Protocol
// "ts2021 body read: " and its text.
boost::asio::awaitable<std::expected<brimlock::Bytes, Error>> read_body_limited(ResponseBody body, std::size_t limit,
                                                                                bool strict);

// The bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::span<const std::uint8_t> bytes);
// The same, trimmed of white space at both ends.
std::string lossy_trimmed(std::span<const std::uint8_t> bytes);

}  // namespace brimlock_net::tailnet::control

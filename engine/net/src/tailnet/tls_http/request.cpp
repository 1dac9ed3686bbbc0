/*
 * Sends HTTP/1.1 requests and reads the replies. one_shot_request opens a connection of its own,
 * asks the server to close it after the reply and returns the status and body, while
 * upgrade_request works on a stream that the caller already holds and switches it to another
 * protocol. Both write the request and read the head through send_and_read_head. Bytes that came
 * in with the head then start the body or, after an upgrade, go back to the caller.
 */
#include "brimlock_net/tailnet/tls_http.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "tailnet/tls_http/errors.hpp"
#include "tailnet/tls_http/utf8.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/scheme.hpp>

#include <algorithm>
#include <charconv>

namespace brimlock_net::tailnet::tls_http {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Yields nothing for text that is empty, not wholly decimal or too large for 64 bits;
// one_shot_request then reads as if no length had been given.
std::optional<std::uint64_t> content_length(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(space) - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Used twice: to choose the port to connect to, and to drop a redundant port from the Host header.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// A view, not a copy: it is good only while `bytes` lives unchanged.
std::string_view text_of(const brimlock::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The request in one piece, then the head.
boost::asio::awaitable<std::expected<ResponseHead, Error>> send_and_read_head(Stream& stream,
                                                                              const std::string& request) {
  auto written =
      co_await stream.write_all(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  if (!written) co_return std::unexpected(written.error());
  co_return co_await read_response_head(stream);
}

// Reads on into `buffer` until it holds `limit` bytes or the stream ends.
boost::asio::awaitable<std::expected<void, Error>> read_until(Stream& stream, brimlock::Bytes& buffer,
                                                              std::size_t limit) {
  std::array<std::uint8_t, 16'384> room;
  // Whole blocks are appended, so the buffer can end up to 16,383 bytes past `limit`, and a caller
  // that needs an exact size must cut it. A buffer that already holds enough returns without a
  // read.
  while (buffer.size() < limit) {
    auto n = co_await stream.read_some(room);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) break;
    buffer.insert(buffer.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return std::expected<void, Error>{};
}

}  // namespace

boost::asio::awaitable<std::expected<Response, Error>> one_shot_request(std::string_view method_view,
                                                                        boost::urls::url url,
                                                                        std::optional<async::Duration> exchange_bound) {
  // Copied because the method is still needed after the waits below, when the caller's text may be
  // gone.
  const std::string method(method_view);
  if (!url.has_authority() || url.encoded_host().empty()) co_return detail::protocol("URL missing host");
  const std::string scheme = lower(url.scheme());
  const bool secure = scheme == "https";
  const std::string host = lower(url.encoded_host());
  // The brackets of an IPv6 literal belong in the Host header, not in the
  // address connected to or the TLS name.
  std::string address = host;
  // "[::1]" becomes "::1" here, while `host` keeps its brackets for the Host header.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);

  std::optional<std::uint16_t> explicit_port;
  if (url.has_port() && !url.port().empty()) {
    // port_number() gives 0 for a port that does not fit in 16 bits; the comparison with "0" tells
    // that from a port really written as zero.
    if (url.port_number() == 0 && url.port() != "0") co_return detail::protocol("URL port out of range");
    explicit_port = url.port_number();
    // With https, port 443 is dropped and the Host header is the bare host, while 8443 stays in
    // it.
    if (explicit_port == default_port(scheme)) explicit_port.reset();  // as a URL parser normalises it
  }
  const std::uint16_t port = explicit_port ? *explicit_port : default_port(scheme).value_or(secure ? 443 : 80);

  // A request target cannot be empty, so a missing path becomes "/". The fragment is left out
  // because it is not sent to servers.
  std::string target = url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (url.has_query()) target += "?" + std::string(url.encoded_query());

  auto stream = co_await connect_tls(address, port, secure ? std::optional<std::string_view>(address) : std::nullopt,
                                     CertVerify::by_name());
  if (!stream) co_return std::unexpected(stream.error());

  const std::string host_value = explicit_port ? host + ":" + std::to_string(port) : host;
  // With "Connection: close" the end of the stream marks the end of a body whose length is not
  // given, which the last read below relies on.
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host_value +
                              "\r\nConnection: close\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n\r\n";

  // Only a starting value: both branches below either replace it or return.
  std::expected<ResponseHead, Error> head = std::unexpected(Error::protocol("no response"));
  if (exchange_bound) {
    const auto runtime = async::Runtime::current();
    // The bound covers writing the request and reading the head; the body is read after this race
    // is over.
    auto raced = co_await (send_and_read_head(**stream, request) || runtime->sleep(*exchange_bound));
    if (raced.index() != 0) {
      co_return detail::timed_out(method + " " + host_value + " timed out");
    }
    head = std::move(std::get<0>(raced));
  } else {
    head = co_await send_and_read_head(**stream, request);
  }
  if (!head) co_return std::unexpected(head.error());
  // A HEAD reply may state a length but carries no body, so there is nothing to read.
  if (method == "HEAD") co_return Response{head->status, {}};

  const std::string* encoding = find_header(head->headers, "Transfer-Encoding");
  const bool chunked = encoding != nullptr && lower(*encoding).find("chunked") != std::string::npos;
  // The bytes that arrived with the head are the start of the body and count towards the limit.
  brimlock::Bytes body = std::move(head->rest);
  const std::string* length_text = find_header(head->headers, "Content-Length");
  const auto length = length_text ? content_length(*length_text) : std::nullopt;
  if (length) {
    // The minimum is taken in 64 bits before it is narrowed to size_t, so a huge stated length
    // cannot wrap around.
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyCap));
    if (auto read = co_await read_until(**stream, body, limit); !read) co_return std::unexpected(read.error());
    // Cuts off what was read past the limit. If the stream ended early, std::min keeps the smaller
    // size, so resize does not pad the body with zeros.
    body.resize(std::min(body.size(), limit));
    co_return Response{head->status, std::move(body)};
  }
  if (auto read = co_await read_until(**stream, body, kBodyCap); !read) co_return std::unexpected(read.error());
  if (!chunked) co_return Response{head->status, std::move(body)};
  auto decoded = decode_chunked(body);
  if (!decoded) co_return std::unexpected(decoded.error());
  co_return Response{head->status, std::move(*decoded)};
}

// Returns the bytes that followed the 101 head. They are already the new protocol's data, so the
// caller must consume them before it reads the stream.
boost::asio::awaitable<std::expected<brimlock::Bytes, Error>> upgrade_request(Stream& stream, std::string_view method,
                                                                              std::string_view target,
                                                                              std::string_view host,
                                                                              std::string_view protocol_view,
                                                                              const std::vector<Header>& extra) {
  // Copied since it is needed after the reply; the other texts are used up while the request is
  // built, before the first wait.
  const std::string protocol(protocol_view);
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host);
  request.append("\r\nUpgrade: ").append(protocol).append("\r\nConnection: Upgrade\r\nContent-Length: 0\r\n");
  // Names and values go out as they are, so the caller must supply text without line breaks.
  for (const auto& [name, value] : extra) request.append(name).append(": ").append(value).append("\r\n");
  request.append("\r\n");
  auto head = co_await send_and_read_head(stream, request);
  if (!head) co_return std::unexpected(head.error());
  if (head->status != 101) {
    // Quotes only the part of the body that came with the head; no more is read for the sake of
    // the message.
    co_return detail::protocol("HTTP Upgrade to " + protocol + " failed with status " + std::to_string(head->status) +
                               ": " + detail::lossy_utf8(text_of(head->rest)));
  }
  // A reply without an Upgrade header is accepted. One that names another protocol is refused,
  // with ASCII case ignored.
  if (const std::string* upgrade = find_header(head->headers, "Upgrade");
      upgrade && lower(*upgrade) != lower(protocol)) {
    co_return detail::protocol("unexpected Upgrade protocol: " + *upgrade);
  }
  co_return std::move(head->rest);
}

}  // namespace brimlock_net::tailnet::tls_http

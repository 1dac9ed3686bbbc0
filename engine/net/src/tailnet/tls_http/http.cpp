/*
 * Parses the reply side of HTTP/1.1: the response head, its header lines and a chunked body.
 * read_response_head pulls blocks from a stream and feeds them to a HeadReader, which gathers
 * bytes until the blank line arrives and then yields the status, the headers and whatever followed
 * them. Those extra bytes are no longer in the stream, so the caller must use them before it reads
 * on. decode_chunked works on a body already held in memory, not on a stream.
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

#include <algorithm>
#include <charconv>
#include <string_view>

namespace brimlock_net::tailnet::tls_http {
namespace {

constexpr std::string_view kEnd = "\r\n\r\n";
constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Digits with an optional leading '+', within the type's range.
template <class T>
std::optional<T> read_unsigned(std::string_view text, int base) {
  // from_chars takes no '+', so one is stripped first. "+200" gives 200, while "++200", "-1" and
  // "200x" give nothing; so does "70000" for a 16-bit type.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Folds ASCII letters only, so the process locale cannot change how header names compare.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<Header> split_header_line(std::string_view line) {
  // Splits at the first colon, so a value may hold more of them: "Host: a:80" gives "Host" and
  // "a:80".
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
}

std::vector<Header> collect_header_lines(std::string_view lines) {
  std::vector<Header> headers;
  headers.reserve(4);
  while (!lines.empty()) {
    const auto end = lines.find("\r\n");
    const auto line = lines.substr(0, end);
    // A line without a colon is skipped, not treated as an error.
    if (auto pair = split_header_line(line)) headers.push_back(std::move(*pair));
    // The last line has no CRLF of its own, because feed cuts the head off before the blank line.
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 2);
  }
  return headers;
}

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The first match wins when a header is repeated. The pointer is good only while the vector is
    // neither changed nor destroyed.
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

HeadReader::HeadReader() {
  buffer_.reserve(kHeadBufferStart);
}

Error HeadReader::ended_early() {
  return Error::protocol("EOF before HTTP response headers completed");
}

// Returns nothing while more bytes are needed, otherwise a finished head or an error. Each call
// searches the whole buffer, so an end mark split over two calls is still found.
std::optional<std::expected<ResponseHead, Error>> HeadReader::feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() < 4) return std::nullopt;
  const std::string_view all(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
  const auto at = all.find(kEnd);
  if (at == std::string_view::npos) {
    // The limit applies only while the end is missing, so body bytes that arrived along with a
    // complete head do not count against it.
    if (buffer_.size() < kHeadLimit) return std::nullopt;
    return detail::protocol("HTTP headers exceeded 16 KiB");
  }
  const std::string_view head = all.substr(0, at);
  if (!detail::valid_utf8(head)) return detail::protocol("non-UTF8 HTTP response headers");
  const auto status_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, status_end);

  // The second whitespace-separated piece of the status line.
  std::string_view piece;
  {
    std::string_view rest = status_line;
    // The first pass consumes the version and blanks `piece`, so a line with nothing after it
    // yields an empty status; the second pass keeps the code. "HTTP/1.1 200 OK" gives "200".
    for (int i = 0; i < 2; ++i) {
      const auto start = rest.find_first_not_of(kSpace);
      if (start == std::string_view::npos) {
        piece = {};
        rest = {};
        break;
      }
      rest.remove_prefix(start);
      const auto stop = rest.find_first_of(kSpace);
      piece = rest.substr(0, stop);
      rest = stop == std::string_view::npos ? std::string_view{} : rest.substr(stop);
      if (i == 0) piece = {};
    }
  }
  const auto status = read_unsigned<std::uint16_t>(piece, 10);
  if (!status) return detail::protocol("malformed HTTP status line: " + std::string(status_line));

  ResponseHead out;
  out.status = *status;
  if (status_end != std::string_view::npos) out.headers = collect_header_lines(head.substr(status_end + 2));
  out.rest.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(at + kEnd.size()), buffer_.end());
  // The views above point into buffer_, so it is cleared only after everything needed has been
  // copied out.
  buffer_.clear();
  return out;
}

boost::asio::awaitable<std::expected<ResponseHead, Error>> read_response_head(Stream& stream) {
  HeadReader reader;
  std::array<std::uint8_t, 4'096> room;
  for (;;) {
    auto n = co_await stream.read_some(room);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(HeadReader::ended_early());
    if (auto done = reader.feed(std::span(room.data(), *n))) co_return std::move(*done);
  }
}

std::expected<brimlock::Bytes, Error> decode_chunked(std::span<const std::uint8_t> body) {
  brimlock::Bytes out;
  std::string_view rest(reinterpret_cast<const char*>(body.data()), body.size());
  while (rest.size() >= 2) {
    const auto line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, line_end);
    if (!detail::valid_utf8(line)) return detail::protocol("invalid chunk header");
    // Whatever follows a ';' is a chunk extension and is dropped: "1a;x=y" means 26 bytes.
    const std::string_view size_text = trim(line.substr(0, line.find(';')));
    const auto size = read_unsigned<std::uint64_t>(size_text, 16);
    if (!size) return detail::protocol("invalid chunk size: " + std::string(size_text));
    // The zero chunk ends the body; trailer lines after it are ignored.
    if (*size == 0) break;
    rest.remove_prefix(line_end + 2);
    // Leaves room for the CRLF that closes the chunk. Subtracting from a size known to be at least
    // 2 avoids the overflow that *size + 2 could have.
    if (rest.size() < 2 || rest.size() - 2 < *size) return detail::protocol("truncated chunked HTTP body");
    out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*size));
    rest.remove_prefix(static_cast<std::size_t>(*size) + 2);
  }
  return out;
}

}  // namespace brimlock_net::tailnet::tls_http

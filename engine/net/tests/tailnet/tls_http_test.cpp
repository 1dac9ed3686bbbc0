// The HTTP client's head reader, header lines and chunked bodies as tables;
// its requests against a scripted loopback server (also one byte per
// write); the two connect bounds and the PingRequest answer in virtual time.
#include "brimlock_net/tailnet/tls_http.hpp"
#include "brimlock_net/tailnet/control.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimlock_net::tailnet::tls_http {
namespace {

using namespace std::chrono_literals;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;

brimlock::Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}
std::string text_of(const brimlock::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// --- CertVerify::from_derp_node ---------------------------------------------

TEST(FromDerpNode, ChoosesTheCheckFromTheCertName) {
  const std::string hex64 = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
  Sha256 pin{};
  // The digest that hex64 spells, built by arithmetic: byte 5 is 5 * 0x11 = 0x55, the first half
  // ends at 0xff, and the second half runs back from 0xff to 0x00. The text has lower-case digits
  // in one half and upper-case in the other, so both must decode.
  for (std::size_t i = 0; i < 16; ++i) pin[i] = static_cast<std::uint8_t>(i * 0x11);
  for (std::size_t i = 0; i < 16; ++i) pin[16 + i] = static_cast<std::uint8_t>((15 - i) * 0x11);
  struct Case {
    std::string cert_name;
    bool insecure;
    // Nothing here means the name must be refused with exactly the text in error.
    std::optional<CertVerify> verify;
    std::string error;
  };
  // Cutting hex64 gives the bad lengths: 63 digits are odd, and 62 are whole bytes but only 31 of
  // them. With "zz" appended the length is right again, and the first bad digit sits at index 62.
  // The insecure flag wins over a valid pin, and the prefix without its colon counts as an
  // ordinary host name.
  const Case cases[] = {
      {"sha256-raw:" + hex64, false, CertVerify::pinned(pin), ""},
      {"sha256-raw:" + hex64.substr(0, 63), false, std::nullopt,
       "Tailscale protocol error: invalid sha256-raw CertName: odd number of digits"},
      {"sha256-raw:" + hex64.substr(0, 62), false, std::nullopt,
       "Tailscale protocol error: sha256-raw CertName must be 32 bytes"},
      {"sha256-raw:" + hex64.substr(0, 62) + "zz", false, std::nullopt,
       "Tailscale protocol error: invalid sha256-raw CertName: invalid character 'z' at position 62"},
      {"sha256-raw:" + hex64, true, CertVerify::accept_any(), ""},
      {"derp1.example.com", false, CertVerify::by_name(), ""},
      {"", false, CertVerify::by_name(), ""},
      {"sha256-raw", false, CertVerify::by_name(), ""},
  };
  for (const auto& c : cases) {
    const auto got = CertVerify::from_derp_node(c.cert_name, c.insecure);
    if (c.verify) {
      ASSERT_TRUE(got) << c.cert_name << ": " << got.error().message();
      EXPECT_EQ(*got, *c.verify) << c.cert_name;
    } else {
      ASSERT_FALSE(got) << c.cert_name;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(Roots, AreCompiledIn) {
  // An exact count, so a change of the compiled-in bundle has to change this number with it.
  EXPECT_EQ(builtin_root_count(), 148u);  // Debian's ca-certificates 20250419+deb13u1
}

TEST(Configs, OfferTls13Only) {
  for (const auto verify : {CertVerify::by_name(), CertVerify::accept_any(), CertVerify::pinned({})}) {
    const auto config = build_tls_config(verify);
    ASSERT_TRUE(config);
    EXPECT_EQ(SSL_CTX_get_min_proto_version((*config)->native()), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version((*config)->native()), TLS1_3_VERSION);
  }
  // Compares the config pointers: checks by name share one config, while each accept_any call
  // builds its own. Both results live until the comparison is over, so a reused address can't make
  // two separate configs look equal.
  EXPECT_EQ(*build_tls_config(CertVerify::by_name()), *build_tls_config(CertVerify::by_name())) << "one shared";
  EXPECT_NE(*build_tls_config(CertVerify::accept_any()), *build_tls_config(CertVerify::accept_any()));
}

// --- heads, header lines, chunked bodies -------------------------------------

// Feeds `input` in pieces of `step` bytes (0: all at once), then ends it.
std::expected<ResponseHead, Error> read_head(std::string_view input, std::size_t step) {
  HeadReader reader;
  const auto all = bytes_of(input);
  std::size_t at = 0;
  // The body runs at least once, so even empty input reaches the reader. Feeding stops at the
  // first answer, be it a head or an error, and any later bytes are not offered.
  do {
    const std::size_t n = step == 0 ? all.size() : std::min(step, all.size() - at);
    if (auto done = reader.feed(std::span(all).subspan(at, n))) return std::move(*done);
    at += n;
  } while (at < all.size());
  // The input ran out with no answer from the reader, which is what a closed connection looks like
  // to a caller.
  return std::unexpected(HeadReader::ended_early());
}

TEST(HeadReader, EdgeCases) {
  struct Case {
    std::string input;
    std::uint16_t status;
    std::string rest;
    std::string error;
  };
  // The 20,000 filler bytes alone exceed the 16,384-byte limit, so the outcome depends on whether
  // the blank line is already there when the reader checks.
  const std::string big_head = "HTTP/1.1 200 OK\r\nX: " + std::string(20'000, 'a') + "\r\n\r\nbody";
  // The pairs sit on either side of a limit. 100 bytes without a blank line are merely cut off,
  // but 16,384 already count as too many. 65536 is one more than a 16-bit status can hold. A
  // missing reason phrase and a plus sign before the number are both accepted.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody and more", 200, "body and more", ""},
      {"HTTP/1.1 200\r\n\r\n", 200, "", ""},
      {"HTTP/1.1 +204 No Content\r\n\r\n", 204, "", ""},
      {"HTTP/1.1 abc OK\r\n\r\n", 0, "", "Tailscale protocol error: malformed HTTP status line: HTTP/1.1 abc OK"},
      {"HTTP/1.1\r\n\r\n", 0, "", "Tailscale protocol error: malformed HTTP status line: HTTP/1.1"},
      {"HTTP/1.1 65536\r\n\r\n", 0, "", "Tailscale protocol error: malformed HTTP status line: HTTP/1.1 65536"},
      {"\r\n\r\n", 0, "", "Tailscale protocol error: malformed HTTP status line: "},
      {std::string(100, 'x'), 0, "", "Tailscale protocol error: EOF before HTTP response headers completed"},
      {std::string(16'384, 'x'), 0, "", "Tailscale protocol error: HTTP headers exceeded 16 KiB"},
      {"HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n", 0, "", "Tailscale protocol error: non-UTF8 HTTP response headers"},
  };
  // Step 0 gives the whole input in one feed and step 1 a byte per feed; status and errors must
  // not depend on how the bytes were split.
  for (const std::size_t step : {std::size_t{0}, std::size_t{1}}) {
    for (const auto& c : cases) {
      const auto got = read_head(c.input, step);
      if (c.error.empty()) {
        ASSERT_TRUE(got) << c.input << ": " << got.error().message();
        EXPECT_EQ(got->status, c.status) << c.input;
        // Fed a byte at a time, the head ends with the byte that completes it.
        EXPECT_EQ(text_of(got->rest), step == 0 ? c.rest : "") << c.input;
      } else {
        ASSERT_FALSE(got) << c.input;
        EXPECT_EQ(got.error().message(), c.error) << "step " << step;
      }
    }
  }
  // A head past 16 KiB that arrives with its terminator in one read is fine;
  // fed a byte at a time it hits the limit first.
  const auto whole = read_head(big_head, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(text_of(whole->rest), "body");
  EXPECT_EQ(read_head(big_head, 1).error().message(), "Tailscale protocol error: HTTP headers exceeded 16 KiB");
}

TEST(HeadReader, KeepsHeadersInOrderWithDuplicates) {
  // The line without a colon is skipped rather than failing the head. "set" and "Set" stay two
  // entries with their own spelling, so a lookup that ignores case has to be done by the caller.
  const auto got = read_head("HTTP/1.1 101 Switching\r\nUpgrade: x\r\nno colon here\r\nset: a\r\nSet :  b \r\n\r\n", 0);
  ASSERT_TRUE(got);
  const std::vector<Header> want = {{"Upgrade", "x"}, {"set", "a"}, {"Set", "b"}};
  EXPECT_EQ(got->headers, want);
}

TEST(HeaderLines, SplitAtTheFirstColon) {
  struct Case {
    std::string line;
    std::optional<Header> pair;
  };
  // An empty name or value still makes a pair; only a line with no colon gives nothing. In the
  // Location line the later colons stay in the value.
  const Case cases[] = {
      {"Name :  value ", Header{"Name", "value"}},
      {"Name:", Header{"Name", ""}},
      {": value", Header{"", "value"}},
      {"Location: http://x:80/", Header{"Location", "http://x:80/"}},
      {"no colon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_header_line(c.line), c.pair) << c.line;
}

TEST(DecodeChunked, EdgeCases) {
  struct Case {
    std::string input;
    std::string output;
    std::string error;
  };
  // Sizes are hexadecimal: "A" takes ten bytes, and "10" asks for sixteen where three follow,
  // hence the truncation error. The 17-digit size is 2^64, one more than 64 bits can hold. Text
  // after a semicolon is ignored. Input that stops between chunks returns what was decoded so far,
  // and input without a line end returns an empty body, not an error.
  const Case cases[] = {
      {"4\r\nWiki\r\n0\r\n\r\n", "Wiki", ""},
      {"4;name=value\r\nWiki\r\n0\r\n\r\n", "Wiki", ""},
      {"4\r\nWiki\r\n5\r\npedia\r\n", "Wikipedia", ""},  // no last chunk: as far as it goes
      {"A\r\n0123456789\r\n0\r\n", "0123456789", ""},
      {"zz\r\nabc\r\n", "", "Tailscale protocol error: invalid chunk size: zz"},
      {"\r\n", "", "Tailscale protocol error: invalid chunk size: "},
      {"10000000000000000\r\n", "", "Tailscale protocol error: invalid chunk size: 10000000000000000"},
      {"10\r\nabc", "", "Tailscale protocol error: truncated chunked HTTP body"},
      {"\xff\r\n", "", "Tailscale protocol error: invalid chunk header"},
      {"no line end at all", "", ""},
  };
  for (const auto& c : cases) {
    const auto got = decode_chunked(bytes_of(c.input));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.input << ": " << got.error().message();
      EXPECT_EQ(text_of(*got), c.output) << c.input;
    } else {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// --- against a scripted loopback server ---------------------------------------

// One connection: records the request head, answers with `script` (one
// byte per write when told), then closes, or stays silent when `silent`.
struct ScriptedServer {
  // Port 0 takes a free port. The acceptor listens from construction on, so a client can connect
  // before serve() has reached its accept.
  explicit ScriptedServer(const async::Runtime& runtime)
      : acceptor(runtime.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}

  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  // The script is taken by value because the coroutine runs on after the caller's string may be
  // gone. It also uses this object throughout, so the server must outlive it. Returning destroys
  // the socket, and that close is what ends a body sent without a length.
  boost::asio::awaitable<void> serve(std::string script, bool one_byte, bool silent = false) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    ++accepted;
    boost::asio::streambuf in;
    boost::system::error_code ec;
    // The read may buffer more than the head; n counts up to and including the blank line, so
    // request holds exactly the head. On a read error n is 0 and request becomes empty.
    const std::size_t n =
        co_await boost::asio::async_read_until(socket, in, "\r\n\r\n", boost::asio::redirect_error(use_awaitable, ec));
    request.assign(boost::asio::buffers_begin(in.data()), boost::asio::buffers_begin(in.data()) + n);
    if (silent) {
      // Clients here don't send the word "never", so this read ends only when the other side
      // closes, and peer_closed records that moment.
      co_await boost::asio::async_read_until(socket, in, "never", boost::asio::redirect_error(use_awaitable, ec));
      peer_closed = true;
      co_return;
    }
    if (one_byte) {
      // c lives in the coroutine's frame across the await, so the buffer pointing at it stays
      // valid until its byte is written.
      for (const char c : script) co_await boost::asio::async_write(socket, boost::asio::buffer(&c, 1), use_awaitable);
    } else {
      co_await boost::asio::async_write(socket, boost::asio::buffer(script), use_awaitable);
    }
  }

  tcp::acceptor acceptor;
  int accepted = 0;
  std::string request;
  bool peer_closed = false;
};

class Exchanges : public ::testing::Test {
 protected:
  // Runs a coroutine to its end and returns its result, or nothing when it hasn't finished after
  // 500 rounds of 5 ms. Tests therefore check two layers: the outer optional for "finished", then
  // the inner expected for success.
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> body) {
    // Shared with the coroutine, so one that finishes after we stopped waiting still writes to
    // live memory.
    auto out = std::make_shared<std::optional<T>>();
    // Body and result go in as parameters, not captures: parameters are moved into the coroutine's
    // frame, while the lambda object is gone after this statement.
    rt.start([](boost::asio::awaitable<T> b, std::shared_ptr<std::optional<T>> o) -> boost::asio::awaitable<void> {
      o->emplace(co_await std::move(b));
    }(std::move(body), out));
    for (int i = 0; i < 500 && !*out; ++i) rt.settle(5ms);
    return std::move(*out);
  }

  std::expected<Response, Error> get(ScriptedServer& server, std::string script, bool one_byte,
                                     std::string method = "GET", std::string path = "/x?y") {
    // The server's coroutine is started first and runs beside the request, since run() drives both
    // on the same runtime.
    rt.start(server.serve(std::move(script), one_byte));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
    auto got = run(one_shot_request(method, *boost::urls::parse_uri(url)));
    EXPECT_TRUE(got);
    // A request that never finished becomes an error value, so callers need to look at one layer
    // only; the EXPECT above has already marked the test as failed.
    return got ? std::move(*got) : std::unexpected(Error::protocol("did not finish"));
  }

  brimlock::testing::PolledRuntime rt;
};

TEST_F(Exchanges, OneShotBodies) {
  struct Case {
    std::string name;
    std::string script;
    std::string method;
    std::string body;
  };
  const std::string chunked = "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";
  // With both headers the length wins and the chunk framing is left in: the first 8 bytes are "4",
  // CR LF, "Wiki" and one CR. A 404 is an ordinary response whose body is returned, and a length
  // that isn't a number leaves the end of the connection as the end of the body. HEAD ignores the
  // length, though the server sends the five bytes.
  const Case cases[] = {
      {"content length cuts", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0123456789", "GET", "01234"},
      {"chunked in any case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: ChUnKeD\r\n\r\n" + chunked, "GET", "Wikipedia"},
      {"both: raw by length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 8\r\n\r\n" + chunked,
       "GET", chunked.substr(0, 8)},
      {"to the end", "HTTP/1.1 404 Not Found\r\n\r\nuntil close", "GET", "until close"},
      {"bad length counts as none", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nall", "GET", "all"},
      {"HEAD reads no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n01234", "HEAD", ""},
  };
  for (const bool one_byte : {false, true}) {
    for (const auto& c : cases) {
      // A fresh server for each case, because serve() accepts one connection and then closes it.
      ScriptedServer server(rt.runtime());
      const auto got = get(server, c.script, one_byte, c.method);
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(text_of(got->body), c.body) << c.name << (one_byte ? " (a byte a write)" : "");
    }
  }
}

TEST_F(Exchanges, OneShotSendsItsHeadInOnePiece) {
  ScriptedServer server(rt.runtime());
  // The query belongs in the request line, but the fragment is for the client only and must not be
  // sent.
  const auto got = get(server, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "GET", "/x?y#fragment");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(server.request, "GET /x?y HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                "\r\nConnection: close\r\nUser-Agent: brimlock\r\n\r\n");
}

TEST_F(Exchanges, OneShotCapsTheBodyAtOneMebibyte) {
  ScriptedServer server(rt.runtime());
  // The body sent (1,500,000 bytes) and the length promised (2,000,000) both exceed 1 MiB
  // (1,048,576), so neither the length nor the close can be what stops the read at the cap.
  const auto got =
      get(server, "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + std::string(1'500'000, 'b'), false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body.size(), kBodyCap);
}

TEST_F(Exchanges, OneShotWithoutHostSendsNothing) {
  // A mailto address parses as a URI but has no authority part, so the request fails on the
  // missing host and not in the parser.
  const auto got = run(one_shot_request("GET", *boost::urls::parse_uri("mailto:someone@example.com")));
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message(), "Tailscale protocol error: URL missing host");
}

TEST_F(Exchanges, Upgrade) {
  struct Case {
    std::string script;
    std::string rest;
    std::string error;
    // Set only where the text differs when bytes arrive singly; left empty, error holds for both
    // ways of writing.
    std::string error_a_byte_a_write = {};
  };
  // The protocol name is compared without regard to case, and a 101 without an Upgrade header
  // passes too. On another status the error quotes whatever body came with the head, and the
  // invalid byte 0xff turns into the replacement character EF BF BD.
  const Case cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: derp\r\nConnection: Upgrade\r\n\r\nfirst", "first", ""},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "", ""},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", "",
       "Tailscale protocol error: unexpected Upgrade protocol: websocket"},
      {"HTTP/1.1 200 OK\r\n\r\nnot \xff here", "",
       "Tailscale protocol error: HTTP Upgrade to DERP failed with status 200: not \xEF\xBF\xBD here",
       "Tailscale protocol error: HTTP Upgrade to DERP failed with status 200: "},
  };
  for (const bool one_byte : {false, true}) {
    for (const auto& c : cases) {
      ScriptedServer server(rt.runtime());
      rt.start(server.serve(c.script, one_byte));
      // No TLS name means a plain TCP stream, which the scripted server needs since it speaks no
      // TLS; the verify argument has no certificate to act on.
      auto stream = run(connect_tls("127.0.0.1", server.port(), std::nullopt, CertVerify::by_name()));
      ASSERT_TRUE(stream && *stream);
      const std::vector<Header> extra = {{"X-Extra", "1"}};
      // The three stars open the optional from run(), the expected from connect_tls and the boxed
      // stream itself.
      auto got = run(upgrade_request(***stream, "GET", "/derp", "relay.example", "DERP", extra));
      ASSERT_TRUE(got);
      EXPECT_EQ(server.request,
                "GET /derp HTTP/1.1\r\nHost: relay.example\r\nUpgrade: DERP\r\nConnection: Upgrade\r\n"
                "Content-Length: 0\r\nX-Extra: 1\r\n\r\n");
      // Only what arrived with the head comes back (nothing more is read).
      if (c.error.empty()) {
        ASSERT_TRUE(*got) << got->error().message();
        // Written a byte at a time, the head is complete before "first" arrives, so nothing is
        // left over to return.
        EXPECT_EQ(text_of(**got), one_byte ? "" : c.rest);
      } else {
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error().message(),
                  one_byte && !c.error_a_byte_a_write.empty() ? c.error_a_byte_a_write : c.error);
      }
    }
  }
}

// --- the two bounds, in virtual time -------------------------------------------

TEST_F(Exchanges, SilentListenerFailsAtTheTlsBound) {
  // The kernel completes the TCP handshake; nobody ever answers the hello.
  tcp::acceptor listener(rt.runtime().executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = listener.local_endpoint().port();
  // Not run(), because the test has to move the clock while the connect is pending; the result is
  // shared with the coroutine instead.
  auto out = std::make_shared<std::optional<std::expected<BoxedStream, Error>>>();
  rt.start([](std::uint16_t p, auto o) -> boost::asio::awaitable<void> {
    o->emplace(co_await connect_tls("127.0.0.1", p, "localhost", CertVerify::by_name()));
  }(port, out));
  // Lets the real TCP connect finish before virtual time moves, so the advances below count
  // against the handshake and not against the connect.
  rt.settle(50ms);
  // 7.9 s and then 0.1 s bracket the bound: still pending just before 8 s, failed at 8 s.
  rt.advance(7s + 900ms);
  EXPECT_FALSE(*out) << "the handshake gets its own 8 s";
  rt.advance(100ms);
  ASSERT_TRUE(*out);
  ASSERT_FALSE(**out);
  ASSERT_NE((*out)->error().io_error(), nullptr);
  EXPECT_EQ((*out)->error().io_error()->kind, IoKind::TimedOut);
  // The text tells which bound fired: the handshake names the TLS server name, the connect names
  // the address dialled.
  EXPECT_EQ((*out)->error().message(), "TLS localhost:" + std::to_string(port) + " timed out");
}

TEST_F(Exchanges, UnansweredConnectFailsAtTheConnectBound) {
  // A listener whose accept queue is full drops further SYNs.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // On Linux a backlog of 0 still holds one finished connection, so a single filler is enough to
  // fill the queue.
  ASSERT_EQ(listen(listener, 0), 0);
  // The bind asked for port 0; this reads back the port the system chose, which the fillers and
  // the client then dial.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because the second filler finds the queue full and a blocking connect would
    // hang the test here.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  const auto port = ntohs(address.sin_port);
  auto out = std::make_shared<std::optional<std::expected<BoxedStream, Error>>>();
  rt.start([](std::uint16_t p, auto o) -> boost::asio::awaitable<void> {
    o->emplace(co_await connect_tls("127.0.0.1", p, "localhost", CertVerify::by_name()));
  }(port, out));
  rt.settle(50ms);
  rt.advance(7s + 900ms);
  EXPECT_FALSE(*out);
  rt.advance(100ms);
  ASSERT_TRUE(*out);
  ASSERT_FALSE(**out);
  // "connect" and the address, not "TLS localhost": the attempt never got as far as a handshake.
  EXPECT_EQ((*out)->error().message(), "connect 127.0.0.1:" + std::to_string(port) + " timed out");
  for (const int fd : fillers) close(fd);
  close(listener);
}

TEST_F(Exchanges, ConnectAndHandshakeBoundsAreSeparate) {
  // 7 s to connect (the accept queue is full until then), then a silent
  // server: the handshake still has its own 8 s.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  // Blocking on purpose: it returns once the filler is connected, so the queue is full before our
  // client sends its first SYN.
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto port = ntohs(address.sin_port);
  auto out = std::make_shared<std::optional<std::expected<BoxedStream, Error>>>();
  rt.start([](std::uint16_t p, auto o) -> boost::asio::awaitable<void> {
    o->emplace(co_await connect_tls("127.0.0.1", p, "localhost", CertVerify::by_name()));
  }(port, out));
  rt.settle(50ms);
  // Leaves 1 s of the connect's 8 s. The connect must go through before the clock moves again.
  rt.advance(7s);
  ASSERT_FALSE(*out);
  // Room in the queue: our retried SYN gets in (within the kernel's first
  // retransmission, about a second of real time).
  const int taken = accept(listener, nullptr, nullptr);
  // Taking the filler out of the queue makes the room. The socket is kept open to the end, as
  // nothing is ever sent on it.
  ASSERT_GE(taken, 0);
  bool queued = false;
  // Waits up to 100 rounds of 30 ms for the kernel to resend the SYN. No advance() is called here,
  // so the connect's last second can't run out meanwhile. A readable listener means a finished
  // connection is waiting, and with the filler taken that is ours.
  for (int i = 0; i < 100 && !queued; ++i) {
    rt.settle(30ms);
    pollfd p{listener, POLLIN, 0};
    queued = poll(&p, 1, 0) == 1;
  }
  ASSERT_TRUE(queued) << "the connect went through";
  rt.settle(50ms);
  // Now 14 s in all: a single 8 s bound over both steps would have expired long ago.
  rt.advance(7s);
  EXPECT_FALSE(*out) << "14 s in, the handshake is 7 s old";
  // The handshake reaches its own 8 s, and the message shows that it was this bound and not the
  // connect's.
  rt.advance(1s);
  ASSERT_TRUE(*out);
  ASSERT_FALSE(**out);
  EXPECT_EQ((*out)->error().message(), "TLS localhost:" + std::to_string(port) + " timed out");
  close(taken);
  close(filler);
  close(listener);
}

TEST_F(Exchanges, InvalidTlsNameIsRefusedBeforeTheHandshake) {
  tcp::acceptor listener(rt.runtime().executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  // Nobody accepts or answers on this listener and the clock isn't advanced, so the error can only
  // come from checking the name, which a space and an exclamation mark make invalid.
  const auto got =
      run(connect_tls("127.0.0.1", listener.local_endpoint().port(), "not a name!", CertVerify::by_name()));
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message(), "TLS error: invalid TLS server name: not a name!");
}

// --- PingRequest ---------------------------------------------------------------

TEST_F(Exchanges, PingRequestSendsOneHead) {
  ScriptedServer server(rt.runtime());
  rt.start(server.serve("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nabc", false));
  const auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ping?id=7";
  // run() stores a result, which a void coroutine doesn't have, so the call is wrapped in one that
  // returns true.
  ASSERT_TRUE(run([](std::string u) -> boost::asio::awaitable<bool> {
    co_await control::answer_ping_request(std::move(u));
    co_return true;
  }(url)));
  EXPECT_EQ(server.accepted, 1);
  // The method is HEAD and the query is kept. The 500 answer isn't reported anywhere: the call
  // returns nothing.
  EXPECT_EQ(server.request, "HEAD /ping?id=7 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                "\r\nConnection: close\r\nUser-Agent: brimlock\r\n\r\n");
}

TEST_F(Exchanges, PingRequestWithoutAHostSendsNothing) {
  // The first parses but has no host; the other two don't parse, the last for its unclosed
  // bracket. The call has to return normally for each of them.
  for (const std::string url : {"mailto:ops@example.com", "not a url", "http://[::1"}) {
    const auto start = rt.clock().now();
    ASSERT_TRUE(run([](std::string u) -> boost::asio::awaitable<bool> {
      co_await control::answer_ping_request(std::move(u));
      co_return true;
    }(url)))
        << url;
    // An unchanged clock shows that the call gave up at once and waited for no timeout.
    EXPECT_EQ(rt.clock().now(), start) << url;
  }
}

TEST_F(Exchanges, PingRequestAbandonsASilentTarget) {
  ScriptedServer server(rt.runtime());
  rt.start(server.serve("", false, /*silent=*/true));
  auto done = std::make_shared<bool>(false);
  rt.start([](std::string u, std::shared_ptr<bool> d) -> boost::asio::awaitable<void> {
    co_await control::answer_ping_request(std::move(u));
    *d = true;
  }("http://127.0.0.1:" + std::to_string(server.port()) + "/", done));
  rt.settle(50ms);
  // Brackets the bound of 10 s for the whole ping: pending at 9.9 s, finished at 10 s though no
  // answer came.
  rt.advance(9s + 900ms);
  EXPECT_FALSE(*done);
  EXPECT_EQ(server.accepted, 1);
  rt.advance(100ms);
  EXPECT_TRUE(*done);
  // The close still has to travel over the real loopback and wake the server's pending read before
  // peer_closed can be set.
  rt.settle(50ms);
  EXPECT_TRUE(server.peer_closed) << "the socket is closed with the task";
}

}  // namespace
}  // namespace brimlock_net::tailnet::tls_http

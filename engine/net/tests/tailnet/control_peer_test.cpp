// The control client against the test coordination server on loopback:
// connect, posts and bodies, map framing and the probe, the login flows, the
// session task with a fake node, resume and logout with the data plane's node.
#include "brimlock/log.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tailnet/control_map.hpp"
#include "brimlock_net/tailnet/control_session.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/login.hpp"
#include "brimlock_net/tailnet/netmap.hpp"
#include "brimlock_net/tailnet/node.hpp"
#include "brimlock_net/tailnet/tls_http.hpp"
#include "engine_testing/runtime.hpp"
#include "support/control_server.hpp"
#include "support/fake_tailnet_node.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace brimlock_net::tailnet;
using namespace boost::asio::experimental::awaitable_operators;
using brimlock_net::tailnet::DataPlaneNode;
using brimlock_net::tailnet::testing::ControlServer;
using brimlock_net::tailnet::testing::FakeTailnetNode;
namespace json = boost::json;

using Bytes = brimlock::Bytes;

std::string text_of(const Bytes& b) {
  return {b.begin(), b.end()};
}
Bytes bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Log lines, for the tests that look at them.
struct LogLines {
  // Installs a sink that writes into this object, so the object has to stay where it is while the
  // sink is set. A test creates it before the work whose lines it wants.
  LogLines() {
    brimlock::log::setSink(
        [this](brimlock::log::Level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex);
          // Target and message are joined by one space. LoginFlows searches for that joined form,
          // so its expected prefix begins with the target "brimlock_net::tailnet::login".
          lines.push_back(std::string(target) + " " + std::string(message));
        },
        brimlock::log::Level::debug);
  }
  // An empty sink replaces the capturing one, so that a later log line does not call into a
  // destroyed object.
  ~LogLines() { brimlock::log::setSink({}); }
  // Returns a copy made under the lock, so the caller can walk the lines while the sink goes on
  // adding to the original.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Guards `lines`, which the sink appends to while a test may be reading.
  std::mutex mutex;
  std::vector<std::string> lines;
};

std::string header(const json::object& record, std::string_view name) {
  for (const auto& h : record.at("headers").as_array()) {
    if (h.as_array()[0].as_string() == name) return std::string(h.as_array()[1].as_string());
  }
  return "<none>";
}

// ---- coroutines the tests run (parameters by value: lambdas' captures die early)

boost::asio::awaitable<std::expected<control::ControlSession, Error>> connect_to(std::string url) {
  // Each connection gets a fresh machine key. A test that needs the machine key of a given state
  // calls control::connect itself, as RequestBodiesAsWritten does.
  const auto machine = keys::PrivateKey::generate();
  co_return co_await control::connect(url, machine);
}

// Connects and posts one register-shaped request: the whole road.
boost::asio::awaitable<std::expected<std::string, Error>> connect_and_post(std::string url) {
  auto session = co_await connect_to(url);
  if (!session) co_return std::unexpected(session.error());
  auto response = co_await session->post_json("/machine/register", bytes_of("{}"), "nodekey:x");
  if (!response) co_return std::unexpected(response.error());
  // The last argument makes the limit strict: a body over 1 MiB would be an error here, not a
  // shortened text.
  auto body = co_await control::read_body_limited(std::move(response->body), 1 << 20, true);
  if (!body) co_return std::unexpected(body.error());
  // The status comes first, so ConnectCases can check for "200 " without knowing the body.
  co_return std::to_string(response->status) + " " + text_of(*body);
}

// Posts once on a session of its own and reads the answer with the given limit. With `strict` set
// an answer over the limit is an error; without it the answer is cut at the limit.
boost::asio::awaitable<std::expected<Bytes, Error>> post_and_read(std::string url, std::string path, Bytes body,
                                                                  std::string node_key, std::size_t limit,
                                                                  bool strict) {
  // The session stays in this frame until the body has been read. Ending it earlier would fail the
  // open request, as DroppingTheSessionFailsItsOpenRequest shows.
  auto session = co_await connect_to(url);
  if (!session) co_return std::unexpected(session.error());
  auto response = co_await session->post_json(path, std::move(body), node_key);
  if (!response) co_return std::unexpected(response.error());
  co_return co_await control::read_body_limited(std::move(response->body), limit, strict);
}

std::string error_text(const Error& e) {
  return e.message();
}

// ---- the target ------------------------------------------------------------

TEST(ControlTarget, FromTheControlUrl) {
  const struct {
    const char* url;
    const char* authority;
    std::uint16_t port;
    bool secure;
    const char* key_url;
    const char* upgrade;
  } rows[] = {
      {"https://Ctl.Example", "ctl.example", 443, true, "https://ctl.example/key?v=121", "/ts2021"},
      {"https://ctl.example/", "ctl.example", 443, true, "https://ctl.example/key?v=121", "/ts2021"},
      {"https://ctl.example:443/", "ctl.example", 443, true, "https://ctl.example/key?v=121", "/ts2021"},
      {"https://ctl.example:8443/prefix///?a=b#f", "ctl.example:8443", 8443, true,
       "https://ctl.example:8443/prefix/key?v=121", "/prefix/ts2021"},
      {"http://10.0.0.1", "10.0.0.1", 80, false, "http://10.0.0.1/key?v=121", "/ts2021"},
      {"http://[::1]:8080/x", "[::1]:8080", 8080, false, "http://[::1]:8080/x/key?v=121", "/x/ts2021"},
      {"ftp://ctl.example", "ctl.example", 21, false, "ftp://ctl.example/key?v=121", "/ts2021"},
  };
  for (const auto& row : rows) {
    auto t = control::ControlTarget::parse(row.url);
    // Must stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(t) << row.url;
    EXPECT_EQ(t->authority, row.authority) << row.url;
    EXPECT_EQ(t->port, row.port) << row.url;
    EXPECT_EQ(t->secure, row.secure) << row.url;
    EXPECT_EQ(t->key_url(), row.key_url) << row.url;
    EXPECT_EQ(t->upgrade_path(), row.upgrade) << row.url;
  }
  // The authority keeps the brackets around an IPv6 host, as in the row with "[::1]:8080", while
  // the address to connect to has none.
  EXPECT_EQ(control::ControlTarget::parse("http://[::1]")->address(), "::1");
  // Just the fixed start of the text is compared; what follows the colon is left open.
  EXPECT_TRUE(error_text(control::ControlTarget::parse("not a url").error())
                  .starts_with("Tailscale protocol error: invalid Control URL: "));
  // A mailto URL parses, but it has no host part, so it gets a different error from a text that is
  // no URL at all.
  EXPECT_EQ(error_text(control::ControlTarget::parse("mailto:ada@example.com").error()),
            "Tailscale protocol error: Control URL has no host");
}

// ---- connect -----------------------------------------------------------------

class ControlPeer : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. The rows that use TLS connect to the test server, so
  // its CA has to be trusted by then.
  static void SetUpTestSuite() { brimlock_net::tailnet::testing::trust_test_ca(); }
  // Googletest builds a new fixture object for each test, so no two tests share a runtime.
  brimlock::testing::LiveRuntime live;
};

TEST_F(ControlPeer, ConnectCases) {
  // Each row is a server script and the outcome it must lead to. The rows follow the order of the
  // connection: the /key answer, the HTTP upgrade, the handshake response and then the first
  // records. An error row therefore also shows at which of these steps the client gives up. The
  // "ok" rows among them are deviations that the client has to accept, such as a 101 without an
  // Upgrade header or a response that arrives byte by byte.
  const struct {
    const char* what;
    json::object script;
    bool tls;
    std::string path;
    std::string expect;  // "ok" or the start of the error's text
  } rows[] = {
      {"TLS with an explicit port", {{"tls", true}}, true, "", "ok"},
      {"plain TCP for http", {{"tls", false}}, false, "", "ok"},
      {"a base path and a query", {{"tls", false}}, false, "/prefix///?a=b", "ok"},
      {"/key answered 204",
       {{"tls", false}, {"key_status", 204}, {"key_body", "gone"}},
       false,
       "",
       "Tailscale protocol error: GET http://127.0.0.1:PORT/key?v=121 failed with HTTP 204: gone"},
      {"/key answered 301",
       {{"tls", false}, {"key_status", 301}, {"key_body", ""}},
       false,
       "",
       "Tailscale protocol error: GET http://127.0.0.1:PORT/key?v=121 failed with HTTP 301: "},
      {"a zero key",
       {{"tls", false}, {"zero_key", true}},
       false,
       "",
       "Tailscale protocol error: control server returned empty ts2021 Noise key"},
      {"an empty /key object",
       {{"tls", false}, {"key_body", "{}"}},
       false,
       "",
       "Tailscale protocol error: expected mkey: prefix"},
      {"/key not JSON",
       {{"tls", false}, {"key_body", "nope"}},
       false,
       "",
       "Tailscale protocol error: invalid /key JSON: "},
      {"101 without Upgrade", {{"tls", false}, {"upgrade_header", nullptr}}, false, "", "ok"},
      {"Upgrade in other letter case",
       {{"tls", false}, {"upgrade_header", "Tailscale-Control-Protocol"}},
       false,
       "",
       "ok"},
      {"another protocol",
       {{"tls", false}, {"upgrade_header", "websocket"}},
       false,
       "",
       "Tailscale protocol error: unexpected Upgrade protocol: websocket"},
      {"upgrade refused",
       {{"tls", false}, {"upgrade_status", 500}, {"upgrade_body", "busy"}},
       false,
       "",
       "Tailscale protocol error: HTTP Upgrade to tailscale-control-protocol failed with status 500: busy"},
      {"response type 2, length 47",
       {{"tls", false}, {"response_len", 47}},
       false,
       "",
       "Tailscale protocol error: unexpected Noise handshake response type=2 len=47"},
      {"response type 3, length 0",
       {{"tls", false}, {"response_type", 3}, {"response_len", 0}},
       false,
       "",
       "Tailscale protocol error: control server refused handshake: "},
      {"the response a byte at a time", {{"tls", false}, {"split_response", true}}, false, "", "ok"},
      {"head, response and records apart", {{"tls", false}, {"with_head", false}}, false, "", "ok"},
      {"an early payload before the first record", {{"tls", true}, {"early_payload", "00112233"}}, true, "", "ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new server for each row keeps the records apart, so the counts below refer to this row's
    // single connection.
    ControlServer server(row.script);
    ASSERT_TRUE(server.started());
    auto got = live.run(connect_and_post(server.url(row.tls, row.path)));
    std::string expect = row.expect;
    if (auto at = expect.find("PORT"); at != std::string::npos) expect.replace(at, 4, std::to_string(server.port()));
    if (expect == "ok") {
      ASSERT_TRUE(got) << error_text(got.error());
      EXPECT_TRUE(got->starts_with("200 ")) << *got;
    } else {
      ASSERT_FALSE(got);
      // Compares the start of the text, so rows such as "invalid /key JSON: " need not spell out
      // the detail that follows.
      EXPECT_TRUE(error_text(got.error()).starts_with(expect)) << error_text(got.error());
    }
    const auto http1 = server.records("http1");
    // The row with the zero key is the one whose expected text contains "Noise key". One HTTP/1
    // request means that the client stopped after fetching the key.
    if (row.expect.find("Noise key") != std::string::npos) {
      EXPECT_EQ(http1.size(), 1u) << "no upgrade after a zero key";
    }
    if (expect == "ok") {
      // A successful connection makes exactly two HTTP/1 requests, first the key and then the
      // upgrade. The indexes below rely on that order.
      ASSERT_EQ(http1.size(), 2u);
      const std::string authority =
          row.tls ? "localhost:" + std::to_string(server.port()) : "127.0.0.1:" + std::to_string(server.port());
      // The one row with a path uses "/prefix///?a=b", from which the client must keep "/prefix"
      // and drop the extra slashes and the query.
      const std::string base = row.path.empty() ? "" : "/prefix";
      EXPECT_EQ(http1[0].at("target").as_string(), base + "/key?v=121");
      EXPECT_EQ(http1[1].at("target").as_string(), base + "/ts2021");
      EXPECT_EQ(header(http1[0], "Host"), authority);
      EXPECT_EQ(header(http1[1], "Host"), authority);
      EXPECT_EQ(header(http1[1], "Upgrade"), "tailscale-control-protocol");
      EXPECT_EQ(header(http1[1], "X-Tailscale-Handshake").size(), 136u);
      const auto h2 = server.records("h2", "/machine/register");
      ASSERT_EQ(h2.size(), 1u);
      EXPECT_EQ(header(h2[0], ":scheme"), "https") << "also over plain TCP";
      EXPECT_EQ(header(h2[0], ":authority"), authority);
      // One handshake per connection, and its version is the same 121 that the client put into the
      // key request's query.
      const auto noise = server.records("noise");
      ASSERT_EQ(noise.size(), 1u);
      EXPECT_EQ(noise[0].at("version").to_number<int>(), 121);
    }
  }
}

// ---- posts and bodies ------------------------------------------------------------

TEST_F(ControlPeer, PostsAndBodies) {
  // The server hands out the scripted register answers in order, one for each post, even though
  // every post below opens its own connection. Adding or moving a post shifts which size the
  // others receive.
  ControlServer server(
      json::object{{"tls", false},
                   {"register", json::array{json::object{{"status", 200}, {"text", ""}, {"size", 10'000}},
                                            json::object{{"status", 200}, {"text", ""}, {"size", 2'097'152}},
                                            json::object{{"status", 200}, {"text", ""}, {"size", 2'097'153}},
                                            json::object{{"status", 200}, {"text", "ok"}}}}});
  ASSERT_TRUE(server.started());
  const std::string url = server.url(false);
  // The answer has 10,000 bytes and the limit is 4096 without `strict`, so the read succeeds with
  // just the first 4096 bytes.
  auto cut = live.run(post_and_read(url, "/machine/register", {}, "", 4096, false));
  ASSERT_TRUE(cut) << error_text(cut.error());
  EXPECT_EQ(cut->size(), 4096u);
  // Two edges in one post. The request body is one byte longer than an HTTP/2 frame may be by
  // default, and the answer of 2,097,152 bytes is exactly as long as the strict limit allows.
  auto whole = live.run(post_and_read(url, "/machine/register", Bytes(16'385, 'a'), "nodekey:ab", 2'097'152, true));
  ASSERT_TRUE(whole) << error_text(whole.error());
  EXPECT_EQ(whole->size(), 2'097'152u);
  // One byte above the same limit: 2,097,153 bytes must be an error and not a shortened body.
  auto over = live.run(post_and_read(url, "/machine/register", {}, "", 2'097'152, true));
  ASSERT_FALSE(over);
  EXPECT_EQ(error_text(over.error()), "Tailscale protocol error: control response exceeded size limit");

  const auto posts = server.records("h2", "/machine/register");
  // The checks below index the first two posts, so the test has to stop here if they are not
  // there.
  ASSERT_GE(posts.size(), 2u);
  EXPECT_TRUE(posts[0].at("ended_on_head").as_bool()) << "an empty body ends the stream on the head";
  EXPECT_TRUE(posts[0].at("frames").as_array().empty());
  // An empty node key means that the ts-lb header is left out altogether, not sent with an empty
  // value.
  EXPECT_EQ(header(posts[0], "ts-lb"), "<none>");
  EXPECT_EQ(header(posts[0], "content-type"), "application/json");
  // 16,385 bytes travel as a full frame of 16,384 and a second frame of 1.
  EXPECT_EQ(posts[1].at("frames").as_array(), (json::array{16'384, 1}));
  EXPECT_EQ(header(posts[1], "ts-lb"), "nodekey:ab");
  // Credit for the 2 MiB answer came back as it was read.
  EXPECT_FALSE(server.records("window").empty());
}

// Returns a text for every outcome, so the test can tell a failed connect or post from the failure
// it is after, which starts with "failed: ".
boost::asio::awaitable<std::string> drop_session_under_open_body(std::string url) {
  auto session = co_await connect_to(url);
  if (!session) co_return "connect: " + error_text(session.error());
  const auto state = keys::TailnetState::create(url, "studio", "");
  auto response = co_await control::post_map(*session, state, {}, {}, control::MapOptions::session_stream());
  if (!response) co_return "post: " + error_text(response.error());
  // The body is moved out of the response so that it can be read on its own after the session has
  // gone.
  auto body = std::move(response->body);
  {
    // Moving the session into this inner scope destroys it at the closing brace, while `body` is
    // still open in the outer scope.
    auto dropped = std::move(*session);
  }
  // With its session gone the read has to return an error. A read that waited for more data
  // instead would leave the test hanging.
  auto chunk = co_await body.next_chunk();
  co_return chunk ? std::string("a chunk") : "failed: " + chunk.error();
}

TEST_F(ControlPeer, DroppingTheSessionFailsItsOpenRequest) {
  ControlServer server(json::object{{"tls", false}});
  ASSERT_TRUE(server.started());
  const auto got = live.run(drop_session_under_open_body(server.url(false)));
  EXPECT_TRUE(got.starts_with("failed: ")) << got;
}

TEST_F(ControlPeer, RequestBodiesAsWritten) {
  ControlServer server(json::object{{"tls", false}});
  ASSERT_TRUE(server.started());
  // One state serves both the expected bodies and the real requests. The byte-for-byte comparison
  // at the end works only because keys and host name are the same on both sides.
  const auto state = keys::TailnetState::create(server.url(false), "studio", "");
  const auto node = state.node_key()->public_key();
  const auto disco = keys::PrivateKey::generate().public_key();
  // The expected bodies come from the same builders that the client uses. The test thus checks
  // that the requests carry the builders' output unchanged and with the right arguments, not what
  // the fields mean.
  auto expected_register = control::register_body(state, node, "tskey-1", "", false);
  auto expected_map = control::map_body(
      state, node, disco,
      control::MapOptions::endpoint_update({{{boost::asio::ip::make_address("192.168.1.2"), 41641}, 1}}, 3));
  ASSERT_TRUE(expected_register && expected_map);
  auto run = [](std::string url, keys::TailnetState st, keys::Key32 n,
                keys::Key32 d) -> boost::asio::awaitable<std::expected<void, Error>> {
    // Uses the state's own machine key rather than connect_to's random one, so the connection
    // belongs to the same identity as the two requests.
    auto machine = st.machine_key();
    auto session = co_await control::connect(url, *machine);
    if (!session) co_return std::unexpected(session.error());
    auto outcome = co_await control::register_node(*session, st, n, "tskey-1", "", false);
    if (!outcome) co_return std::unexpected(outcome.error());
    // The arguments must equal those behind `expected_map` above, down to the endpoint, its type 1
    // and the trailing 3, or the bodies differ.
    auto update = co_await control::post_map(
        *session, st, n, d,
        control::MapOptions::endpoint_update({{{boost::asio::ip::make_address("192.168.1.2"), 41641}, 1}}, 3));
    if (!update) co_return std::unexpected(update.error());
    (void)co_await control::read_body_limited(std::move(update->body), 100, false);
    // The value form of a void result: reaching this line means that both requests got their
    // answers.
    co_return std::expected<void, Error>{};
  };
  auto done = live.run(run(server.url(false), state, node, disco));
  ASSERT_TRUE(done) << error_text(done.error());
  const auto reg = server.records("h2", "/machine/register");
  const auto map = server.records("h2", "/machine/map");
  ASSERT_EQ(reg.size(), 1u);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(reg[0].at("body").as_string(), text_of(*expected_register));
  EXPECT_EQ(map[0].at("body").as_string(), text_of(*expected_map));
  // The test passes no header itself; register_node derives ts-lb from the node key.
  EXPECT_EQ(header(reg[0], "ts-lb"), keys::format_prefixed_key("nodekey", node));
}

// ---- map framing and the probe ----------------------------------------------------

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a plain char may be negative for bytes from 0x80 up, and
  // shifting it would then give an index outside `digits`.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
// Builds a frame as the map stream carries it: a length of four bytes, lowest byte first, followed
// by the document. {"Domain":"a"} has 14 bytes, so its frame starts with 0e 00 00 00 and is 18
// bytes long.
std::string framed(std::string_view doc) {
  std::string f(4, '\0');
  const auto n = static_cast<std::uint32_t>(doc.size());
  for (int i = 0; i < 4; ++i) f[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  return f + std::string(doc);
}

// Opens a map stream and reads `frames` frames, or up to the first error.
boost::asio::awaitable<std::vector<std::string>> read_frames(std::string url, int frames) {
  std::vector<std::string> out;
  auto session = co_await connect_to(url);
  if (!session) co_return std::vector<std::string>{"connect: " + error_text(session.error())};
  const auto state = keys::TailnetState::create(url, "studio", "");
  auto response = co_await control::post_map(*session, state, {}, {}, control::MapOptions::session_stream());
  if (!response) co_return std::vector<std::string>{"post: " + error_text(response.error())};
  // The stream keeps bytes that arrived beyond the current frame, so all reads have to go through
  // this one object. A new stream for each read would lose the start of the next frame.
  control::MapStream stream(std::move(response->body));
  for (int i = 0; i < frames; ++i) {
    auto frame = co_await control::read_map_frame(stream);
    if (!frame) {
      // An error ends the list as its last entry, so a test sees the frames that came before it
      // too.
      out.push_back("error: " + error_text(frame.error()));
      break;
    }
    // Reduces a frame to one word. The domain has priority, so a frame is called "keep-alive" or
    // "map" only when it names no domain.
    out.push_back(frame->domain.empty() ? (frame->keep_alive ? "keep-alive" : "map") : frame->domain);
  }
  co_return out;
}

TEST_F(ControlPeer, MapFraming) {
  // Frame `a` is 18 bytes long. The first row sends it as 2, 5 and 11 bytes and puts `b` and `c`
  // into the last chunk, so the reader must join pieces in the length and in the document and then
  // find two more frames already buffered.
  const std::string a = framed(R"({"Domain":"a"})"), b = framed(R"({"Domain":"b"})"),
                    c = framed(R"({"KeepAlive":true})");
  // The raw strings are hex, one chunk each. Read with the lowest byte first, "00000002" is
  // 0x02000000, or 33,554,432, and "01000002" is one more. The first length is accepted, so its
  // error is that the stream closed before the document came. The second is refused because of the
  // length itself.
  const struct {
    const char* what;
    json::array frames;
    int reads;
    std::vector<std::string> expect;
  } rows[] = {
      {"a length split, a document over several chunks, two frames in one chunk",
       {json::object{
           {"raw", json::array{hex(a.substr(0, 2)), hex(a.substr(2, 5)), hex(a.substr(7)) + hex(b) + hex(c)}}}},
       3,
       {"a", "b", "keep-alive"}},
      {"the largest length is taken", {json::object{{"raw", json::array{"00000002"}}}}, 1, {"error: closed"}},
      {"one more is refused",
       {json::object{{"raw", json::array{"01000002"}}}},
       1,
       {"error: Tailscale protocol error: MapResponse length 33554433 exceeds max"}},
      {"a frame that is no MapResponse",
       {json::object{{"raw", json::array{hex(framed("{x"))}}}},
       1,
       {"error: Tailscale protocol error: MapResponse JSON decode failed: "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ControlServer server(
        json::object{{"tls", false}, {"map", json::array{json::object{{"frames", row.frames}, {"then", "close"}}}}});
    ASSERT_TRUE(server.started());
    auto got = live.run(read_frames(server.url(false), row.reads));
    // Must hold before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(got.size(), row.expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(row.expect[i])) << got[i];
  }
}

// A read that loses a race halfway through a frame, then the read after it.
boost::asio::awaitable<std::vector<std::string>> abandoned_read(std::string url) {
  std::vector<std::string> out;
  auto session = co_await connect_to(url);
  if (!session) co_return std::vector<std::string>{"connect: " + error_text(session.error())};
  const auto state = keys::TailnetState::create(url, "studio", "");
  auto response = co_await control::post_map(*session, state, {}, {}, control::MapOptions::session_stream());
  if (!response) co_return std::vector<std::string>{"post"};
  control::MapStream stream(std::move(response->body));
  // The coroutine needs the runtime it is running on for the sleep that competes with the read.
  const auto runtime = *brimlock_net::async::Runtime::current();
  // Wait until part of the frame is in, then let something else win.
  while (stream.buffered() == 0) {
    // The `||` finishes with whichever side is done first and cancels the other. A read cancelled
    // here may already have taken bytes off the body; they must remain in `stream`, which is why
    // it lives outside the loop.
    auto raced = co_await (control::read_map_frame(stream) || runtime.sleep(5ms));
    // Index 0 means that the read finished before the sleep, with a frame or with an error. Either
    // way the test could no longer show an interrupted read.
    if (raced.index() == 0) co_return std::vector<std::string>{"whole too early"};
  }
  // Records how much of the frame had come in when the reads were abandoned, which the test
  // compares with the 9 bytes the server sent.
  out.push_back("half: " + std::to_string(stream.buffered()));
  // The rest comes once asked for.
  auto kick = co_await session->post_json("/kick", {}, "");
  if (!kick) co_return std::vector<std::string>{"kick"};
  // Reads on from the same stream. It succeeds only if the bytes buffered by the cancelled reads
  // are still there to start from.
  auto frame = co_await control::read_map_frame(stream);
  out.push_back(frame ? frame->domain : "error: " + error_text(frame.error()));
  co_return out;
}

TEST_F(ControlPeer, AnAbandonedReadLosesNothing) {
  // The frame has 22 bytes, 4 of length and 18 of document. The server sends the first 9, which
  // reach 5 bytes into the document, then waits for the kick and sends the other 13.
  const std::string a = framed(R"({"Domain":"whole"})");
  ControlServer server(json::object{
      {"tls", false},
      {"map", json::array{json::object{{"frames", json::array{json::object{{"raw", json::array{hex(a.substr(0, 9))}}},
                                                              json::object{{"hold", true}},
                                                              json::object{{"raw", json::array{hex(a.substr(9))}}}}},
                                       {"then", "silence"}}}}});
  ASSERT_TRUE(server.started());
  auto got = live.run(abandoned_read(server.url(false)));
  EXPECT_EQ(got, (std::vector<std::string>{"half: 9", "whole"}));
}

boost::asio::awaitable<std::string> probe(std::string url) {
  auto session = co_await connect_to(url);
  if (!session) co_return "connect: " + error_text(session.error());
  const auto state = keys::TailnetState::create(url, "studio", "");
  // start_map has three outcomes, and each gets its own text: an error, an empty optional for a
  // node that is not ready yet, and the map itself.
  auto got = co_await control::start_map(*session, state, state.node_key()->public_key(), {});
  if (!got) co_return "error: " + error_text(got.error());
  if (!*got) co_return "not ready";
  co_return "ready " + ((*got)->self_ipv4 ? (*got)->self_ipv4->to_string() : std::string("-"));
}

TEST_F(ControlPeer, LoginProbe) {
  const json::object keep_alive{{"KeepAlive", true}};
  // Status 403 means "not ready" while 500 is an error, a difference the login poll depends on. A
  // keep-alive is passed over and the next frame decides. For "ready" the node must have an
  // address, must not be expired and must not be refused authorisation. A missing
  // MachineAuthorized does not count as a refusal, as the last row shows.
  const struct {
    const char* what;
    json::object answer;
    std::string expect;
  } rows[] = {
      {"403", {{"status", 403}, {"text", "no"}}, "not ready"},
      {"500", {{"status", 500}, {"text", "no"}}, "error: Tailscale protocol error: /machine/map probe HTTP 500"},
      {"no Node", {{"frames", json::array{keep_alive, json::object{{"Domain", "x"}}}}}, "not ready"},
      {"not authorised",
       {{"frames",
         json::array{json::object{{"Node", {{"MachineAuthorized", false}, {"Addresses", {"100.64.0.3/32"}}}}}}}},
       "not ready"},
      {"expired",
       {{"frames", json::array{json::object{{"Node", {{"Expired", true}, {"Addresses", {"100.64.0.3/32"}}}}}}}},
       "not ready"},
      {"no addresses", {{"frames", json::array{json::object{{"Node", {{"MachineAuthorized", true}}}}}}}, "not ready"},
      {"authorisation unsaid, an address, after a keep-alive",
       {{"frames", json::array{keep_alive, json::object{{"Node", {{"Addresses", {"100.64.0.3/32"}}}}}}}},
       "ready 100.64.0.3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ControlServer server(json::object{{"tls", false}, {"map", json::array{row.answer}}});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(live.run(probe(server.url(false))), row.expect);
    const auto maps = server.records("h2", "/machine/map");
    // Exactly one request, even for the rows in which a keep-alive comes first, so the client
    // reads on in the same answer instead of asking again.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].at("map").as_string(), "probe");
  }
}

// ---- login flows ---------------------------------------------------------------------

// Both logins end to end: "json <login name> <ipv4>", or the error's text.
boost::asio::awaitable<std::string> browser_login(std::string url) {
  auto pending = co_await login::start_login("Studio", "", url);
  if (!pending) co_return "start: " + error_text(pending.error());
  // Copied before `pending` is moved into authorize, which takes it over. The link is empty when
  // the first register answer already authorised the node.
  const std::string link = pending->auth_url;
  auto state = co_await login::authorize(std::move(*pending));
  if (!state) co_return "authorize: " + error_text(state.error());
  // The login hands back the state as JSON. Parsing it again checks that the login name and the
  // address were really saved in it.
  auto parsed = keys::TailnetState::from_json(*state);
  co_return "json link=" + link + " login=" + parsed->login_name +
      " ip=" + (parsed->ipv4 ? parsed->ipv4->to_string() : "-");
}

boost::asio::awaitable<std::string> key_login(std::string url, std::string key) {
  // The key is passed on untouched, white space included, since trimming it is part of what
  // LoginFlows tests.
  auto state = co_await login::login_with_auth_key("Studio", "", key, url);
  if (!state) co_return "error: " + error_text(state.error());
  co_return "json login=" + keys::TailnetState::from_json(*state)->login_name;
}

// Wraps a JSON document as a register answer with status 200, the common case in the tables below.
json::object reg(json::object answer) {
  return json::object{{"status", 200}, {"json", std::move(answer)}};
}

TEST_F(ControlPeer, LoginFlows) {
  // Has to exist before the first login runs, because the checks after the loop look at the lines
  // of all rows together.
  LogLines log;
  // A map that ends the poll successfully. The node's User 3 points to the profile with ID 3, so
  // the saved login name must be "map@x" and the address 100.64.0.7.
  const json::object ready_map{
      {"frames", json::array{json::object{{"Node", {{"Addresses", {"100.64.0.7/32"}}, {"User", 3}}},
                                          {"UserProfiles", {json::object{{"ID", 3}, {"LoginName", "map@x"}}}}}}}};
  // Each row lists the register answers in the order of the posts, then the map answers. A browser
  // login posts once, and a second time as a follow-up if it got a link. When the follow-up brings
  // just another link, or fails with 502, the login goes on to poll the map; a follow-up with an
  // "Error" ends it. A key login posts once, and being answered with a link is an error for it.
  // `register_posts` catches a follow-up that is missing or one too many.
  const struct {
    const char* what;
    json::array registers;
    json::array maps;
    std::string key;  // a key login when not "-"
    std::string expect;
    int register_posts;
  } rows[] = {
      {"authorised at once",
       {reg({{"MachineAuthorized", true}, {"Login", {{"LoginName", "ada@x"}}}})},
       {},
       "-",
       "json link= login=ada@x ip=-",
       1},
      {"neither link nor authorisation",
       {reg({{"MachineAuthorized", false}})},
       {},
       "-",
       "start: Tailscale won't have this node: NoLoginLink",
       1},
      {"link, then approved",
       {reg({{"AuthURL", "https://login.example/a"}}),
        reg({{"MachineAuthorized", true}, {"Login", {{"LoginName", "bob@x"}}}})},
       {},
       "-",
       "json link=https://login.example/a login=bob@x ip=-",
       2},
      {"a new link, then the poll",
       {reg({{"AuthURL", "https://login.example/a"}}), reg({{"AuthURL", "https://b"}})},
       {ready_map},
       "-",
       "json link=https://login.example/a login=map@x ip=100.64.0.7",
       2},
      {"the follow-up failing, then the poll",
       {reg({{"AuthURL", "https://login.example/a"}}), json::object{{"status", 502}, {"text", " busy "}}},
       {ready_map},
       "-",
       "json link=https://login.example/a login=map@x ip=100.64.0.7",
       2},
      {"the follow-up refused",
       {reg({{"AuthURL", "https://login.example/a"}}), reg({{"Error", "no room"}})},
       {},
       "-",
       "authorize: Tailscale won't have this node: Refused { message: \"no room\" }",
       2},
      {"an auth key",
       {reg({{"MachineAuthorized", true}, {"Login", {{"LoginName", "key@x"}}}})},
       {},
       " tskey-abc\n",
       "json login=key@x",
       1},
      {"a key of white space is sent without Auth", {reg({})}, {}, " \n\t", "json login=", 1},
      {"a key answered only with a login link",
       {reg({{"AuthURL", "https://login.example/k"}})},
       {},
       "tskey-abc",
       "error: Tailscale won't have this node: LoginEnded",
       1},
      {"a key refused",
       {reg({{"Error", "invalid key"}})},
       {},
       "tskey-abc",
       "error: Tailscale won't have this node: Refused { message: \"invalid key\" }",
       1},
      {"register answered 403",
       {json::object{{"status", 403}, {"text", " no \n"}}},
       {},
       "tskey-abc",
       "error: Tailscale protocol error: /machine/register HTTP 403: no",
       1},
      {"a register answer of 2 MiB",
       {json::object{{"status", 200}, {"text", "{}"}, {"size", 2'097'152}}},
       {},
       "tskey-abc",
       "json login=",
       1},
      {"one byte more",
       {json::object{{"status", 200}, {"text", "{}"}, {"size", 2'097'153}}},
       {},
       "tskey-abc",
       "error: Tailscale protocol error: control response exceeded size limit",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ControlServer server(json::object{{"tls", false}, {"register", row.registers}, {"map", row.maps}});
    ASSERT_TRUE(server.started());
    // "-" selects the browser login. It cannot be an empty string or white space, because a blank
    // key is itself a case in the table.
    const std::string got =
        row.key == "-" ? live.run(browser_login(server.url(false))) : live.run(key_login(server.url(false), row.key));
    EXPECT_EQ(got, row.expect);
    const auto posts = server.records("h2", "/machine/register");
    // Stops the row before posts[0] is read and also fixes the number of follow-ups.
    ASSERT_EQ(posts.size(), static_cast<std::size_t>(row.register_posts));
    const auto first = json::parse(posts[0].at("body").as_string()).as_object();
    EXPECT_FALSE(first.contains("Followup"));
    if (row.key != "-") {
      // Uses the login's own trimming, so " tskey-abc\n" is expected as "tskey-abc", and " \n\t"
      // becomes empty, for which the request must contain no Auth at all.
      const std::string trimmed = std::string(login::trim_white_space(row.key));
      if (trimmed.empty()) {
        EXPECT_FALSE(first.contains("Auth"));
      } else {
        EXPECT_EQ(first.at("Auth").at("AuthKey").as_string(), trimmed);
      }
    }
    if (posts.size() > 1) {
      const auto second = json::parse(posts[1].at("body").as_string()).as_object();
      // The follow-up must repeat the link from the first answer, which is the same in every row
      // that posts twice.
      EXPECT_EQ(second.at("Followup").as_string(), "https://login.example/a");
    }
  }
  bool fell_back = false;
  for (const auto& line : log.all()) {
    // The auth keys in the table contain "tskey", so finding that text in any captured line would
    // mean that a key had been logged.
    EXPECT_EQ(line.find("tskey"), std::string::npos) << line;
    if (line.starts_with("brimlock_net::tailnet::login Tailscale register followup fell back to read-only map poll: "))
      fell_back = true;
  }
  EXPECT_TRUE(fell_back);
}

// ---- the poll in virtual time -----------------------------------------------------------

boost::asio::awaitable<void> authorize_into(login::PendingLogin pending, std::optional<std::string>* out) {
  // `out` stays empty while the login is running, which is how the tests see that it has not
  // ended. It points to a local of the test, which therefore calls stop_started() before that
  // local goes away.
  auto got = co_await login::authorize(std::move(pending));
  *out = got ? std::string("json") : error_text(got.error());
}

boost::asio::awaitable<std::optional<login::PendingLogin>> start_into(std::string url) {
  // Drops the error text, since the tests that use it only need to know whether there is a login
  // to continue.
  auto pending = co_await login::start_login("Studio", "", url);
  if (!pending) co_return std::nullopt;
  co_return std::move(*pending);
}

// Fixture for tests on a clock that they move themselves. Settling lets real socket work proceed
// while virtual time stands still; advancing the clock lets timers expire. A test therefore
// settles until the client waits for a timer and then advances, so that pauses of minutes take
// hardly any real time.
class ControlPolled : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { brimlock_net::tailnet::testing::trust_test_ca(); }

  // Real I/O until `done`, in 5 ms steps, at most `within`.
  bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds within = 5s) {
    // The bound is measured in real time. The virtual clock would not do, as it stands still while
    // the loop settles.
    const auto give_up = std::chrono::steady_clock::now() + within;
    // The condition is checked before the first step, so one that already holds returns at once.
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      polled.settle(5ms);
    }
    return true;
  }

  brimlock::testing::PolledRuntime polled;
};

TEST_F(ControlPolled, APollNotReadyUntilTheDeadlineEndsWithoutReconnecting) {
  // The first register answer gives the login its link. The second answers the follow-up with
  // another link, which sends authorize into the map poll. The single 403 serves every probe.
  ControlServer server(
      json::object{{"tls", false},
                   {"register", json::array{reg({{"AuthURL", "https://l/a"}}), reg({{"AuthURL", "https://l/b"}})}},
                   {"map", json::array{json::object{{"status", 403}, {"text", ""}}}}});
  ASSERT_TRUE(server.started());
  auto pending = polled.run(start_into(server.url(false)));
  ASSERT_TRUE(pending);
  std::optional<std::string> result;
  polled.start(authorize_into(std::move(*pending), &result));
  const auto start = polled.clock().now();
  auto& clock = polled.clock();
  // Each round: the probe's answer in real time, then its pause at once.
  for (int i = 0; i < 2000 && !result; ++i) {
    // A next deadline exactly 800 ms away shows that the probe has been answered and the pause has
    // begun. Moving the clock while another deadline is next could expire a timer of the request
    // itself.
    ASSERT_TRUE(settle_until([&] {
      const auto next = clock.next_deadline();
      return result.has_value() || (next && *next - clock.now() == 800ms);
    }));
    // Jumps straight to the end of the pause. The check is needed because the login may have ended
    // while settling, and then there may be no deadline left to read.
    if (!result) clock.set(*clock.next_deadline());
  }
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "Tailscale won't have this node: LoginTimedOut");
  // Measured on the virtual clock from the start of authorize: the login may not give up before
  // 600 seconds have passed.
  EXPECT_GE(polled.clock().now() - start, 600s);
  // The handshake count stands for the number of connections. Link, follow-up and all probes share
  // the first one.
  EXPECT_EQ(server.records("noise").size(), 1u) << "a not-ready answer keeps the session";
  polled.stop_started();
}

TEST_F(ControlPolled, AnErringProbeReconnectsBeforeEachPause) {
  ControlServer server(
      json::object{{"tls", false},
                   {"register", json::array{reg({{"AuthURL", "https://l/a"}}), reg({{"AuthURL", "https://l/b"}})}},
                   {"map", json::array{json::object{{"status", 500}, {"text", ""}}}}});
  ASSERT_TRUE(server.started());
  auto pending = polled.run(start_into(server.url(false)));
  ASSERT_TRUE(pending);
  std::optional<std::string> result;
  polled.start(authorize_into(std::move(*pending), &result));
  // After probe n there must be n + 1 handshakes, the login's first and one for each failed probe:
  // 2, 3 and 4.
  for (std::size_t probe = 1; probe <= 3; ++probe) {
    ASSERT_TRUE(settle_until([&] { return server.records("noise").size() >= probe + 1; })) << "probe " << probe;
    // The new connection is already there, yet the number of probes has not grown. This puts the
    // reconnect before the pause and the next probe after it.
    EXPECT_EQ(server.records("h2", "/machine/map").size(), probe);
    polled.advance(800ms);
  }
  // Server errors alone do not end the login; it would go on until its deadline.
  EXPECT_FALSE(result);
  polled.stop_started();
}

// ---- the session task with a fake node ----------------------------------------------------

std::string state_for(const std::string& url) {
  // Every call creates a new state, so two nodes resumed from two calls are two different nodes to
  // the server.
  return *keys::TailnetState::create(url, "studio", "").to_json();
}

boost::asio::awaitable<void> resume_into(std::string json_text, std::shared_ptr<FakeTailnetNode>* made,
                                         std::optional<std::string>* error) {
  // The factory stores the node it builds in *made, which gives the test its own reference. The
  // local `node` ends with this coroutine, so without that reference the test could not watch the
  // session task.
  auto node = co_await TailnetNode::resume(json_text, FakeTailnetNode::factory(made));
  // Left empty on success. The tests print it when a wait for the node fails.
  if (!node) *error = error_text(node.error());
}

TEST_F(ControlPolled, TheFirstKeepAliveReachesTheNodeAndOneUpdateFollows) {
  // The "hold" keeps the second half of the stream back until a post to /kick. Everything checked
  // before the kick thus comes from the first keep-alive alone.
  ControlServer server(json::object{
      {"tls", false},
      {"map", json::array{json::object{
                  {"frames", json::array{json::object{{"KeepAlive", true}}, json::object{{"hold", true}},
                                         json::object{{"KeepAlive", true}}, json::object{{"Domain", "later"}}}},
                  {"then", "silence"}}}},
      {"update", json::array{json::object{{"status", 500}, {"text", "broken"}}}}});
  ASSERT_TRUE(server.started());
  std::shared_ptr<FakeTailnetNode> node;
  std::optional<std::string> error;
  polled.start(resume_into(state_for(server.url(false)), &node, &error));
  ASSERT_TRUE(settle_until([&] { return node && node->applied_count() == 1; })) << error.value_or("");
  // Two map requests: the stream itself and the single update that follows its first frame.
  ASSERT_TRUE(settle_until([&] { return server.records("h2", "/machine/map").size() == 2; }));
  EXPECT_EQ(server.records("h2", "/machine/map")[1].at("map").as_string(), "update");
  EXPECT_EQ(node->lan_refreshes, 1);
  EXPECT_TRUE(node->status().connected);
  // The update answered 500 keeps the stream: the next frames still come.
  auto kick = [](std::string url) -> boost::asio::awaitable<void> {
    auto session = co_await connect_to(url);
    if (session) (void)co_await session->post_json("/kick", {}, "");
  };
  polled.start(kick(server.url(false)));
  // Two frames follow the kick but the count rises by just one: of the keep-alives, only the one
  // that opens the stream is applied.
  ASSERT_TRUE(settle_until([&] { return node->applied_count() == 2; }));
  EXPECT_EQ(node->applied.back().domain, "later") << "the later keep-alive was not applied to the node";
  // Still two, so the failed update was neither repeated nor answered by opening the stream again.
  EXPECT_EQ(server.records("h2", "/machine/map").size(), 2u) << "no change, no further update";
  node->close();
  polled.stop_started();
}

// The live map: two nodes on one server see each other, with the
// addresses it assigns, the relay region and the endpoints of the other's
// latest update.
TEST_F(ControlPolled, TheLiveMapShowsEachNodeTheOther) {
  json::object region{{"RegionID", 900},
                      {"RegionCode", "test"},
                      {"Nodes", json::array{json::object{{"Name", "900a"},
                                                         {"RegionID", 900},
                                                         {"HostName", "127.0.0.1"},
                                                         {"IPv4", "127.0.0.1"},
                                                         {"STUNPort", -1},
                                                         {"DERPPort", 3340},
                                                         {"InsecureForTests", true}}}}};
  ControlServer server(json::object{
      {"tls", false}, {"live", json::object{{"derp_map", json::object{{"Regions", json::object{{"900", region}}}}}}}});
  ASSERT_TRUE(server.started());
  std::shared_ptr<FakeTailnetNode> a;
  std::shared_ptr<FakeTailnetNode> b;
  std::optional<std::string> error;
  polled.start(resume_into(state_for(server.url(false)), &a, &error));
  ASSERT_TRUE(settle_until([&] { return a && a->applied_count() >= 1; })) << error.value_or("");
  polled.start(resume_into(state_for(server.url(false)), &b, &error));
  ASSERT_TRUE(settle_until([&] { return b && b->applied_count() >= 1; })) << error.value_or("");
  // A learns of B when B's stream opens.
  ASSERT_TRUE(settle_until([&] {
    // The session task adds to `applied` while the test reads it, so the node's mutex is held for
    // as long as a reference into it is in use.
    std::lock_guard lock(a->mutex);
    return !a->applied.back().peers.empty();
  }));
  {
    std::lock_guard lock(b->mutex);
    const auto& map = b->applied.back();
    EXPECT_EQ(map.self_ipv4, boost::asio::ip::make_address_v4("100.64.0.2"));
    ASSERT_EQ(map.peers.size(), 1u);
    EXPECT_EQ(map.peers.begin()->second.ipv4, boost::asio::ip::make_address_v4("100.64.0.1"));
    // The key must be the one A uses itself, which shows that the peer is really the other node
    // and not an entry made up by the server.
    EXPECT_EQ(map.peers.begin()->second.node_key, a->node_public());
    ASSERT_TRUE(map.derp_map.regions.contains(900));
    EXPECT_EQ(map.derp_map.regions.at(900).region_code, "test");
  }
  // A's new endpoint reaches B with the next update.
  {
    // The overlay's lock ends with this block, before the notification below, so whoever is woken
    // can take it to read the new endpoints.
    auto overlay = a->lock_overlay();
    overlay->lan_endpoints = {control::SocketAddress(boost::asio::ip::make_address("10.1.0.1"), 41641)};
  }
  // Setting the endpoints sends nothing by itself; this signal is what makes A's session task post
  // an update.
  a->endpoints_changed().notify();
  ASSERT_TRUE(settle_until([&] {
    // B may get maps in between that do not have the endpoint yet, so each step looks again at the
    // latest one.
    std::lock_guard lock(b->mutex);
    const auto& peers = b->applied.back().peers;
    return !peers.empty() && !peers.begin()->second.endpoints.empty();
  }));
  {
    std::lock_guard lock(b->mutex);
    EXPECT_EQ(b->applied.back().peers.begin()->second.endpoints.front(),
              control::SocketAddress(boost::asio::ip::make_address("10.1.0.1"), 41641));
  }
  a->close();
  b->close();
  polled.stop_started();
}

boost::asio::awaitable<void> await_broadcast(brimlock_net::async::Broadcast* b, int* woken) {
  // One wait for one signal. The counter goes up only after waking, so two of these running side
  // by side show whether a single signal reaches both.
  co_await b->notified();
  ++*woken;
}

// The signals after a map: network-changed (the netcheck task's, one waiter)
// before the update, map-ready (the dialers', every waiter) once it is done;
// a map the node reports as a change sends another update.
TEST_F(ControlPolled, AChangedMapSignalsAndSendsAnotherUpdate) {
  // The hold separates the two maps, which gives the test time to set up its waiters and the fake
  // node's answer between them.
  ControlServer server(json::object{
      {"tls", false},
      {"map",
       json::array{json::object{{"frames", json::array{json::object{{"Domain", "one"}}, json::object{{"hold", true}},
                                                       json::object{{"Domain", "two"}}}},
                                {"then", "silence"}}}}});
  ASSERT_TRUE(server.started());
  std::shared_ptr<FakeTailnetNode> node;
  std::optional<std::string> error;
  polled.start(resume_into(state_for(server.url(false)), &node, &error));
  ASSERT_TRUE(settle_until([&] { return node && node->applied_count() == 1; }));
  ASSERT_TRUE(settle_until([&] { return server.records("h2", "/machine/map").size() == 2; }));
  // Takes the signal left by the first map. Otherwise the same check at the end could succeed
  // without a second signal.
  EXPECT_TRUE(node->network_changed().try_take());
  int woken = 0;
  polled.start(await_broadcast(&node->map_ready(), &woken));
  polled.start(await_broadcast(&node->map_ready(), &woken));
  // Lets both coroutines reach their wait before the second map comes.
  polled.settle(20ms);
  // Set after the first map and before the kick, so it is the second map that the node reports as
  // a change.
  node->report_change = true;
  auto kick = [](std::string url) -> boost::asio::awaitable<void> {
    auto session = co_await connect_to(url);
    if (session) (void)co_await session->post_json("/kick", {}, "");
  };
  polled.start(kick(server.url(false)));
  // The third request is the update caused by the change; the first two are the stream and the
  // update after the first map.
  ASSERT_TRUE(settle_until([&] { return server.records("h2", "/machine/map").size() == 3; }));
  EXPECT_EQ(server.records("h2", "/machine/map")[2].at("map").as_string(), "update");
  ASSERT_TRUE(settle_until([&] { return woken == 2; })) << "every waiter of map-ready";
  EXPECT_TRUE(node->network_changed().try_take());
  node->close();
  polled.stop_started();
}

TEST_F(ControlPolled, NoUpdateBeforeTheFirstMap) {
  // The stream opens with a hold, so the client is connected but has no map until the kick.
  ControlServer server(json::object{
      {"tls", false},
      {"map",
       json::array{json::object{{"frames", json::array{json::object{{"hold", true}}, json::object{{"Domain", "d"}}}},
                                {"then", "silence"}}}}});
  ASSERT_TRUE(server.started());
  std::shared_ptr<FakeTailnetNode> node;
  std::optional<std::string> error;
  polled.start(resume_into(state_for(server.url(false)), &node, &error));
  ASSERT_TRUE(settle_until([&] { return server.records("h2", "/machine/map").size() == 1; }));
  // Asks for an update while there is no map yet. The session task must not send one now.
  node->endpoints_changed().notify();
  // Gives an early update 100 ms to show up. Without this wait the count below would prove
  // nothing.
  polled.settle(100ms);
  EXPECT_EQ(server.records("h2", "/machine/map").size(), 1u);
  auto kick = [](std::string url) -> boost::asio::awaitable<void> {
    auto session = co_await connect_to(url);
    if (session) (void)co_await session->post_json("/kick", {}, "");
  };
  polled.start(kick(server.url(false)));
  // The kick brings the first map, and with it an update goes out after all.
  ASSERT_TRUE(settle_until([&] { return server.records("h2", "/machine/map").size() >= 2; }));
  EXPECT_EQ(node->applied_count(), 1u);
  node->close();
  polled.stop_started();
}

TEST_F(ControlPolled, TheWatchdogEndsASilentStream) {
  // Without a script for the map the server opens the stream and sends no frame, not even a
  // keep-alive.
  ControlServer server(json::object{{"tls", false}});
  ASSERT_TRUE(server.started());
  std::shared_ptr<FakeTailnetNode> node;
  std::optional<std::string> error;
  polled.start(resume_into(state_for(server.url(false)), &node, &error));
  ASSERT_TRUE(settle_until([&] { return server.records("h2", "/machine/map").size() == 1; }));
  // The watchdog runs once the stream's head is in and the first read waits.
  ASSERT_TRUE(settle_until([&] { return polled.clock().next_deadline().has_value(); }));
  // Stops just short of the watchdog's limit. The 2 seconds further down take the total to 121, so
  // the test places the limit between 119 and 121 seconds.
  polled.advance(119s);
  EXPECT_FALSE(node->status().problem);
  polled.advance(2s);
  ASSERT_TRUE(node->status().problem);
  // The whole problem is compared, so a stream that ended for another reason would not pass for
  // the watchdog.
  EXPECT_EQ(*node->status().problem,
            Problem::other("Tailscale protocol error: Tailscale map stream watchdog timed out"));
  EXPECT_FALSE(node->status().connected);
  node->close();
  polled.stop_started();
}

TEST_F(ControlPolled, PausesGrowToFifteenSecondsAndStay) {
  // A port nobody listens on: every attempt fails at once.
  boost::asio::ip::tcp::acceptor probe_port(polled.runtime().executor(),
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The system picked the port. The number is read before closing, since the acceptor has no local
  // endpoint afterwards.
  const auto port = probe_port.local_endpoint().port();
  probe_port.close();
  std::shared_ptr<FakeTailnetNode> node;
  std::optional<std::string> error;
  polled.start(resume_into(state_for("http://127.0.0.1:" + std::to_string(port)), &node, &error));
  // Virtual time stands still during the first pause: nothing else happens.
  ASSERT_TRUE(settle_until([&] { return node && node->status().problem.has_value(); }));
  // Subscribed once the first failure is known and while its pause still lasts, so the next change
  // seen is the second attempt's failure.
  auto status = node->subscribe_status();
  std::vector<long> pauses;
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The wait above has already seen the first failure. Later rounds wait for a new status and
    // mark it as seen, so that each round stands for one further attempt.
    if (attempt > 0) {
      ASSERT_TRUE(settle_until([&] { return status.has_changed(); })) << "attempt " << attempt;
      (void)status.borrow_and_mark();
    }
    polled.settle(20ms);  // the lost connect bound unwinds
    ASSERT_TRUE(settle_until([&] { return polled.clock().next_deadline().has_value(); }));
    // The virtual clock stands still here, so the distance to the next deadline is the whole
    // pause.
    const auto pause = *polled.clock().next_deadline() - polled.clock().now();
    // Adding half a second before the truncating cast rounds to the nearest second: 7.6 s becomes
    // 8.1 and counts as 8, while 7.4 s becomes 7.9 and counts as 7.
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause + 500ms).count());
    polled.advance(pause);
  }
  // The pause doubles from 1 to 8 seconds; the next step would be 16 but is held at 15, and the
  // sixth attempt shows that it stays there.
  EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 15, 15}));
  EXPECT_EQ(node->status().problem->kind(), Problem::Kind::Other);
  node->close();
  polled.stop_started();
}

TEST_F(ControlPolled, AnExpiredOwnNodeEndsTheTask) {
  ControlServer server(json::object{
      {"tls", false},
      {"map", json::array{json::object{{"frames", json::array{json::object{{"Node", {{"Expired", true}}}}}},
                                       {"then", "silence"}}}}});
  ASSERT_TRUE(server.started());
  std::shared_ptr<FakeTailnetNode> node;
  std::optional<std::string> error;
  polled.start(resume_into(state_for(server.url(false)), &node, &error));
  ASSERT_TRUE(settle_until([&] { return node && node->status().problem.has_value(); }));
  EXPECT_EQ(*node->status().problem, Problem::key_expired());
  // Four times the longest pause of the reconnect loop, so a task that was still trying would have
  // connected again by then.
  polled.advance(60s);
  EXPECT_EQ(server.records("noise").size(), 1u) << "no reconnect after KeyExpired";
  // The expired map ends the task before it is applied to the node.
  EXPECT_EQ(node->applied_count(), 0u);
  node->close();
  polled.stop_started();
}

// ---- resume and logout ---------------------------------------------------------------

// The data plane's node, as the engine resumes it (its tasks not yet given).
TailnetNode::Factory data_plane_factory(std::shared_ptr<DataPlaneNode>* made) {
  // Wraps the real factory to note the node it builds. The returned function keeps the pointer
  // `made`, so the variable behind it must live until resume has called the factory.
  return [made, make = DataPlaneNode::factory()](keys::TailnetState state, TailnetNode::UdpSocketRef v4,
                                                 TailnetNode::UdpSocketRef v6) {
    auto node = make(std::move(state), std::move(v4), std::move(v6));
    // Nothing is stored when building fails, so the test's pointer stays empty. The static cast
    // holds because DataPlaneNode's own factory made the node.
    if (node && made) *made = std::static_pointer_cast<DataPlaneNode>(*node);
    return node;
  };
}

boost::asio::awaitable<void> resume_node_into(std::string json_text, std::shared_ptr<DataPlaneNode>* made,
                                              std::optional<std::string>* error) {
  auto node = co_await TailnetNode::resume(json_text, data_plane_factory(made));
  if (!node) *error = error_text(node.error());
}

TEST_F(ControlPolled, ResumeChecksTheStateBeforeAnySocket) {
  auto state = keys::TailnetState::create(std::nullopt, "studio", "");
  // Three hex digits cannot form whole bytes, so the stored key fails to decode with the message
  // expected below.
  state.nl_pub_hex = "abc";
  std::shared_ptr<DataPlaneNode> node;
  std::optional<std::string> error;
  int binds = 0;
  auto run = [](std::string text, std::shared_ptr<DataPlaneNode>* made, std::optional<std::string>* err,
                int* count) -> boost::asio::awaitable<void> {
    // The third argument replaces the binding of the UDP sockets. This one only counts its calls,
    // so a count of 0 shows that the state was rejected before any bind.
    auto got = co_await TailnetNode::resume(text, data_plane_factory(made), [count](bool) {
      ++*count;
      return TailnetNode::UdpSocketRef{};
    });
    if (!got) *err = error_text(got.error());
  };
  polled.run(run(*state.to_json(), &node, &error, &binds));
  EXPECT_EQ(error, "Tailscale state error: nl_pub: Odd number of digits");
  EXPECT_EQ(binds, 0);
  // The factory was not reached either.
  EXPECT_FALSE(node);
}

TEST_F(ControlPolled, AFailedIpv6BindStillStarts) {
  const auto runtime = polled.runtime();
  // The argument says which family is wanted. IPv6 fails with a null socket; IPv4 gets a real
  // socket on loopback, with port 0 so that the system picks a free one.
  auto bind = [runtime](bool v6) -> TailnetNode::UdpSocketRef {
    if (v6) return nullptr;
    boost::system::error_code ec;
    return brimlock_net::quic::AsioUdpSocket::bind(runtime.executor(), {boost::asio::ip::address_v4::loopback(), 0}, ec,
                                                   {false, false});
  };
  std::shared_ptr<DataPlaneNode> node;
  auto run = [](std::string text, std::shared_ptr<DataPlaneNode>* made,
                TailnetNode::LaneBinder b) -> boost::asio::awaitable<bool> {
    auto got = co_await TailnetNode::resume(text, data_plane_factory(made), b);
    co_return got.has_value();
  };
  EXPECT_TRUE(polled.run(run(state_for("http://127.0.0.1:9"), &node, bind)));
  ASSERT_TRUE(node);
  // The IPv4 socket is there and the IPv6 one is missing, and resume still succeeded: the null
  // socket is taken as a missing lane, not as an error.
  EXPECT_TRUE(node->udp_socket(false));
  EXPECT_FALSE(node->udp_socket(true));
  node->close();
  // close() gives up the node's socket at once, while the test still holds the node itself.
  EXPECT_FALSE(node->udp_socket(false));
  EXPECT_TRUE(node->is_closed());
  polled.stop_started();
}

boost::asio::awaitable<void> logout_marking(std::shared_ptr<TailnetNode> node, bool* done) {
  // The flag below is set only when logout has returned, which lets a test tell a logout under way
  // from one that is finished.
  co_await TailnetNode::logout(std::move(node));
  *done = true;
}

TEST_F(ControlPolled, LogoutFromAnUnreachableServerReturnsWithinTheBounds) {
  // This server never answers, so the time until logout returns is set by the client's own limits.
  ControlServer silent(json::object{{"tls", false}, {"silent", true}});
  ASSERT_TRUE(silent.started());
  std::shared_ptr<DataPlaneNode> node;
  std::optional<std::string> error;
  polled.start(resume_node_into(state_for(silent.url(false)), &node, &error));
  ASSERT_TRUE(settle_until([&] { return node != nullptr; }));
  bool done = false;
  polled.start(logout_marking(node, &done));
  // Settling does not move the virtual clock. If the node is closed now, closing cannot have
  // waited for any of the timeouts.
  polled.settle(50ms);
  EXPECT_TRUE(node->is_closed()) << "closed before the server is told";
  // After 4 seconds logout must still be trying, and after 7 more, 11 in all, it must have given
  // up. The test fixes this range, not an exact limit.
  polled.advance(4s);
  EXPECT_FALSE(done);
  polled.advance(7s);
  EXPECT_TRUE(done);
  polled.stop_started();
}

TEST_F(ControlPolled, LogoutSendsThePastExpiryWithTheLoginsKeys) {
  ControlServer server(json::object{{"tls", false}});
  ASSERT_TRUE(server.started());
  // Kept in a variable because the expected body is built from the same state that the node is
  // resumed with.
  const auto state = keys::TailnetState::create(server.url(false), "studio", "");
  std::shared_ptr<DataPlaneNode> node;
  std::optional<std::string> error;
  polled.start(resume_node_into(*state.to_json(), &node, &error));
  ASSERT_TRUE(settle_until([&] { return node != nullptr; }));
  bool done = false;
  polled.start(logout_marking(node, &done));
  // Allows 10 seconds of real time instead of the usual 5, since the whole logout exchange runs
  // inside this one wait.
  ASSERT_TRUE(settle_until([&] { return done; }, 10s));
  const auto posts = server.records("h2", "/machine/register");
  // The logout's post is the only one, so resuming a saved state does not register the node again.
  ASSERT_EQ(posts.size(), 1u);
  // No auth key and no follow-up link; the final `true` is what puts the past expiry into the
  // body.
  auto expected = control::register_body(state, node->node_public(), std::nullopt, "", true);
  ASSERT_TRUE(expected);
  EXPECT_EQ(posts[0].at("body").as_string(), text_of(*expected));
  // The comparison above uses the client's own builder on both sides, so the fields that matter
  // are checked here against fixed values too.
  const auto body = json::parse(posts[0].at("body").as_string()).as_object();
  // 123 seconds after the Unix epoch, a fixed moment in the past that does not depend on the
  // machine's clock.
  EXPECT_EQ(body.at("Expiry").as_string(), "1970-01-01T00:02:03Z");
  EXPECT_FALSE(body.contains("Auth"));
  EXPECT_FALSE(body.contains("Followup"));
  polled.stop_started();
}

}  // namespace

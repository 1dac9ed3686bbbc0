// The direct media dial: which address texts become ways (a scripted
// resolver in virtual time), a dial that reaches a listener on loopback, and
// the overlay-only listener.

#include "brimlock_core/media/dial.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

namespace brimlock_core::media {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::LiveRuntime;
using brimlock::testing::Pair;
using brimlock::testing::PolledRuntime;

// make_address throws on text that is not an address, so a typo in a table fails the test at once.
SocketAddr at(const char* ip, std::uint16_t port) {
  return {boost::asio::ip::make_address(ip), port};
}

// Answers from a table (loopback addresses only: the ways really probe
// them); a host named "slow" answers after 3 s.
struct Script {
  std::map<std::string, std::vector<SocketAddr>> answers;
  // Every look-up is recorded, even one that finds nothing, which lets a test tell skipped entries
  // from failed ones.
  std::vector<std::string> asked;
};

boost::asio::awaitable<std::expected<std::vector<SocketAddr>, boost::system::error_code>> scripted(Script* script,
                                                                                                   std::string host,
                                                                                                   std::string port) {
  script->asked.push_back(host + ":" + port);
  if (host == "slow") co_await brimlock_net::async::Runtime::current()->sleep(3s);
  auto it = script->answers.find(host);
  if (it == script->answers.end()) co_return std::unexpected(boost::asio::error::host_not_found);
  auto found = it->second;
  // The table's ports are placeholders: the port in the entry replaces them, so "zero:0" really
  // yields port 0.
  for (auto& a : found) a.port(static_cast<std::uint16_t>(std::stoi(port)));
  co_return found;
}

// The outer optional stays empty until the coroutine ends, which keeps "not finished" apart from
// "added 0 ways".
boost::asio::awaitable<void> add_ways(Paths* set, std::vector<std::string> entries, Script* script,
                                      std::optional<std::size_t>* added) {
  *added = co_await add_direct_ways(*set, entries, [script](std::string host, std::string port) {
    return scripted(script, std::move(host), std::move(port));
  });
}

TEST(DirectDial, AddressTextsBecomeIpv4WaysNamedByTheirEntry) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::map<std::string, std::vector<SocketAddr>> answers;
    std::vector<std::string> ways;  // the known addresses' names, in order
    std::size_t asked;
  };
  // 255 letters and the five characters of ":4954" make 260 bytes, the longest entry accepted; one
  // more letter makes 261.
  const std::string long_entry = std::string(255, 'h') + ":4954";  // 260 bytes
  const std::string too_long = std::string(256, 'h') + ":4954";
  // The asked count shows where an entry was dropped. In the first case b to g are looked up in
  // vain and i is never asked, though it has an answer. In the last, the first of nine entries is
  // too long but uses one of the eight places, so seven are asked and "h:1" is never reached.
  const std::vector<Case> cases{
      {"of ten entries only the first eight",
       {"a:1", "b:1", "c:1", "d:1", "e:1", "f:1", "g:1", "h:1", "i:1", "j:1"},
       {{"a", {at("127.0.0.1", 0)}}, {"h", {at("127.0.0.8", 0)}}, {"i", {at("127.0.0.9", 0)}}},
       {"a:1", "h:1"},
       8},
      {"IPv6 results add nothing; of both families only IPv4",
       {"[fd00::1]:7", "both:7"},
       {{"fd00::1", {at("fd00::1", 0)}}, {"both", {at("fd00::2", 0), at("127.0.0.20", 0)}}},
       {"both:7"},
       2},
      {"port 0, 0.0.0.0 and multicast add nothing",
       {"zero:0", "any:5", "group:5"},
       {{"zero", {at("127.0.0.1", 0)}}, {"any", {at("0.0.0.0", 0)}}, {"group", {at("239.1.1.1", 0)}}},
       {},
       3},
      {"six IPv4 addresses give four ways",
       {"many:9"},
       {{"many",
         {at("127.0.0.1", 0), at("127.0.0.2", 0), at("127.0.0.3", 0), at("127.0.0.4", 0), at("127.0.0.5", 0),
          at("127.0.0.6", 0)}}},
       {"many:9", "many:9", "many:9", "many:9"},
       1},
      {"a look-up over 2 s is skipped and the next entry tried",
       {"slow:3", "fast:3"},
       {{"slow", {at("127.0.0.1", 0)}}, {"fast", {at("127.0.0.2", 0)}}},
       {"fast:3"},
       2},
      {"an entry over 260 bytes is skipped but counts among the eight",
       {too_long, long_entry, "b:1", "c:1", "d:1", "e:1", "f:1", "g:1", "h:1"},
       {{std::string(255, 'h'), {at("127.0.0.1", 0)}}, {"h", {at("127.0.0.8", 0)}}},
       {long_entry},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new runtime for each case, so no timer or probe of one case reaches into the next.
    PolledRuntime polled;
    Pair pair;
    auto set = paths(pair.dialer, {pair.listener.pin});
    Script script{c.answers, {}};
    std::optional<std::size_t> added;
    polled.start(add_ways(&*set, c.entries, &script, &added));
    // Virtual time, so the 2 s look-up limit and the 3 s "slow" host cost no real waiting.
    polled.advance(20s);
    ASSERT_TRUE(added);
    EXPECT_EQ(script.asked.size(), c.asked);
    std::vector<std::string> names;
    // A way carries the text of its entry, not its address, so one host with several addresses
    // shows up as the same name repeated.
    for (const auto& known : set->mux()->lock()->addresses) names.push_back(known.name);
    EXPECT_EQ(names, c.ways);
    EXPECT_EQ(*added, c.ways.size());
    // The probes' connections end in virtual time too.
    polled.stop_started();
    set.reset();
    polled.advance(60s);
  }
}

TEST(DirectDial, ReachesAListenerAndKeepsItsPaths) {
  LiveRuntime live;
  Pair pair;
  // Port 0 takes a free port from the system, so parallel test runs don't collide; the entry is
  // built from the port actually bound.
  auto host = brimlock_net::transport::Listener::bind(at("127.0.0.1", 0), pair.server()).value();
  const std::string entry = "127.0.0.1:" + std::to_string(host.address().port());
  // The IPv6 entry adds no way, so the dial has to get past it and the active path must bear the
  // second entry's name.
  auto dialed = live.run(dial_direct(pair.dialer, pair.listener.pin, {"[::1]:1", entry}));
  ASSERT_TRUE(dialed);
  EXPECT_TRUE(dialed->first.quic());
  EXPECT_EQ(dialed->first.key(), pair.listener.pin);
  EXPECT_EQ(dialed->second.active()->name, entry);

  // Nothing to dial: absent at once, without touching the network.
  auto none = live.run(dial_direct(pair.dialer, pair.listener.pin, {"0.0.0.0:5", "[::1]:5"}));
  EXPECT_FALSE(none);
}

TEST(MediaListener, OnlyForPinnedPhonesAndWithoutSockets) {
  Pair pair;
  // An empty pin list must give no listener, not one without a check.
  EXPECT_FALSE(listener(pair.listener, {})) << "no listener accepts everybody";
  auto made = listener(pair.listener, {pair.dialer.pin});
  ASSERT_TRUE(made);
  // The call passes no address, so this loopback address and port come from the listener itself.
  EXPECT_EQ(made->address(), at("127.0.0.1", 5988));
}

}  // namespace
}  // namespace brimlock_core::media

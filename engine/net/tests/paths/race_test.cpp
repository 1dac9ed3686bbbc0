// The race between QUIC and TCP, in virtual time, over scripted branches:
// TCP gets going only after QUIC's 300 ms head start and wins only by
// finishing first; QUIC wins a tie; a QUIC error ends the race.

#include "brimlock_net/transport/paths/race.hpp"

#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace brimlock_net::transport::paths {
namespace {

using namespace std::chrono_literals;
using Quic = std::expected<int, std::string>;
using Won = std::variant<Quic, std::string>;

// Each script gives the times and results of a QUIC branch and of TCP attempts per address,
// together with the winner, the end time and the number of attempts expected. The test turns a
// script into coroutines that only sleep and return, hands them to race_branches and tcp_branch,
// and moves a virtual clock past the end. Since no real time or network is involved, end times are
// compared exactly.
struct Script {
  const char* what;
  std::chrono::milliseconds quic_at;
  bool quic_ok;
  std::vector<std::pair<std::chrono::milliseconds, bool>> tcp;  // per address: how long, success
  std::string winner;                                           // "quic", "quic error" or the address
  std::chrono::milliseconds ends_at;
  int attempts;
};

// Takes its arguments by value, because the coroutine's frame must own them after the caller's
// temporaries are gone; only the counter is shared, by pointer.
boost::asio::awaitable<std::optional<std::string>> attempt_of(async::Runtime runtime,
                                                              std::pair<std::chrono::milliseconds, bool> script,
                                                              int* attempts, std::string name) {
  // Counted before the sleep, so attempts that fail or are cut off by the end of the race count
  // too.
  ++*attempts;
  co_await runtime.sleep(script.first);
  if (!script.second) co_return std::nullopt;
  co_return name;
}

// Lambdas that are coroutines must not capture: the race runs in a named one.
boost::asio::awaitable<void> run(boost::asio::awaitable<Won> race, async::Runtime runtime, std::optional<Won>* won,
                                 std::optional<async::Instant>* ended) {
  *won = co_await std::move(race);
  *ended = runtime.now();
}

TEST(PathRace, QuicHasAHeadStartAndWinsTies) {
  // The attempts run side by side from 300 ms on: with 300 ms failing, 200 ms and 250 ms
  // succeeding, a1 wins at 300 + 200 = 500 ms. One after another it would end at 800 ms.
  const std::vector<Script> scripts{
      {"QUIC within 300 ms: no TCP attempt", 200ms, true, {{50ms, true}}, "quic", 200ms, 0},
      {"TCP starts at 300 ms and wins by finishing first", 1000ms, true, {{100ms, true}}, "a0", 400ms, 1},
      {"a tie goes to QUIC", 400ms, true, {{100ms, true}}, "quic", 400ms, 1},
      {"a QUIC error ends the race while TCP runs", 500ms, false, {{500ms, true}}, "quic error", 500ms, 1},
      {"failed TCP attempts leave QUIC to decide", 2000ms, true, {{100ms, false}, {200ms, false}}, "quic", 2000ms, 2},
      {"the first TCP success of several",
       2000ms,
       true,
       {{300ms, false}, {200ms, true}, {250ms, true}},
       "a1",
       500ms,
       3},
      {"no address, no TCP", 3000ms, true, {}, "quic", 3000ms, 0},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.what);
    brimlock::testing::PolledRuntime polled;
    const auto& runtime = polled.runtime();
    const auto start = runtime.now();
    int attempts = 0;
    std::optional<Won> won;
    std::optional<async::Instant> ended;

    auto quic = [](async::Runtime rt, std::chrono::milliseconds at, bool ok) -> boost::asio::awaitable<Quic> {
      co_await rt.sleep(at);
      if (!ok) co_return std::unexpected(std::string("refused"));
      co_return 7;
    };
    std::function<std::vector<std::string>()> addresses = [&] {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < script.tcp.size(); ++i) names.push_back("a" + std::to_string(i));
      return names;
    };
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)> attempt = [&](std::string name) {
      // Turns the name back into an index, "a1" into 1. This lambda may capture because it is no
      // coroutine itself; attempt_of copies what it needs.
      return attempt_of(runtime, script.tcp.at(std::stoul(name.substr(1))), &attempts, name);
    };
    polled.start(
        run(race_branches<Quic, std::string>(quic(runtime, script.quic_at, script.quic_ok),
                                             tcp_branch<std::string, std::string>(kTcpHeadStart, addresses, attempt)),
            runtime, &won, &ended));
    // Longer than the latest end in the table, 3000 ms, so every race has finished.
    polled.advance(5s);
    ASSERT_TRUE(won);
    std::string winner;
    // Index 1 is a TCP win holding the address; index 0 is QUIC's result, which may be an error.
    if (won->index() == 1) {
      winner = std::get<1>(*won);
    } else {
      winner = std::get<0>(*won) ? "quic" : "quic error";
    }
    EXPECT_EQ(winner, script.winner);
    EXPECT_EQ(*ended - start, script.ends_at);
    EXPECT_EQ(attempts, script.attempts);
    // Ends what is still running while the locals it points to exist; they are destroyed before
    // polled, being declared after it.
    polled.stop_started();
  }
}

}  // namespace
}  // namespace brimlock_net::transport::paths

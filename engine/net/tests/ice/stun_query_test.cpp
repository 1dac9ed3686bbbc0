// The STUN query's timing against scripted servers, in explicit virtual
// time: when requests go out, when the query ends, and which answers count.

#include "brimlock_net/transport/ice/stun_query.hpp"

#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace brimlock_net::transport::ice {
namespace {

using std::chrono::milliseconds;
using Instant = async::Instant;

quic::SocketAddr addr(const char* ip, std::uint16_t port) {
  return quic::SocketAddr(boost::asio::ip::make_address(ip), port);
}

// A server's script: for its n-th request (0-based), the answers it sends
// back, each after a delay and carrying a mapped address.
struct Answer {
  // Counted from the virtual time at which the request went out, not from the start of the query.
  milliseconds delay;
  quic::SocketAddr mapped;
  bool foreign_id = false;  // answers with a transaction ID of no request
};
using Script = std::function<std::vector<Answer>(std::size_t request)>;

// The time of the end is relative to the start of the run, and the request counts follow the order
// of the scripts.
struct Outcome {
  std::vector<quic::SocketAddr> mapped;
  milliseconds ended;
  std::vector<std::size_t> requests;  // per server
};

// Plays the network for one query without sockets or a real clock. Each step either sends, waits
// or stops: sends go through the scripts into a queue of answers, and a wait moves the clock to
// the next answer or to the wake time, whichever comes first.
Outcome run(std::vector<Script> scripts) {
  std::vector<quic::SocketAddr> servers;
  // All servers share one address and differ by port, so the port alone leads back to the script:
  // port 3480 is server 2.
  for (std::size_t i = 0; i < scripts.size(); ++i)
    servers.push_back(addr("192.0.2.1", static_cast<std::uint16_t>(3478 + i)));
  // The clock starts away from zero, so a time the query wrongly counted from zero instead of from
  // this start would show.
  const Instant start{std::chrono::hours(1)};
  auto query = *StunQuery::make(servers, start);
  // Sorted by arrival, so the first entry is the next one due; a multimap because two answers may
  // arrive at the same instant.
  std::multimap<Instant, std::vector<std::uint8_t>> in_flight;
  std::vector<std::size_t> requests(scripts.size(), 0);
  std::map<std::size_t, std::vector<std::uint8_t>> first_bytes;
  Instant now = start;
  // Bounds the loop, so a query that never stops cannot hang the test.
  for (int guard = 0; guard < 1000; ++guard) {
    auto step = query.step(now);
    if (std::holds_alternative<StunQuery::Stop>(step)) break;
    if (auto* round = std::get_if<StunQuery::SendNow>(&step)) {
      for (const auto& send : round->sends) {
        const std::size_t server = send.to.port() - 3478u;
        const auto request = StunMessage::decode(send.bytes);
        EXPECT_TRUE(request && request->message_class() == StunClass::Request);
        // Every round repeats the same bytes, so the same transaction ID.
        const auto [at, fresh] = first_bytes.emplace(server, std::vector(send.bytes.begin(), send.bytes.end()));
        // The map keeps the bytes of the first request to a server; emplace leaves them in place
        // on later rounds, which are compared with them.
        if (!fresh) {
          EXPECT_TRUE(std::ranges::equal(at->second, send.bytes));
        }
        // The count is raised only after the script ran, so the first request is number 0.
        for (const auto& a : scripts[server](requests[server])) {
          TransactionId id = request->transaction_id();
          // Flipping a whole byte guarantees an ID that differs from the one just sent.
          if (a.foreign_id) id[0] ^= 0xff;
          in_flight.emplace(now + a.delay, *StunBuilder(StunClass::Success, stun_binding, id)
                                                .xor_mapped_address(a.mapped)
                                                .finish(std::nullopt, true));
        }
        ++requests[server];
      }
      // Sending takes no virtual time: the query is stepped again at the same instant and must
      // then wait or stop.
      continue;
    }
    const auto wake = std::get<StunQuery::WaitUntil>(step).wake;
    // A wake time that is not later than now would leave the clock standing and the loop spinning.
    EXPECT_GT(wake, now);
    // An answer due exactly at the wake time is delivered before the query is stepped for that
    // time, so it still counts.
    if (!in_flight.empty() && in_flight.begin()->first <= wake) {
      // The maximum keeps the clock from ever running backwards.
      now = std::max(now, in_flight.begin()->first);
      query.received(now, in_flight.begin()->second);
      in_flight.erase(in_flight.begin());
    } else {
      // Nothing arrives before the wake time, so the clock jumps straight to it.
      now = wake;
    }
  }
  return {query.mapped(), std::chrono::duration_cast<milliseconds>(now - start), requests};
}

Script silent() {
  return [](std::size_t) { return std::vector<Answer>{}; };
}
// Answers only the request with the given number, once. The lambda copies its arguments because
// the script is called after this function has returned.
Script answers(std::size_t request, milliseconds delay, quic::SocketAddr mapped) {
  return [=](std::size_t n) { return n == request ? std::vector<Answer>{{delay, mapped}} : std::vector<Answer>{}; };
}

const auto a1 = addr("198.51.100.7", 40001);
const auto a2 = addr("198.51.100.7", 40002);

TEST(StunQuery, Timing) {
  struct Case {
    const char* name;
    std::vector<Script> scripts;
    std::vector<quic::SocketAddr> mapped;
    milliseconds ended;
    std::vector<std::size_t> requests;
  };
  // Requests go out at 0, 250 and 600 ms. In the row with the first answer at 100 ms, the query
  // ends 400 ms later, at 500: the silent servers got two requests each, and the answer due at 250
  // + 300 = 550 ms comes too late. In the row of the third request the answer arrives at 600 + 500
  // = 1100 ms, and the overall limit of 1200 ms cuts the 400 ms of waiting short.
  const Case cases[] = {
      {"nobody answers: three requests each, ends at 1.2 s", {silent(), silent()}, {}, milliseconds(1200), {3, 3}},
      {"the only server answers: one answer is enough",
       {answers(0, milliseconds(30), a1)},
       {a1},
       milliseconds(30),
       {1}},
      {"two answers end it at once",
       {answers(0, milliseconds(40), a1), answers(0, milliseconds(70), a2), silent()},
       {a1, a2},
       milliseconds(70),
       {1, 1, 1}},
      {"first answer at 100 ms: ends by 500 ms, a later server no longer counts",
       {answers(0, milliseconds(100), a1), silent(), answers(1, milliseconds(300), a2)},
       {a1},
       milliseconds(500),
       {1, 2, 2}},
      {"an answer to the third request, sent at 600 ms, still counts",
       {silent(), answers(2, milliseconds(500), a2)},
       {a2},
       milliseconds(1200),
       {3, 3}},
      {"server order, not time order",
       {answers(0, milliseconds(90), a1), answers(0, milliseconds(10), a2)},
       {a1, a2},
       milliseconds(90),
       {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(c.scripts);
    EXPECT_EQ(outcome.mapped, c.mapped);
    EXPECT_EQ(outcome.ended, c.ended);
    EXPECT_EQ(outcome.requests, c.requests);
  }
}

TEST(StunQuery, WhichAnswersCount) {
  // A transaction ID of no request changes nothing.
  const auto foreign = run(
      {[](std::size_t n) { return n == 0 ? std::vector<Answer>{{milliseconds(10), a1, true}} : std::vector<Answer>{}; },
       silent()});
  // The foreign answer must neither fill a slot nor start the 400 ms wait: had it counted, the
  // query would have ended at 410 ms instead of at the full 1200.
  EXPECT_TRUE(foreign.mapped.empty());
  EXPECT_EQ(foreign.ended, milliseconds(1200));

  // A later answer of the same server replaces its slot.
  const auto replaced = run({[](std::size_t n) {
                               return n == 0 ? std::vector<Answer>{{milliseconds(10), a1}, {milliseconds(20), a2}}
                                             : std::vector<Answer>{};
                             },
                             silent(), silent()});
  // Two answers from one server fill one slot, so they do not end the query at 20 ms as answers
  // from two servers would.
  EXPECT_EQ(replaced.mapped, std::vector{a2});
  // The wait runs from the first answer, 10 + 400 ms; the second answer does not restart it, or
  // the end would be at 420.
  EXPECT_EQ(replaced.ended, milliseconds(410));

  // No server: nothing to ask.
  EXPECT_EQ(run({}).ended, milliseconds(0));
}

}  // namespace
}  // namespace brimlock_net::transport::ice

namespace brimlock_net::transport::ice {
namespace {

// Answers every request with the sender's own address.
boost::asio::awaitable<void> answer_all(boost::asio::ip::udp::socket& server) {
  std::array<std::uint8_t, 1500> buf{};
  // The loop has no exit of its own: it runs until a socket operation throws or the coroutine is
  // stopped.
  for (;;) {
    quic::SocketAddr from;
    const auto n = co_await server.async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
    const auto request = StunMessage::decode(std::span(buf).first(n));
    if (!request) continue;
    // The reply carries the request's transaction ID, since the query ignores an answer with any
    // other.
    const auto reply = StunBuilder(StunClass::Success, stun_binding, request->transaction_id())
                           .xor_mapped_address(from)
                           .finish(std::nullopt, true);
    co_await server.async_send_to(boost::asio::buffer(*reply), from, boost::asio::use_awaitable);
  }
}

// Receives without ever replying. The counter belongs to the caller and must outlive the
// coroutine.
boost::asio::awaitable<void> count_all(boost::asio::ip::udp::socket& server, std::size_t& count) {
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    quic::SocketAddr from;
    co_await server.async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
    ++count;
  }
}

// Puts the driver's outcome where the test can look at it after the clock has moved. The result
// stays empty until the query is over, so unfinished and failed can be told apart. The socket and
// the result are held by reference and must outlive the coroutine; the server list is its own.
boost::asio::awaitable<void> query_into(boost::asio::ip::udp::socket& client, std::vector<quic::SocketAddr> servers,
                                        std::optional<std::expected<StunQueryResult, std::string>>& result) {
  result = co_await run_stun_query(client, std::move(servers));
}

// The driver on real loopback sockets and the runtime's virtual clock: one
// server answers at once, the other is silent; the query ends 400 ms after
// the answer, so the silent one gets the requests of 0 and 250 ms only.
TEST(StunQuery, DriverOnSockets) {
  // Declared first and so destroyed last, because the sockets below use its executor.
  brimlock::testing::PolledRuntime rt;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  // Port 0 lets the system choose a free port, which local_endpoint() reads back later.
  boost::asio::ip::udp::socket client(rt.runtime().executor(), {loopback, 0});
  boost::asio::ip::udp::socket answering(rt.runtime().executor(), {loopback, 0});
  boost::asio::ip::udp::socket silent_server(rt.runtime().executor(), {loopback, 0});
  std::size_t silent_requests = 0;
  rt.start(answer_all(answering));
  rt.start(count_all(silent_server, silent_requests));

  std::optional<std::expected<StunQueryResult, std::string>> result;
  rt.start(query_into(client, {answering.local_endpoint(), silent_server.local_endpoint()}, result));
  // Longer than the 1200 ms a query can last at most, so it must be over by then.
  rt.advance(std::chrono::milliseconds(1300));
  // The outer check says that the query finished, the inner one that it succeeded.
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  // Nothing translates addresses on loopback, so the server sees the client's own endpoint and
  // sends that back.
  EXPECT_EQ((*result)->mapped, std::vector{client.local_endpoint()});
  // This counts the servers asked, not those that answered.
  EXPECT_EQ((*result)->servers, 2u);
  EXPECT_EQ(silent_requests, 2u);
  // The server loops still refer to the sockets and the counter of this test, which are destroyed
  // before the runtime, so they are stopped first.
  rt.stop_started();
}

}  // namespace
}  // namespace brimlock_net::transport::ice

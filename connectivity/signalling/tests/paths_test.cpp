// Network paths, path reports, the route race and local discovery: their
// rules as tables, the race in virtual time, the probe against loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connectivity/signalling/LocalDiscovery.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "connectivity/signalling/PathReport.hpp"
#include "connectivity/signalling/RouteRace.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/network/LinuxNetwork.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimNetwork.hpp"

namespace {

using namespace brimlock;
using namespace std::chrono_literals;
using connectivity::LinkError;
using connectivity::LocalDiscovery;
using connectivity::NetworkPaths;
using connectivity::PathReport;
using connectivity::RouteRace;
using protocol::Route;
using protocol::RouteMode;

// Candidates keep the order local, direct, tailscale, and a route is listed only if it is usable.
// Direct mode still allows the local route but drops tailscale; tailscale mode has no fallback, so
// without an overlay address its list is empty even with local and cloud usable.
TEST(NetworkPaths, RouteCandidatesFollowTheModeAndWhatIsUsable) {
  const struct {
    RouteMode mode;
    bool local, cloud, tail;
    std::vector<Route> routes;
  } rows[] = {
      {RouteMode::automatic, true, true, true, {Route::local, Route::direct, Route::tailscale}},
      {RouteMode::automatic, false, true, false, {Route::direct}},
      {RouteMode::direct, true, true, true, {Route::local, Route::direct}},
      {RouteMode::tailscale, true, true, false, {}},
      {RouteMode::tailscale, false, false, true, {Route::tailscale}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NetworkPaths::candidates(row.mode, row.local, row.cloud, row.tail), row.routes)
        << int(row.mode) << row.local << row.cloud << row.tail;
}

TEST(NetworkPaths, FilterConfirmAndTailAddresses) {
  const std::string sdp = "v=0\r\na=candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host\r\n";
  EXPECT_EQ(NetworkPaths::filter(sdp, Route::tailscale, {"100.64.1.2"}).error(), LinkError::noRoute);
  // With no address known on either side, the overlay counts as unconfirmed.
  EXPECT_FALSE(NetworkPaths::confirmsOverlay(std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}));
  EXPECT_TRUE(NetworkPaths::isTailAddress("100.64.1.2"));
  EXPECT_FALSE(NetworkPaths::isTailAddress("192.168.1.2"));

  platform::sim::SimNetwork net;
  // Interface name and address must both fit. en0 has an overlay address but the wrong name; utun3
  // has the right name but a private address; utun7 also carries a link-local address that is
  // dropped. That leaves one IPv4 and one IPv6 address.
  net.setInterfaces({{"utun7", "100.64.1.2"},
                     {"utun7", "fe80::1%utun7"},
                     {"en0", "100.64.9.9"},
                     {"utun3", "10.0.0.2"},
                     {"utun4", "fd7a:115c:a1e0::7"}});
  EXPECT_EQ(NetworkPaths::tailAddresses(net), (std::set<std::string>{"100.64.1.2", "fd7a:115c:a1e0::7"}));
  net.setInterfaces({});
  EXPECT_TRUE(NetworkPaths::tailAddresses(net).empty());
}

TEST(PathReport, TitleStatusAndFrameDelay) {
  // Without an RTT the text leaves that part out altogether, separator included, and does not show
  // a zero.
  PathReport webrtc{std::nullopt, "host", std::nullopt, "srflx", std::nullopt, 120, 3};
  EXPECT_EQ(webrtc.pathTitle(), "host ↔ srflx");
  EXPECT_EQ(webrtc.text(), "host ↔ srflx · 丢失 3 / 收到 120 包");
  webrtc.rttMS = 41;
  EXPECT_EQ(webrtc.text(), "host ↔ srflx · RTT 41 ms · 丢失 3 / 收到 120 包");

  // The last argument switches to the native wording: the title is the fourth field alone, the
  // second field leads the text, 900 is counted in messages, and the 7 lost is not shown.
  PathReport native{std::nullopt, "HEVC", std::nullopt, "QUIC Lan", 12, 900, 7, true};
  EXPECT_EQ(native.pathTitle(), "QUIC Lan");
  EXPECT_EQ(native.text(), "HEVC · QUIC Lan · RTT 12 ms · 收到 900 条消息");

  // The delay adds the host's share, half the round trip, queueing and decoding. The first row
  // gives 10 + 20 + 5 + 7 = 42, as half of 41 ms is cut to whole milliseconds. If one part is
  // unknown there is no delay at all, rather than a sum that is too small.
  const struct {
    std::optional<std::int64_t> host, rtt, queued, decode, delay;
  } delays[] = {
      {10, 41, 5, 7, 42},
      {std::nullopt, 41, 5, 7, std::nullopt},
      {10, std::nullopt, 5, 7, std::nullopt},
      {10, 41, std::nullopt, 7, std::nullopt},
      {10, 41, 5, std::nullopt, std::nullopt},
  };
  for (const auto& row : delays) {
    PathReport report{std::nullopt, "host", std::nullopt, "host", row.rtt, 0, 0};
    report.queuedMS = row.queued;
    report.decodeMS = row.decode;
    EXPECT_EQ(report.frameDelay(row.host), row.delay);
  }
}

// Routes that answer within 3 s lead in order of arrival, routes without a probe follow, and
// failed or late ones come last in their given order. In the first row tailscale answers at 1 s,
// direct has no probe and local fails at 2 s, hence tailscale, direct, local. With fewer than two
// routes, or no probes, the list comes back unchanged.
TEST(RouteRace, OrdersByArrivalThenUnprobedThenTheRest) {
  struct Probe {
    Route route;
    // Virtual time, so 10 s costs no real waiting and just means later than the 3 s limit.
    platform::Duration after;
    bool answer;
  };
  const std::vector<Route> all{Route::local, Route::direct, Route::tailscale};
  const struct {
    const char* name;
    std::vector<Route> routes;
    std::vector<Probe> probes;
    std::vector<Route> result;
    // Number of probes that must have been started; 0 shows that no race took place.
    int runs;
  } rows[] = {
      {"tailscale answers first, local fails",
       all,
       {{Route::local, 2s, false}, {Route::tailscale, 1s, true}},
       {Route::tailscale, Route::direct, Route::local},
       2},
      {"nothing answers in time",
       all,
       {{Route::local, 10s, true}, {Route::tailscale, 10s, true}},
       {Route::direct, Route::local, Route::tailscale},
       2},
      {"answers in arrival order",
       all,
       {{Route::local, 2s, true}, {Route::tailscale, 1s, true}},
       {Route::tailscale, Route::local, Route::direct},
       2},
      {"one route is not raced", {Route::local}, {{Route::local, 1s, false}}, {Route::local}, 0},
      {"no probe, no race", all, {}, all, 0},
      {"no routes", {}, {{Route::local, 1s, true}}, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::VirtualRuntime rt;
    int runs = 0;
    RouteRace::Probes probes;
    for (const auto& probe : row.probes)
      probes.push_back({probe.route, [&rt, &runs, probe]() -> QCoro::Task<bool> {
                          // Counted before the sleep, so a probe that loses or comes too late is
                          // included.
                          ++runs;
                          co_await rt.sleep(probe.after);
                          co_return probe.answer;
                        }});
    std::optional<std::vector<Route>> result;
    platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
      result = co_await RouteRace::order(row.routes, probes, 3s, rt);
    });
    // Advances exactly to the limit: the order has to be ready by then even when both probes are
    // still sleeping.
    rt.advance(3s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, row.result);
    EXPECT_EQ(runs, row.runs);
    // The slowest probe sleeps 10 s, 7 s beyond the limit. It has to wake while rt, runs and the
    // closures in probes still exist, as they belong to this round of the loop.
    rt.advance(20s);  // lets the losing probes end
  }
}

// A loopback port with a listener on it, or none.
std::uint16_t loopbackPort(bool listening, int& fd) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the kernel picks a free one, and getsockname() below
  // reads back which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (listening) {
    // The kernel completes connections from the backlog by itself, so a probe can connect although
    // nobody calls accept().
    listen(fd, 4);
  } else {
    // With the socket closed the port has no listener, so connecting is refused at once. The -1
    // tells the caller that there is nothing left to close.
    close(fd);
    fd = -1;
  }
  return ntohs(address.sin_port);
}

// The sockets are real while the runtime's clock is virtual. Both an accepted and a refused
// connection must settle the answer by themselves, within 5 s, well short of the 30 s limit given
// to reaches().
TEST(RouteRace, ReachesAnswersAtOnceOnLoopback) {
  platform::VirtualRuntime rt;
  platform::network::LinuxNetwork net;
  for (const bool listening : {false, true}) {
    int fd = -1;
    const auto port = loopbackPort(listening, fd);
    std::optional<bool> reached;
    platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
      reached = co_await RouteRace::reaches(platform::network::HostPort{"127.0.0.1", port}, 30, net, rt);
    });
    ASSERT_TRUE(rt.runUntil([&] { return reached.has_value(); }, 5000ms)) << "without waiting for the limit";
    EXPECT_EQ(*reached, listening);
    if (fd >= 0) close(fd);
  }
  // Moves past the 30 s limit so that a timer still pending from reaches() runs out while rt and
  // net exist.
  rt.advance(31s);
}

TEST(LocalDiscovery, ListsAdvertsByNameAndReportsAccess) {
  platform::VirtualRuntime rt;
  platform::sim::SimNetwork net;
  const std::string type(connectivity::SignalChannel::type);
  // Two adverts of the browsed type and one printer: the printer must be filtered out, and the
  // advert without a TXT record must still be listed, with default values.
  net.publish({"Brimlock-aaaa", type}, platform::network::TxtRecord{{"locked", "0"}, {"pairing", "1"}}, 1);
  net.publish({"Brimlock-bbbb", type}, std::nullopt, 2);
  net.publish({"Printer", "_ipp._tcp"}, std::nullopt, 3);
  LocalDiscovery::Results results;
  std::vector<LocalDiscovery::Access> access;
  std::vector<std::string> errors;
  {
    // The inner block ends the discovery before the checks, so the single access report below also
    // shows that ending it adds no further one. Each result replaces the whole list, leaving the
    // latest in results.
    LocalDiscovery discovery([&](auto r) { results = r; }, [&](auto e) { errors.push_back(e); },
                             [&](auto a) { access.push_back(a); }, net);
    rt.runPending();
  }
  EXPECT_EQ(results,
            (LocalDiscovery::Results{{"Brimlock-aaaa", {false, true, false, std::nullopt}}, {"Brimlock-bbbb", {}}}));
  EXPECT_EQ(access, std::vector{LocalDiscovery::Access::available});
  EXPECT_TRUE(errors.empty());

  net.setDenied(true);
  // Only access is cleared; errors was just checked to be empty, so the one error expected below
  // comes from the denied run. Unlike the listener, a denied discovery reports an error as well as
  // the state.
  access.clear();
  {
    LocalDiscovery discovery([](auto) {}, [&](auto e) { errors.push_back(e); }, [&](auto a) { access.push_back(a); },
                             net);
    rt.runPending();
  }
  EXPECT_EQ(access, std::vector{LocalDiscovery::Access::denied});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].empty());

  using platform::network::NetworkError;
  using platform::network::State;
  // The error weighs more than the state: policyDenied means denied whether the browser is waiting
  // or has failed, and the other errors listed mean unavailable in both states. Setup and
  // cancelled, which carry no error here, count as still checking.
  const struct {
    State state;
    std::optional<NetworkError> error;
    LocalDiscovery::Access access;
  } rows[] = {
      {State::ready, std::nullopt, LocalDiscovery::Access::available},
      {State::waiting, NetworkError::dns(platform::network::policyDenied), LocalDiscovery::Access::denied},
      {State::failed, NetworkError::dns(platform::network::policyDenied), LocalDiscovery::Access::denied},
      {State::failed, NetworkError::dns(-65537), LocalDiscovery::Access::unavailable},
      {State::waiting, NetworkError::posix(ENETDOWN), LocalDiscovery::Access::unavailable},
      {State::setup, std::nullopt, LocalDiscovery::Access::checking},
      {State::cancelled, std::nullopt, LocalDiscovery::Access::checking},
  };
  for (const auto& row : rows) EXPECT_EQ(LocalDiscovery::access(row.state, row.error), row.access);
}

}  // namespace

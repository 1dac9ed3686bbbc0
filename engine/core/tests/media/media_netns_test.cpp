// Media dials between two network namespaces: a direct dial to a listener,
// and a local-route ICE exchange whose dial goes through the answer's "tcp"
// addresses and `via`, also when the answering side's port 49542 is taken.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "brimlock_core/media/dial.hpp"
#include "brimlock_core/media/ice.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"
#include "testing/NetnsPair.hpp"

namespace brimlock_core::media {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::LiveRuntime;
using brimlock::testing::NetnsPair;
using brimlock::testing::Pair;
namespace transport = brimlock_net::transport;

TEST(MediaNetns, ADirectDialReachesAListener) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair ns("media-direct");
  ASSERT_TRUE(ns.ok());
  LiveRuntime host;
  Pair pair;
  auto listener = ns.in_b([&] {
    brimlock_net::async::Runtime::Enter entered(host.runtime());
    return transport::Listener::bind({boost::asio::ip::make_address(ns.local_b), 0}, pair.server());
  });
  ASSERT_TRUE(listener);
  const std::string entry = ns.local_b + ":" + std::to_string(listener->address().port());
  const bool quic = ns.in_a([&] {
    LiveRuntime phone;
    auto dialed = phone.run(dial_direct(pair.dialer, pair.listener.pin, {entry}));
    return dialed && dialed->first.quic() && dialed->second.active()->name == entry;
  });
  EXPECT_TRUE(quic);
  EXPECT_TRUE(host.run(listener->accept()));
}

struct Sides {
  std::unique_ptr<LiveRuntime> phone, host;
  brimlock_net::tls::Identity phone_id = brimlock_net::tls::Identity::generate().value();
  brimlock_net::tls::Identity host_id = brimlock_net::tls::Identity::generate().value();
};

struct Exchange {
  bool dialed = false, accepted = false;
  std::vector<std::string> tcp;
  std::vector<std::string> lan_names;
};

// Both sides prepare on the local route, the host answers, the phone dials
// with the host's signal and `via`.
Exchange exchange(NetnsPair& ns, Sides& sides) {
  Exchange out;
  auto phone_ice = sides.phone->run(Ice::prepare(true, {}, {}));
  auto host_ice = sides.host->run(Ice::prepare(true, {}, {}));
  if (!phone_ice || !host_ice) return out;
  auto answer = sides.host->run(host_ice->answer(sides.host_id, sides.phone_id.pin, phone_ice->offer()));
  if (!answer) return out;
  const auto signal = host_ice->offer();
  out.tcp = read_details(signal).value().tcp;
  {
    auto dialed = sides.phone->run(phone_ice->dial(sides.phone_id, sides.host_id.pin, signal, "[" + ns.local_b + "]"));
    out.dialed = dialed && dialed->first.key() == sides.host_id.pin;
    if (dialed) {
      for (const auto& known : dialed->second.mux()->lock()->addresses) out.lan_names.push_back(known.name);
    }
    out.accepted = sides.host->run(answer->accept()).has_value();
  }
  // The ICE attempt goes on in the background: once the dialer's side is
  // gone its pair falls silent, and the answering side's pump ends and
  // forgets the pair (within some 5 s) before the runtimes go.
  sides.host->run(answer->outcome()->wait(), 30s);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (answer->listener().port()->learned() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
  }
  return out;
}

TEST(MediaNetns, ALocalRoutePairConnectsThroughTheAnnouncedStreamAddressAndVia) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair ns("media-ice");
  ASSERT_TRUE(ns.ok());
  Sides sides;
  sides.phone = ns.in_a([] { return std::make_unique<LiveRuntime>(); });
  sides.host = ns.in_b([] { return std::make_unique<LiveRuntime>(); });
  const auto got = exchange(ns, sides);
  EXPECT_EQ(got.tcp, std::vector<std::string>{ns.local_b + ":49542"});
  EXPECT_EQ(got.lan_names, std::vector<std::string>{"LAN"}) << "via names the same address: added once";
  EXPECT_TRUE(got.dialed);
  EXPECT_TRUE(got.accepted);
}

TEST(MediaNetns, WithPort49542TakenTheAnswerAnnouncesAnotherPort) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  NetnsPair ns("media-port");
  ASSERT_TRUE(ns.ok());
  Sides sides;
  sides.phone = ns.in_a([] { return std::make_unique<LiveRuntime>(); });
  sides.host = ns.in_b([] { return std::make_unique<LiveRuntime>(); });
  auto taken = ns.in_b([&] {
    return std::make_unique<boost::asio::ip::tcp::acceptor>(
        sides.host->runtime().executor(),
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), kLocalMediaPort));
  });
  const auto got = exchange(ns, sides);
  ASSERT_EQ(got.tcp.size(), 1u);
  EXPECT_TRUE(got.tcp[0].starts_with(ns.local_b + ":"));
  EXPECT_NE(got.tcp[0], ns.local_b + ":49542");
  EXPECT_TRUE(got.dialed);
  EXPECT_TRUE(got.accepted);
}

}  // namespace
}  // namespace brimlock_core::media

// The listener, the browser and the signal channel on the Linux backend
// against a real avahi-daemon (and a D-Bus system bus) that the test starts
// inside a network namespace of its own, so nothing is published on the
// machine's own network. Checked with avahi-browse and avahi-publish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "connectivity/signalling/LocalDiscovery.hpp"
#include "connectivity/signalling/NetworkListenerFactory.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/network/LinuxNetwork.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "session/DeviceIdentity.hpp"
#include "testing/BonjourDaemons.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using namespace brimlock;
using namespace std::chrono_literals;
using connectivity::HostAdvert;
using connectivity::LocalListener;
using connectivity::SignalChannel;

using brimlock::testing::BonjourDaemons;

TEST(BonjourNetns, AdvertBrowseAndDialByServiceName) {
  if (!BonjourDaemons::available()) GTEST_SKIP() << "needs root, ip netns, avahi-daemon, avahi-utils and dbus";
  brimlock::testing::NetnsPair pair("bonjour");
  ASSERT_TRUE(pair.ok());
  BonjourDaemons daemons(pair);
  ASSERT_TRUE(daemons.ok()) << daemons.problem();

  platform::VirtualRuntime rt;
  auto network = pair.in_a([] { return std::make_shared<platform::network::LinuxNetwork>(); });
  const Bytes key(32, 9);
  const std::string service = session::DeviceIdentity::service(key);
  std::vector<std::shared_ptr<SignalChannel>> accepted;
  std::vector<LocalListener::State> states;
  connectivity::NetworkListenerFactory factory(*network, rt);
  auto made = pair.in_a([&] {
    return factory.make(key, HostAdvert{false, true, false, "Studio"},
                        {.onConnection = [&](auto c) { accepted.push_back(c); },
                         .onError = [](std::string) {},
                         .onState = [&](LocalListener::State s) { states.push_back(s); }});
  });
  ASSERT_TRUE(made.has_value()) << made.error();
  auto listener = *made;
  ASSERT_TRUE(rt.runUntil([&] { return !states.empty(); }, 5000ms));
  EXPECT_EQ(states.front(), LocalListener::State::ready);

  // A browse that hangs would hold the test past its time and leave the
  // daemons behind for the retry: each one gets 3 s.
  auto browse = [&] {
    return pair.in_a([] { return BonjourDaemons::output("timeout 3 avahi-browse -rpt _brimlock._tcp 2>/dev/null"); });
  };
  auto shows = [&](const std::string& what) {
    for (int i = 0; i < 50; ++i) {
      if (browse().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  EXPECT_TRUE(shows(service));
  EXPECT_TRUE(shows("\"pairing=1\"")) << browse();
  EXPECT_TRUE(shows("\"name=Studio\"")) << browse();
  listener->advertise(HostAdvert{true, false, true, std::nullopt});
  EXPECT_TRUE(shows("\"setup=1\"")) << browse();
  EXPECT_TRUE(shows("\"locked=1\"")) << browse();

  // Another Mac, published by avahi-publish.
  const pid_t publisher = pair.in_a([] {
    const pid_t child = fork();
    if (child == 0) {
      execlp("avahi-publish", "avahi-publish", "-s", "Brimlock-00000000000000000000", "_brimlock._tcp", "5000",
             "locked=1", "pairing=0", static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  });
  connectivity::LocalDiscovery::Results results;
  auto discovery = pair.in_a([&] {
    return std::make_unique<connectivity::LocalDiscovery>([&](auto r) { results = r; }, [](auto) {}, [](auto) {},
                                                          *network);
  });
  EXPECT_TRUE(rt.runUntil(
      [&] {
        auto found = results.find("Brimlock-00000000000000000000");
        return found != results.end() && found->second.locked;
      },
      10000ms));
  discovery.reset();
  kill(publisher, SIGTERM);
  waitpid(publisher, nullptr, 0);

  // A phone that knows the key finds the listener by its service name.
  auto phone = SignalChannel::toHost(key, *network);
  phone->start(std::nullopt);
  std::string failure;
  platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
    auto read = co_await phone->receive();
    if (!read) failure = connectivity::describe(read.error());
  });
  EXPECT_TRUE(rt.runUntil([&] { return !accepted.empty() || !failure.empty(); }, 10000ms));
  EXPECT_FALSE(accepted.empty()) << "no connection by service name: " << failure;
  phone->close();
  for (auto& channel : accepted) channel->close();
  listener->stop();
  rt.runUntil([] { return false; }, 200ms);
}

}  // namespace

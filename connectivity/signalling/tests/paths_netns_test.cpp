// The interface scan on real links, in a namespace of its own (root): only
// overlay addresses of "utun…" interfaces count (veth links stand in for
// tunnels: the build root has no dummy links).
#include <gtest/gtest.h>

#include <cstdlib>

#include "connectivity/signalling/NetworkPaths.hpp"
#include "platform/network/LinuxNetwork.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using brimlock::connectivity::NetworkPaths;

TEST(NetworkPathsNetns, TailAddressesAreTheOverlayAddressesOfUtunLinks) {
  if (!brimlock::testing::NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  brimlock::testing::NetnsPair pair("tail");
  ASSERT_TRUE(pair.ok());
  const auto found = pair.in_a([] {
    auto sh = [](const std::string& c) { return std::system(c.c_str()) == 0; };
    const bool made = sh("ip link add utun7 type veth peer name utun7p") && sh("ip addr add 100.64.1.2/32 dev utun7") &&
                      sh("ip addr add fe80::7/64 dev utun7") && sh("ip link set utun7 up") &&
                      sh("ip link add wlan9 type veth peer name wlan9p") && sh("ip addr add 100.64.9.9/32 dev wlan9") &&
                      sh("ip link set wlan9 up");
    platform::network::LinuxNetwork network;
    return made ? NetworkPaths::tailAddresses(network) : std::set<std::string>{"set-up failed"};
  });
  EXPECT_EQ(found, std::set<std::string>{"100.64.1.2"});
}

}  // namespace

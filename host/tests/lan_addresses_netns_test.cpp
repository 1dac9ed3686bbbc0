// The local-network row's addresses read off a real interface list: a
// network namespace whose links are named as a Mac's (veth ends renamed,
// as the build root has no dummy links), carrying the addresses the row
// must show, hide and list once, with one link down.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <format>
#include <string>
#include <thread>
#include <vector>

#include "LocalAddresses.hpp"
#include "platform/network/LinuxNetwork.hpp"
#include "testing/NetnsPair.hpp"

namespace brimlock::host {
namespace {

bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// One namespace with the links of `addresses` (name, then its addresses
// with their prefix length); every link up but `down`.
class MacLinks {
 public:
  MacLinks(const std::vector<std::pair<std::string, std::vector<std::string>>>& links, const std::string& down)
      : name_(std::format("bllan{:x}", static_cast<unsigned>(getpid()) & 0xffffff)) {
    ok_ = sh("ip netns add " + name_) && sh("ip -n " + name_ + " link set lo up");
    int peer = 0;
    for (const auto& [link, addresses] : links) {
      const auto other = std::format("pv{}", peer++);
      ok_ = ok_ && sh(std::format("ip -n {0} link add {1} type veth peer name {2}", name_, link, other));
      for (const auto& address : addresses)
        ok_ = ok_ && sh(std::format("ip -n {} addr add {} dev {}", name_, address, link));
      if (link != down)
        ok_ = ok_ && sh(std::format("ip -n {0} link set {1} up && ip -n {0} link set {2} up", name_, link, other));
    }
  }
  ~MacLinks() { sh("ip netns delete " + name_ + " 2>/dev/null"); }
  bool ok() const { return ok_; }

  // Runs `body` on a thread inside the namespace.
  template <class F>
  void in(F body) const {
    std::thread thread([&] {
      const int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
      close(fd);
      body();
    });
    thread.join();
  }

 private:
  std::string name_;
  bool ok_ = false;
};

TEST(LocalAddressesNetns, TheInterfaceListAsTheRowShowsIt) {
  if (!testing::NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  const MacLinks mac(
      {
          {"en1", {"10.0.0.5/24", "192.168.1.20/32"}},
          {"en0", {"192.168.1.20/24", "169.254.10.2/16", "100.64.0.9/32"}},
          {"utun3", {"100.64.0.3/10"}},
          {"bridge100", {"10.0.1.1/24"}},
          {"awdl0", {"10.0.2.1/24"}},
          {"llw0", {"10.0.3.1/24"}},
          {"en2", {"10.0.4.1/24"}},
      },
      "en2");
  ASSERT_TRUE(mac.ok());
  mac.in([] {
    platform::network::LinuxNetwork network;
    const auto entries = network.interfaceAddresses();
    bool sawDown = false, sawLoopback = false;
    for (const auto& entry : entries) {
      if (entry.interface == "en2" && entry.address == "10.0.4.1") sawDown = !entry.up;
      if (entry.interface == "lo" && entry.address == "127.0.0.1") sawLoopback = entry.loopback && entry.up;
      if (entry.interface == "en0" && entry.address == "192.168.1.20") {
        EXPECT_TRUE(entry.up);
        EXPECT_FALSE(entry.loopback);
      }
    }
    EXPECT_TRUE(sawDown) << "the link that is down is listed, and marked so";
    EXPECT_TRUE(sawLoopback);
    EXPECT_EQ(localIPv4Addresses(network), (std::vector<std::string>{"192.168.1.20", "10.0.0.5"}));
  });
}

}  // namespace
}  // namespace brimlock::host

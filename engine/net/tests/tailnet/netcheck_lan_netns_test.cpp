// The LAN endpoints from a real interface listing: a namespace of the
// test's own with links named as a Mac names its interfaces (veth pairs,
// the far ends carrying only their own fe80 addresses), with private,
// 169.254 and fe80 addresses, one address on two links.
#include "brimlock_net/tailnet/netcheck.hpp"
#include "support/overlay_net.hpp"
#include "testing/NetnsPair.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <format>
#include <string>
#include <thread>

namespace {

using namespace brimlock_net::tailnet;
using brimlock_net::tailnet::testing::addr;
using brimlock_net::tailnet::testing::OverlayNet;

bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// One namespace, deleted with the object.
class Namespace {
 public:
  Namespace() : name_(std::format("bl{:x}lan", static_cast<unsigned>(::getpid()) & 0xffffff)) {
    ok_ = sh("ip netns add " + name_) && sh("ip -n " + name_ + " link set lo up");
  }
  ~Namespace() { sh("ip netns delete " + name_ + " 2>/dev/null"); }
  bool ok() const { return ok_; }

  // A link, up and running, with `addresses` ("a/bits"): one end of a veth
  // pair whose other end ("peer<n>") is up too and has no address of ours.
  bool link(const std::string& link, std::initializer_list<const char*> addresses) {
    const std::string far = "peer" + std::to_string(++links_);
    bool made = sh(std::format("ip -n {0} link add {1} type veth peer name {2}", name_, link, far));
    for (const char* a : addresses) made = made && sh(std::format("ip -n {} addr add {} dev {} nodad", name_, a, link));
    made = made && sh(std::format("ip -n {} link set {} up", name_, far)) &&
           sh(std::format("ip -n {} link set {} up", name_, link));
    // The carrier comes on a moment after "link set up".
    for (int i = 0; made && i < 500; ++i) {
      if (!sh(std::format("ip -n {} link show {} | grep -q NO-CARRIER", name_, link))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // `body` on a thread inside the namespace.
  template <class F>
  void in(F body) const {
    std::thread worker([&] {
      const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      ASSERT_TRUE(entered);
      body();
    });
    worker.join();
  }

 private:
  std::string name_;
  bool ok_ = false;
  int links_ = 0;
};

TEST(NetcheckLanNetns, OnlyEn0AndBr0ContributeAndTheDuplicateComparesEqual) {
  if (!brimlock::testing::NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  Namespace ns;
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(ns.link("en0", {"192.168.77.2/24", "169.254.7.7/16", "fe80::7/64"}));
  ASSERT_TRUE(ns.link("br0", {"10.77.0.2/24", "192.168.77.2/32", "fe80::8/64"}));
  ASSERT_TRUE(ns.link("bridge100", {"192.168.64.1/24"}));
  ASSERT_TRUE(ns.link("utun3", {"10.8.0.2/24"}));
  ASSERT_TRUE(ns.link("wg0", {"10.9.0.2/24", "fd00::9/64"}));

  OverlayNet net;  // lanes on port 41641
  {
    auto overlay = net.node->lock_overlay();
    overlay->mappings = {addr("203.0.113.5", 41641)};
  }
  bool first = false, second = true;
  ns.in([&] {
    first = netcheck::refresh_lan(*net.node);
    second = netcheck::refresh_lan(*net.node);
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second) << "the same listing again, its duplicate included, is no change";
  auto overlay = net.node->lock_overlay();
  EXPECT_EQ(overlay->lan_endpoints,
            (std::vector<control::SocketAddress>{addr("10.77.0.2", 41641), addr("192.168.77.2", 41641),
                                                 addr("192.168.77.2", 41641)}));
  EXPECT_TRUE(overlay->mappings.empty()) << "the change forgot the mappings";
}

}  // namespace

#pragma once
// Two network namespaces made for one test, joined by two veth links:
//   local   10.<n>.<m>.1/24  <->  10.<n>.<m>.2/24        (route 1)
//   overlay 100.64.<m>.1/24  <->  100.64.<m>.2/24        (route 3)
// Names come from the test's name and the process id, so parallel runs never
// collide; everything is deleted when the object goes, also after a failure.
// Needs root and `ip`.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <format>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace brimlock::testing {

class NetnsPair {
 public:
  static bool available() { return geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0; }

  explicit NetnsPair(const std::string& tag) {
    const unsigned id = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::hash<std::string>{}(tag));
    prefix_ = std::format("bl{:x}", id & 0xffffff);
    a_ = prefix_ + "a";
    b_ = prefix_ + "b";
    const unsigned m = 1 + id % 250, n = 1 + (id >> 8) % 250;
    local_a = std::format("10.{}.{}.1", n, m);
    local_b = std::format("10.{}.{}.2", n, m);
    overlay_a = std::format("100.64.{}.1", m);
    overlay_b = std::format("100.64.{}.2", m);
    ok_ = sh("ip netns add " + a_) && sh("ip netns add " + b_) && link(prefix_ + "l", local_a, local_b) &&
          link(prefix_ + "o", overlay_a, overlay_b) && sh("ip -n " + a_ + " link set lo up") &&
          sh("ip -n " + b_ + " link set lo up");
  }
  ~NetnsPair() {
    sh("ip netns delete " + a_ + " 2>/dev/null");
    sh("ip netns delete " + b_ + " 2>/dev/null");
  }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  bool ok() const { return ok_; }

  // Runs `body` on a thread inside namespace a or b: sockets it makes live there.
  template <class F>
  auto in_a(F body) {
    return in(a_, std::move(body));
  }
  template <class F>
  auto in_b(F body) {
    return in(b_, std::move(body));
  }

  std::string local_a, local_b, overlay_a, overlay_b;

 private:
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

  bool link(const std::string& name, const std::string& addr_a, const std::string& addr_b) {
    const std::string ea = name + "a", eb = name + "b";
    return sh("ip link add " + ea + " netns " + a_ + " type veth peer name " + eb + " netns " + b_) &&
           sh("ip -n " + a_ + " addr add " + addr_a + "/24 dev " + ea) &&
           sh("ip -n " + b_ + " addr add " + addr_b + "/24 dev " + eb) &&
           sh("ip -n " + a_ + " link set " + ea + " up") && sh("ip -n " + b_ + " link set " + eb + " up");
  }

  template <class F>
  static auto in(const std::string& ns, F body) {
    using R = decltype(body());
    std::optional<R> result;
    std::thread worker([&] {
      const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      const bool entered = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (entered) result.emplace(body());
    });
    worker.join();
    if (!result) throw std::runtime_error("could not enter " + ns);
    return std::move(*result);
  }

  std::string prefix_, a_, b_;
  bool ok_ = false;
};

}  // namespace brimlock::testing

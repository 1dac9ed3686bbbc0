#pragma once
// Two network namespaces made for one test. Names come from the test's name
// and the process id, so parallel runs never collide; everything is deleted
// when the object goes, also after a failure. Needs root and `ip`.
//
// Joined directly (`NetnsPair(tag)`), by two veth links:
//   local   10.<n>.<m>.1/24  <->  10.<n>.<m>.2/24        (route 1)
//   overlay 100.64.<m>.1/24  <->  100.64.<m>.2/24        (route 3)
//
// Behind NATs (`NetnsPair(tag, Nat, Nat)`): each end sits alone on a small
// network behind its own nftables router, and the routers meet in a third
// namespace, the "internet", which also holds two STUN server addresses
// (coturn, once `start_stun()` has run). No route leads from one end's
// network to the other's: every datagram between the ends crosses both NATs.
//   a 10.<n>.<m>.2 -- .1 router a 100.64.<m>.1 -- .2
//                                                     internet (stun_1 100.64.<m>.9, stun_2 .10)
//   b 10.<n>.<m>.18 -- .17 router b 100.64.<m>.5 -- .6
// A router maps its end's outgoing UDP onto its outside address:
// `Masquerade` keeps the end's port for every destination (endpoint-
// independent mapping), `RandomFully` gives each new destination a random
// port (endpoint-dependent). Either way it lets in only what answers a
// mapping (address- and port-dependent filtering) and drops the rest before
// it leaves a connection-tracking entry behind, so an early datagram from
// the far side never spoils the mapping the near side is about to make.
// Needs `nft` too, and `turnserver` for the STUN servers.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brimlock::testing {

class NetnsPair {
 public:
  enum class Nat { Masquerade, RandomFully };

  static bool available() { return geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0; }
  // What the NAT layout and its STUN servers need besides `available()`.
  static bool nat_available() {
    return available() && std::system("command -v nft >/dev/null 2>&1 && command -v turnserver >/dev/null 2>&1") == 0;
  }

  explicit NetnsPair(const std::string& tag) {
    name(tag);
    local_a = std::format("10.{}.{}.1", n_, m_);
    local_b = std::format("10.{}.{}.2", n_, m_);
    overlay_a = std::format("100.64.{}.1", m_);
    overlay_b = std::format("100.64.{}.2", m_);
    ok_ = sh("ip netns add " + a_) && sh("ip netns add " + b_) && link(prefix_ + "l", a_, local_a, b_, local_b, 24) &&
          link(prefix_ + "o", a_, overlay_a, b_, overlay_b, 24) && sh("ip -n " + a_ + " link set lo up") &&
          sh("ip -n " + b_ + " link set lo up") && carrier();
  }

  NetnsPair(const std::string& tag, Nat nat_a, Nat nat_b) {
    name(tag);
    router_a_ = prefix_ + "ra";
    router_b_ = prefix_ + "rb";
    internet_ = prefix_ + "w";
    local_a = std::format("10.{}.{}.2", n_, m_);
    local_b = std::format("10.{}.{}.18", n_, m_);
    public_a = std::format("100.64.{}.1", m_);
    public_b = std::format("100.64.{}.5", m_);
    stun_1 = std::format("100.64.{}.9", m_);
    stun_2 = std::format("100.64.{}.10", m_);
    const auto gateway_a = std::format("10.{}.{}.1", n_, m_), gateway_b = std::format("10.{}.{}.17", n_, m_);
    const auto outside_a = std::format("100.64.{}.2", m_), outside_b = std::format("100.64.{}.6", m_);
    bool ok = true;
    for (const auto& ns : {a_, b_, router_a_, router_b_, internet_})
      ok = ok && sh("ip netns add " + ns) && sh("ip -n " + ns + " link set lo up");
    ok = ok && link(prefix_ + "a", a_, local_a, router_a_, gateway_a, 28) &&
         link(prefix_ + "b", b_, local_b, router_b_, gateway_b, 28) &&
         link(prefix_ + "wa", router_a_, public_a, internet_, outside_a, 30) &&
         link(prefix_ + "wb", router_b_, public_b, internet_, outside_b, 30) &&
         sh("ip -n " + internet_ + " addr add " + stun_1 + "/32 dev lo") &&
         sh("ip -n " + internet_ + " addr add " + stun_2 + "/32 dev lo") &&
         sh("ip -n " + a_ + " route add default via " + gateway_a) &&
         sh("ip -n " + b_ + " route add default via " + gateway_b) &&
         sh("ip -n " + router_a_ + " route add default via " + outside_a) &&
         sh("ip -n " + router_b_ + " route add default via " + outside_b);
    for (const auto& ns : {router_a_, router_b_, internet_})
      ok = ok && sh("ip netns exec " + ns + " sysctl -qw net.ipv4.ip_forward=1");
    ok_ = ok && nat(router_a_, prefix_ + "waa", nat_a) && nat(router_b_, prefix_ + "wba", nat_b) && carrier();
  }

  ~NetnsPair() {
    for (const pid_t pid : programs_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    for (const auto& ns : {a_, b_, router_a_, router_b_, internet_})
      if (!ns.empty()) sh("ip netns delete " + ns + " 2>/dev/null");
  }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  bool ok() const { return ok_; }

  // Runs `body` on a thread inside namespace a or b: sockets it makes live
  // there, and so do threads it starts (a runtime's workers, for instance).
  template <class F>
  auto in_a(F body) {
    return in(a_, std::move(body));
  }
  template <class F>
  auto in_b(F body) {
    return in(b_, std::move(body));
  }

  // NAT layout: coturn as a plain STUN server on stun_1 and stun_2, port
  // 3478, until the object goes. True once both addresses are served.
  bool start_stun() {
    if (internet_.empty()) return false;
    if (!spawn(internet_, {"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "-L", stun_1, "-L",
                           stun_2, "-p", "3478", "--no-stdout-log", "--log-file=/dev/null", "--simple-log"}))
      return false;
    for (int i = 0; i < 200; ++i) {
      if (listening(internet_, stun_1 + ":3478") && listening(internet_, stun_2 + ":3478")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::vector<std::string> stun_urls() const { return {"stun:" + stun_1 + ":3478", "stun:" + stun_2 + ":3478"}; }

  // Starts a program inside namespace a or b; it is ended with SIGTERM when
  // the object goes. False when it could not be started.
  bool spawn_in_a(std::vector<std::string> args) { return spawn(a_, std::move(args)); }
  bool spawn_in_b(std::vector<std::string> args) { return spawn(b_, std::move(args)); }

  // For a test whose own threads all belong in namespace a (a whole host
  // composed in the test process): moves the calling thread into a, so every
  // thread it starts afterwards lives there too. Call before any thread starts.
  bool enter_a() const {
    const int fd = open(("/run/netns/" + a_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
  }
  // The namespaces' names, for `ip netns exec` of a program the test watches itself.
  const std::string& name_a() const { return a_; }
  const std::string& name_b() const { return b_; }

  std::string local_a, local_b, overlay_a, overlay_b;
  // NAT layout only: the routers' outside addresses and the STUN servers'.
  std::string public_a, public_b, stun_1, stun_2;

 private:
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

  // A veth's carrier comes on a moment after "link set up"; a peer gathering
  // candidates before then finds none on it, so the pair waits (5 s at most).
  bool carrier() const {
    for (int i = 0; i < 500; ++i) {
      bool down = false;
      for (const auto& ns : {a_, b_, router_a_, router_b_, internet_})
        down = down || (!ns.empty() && sh("ip -n " + ns + " link | grep -q NO-CARRIER"));
      if (!down) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void name(const std::string& tag) {
    const unsigned id = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::hash<std::string>{}(tag));
    prefix_ = std::format("bl{:x}", id & 0xffffff);
    a_ = prefix_ + "a";
    b_ = prefix_ + "b";
    m_ = 1 + id % 250;
    n_ = 1 + (id >> 8) % 250;
  }

  // A veth pair named <name>a (in ns_a) and <name>b (in ns_b), addressed and up.
  static bool link(const std::string& name, const std::string& ns_a, const std::string& addr_a, const std::string& ns_b,
                   const std::string& addr_b, int bits) {
    const std::string ea = name + "a", eb = name + "b";
    return sh("ip link add " + ea + " netns " + ns_a + " type veth peer name " + eb + " netns " + ns_b) &&
           sh(std::format("ip -n {} addr add {}/{} dev {}", ns_a, addr_a, bits, ea)) &&
           sh(std::format("ip -n {} addr add {}/{} dev {}", ns_b, addr_b, bits, eb)) &&
           sh("ip -n " + ns_a + " link set " + ea + " up") && sh("ip -n " + ns_b + " link set " + eb + " up");
  }

  static bool nat(const std::string& router, const std::string& outside, Nat kind) {
    const auto rules = std::format(
        "table ip nat {{\n"
        "  chain postrouting {{\n"
        "    type nat hook postrouting priority 100; policy accept;\n"
        "    oifname \"{0}\" masquerade{1}\n"
        "  }}\n"
        "}}\n"
        "table ip filter {{\n"
        // Dropped before their entries are confirmed, so none is left.
        "  chain input {{\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    iifname \"{0}\" ct state new drop\n"
        "  }}\n"
        "  chain forward {{\n"
        "    type filter hook forward priority 0; policy accept;\n"
        "    iifname \"{0}\" ct state new drop\n"
        "  }}\n"
        "}}\n",
        outside, kind == Nat::RandomFully ? " fully-random" : "");
    FILE* nft = ::popen(("ip netns exec " + router + " nft -f -").c_str(), "w");
    if (!nft) return false;
    std::fputs(rules.c_str(), nft);
    return ::pclose(nft) == 0;
  }

  static bool listening(const std::string& ns, const std::string& address) {
    return sh("ip netns exec " + ns + " ss -Hnul 2>/dev/null | grep -qF ' " + address + " '");
  }

  bool spawn(const std::string& ns, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto path = "/run/netns/" + ns;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    programs_.push_back(pid);
    return true;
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

  std::string prefix_, a_, b_, router_a_, router_b_, internet_;
  unsigned m_ = 0, n_ = 0;
  std::vector<pid_t> programs_;
  bool ok_ = false;
};

}  // namespace brimlock::testing

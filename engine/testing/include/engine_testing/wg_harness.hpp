#pragma once
// A WireGuard end of our own for tests and benchmarks: one WgPeer, inner
// UDP packets and a plain UDP socket, driven by the calling thread. It
// answers handshakes and pings as the overlay node does, follows the peer's
// address as WireGuard peers roam, and hands back the inner UDP datagrams.
//
//   WgHarness h(key, peer_public, {make_address("10.1.2.2"), 0}, inner_self, clock);
//   h.set_endpoint({make_address("10.1.2.1"), 51820});
//   h.send(inner_to, payload);                 // starts a handshake when needed
//   auto got = h.receive(std::chrono::seconds(5));
//
// Also a wireguard-go device in a namespace of a NetnsPair, configured with
// `wg`, for the interop tests and the benchmark.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"
#include "testing/NetnsPair.hpp"

#include <openssl/evp.h>
#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <format>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace brimlock::testing {

namespace wg_detail {

inline std::string base64(std::span<const std::uint8_t, 32> key) {
  std::array<unsigned char, 48> out{};
  const int n = EVP_EncodeBlock(out.data(), key.data(), 32);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

inline sockaddr_storage to_sockaddr(const boost::asio::ip::udp::endpoint& e, socklen_t& length) {
  sockaddr_storage s{};
  length = static_cast<socklen_t>(e.size());
  std::memcpy(&s, e.data(), e.size());
  return s;
}

}  // namespace wg_detail

class WgHarness {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  // `bind` is the outer address of our socket (port 0 for any); `self` our
  // tailnet address and UDP port inside the tunnel.
  WgHarness(const brimlock_net::tailnet::keys::PrivateKey& key, std::span<const std::uint8_t, 32> peer_public,
            const Endpoint& bind, const Endpoint& self, std::shared_ptr<brimlock_net::async::Clock> clock = nullptr)
      : wg_(key, peer_public, std::move(clock)), self_(self) {
    fd_ = ::socket(bind.address().is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const auto address = wg_detail::to_sockaddr(bind, length);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
    const int size = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~WgHarness() {
    if (fd_ >= 0) ::close(fd_);
  }
  WgHarness(const WgHarness&) = delete;
  WgHarness& operator=(const WgHarness&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const {
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &length);
    return s.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  void set_endpoint(const Endpoint& peer) { endpoint_ = peer; }
  brimlock_net::tailnet::wireguard::WgPeer& peer() { return wg_; }
  const Endpoint& self() const { return self_; }

  // One UDP payload from our tailnet address to `to`, through the tunnel.
  bool send(const Endpoint& to, std::span<const std::uint8_t> payload) {
    const std::size_t inner = payload.size() + (to.address().is_v6() ? brimlock_net::tailnet::ip_udp::kIpv6UdpHeader
                                                                     : brimlock_net::tailnet::ip_udp::kIpv4UdpHeader);
    auto out = wg_.encrypt({}, inner, self_, to, payload);
    if (!out) return false;
    for (const auto& m : *out) transmit(m);
    return true;
  }

  // Runs the receiving side until an inner UDP datagram arrives or `timeout`
  // passes, answering handshakes and pings on the way.
  std::optional<brimlock_net::tailnet::ip_udp::Udp> receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      if (auto got = handle(std::span(buffer.data(), static_cast<std::size_t>(n)), from, length)) return got;
    }
  }

  // One received datagram: replies sent, an inner UDP datagram returned.
  std::optional<brimlock_net::tailnet::ip_udp::Udp> handle(std::span<const std::uint8_t> datagram,
                                                           const sockaddr_storage& from, socklen_t length) {
    namespace ip_udp = brimlock_net::tailnet::ip_udp;
    auto got = wg_.receive(datagram);
    if (!got) {
      ++refused_;
      return std::nullopt;
    }
    // The peer's latest address, as WireGuard peers roam.
    Endpoint sender;
    std::memcpy(sender.data(), &from, length);
    endpoint_ = sender;
    for (const auto& m : got->outgoing) transmit(m);
    if (!got->inner || got->inner->empty()) return std::nullopt;
    auto inner = ip_udp::parse_udp_packet(*got->inner);
    if (auto* reply = std::get_if<ip_udp::Reply>(&inner)) {
      if (auto out = wg_.encrypt_packet(reply->packet)) {
        for (const auto& m : *out) transmit(m);
      }
      return std::nullopt;
    }
    if (auto* udp = std::get_if<ip_udp::Udp>(&inner)) return std::move(*udp);
    return std::nullopt;
  }

  void transmit(std::span<const std::uint8_t> message) {
    if (!endpoint_) return;
    socklen_t length = 0;
    const auto to = wg_detail::to_sockaddr(*endpoint_, length);
    ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
  }

  int fd() const { return fd_; }
  // Messages the WgPeer refused.
  int refused() const { return refused_; }

 private:
  brimlock_net::tailnet::wireguard::WgPeer wg_;
  Endpoint self_;
  std::optional<Endpoint> endpoint_;
  int fd_ = -1;
  int refused_ = 0;
};

// A wireguard-go device in namespace a or b of `pair`, ended with the pair.
// The device gets `address`/24, listens on `port` and has one peer.
class WireGuardGo {
 public:
  static bool available() {
    return std::system(
               "command -v wireguard-go >/dev/null 2>&1 && command -v wg >/dev/null 2>&1 && "
               "test -c /dev/net/tun") == 0;
  }

  WireGuardGo(NetnsPair& pair, bool in_a, std::string name, const std::string& address, std::uint16_t port,
              const brimlock_net::tailnet::keys::PrivateKey& key)
      : ns_(in_a ? pair.name_a() : pair.name_b()), name_(std::move(name)) {
    // In the foreground, so the pair can end it; its own socket directory.
    const bool spawned = in_a ? pair.spawn_in_a({"env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "-f", name_})
                              : pair.spawn_in_b({"env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "-f", name_});
    if (!spawned) return;
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
      up = sh(std::format("test -S /var/run/wireguard/{}.sock && ip -n {} link show {} >/dev/null 2>&1", name_, ns_,
                          name_));
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    key_file_ = std::format("/tmp/{}.key", name_);
    std::ofstream(key_file_) << wg_detail::base64(key.secret()) << "\n";
    ok_ = up && wg(std::format("set {} private-key {} listen-port {}", name_, key_file_, port)) &&
          sh(std::format("ip -n {} addr add {}/24 dev {}", ns_, address, name_)) &&
          sh(std::format("ip -n {} link set {} mtu 1420 up", ns_, name_));
  }
  ~WireGuardGo() {
    if (!key_file_.empty()) std::remove(key_file_.c_str());
  }

  bool ok() const { return ok_; }
  // One peer: its key, the inner addresses it owns, and where it is (empty: learnt).
  bool add_peer(std::span<const std::uint8_t, 32> public_key, const std::string& allowed,
                const std::string& endpoint = {}) {
    return wg(std::format("set {} peer {} allowed-ips {}{}", name_, wg_detail::base64(public_key), allowed,
                          endpoint.empty() ? "" : " endpoint " + endpoint));
  }
  bool wg(const std::string& args) const { return sh(std::format("ip netns exec {} wg {} >/dev/null", ns_, args)); }

 private:
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
  std::string ns_, name_, key_file_;
  bool ok_ = false;
};

}  // namespace brimlock::testing

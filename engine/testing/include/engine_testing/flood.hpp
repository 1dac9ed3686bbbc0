#pragma once
// Floods of unauthenticated peers against a listener, for the netns tests
// and the flood benchmark (no test framework here):
//   - real client Initials (each a fresh connection ID and a whole
//     ClientHello flight), captured once off a local socket, then sent from
//     source addresses nobody holds (IP_TRANSPARENT), so the listener's
//     answers, a Retry included, go nowhere;
//   - TCP connections that connect and then stay silent.
// And the figures they are judged by: the heap the process holds (live
// allocations under the address sanitizer, resident memory otherwise).

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/transport/quic_transport.hpp"
#include "testing/NetnsPair.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace brimlock::testing {

// Bytes the process holds: live heap under the address sanitizer (its
// quarantine of freed memory would blur resident memory), else resident.
inline double held_megabytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / 1e6;
#else
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
#endif
}

inline sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

using Flight = std::vector<std::vector<std::uint8_t>>;  // the datagrams of one client's first flight

// `count` first flights of real clients (configured by `client`), each its
// own connection ID. Runs `body`-style on the given runtime's executor via
// `run`, which must run an awaitable to completion (the tests' runtimes).
template <class Run>
std::vector<Flight> client_flights(const brimlock_net::async::Runtime& runtime, Run&& run,
                                   const brimlock_net::quic::ClientConfig& client, std::size_t count) {
  const int capture = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at = ipv4("127.0.0.1", 0);
  ::bind(capture, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t length = sizeof at;
  ::getsockname(capture, reinterpret_cast<sockaddr*>(&at), &length);
  const int big = 8 << 20;
  ::setsockopt(capture, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

  boost::system::error_code ec;
  auto socket =
      brimlock_net::quic::AsioUdpSocket::bind(runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, ec);
  auto endpoint = brimlock_net::quic::Endpoint::make(runtime, socket);
  std::vector<brimlock_net::quic::Connection> started;
  std::map<std::string, Flight> by_id;
  std::vector<std::string> order;
  const brimlock_net::quic::SocketAddr to{boost::asio::ip::make_address("127.0.0.1"), ntohs(at.sin_port)};
  for (std::size_t i = 0; i < count; ++i) {
    run([&]() -> boost::asio::awaitable<void> {
      if (auto c = endpoint->connect(client, to)) started.push_back(std::move(*c));
      co_return;
    }());
    // Read as they come, before any retransmission (a second or so away).
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::uint8_t buffer[2048];
    for (ssize_t n; (n = ::recv(capture, buffer, sizeof buffer, 0)) > 0;) {
      if (n < 7 || !(buffer[0] & 0x80)) continue;
      const std::size_t id_length = buffer[5];
      if (6 + id_length > static_cast<std::size_t>(n)) continue;
      std::string id(reinterpret_cast<const char*>(buffer + 6), id_length);
      if (!by_id.contains(id)) order.push_back(id);
      by_id[id].emplace_back(buffer, buffer + n);
    }
  }
  ::close(capture);
  run([&]() -> boost::asio::awaitable<void> {
    started.clear();
    endpoint->close();
    co_return;
  }());
  std::vector<Flight> flights;
  for (const auto& id : order) flights.push_back(std::move(by_id[id]));
  return flights;
}

// Sends `flights` round and round at `per_second` flights a second for
// `seconds`, each from the next of `sources` (addresses nobody holds), to
// `target`. Runs on the calling thread; its sockets are made in the calling
// thread's network namespace.
inline std::size_t send_forged(const std::vector<Flight>& flights, const std::vector<std::string>& sources,
                               const sockaddr_in& target, double per_second, std::chrono::duration<double> seconds) {
  std::vector<int> sockets;
  for (const auto& source : sources) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(s, SOL_IP, IP_TRANSPARENT, &on, sizeof on);
    sockaddr_in from = ipv4(source, 0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(s);
      continue;
    }
    sockets.push_back(s);
  }
  std::size_t sent = 0;
  if (sockets.empty() || flights.empty()) return sent;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
  const auto gap = std::chrono::duration<double>(1.0 / per_second);
  for (std::size_t i = 0;; ++i) {
    const auto due =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap * static_cast<double>(i));
    if (due >= end) break;
    std::this_thread::sleep_until(due);
    const int s = sockets[i % sockets.size()];
    for (const auto& datagram : flights[i % flights.size()]) {
      ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    ++sent;
  }
  for (int s : sockets) ::close(s);
  return sent;
}

// TCP connections to `target` that stay silent, `per_source` from each of
// `sources` (addresses this namespace holds); the descriptors are the
// caller's to close.
inline std::vector<int> open_silent(const std::vector<std::string>& sources, std::size_t per_source,
                                    const sockaddr_in& target) {
  std::vector<int> open;
  for (std::size_t i = 0; i < per_source; ++i) {
    for (const auto& source : sources) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (s < 0) return open;
      sockaddr_in from = ipv4(source, 0);
      ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
      ::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      open.push_back(s);
    }
  }
  return open;
}

// The most memory held while it runs, sampled every 20 ms on its own thread.
class Peak {
 public:
  Peak()
      : thread_([this] {
          while (!done_) {
            peak_ = std::max(peak_.load(), brimlock::testing::held_megabytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Peak() { stop(); }
  double stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// A listener's UDP socket and TCP acceptor on one port of namespace a's
// address, made there (the listener's runtime serves them from anywhere),
// and the route that sends replies to forged sources in 198.18.0.0/16 on to
// namespace b, beyond the listener's own subnet.
struct ListenerSockets {
  int udp = -1, tcp = -1;
  std::uint16_t port = 0;
};

inline ListenerSockets listener_sockets_in_a(NetnsPair& ns) {
  return ns.in_a([&] {
    ListenerSockets f;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address(ns.local_a), 0});
    f.port = acceptor.local_endpoint().port();
    boost::asio::ip::udp::socket socket(io, {boost::asio::ip::make_address(ns.local_a), f.port});
    f.tcp = acceptor.release();
    f.udp = socket.release();
    std::system(("ip route add 198.18.0.0/16 via " + ns.local_b).c_str());
    return f;
  });
}

}  // namespace brimlock::testing

#pragma once
// Port probing: when this side's NAT keeps one public port for every
// destination and the peer's does not, checks go from this side's
// server-reflexive socket to thousands of random ports of the peer's public
// address, so that one of them meets a mapping the peer's NAT opened toward
// us. These are the pieces without I/O: the target address, the target
// list, the one request every target of a tick gets, and the pacing.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/ice/candidate.hpp"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimlock_net::transport::ice {

inline constexpr std::size_t probe_rounds = 7;
inline constexpr std::size_t probe_ports_per_round = 448;
inline constexpr std::uint16_t probe_lowest_port = 1024;
inline constexpr std::uint32_t probe_port_count = 64512;   // 1024..65535
inline constexpr std::uint16_t probe_skipped_port = 4500;  // IPsec NAT traversal
inline constexpr std::size_t probe_targets_per_tick = 4;
inline constexpr std::chrono::milliseconds probe_tick{10};

// The address of the peer's first server-reflexive candidate when it is an
// IP literal; nothing when there is no such candidate or the first one
// names a host (later ones are not tried).
std::optional<boost::asio::ip::address> probe_address(std::span<const Candidate> remote);

// A uniform draw from 0..upper-1.
using UniformDraw = std::function<std::uint32_t(std::uint32_t upper)>;
UniformDraw random_draw();

// 7 rounds of 448 ports, distinct within a round (a partial Fisher-Yates
// shuffle of the 64,512 offsets), in drawing order, port 4500 left out.
std::vector<quic::SocketAddr> probe_targets(const boost::asio::ip::address& address, const UniformDraw& draw);

// The Binding request every target of one tick gets: USERNAME,
// ICE-CONTROLLING or ICE-CONTROLLED with the tie-breaker, PRIORITY,
// MESSAGE-INTEGRITY and FINGERPRINT, in that order, and no USE-CANDIDATE.
std::expected<std::vector<std::uint8_t>, std::string> probe_request(std::string_view username,
                                                                    std::span<const std::uint8_t> key, bool controlling,
                                                                    std::uint64_t tie_breaker, std::uint32_t priority);

// Which targets go out when: the first tick at once, then one every
// interval after the tick was handled, so a late tick shifts the rest
// rather than bunching them.
class ProbePacer {
 public:
  ProbePacer(std::vector<quic::SocketAddr> targets, std::size_t per_tick, async::Duration interval);

  bool finished() const noexcept { return next_ >= targets_.size(); }
  // When the next tick is due; nothing at first (due at once) or when finished.
  std::optional<async::Instant> due() const noexcept { return finished() ? std::nullopt : due_; }
  // The targets of the tick handled at `now` (empty before it is due).
  std::span<const quic::SocketAddr> tick(async::Instant now);

 private:
  std::vector<quic::SocketAddr> targets_;
  std::size_t per_tick_;
  async::Duration interval_;
  std::size_t next_ = 0;
  std::optional<async::Instant> due_;
};

}  // namespace brimlock_net::transport::ice

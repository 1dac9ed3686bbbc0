#include "brimlock_net/transport/ice/probe.hpp"

#include "brimlock_net/transport/ice/stun.hpp"

#include <sodium.h>

#include <algorithm>
#include <numeric>

namespace brimlock_net::transport::ice {

std::optional<boost::asio::ip::address> probe_address(std::span<const Candidate> remote) {
  const auto first =
      std::ranges::find_if(remote, [](const Candidate& c) { return c.type == CandidateType::ServerReflexive; });
  if (first == remote.end()) return std::nullopt;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(first->address, ec);
  if (ec) return std::nullopt;
  return ip;
}

UniformDraw random_draw() {
  return [](std::uint32_t upper) { return randombytes_uniform(upper); };
}

std::vector<quic::SocketAddr> probe_targets(const boost::asio::ip::address& address, const UniformDraw& draw) {
  std::vector<quic::SocketAddr> targets;
  targets.reserve(probe_rounds * probe_ports_per_round);
  std::vector<std::uint32_t> offsets(probe_port_count);
  for (std::size_t round = 0; round < probe_rounds; ++round) {
    std::iota(offsets.begin(), offsets.end(), 0u);
    for (std::uint32_t i = 0; i < probe_ports_per_round; ++i) {
      const auto j = i + draw(probe_port_count - i);
      std::swap(offsets[i], offsets[j]);
      const auto port = static_cast<std::uint16_t>(probe_lowest_port + offsets[i]);
      if (port != probe_skipped_port) targets.emplace_back(address, port);
    }
  }
  return targets;
}

std::expected<std::vector<std::uint8_t>, std::string> probe_request(std::string_view username,
                                                                    std::span<const std::uint8_t> key, bool controlling,
                                                                    std::uint64_t tie_breaker, std::uint32_t priority) {
  StunBuilder b(StunClass::Request, stun_binding, random_transaction_id());
  b.username(username);
  if (controlling)
    b.ice_controlling(tie_breaker);
  else
    b.ice_controlled(tie_breaker);
  b.priority(priority);
  return b.finish(key, true);
}

ProbePacer::ProbePacer(std::vector<quic::SocketAddr> targets, std::size_t per_tick, async::Duration interval)
    : targets_(std::move(targets)), per_tick_(std::max<std::size_t>(per_tick, 1)), interval_(interval) {}

std::span<const quic::SocketAddr> ProbePacer::tick(async::Instant now) {
  if (finished() || (due_ && now < *due_)) return {};
  const auto n = std::min(per_tick_, targets_.size() - next_);
  const auto batch = std::span(targets_).subspan(next_, n);
  next_ += n;
  due_ = now + interval_;
  return batch;
}

}  // namespace brimlock_net::transport::ice

#include "brimlock_net/transport/link.hpp"

#include <array>

namespace brimlock_net::transport {

void Stamp::touch(async::Instant now) noexcept {
  const auto elapsed = now - base_;
  const auto ms = elapsed.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  ms_.store(static_cast<std::uint64_t>(ms));
}

async::Instant Stamp::last() const noexcept {
  return base_ + std::chrono::milliseconds(ms_.load());
}

PathKind path_kind_from_code(std::uint8_t code) noexcept {
  return code > 5 ? PathKind::Unknown : static_cast<PathKind>(code);
}

std::string_view path_kind_name(PathKind kind) noexcept {
  static constexpr std::array<std::string_view, 6> names = {"Direct",    "Lan",     "Punched",
                                                            "PeerRelay", "Relayed", "Unknown"};
  return names[static_cast<std::size_t>(kind)];
}

std::shared_ptr<Link> Link::make(bool dialed, std::shared_ptr<async::Clock> clock) {
  if (!clock) {
    auto current = async::Runtime::current();
    clock = current ? current->shared_clock() : async::steady_clock();
  }
  return std::make_shared<Link>(dialed, std::move(clock));
}

Link::Link(bool is_dialed, std::shared_ptr<async::Clock> clock)
    : path(std::make_shared<std::atomic<std::uint8_t>>(0)),
      sent(clock->now()),
      received(clock->now()),
      dialed(is_dialed),
      clock_(std::move(clock)) {}

bool PathUpdater::store(PathKind kind) const {
  auto path = path_.lock();
  if (!path) return false;
  path->store(static_cast<std::uint8_t>(kind));
  return true;
}

}  // namespace brimlock_net::transport

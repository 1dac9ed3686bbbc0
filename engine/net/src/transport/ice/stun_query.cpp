#include "brimlock_net/transport/ice/stun_query.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <sodium.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

namespace brimlock_net::transport::ice {

std::expected<StunQuery, std::string> StunQuery::make(std::vector<quic::SocketAddr> servers, async::Instant start) {
  StunQuery q;
  q.start_ = start;
  for (auto& server : servers) {
    auto request = binding_request();
    if (!request) return std::unexpected(request.error());
    q.slots_.push_back({server, std::move(*request), std::nullopt});
  }
  return q;
}

async::Instant StunQuery::deadline() const {
  const auto limit = start_ + stun_query_limit;
  return first_ ? std::min(*first_ + stun_second_answer_wait, limit) : limit;
}

StunQuery::Step StunQuery::step(async::Instant now) {
  const auto end = deadline();
  if (now >= end) return Stop{};
  const auto answered =
      static_cast<std::size_t>(std::ranges::count_if(slots_, [](const Slot& s) { return s.answer.has_value(); }));
  if (answered >= std::min<std::size_t>(slots_.size(), 2)) return Stop{};
  if (tries_ < std::size(stun_send_offsets) && now >= start_ + stun_send_offsets[tries_]) {
    SendNow round;
    for (const auto& s : slots_)
      if (!s.answer) round.sends.push_back({s.server, s.request.bytes});
    ++tries_;
    return round;
  }
  auto wake = end;
  if (tries_ < std::size(stun_send_offsets)) wake = std::min(wake, start_ + stun_send_offsets[tries_]);
  return WaitUntil{wake};
}

void StunQuery::received(async::Instant now, std::span<const std::uint8_t> datagram) {
  const auto answer = binding_response(datagram);
  if (!answer) return;
  const auto slot = std::ranges::find_if(slots_, [&](const Slot& s) { return s.request.id == answer->first; });
  if (slot == slots_.end()) return;
  slot->answer = answer->second;
  if (!first_) first_ = now;
}

std::vector<quic::SocketAddr> StunQuery::mapped() const {
  std::vector<quic::SocketAddr> out;
  for (const auto& s : slots_)
    if (s.answer) out.push_back(*s.answer);
  return out;
}

boost::asio::awaitable<std::expected<StunQueryResult, std::string>> run_stun_query(
    boost::asio::ip::udp::socket& socket, std::vector<quic::SocketAddr> servers) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::unexpected("no async runtime");
  auto made = StunQuery::make(std::move(servers), runtime->now());
  if (!made) co_return std::unexpected(made.error());
  auto query = std::move(*made);
  std::array<std::uint8_t, 1500> buffer{};
  for (;;) {
    auto step = query.step(runtime->now());
    if (std::holds_alternative<StunQuery::Stop>(step)) break;
    if (auto* round = std::get_if<StunQuery::SendNow>(&step)) {
      for (const auto& send : round->sends) {
        boost::system::error_code ec;
        // async_send_to waits for writability; other errors lose the request.
        co_await socket.async_send_to(boost::asio::buffer(send.bytes.data(), send.bytes.size()), send.to,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      }
      continue;
    }
    const auto wake = std::get<StunQuery::WaitUntil>(step).wake;
    boost::system::error_code ec;
    quic::SocketAddr from;
    // Asio's || starts its branches in order; which one wins a tie is
    // drawn at random so neither always takes precedence.
    std::variant<std::size_t, std::monostate> outcome;
    const auto receive = [&]() -> boost::asio::awaitable<std::size_t> {
      co_return co_await socket.async_receive_from(boost::asio::buffer(buffer), from,
                                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    };
    if (randombytes_uniform(2) == 0) {
      outcome = co_await (receive() || runtime->sleep_until(wake));
    } else {
      auto other = co_await (runtime->sleep_until(wake) || receive());
      if (other.index() == 0)
        outcome = std::monostate{};
      else
        outcome = std::get<1>(other);
    }
    if (outcome.index() == 1) continue;
    if (ec) break;
    query.received(runtime->now(), std::span(buffer).first(std::get<0>(outcome)));
  }
  co_return StunQueryResult{query.mapped(), query.servers()};
}

}  // namespace brimlock_net::transport::ice

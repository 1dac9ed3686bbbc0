#pragma once
// A lane socket for the overlay's tests: it records what is sent, may say
// "would block" until told it is writable, and hands out the datagrams and
// receive errors the test puts in, in order.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/quic/udp_socket.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

namespace brimlock_net::tailnet::testing {

class FakeUdpSocket final : public quic::UdpSocket {
 public:
  struct Sent {
    quic::SocketAddr to;
    brimlock::Bytes bytes;
  };

  explicit FakeUdpSocket(quic::SocketAddr local = {}) : local_(local) {}

  // What comes next from try_receive.
  void put(quic::SocketAddr from, brimlock::Bytes bytes) {
    {
      std::lock_guard lock(mutex_);
      inbox_.emplace_back(Datagram{from, std::move(bytes)});
    }
    readable_.notify();
  }
  void put_error(boost::system::error_code ec = make_error_code(boost::asio::error::connection_refused)) {
    {
      std::lock_guard lock(mutex_);
      inbox_.emplace_back(ec);
    }
    readable_.notify();
  }
  void set_blocked(bool blocked) {
    {
      std::lock_guard lock(mutex_);
      blocked_ = blocked;
    }
    if (!blocked) writable_.notify();
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear_sent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

  quic::SocketAddr local_addr() const override { return local_; }
  bool may_fragment() const override { return true; }
  std::size_t max_receive_segments() const override { return 1; }
  std::size_t max_transmit_segments() const override { return 1; }

  boost::system::error_code try_send(const quic::Transmit& t) override {
    std::lock_guard lock(mutex_);
    if (blocked_) return make_error_code(boost::asio::error::would_block);
    sent_.push_back({t.destination, brimlock::Bytes(t.contents.begin(), t.contents.end())});
    return {};
  }
  boost::asio::awaitable<void> writable() override {
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!blocked_) co_return;
      }
      co_await writable_.notified();
      if (given_up(state)) co_return;
      // Everyone waiting gets its turn.
      writable_.notify();
    }
  }
  std::optional<quic::RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override {
    std::lock_guard lock(mutex_);
    if (inbox_.empty()) return std::nullopt;
    auto item = std::move(inbox_.front());
    inbox_.pop_front();
    if (auto* error = std::get_if<boost::system::error_code>(&item)) {
      ec = *error;
      return std::nullopt;
    }
    auto& d = std::get<Datagram>(item);
    const std::size_t n = std::min(buffer.size(), d.bytes.size());
    std::copy_n(d.bytes.begin(), n, buffer.begin());
    return quic::RecvMeta{d.from, n, n, std::nullopt};
  }
  boost::asio::awaitable<void> readable() override {
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!inbox_.empty()) co_return;
      }
      co_await readable_.notified();
      if (given_up(state)) co_return;
    }
  }

 private:
  // A wait given up inside a select returns without its permit.
  static bool given_up(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
  }

  struct Datagram {
    quic::SocketAddr from;
    brimlock::Bytes bytes;
  };
  mutable std::mutex mutex_;
  quic::SocketAddr local_;
  std::deque<std::variant<Datagram, boost::system::error_code>> inbox_;
  std::vector<Sent> sent_;
  bool blocked_ = false;
  async::Notify readable_;
  async::Notify writable_;
};

}  // namespace brimlock_net::tailnet::testing

#pragma once
// The standing direct media port as an engine object: one transport
// listener on 0.0.0.0:49542 whose TLS takes any client key, and the set of
// paired keys whose connections accept() hands over; every other connection
// is dropped. close() only marks the listener closed and wakes the accept
// that waits; the accept that sees the mark drops the port.
//
// Peers still in their handshake hold a place in the listener's own
// admission budget, so a flood of them on this port costs a bounded amount
// and leaves other listeners' budgets alone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock/admission_budget.hpp"
#include "brimlock_ffi/handle.hpp"
#include "brimlock_ffi/native/media_socket.hpp"
#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/transport/listener.hpp"

namespace brimlock_ffi::native {

inline constexpr std::uint16_t kDirectPort = 49542;

// Handshakes under way on the standing port, for each of its two carriers:
// at most this many (together about 25 MB at the transport's cost of a
// pending peer), per source address enough for several phones behind one
// router, each retrying, and per /24 or /64 beyond the Mac's subnets.
inline constexpr brimlock::AdmissionBudget::Limits kDirectHandshakes{
    .total = 128, .per_source = 32, .hold = std::chrono::seconds(12), .per_network = 64};

class DirectListener {
 public:
  DirectListener(brimlock_net::transport::Listener listener, const std::vector<std::string>& pins);

  boost::asio::awaitable<std::optional<abi::Ref<MediaSocket>>> accept();
  void close();
  void set_pins(const std::vector<std::string>& pins);

 private:
  bool paired(const std::string& pin) const;

  brimlock_net::async::WatchSender<bool> closed_;
  brimlock_net::async::WatchReceiver<bool> closed_seen_;
  brimlock_net::async::AsyncLock listener_lock_;
  std::optional<brimlock_net::transport::Listener> listener_;
  mutable std::shared_mutex pins_mutex_;
  std::set<std::string> pins_;
};

}  // namespace brimlock_ffi::native

// The standing direct media port and the dial toward one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "brimlock_ffi/native/direct_listener.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/native/media_identity.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tls/config.hpp"

namespace brimlock_ffi::native {

namespace transport = brimlock_net::transport;
using abi::Ref;

namespace {

// Both ends of the flag that tells waiting accepts to stop. The constructor moves them into the
// listener's own members.
struct ClosedWatch {
  brimlock_net::async::WatchSender<bool> sender;
  brimlock_net::async::WatchReceiver<bool> receiver;
};
ClosedWatch closed_watch() {
  auto [tx, rx] = brimlock_net::async::make_watch<bool>(false);
  return {std::move(tx), std::move(rx)};
}

}  // namespace

// Pins go into a set, so duplicates collapse and the order given does not matter.
DirectListener::DirectListener(transport::Listener listener, const std::vector<std::string>& pins)
    : listener_(std::move(listener)), pins_(pins.begin(), pins.end()) {
  auto watch = closed_watch();
  closed_ = std::move(watch.sender);
  closed_seen_ = std::move(watch.receiver);
}

// Takes the lock shared, so several checks can run together while set_pins waits for them.
bool DirectListener::paired(const std::string& pin) const {
  std::shared_lock lock(pins_mutex_);
  return pins_.contains(pin);
}

// The new set is built before the lock is taken, and the old one is destroyed after it is
// released, because next is declared before lock. Checks are held up just for the swap.
void DirectListener::set_pins(const std::vector<std::string>& pins) {
  std::set<std::string> next(pins.begin(), pins.end());
  std::unique_lock lock(pins_mutex_);
  pins_.swap(next);
}

// Raises the flag without touching listener_, which an accept may be using. The accept that sees
// the flag resets the listener while holding listener_lock_.
void DirectListener::close() {
  closed_.send(true);
}

boost::asio::awaitable<std::optional<Ref<MediaSocket>>> DirectListener::accept() {
  using namespace boost::asio::experimental::awaitable_operators;
  auto closed = closed_seen_;  // subscribed before the wait for the lock
  // Held until this accept returns, so one accept at a time uses the listener and the others queue
  // here.
  auto held = co_await listener_lock_.lock();
  for (;;) {
    // Tested on each pass, so a close sent during the wait for the lock or after a refused peer is
    // seen before the next wait.
    if (closed.borrow_and_mark()) {
      listener_.reset();  // frees the port
      co_return std::nullopt;
    }
    if (!listener_) co_return std::nullopt;
    // The first side to finish wins and the other is cancelled. Index 0 is the close flag: the
    // loop then goes back to the top, where the port is freed.
    auto next = co_await (closed.ready() || listener_->accept());
    if (next.index() == 0) continue;
    auto& connection = std::get<1>(next);
    if (!connection) co_return std::nullopt;   // the listener ended
    // Pins are compared per connection against the current set, so set_pins takes effect without
    // binding again. An unpaired peer does not end the accept; the loop waits for the next one.
    if (!paired(connection->key())) continue;  // dropped, and so closed
    auto session = brimlock_core::media::Session::create(std::move(*connection), brimlock_core::media::kAccepting);
    if (!session) co_return std::nullopt;
    co_return Ref<MediaSocket>::make(std::move(session));
  }
}

// Gives nothing if the TLS settings cannot be made from the identity or the port cannot be bound.
// The peer's key is not matched here but in accept, through paired.
boost::asio::awaitable<std::optional<Ref<DirectListener>>> bind_direct_listener(Ref<MediaIdentity> id,
                                                                                std::vector<std::string> pins) {
  auto server = brimlock_net::tls::server_config(id->identity(), brimlock_net::tls::Any{});
  if (!server) co_return std::nullopt;
  auto tls = std::make_shared<const brimlock_net::tls::ServerConfig>(std::move(*server));
  auto listener =
      transport::Listener::bind({boost::asio::ip::address_v4::any(), kDirectPort}, std::move(tls), kDirectHandshakes);
  if (!listener) co_return std::nullopt;
  co_return Ref<DirectListener>::make(std::move(*listener), pins);
}

}  // namespace brimlock_ffi::native

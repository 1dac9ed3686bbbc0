/*
 * Runs one pipe connection from its preamble to its end and returns the reason it ended as text.
 * establish opens the stream and exchanges the preamble within a time limit, announces the open
 * pipe with a default packet, then hands over to pump. There four loops run side by side, two
 * sending from the queues and two receiving into one shared queue, and the first to finish ends
 * the others.
 */
#include "brimlock_core/transport/pipe_session.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "brimlock_core/wire/lane.hpp"

namespace brimlock_core::transport {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Passes 0 as the buffered amount because these bytes have already arrived, so only size and
// content decide.
std::optional<wire::Lane> classify(std::span<const std::uint8_t> bytes) {
  return wire::lane_within(bytes, 0, wire::kDefaultLimit);
}

// The activities never throw: `||` waits for a successful branch.
template <class F>
asio::awaitable<std::string> guarded(F body) {
  // An exception would count as a failed branch, and `||` would go on waiting for another one.
  // Turned into text, it ends the group like any other reason. The body is taken by value so that
  // it lives in this coroutine's frame.
  try {
    co_return co_await body();
  } catch (const std::exception& e) {
    co_return std::string("failed: ") + e.what();
  }
}

// Built outside the coroutine: GCC's optimiser misreads vector growth
// inside coroutine frames (a false -Wfree-nonheap-object at -O3).
Bytes length_prefixed(const Bytes& message) {
  // A big-endian 16-bit length, then the message: 300 bytes become 01 2C and the body, 302 bytes
  // in all.
  Bytes frame(2 + message.size());
  brimlock::store_be16(frame.data(), static_cast<std::uint16_t>(message.size()));
  std::copy(message.begin(), message.end(), frame.begin() + 2);
  return frame;
}

asio::awaitable<std::string> ordered_out(PipeConnection& c, MessageReceiver& queue) {
  while (true) {
    auto message = co_await queue.receive();
    if (!message) co_return "ordered queue closed";
    const Bytes frame = length_prefixed(*message);
    if (!co_await c.write(frame)) co_return "stream write failed";
  }
}

asio::awaitable<std::string> motion_out(PipeConnection& c, MessageReceiver& queue) {
  while (true) {
    auto message = co_await queue.receive();
    if (!message) co_return "motion queue closed";
    if (!co_await c.send_datagram(std::move(*message))) co_return "datagram not sent";
  }
}

asio::awaitable<std::string> ordered_in(PipeConnection& c, PacketSender& received) {
  while (true) {
    std::uint8_t head[2];
    if (!co_await c.read_exact(head)) co_return "stream ended";
    const std::size_t n = brimlock::load_be16(head);
    Bytes payload(n);
    // A length of 0 passes this read but not the next check, since an empty packet has no lane.
    if (!co_await c.read_exact(payload)) co_return "stream ended";  // nothing to read when n is 0
    if (classify(payload) != wire::Lane::Ordered) co_return "invalid ordered payload";
    // Waits while the queue is full, which also holds back further reads from the stream; ordered
    // messages are not dropped the way motion is.
    if (!co_await received.send(ControlPacket{false, std::move(payload)})) co_return "receive queue closed";
  }
}

asio::awaitable<std::string> datagrams_in(PipeConnection& c, PacketSender& received) {
  while (true) {
    auto datagram = co_await c.receive_datagram();
    if (!datagram) co_return "connection closed";
    // A motion message that finds the queue full is dropped, like any other
    // datagram that is not a motion message.
    if (classify(*datagram) == wire::Lane::Motion) {
      ControlPacket packet{true, std::move(*datagram)};
      received.try_send(packet);
    }
  }
}

std::string reason_of(const auto& variant) {
  return std::visit(
      [](const auto& v) -> std::string {
        // The monostate comes from sleep_for, the one branch without a result, so it stands for
        // the time limit.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
          return "timed out";
        else
          return v;
      },
      variant);
}

}  // namespace

asio::awaitable<void> sleep_for(brimlock_net::async::Clock& clock, std::chrono::milliseconds d) {
  return clock.sleep_until(clock.now() + d);
}

asio::awaitable<std::optional<std::string>> exchange_preamble(PipeConnection& c, Side side) {
  if (!co_await c.open_stream(side)) co_return "stream not opened";
  // Both sides write first and read second, so neither waits for the other to begin.
  const auto* p = reinterpret_cast<const std::uint8_t*>(kPreamble.data());
  if (!co_await c.write({p, kPreamble.size()})) co_return "preamble not written";
  std::uint8_t got[kPreamble.size()];
  if (!co_await c.read_exact(got)) co_return "preamble not read";
  if (!std::equal(std::begin(got), std::end(got), p)) co_return "control version mismatch";
  co_return std::nullopt;
}

asio::awaitable<std::string> establish(PipeConnection& c, Side side, PipeParts parts,
                                       brimlock_net::async::Clock& clock) {
  auto bounded = co_await (guarded([&]() -> asio::awaitable<std::string> {
                             auto error = co_await exchange_preamble(c, side);
                             // Success becomes the empty string, which keeps it apart from every
                             // error text and from "timed out".
                             co_return error.value_or("");
                           }) ||
                           sleep_for(clock, kPreambleBound));
  const std::string error = reason_of(bounded);
  if (!error.empty()) co_return error;

  // Goes out before pump starts, so the receiver sees it ahead of any message from the peer.
  if (!co_await parts.received.send(ControlPacket{})) co_return "receive queue closed";
  co_return co_await pump(c, parts);
}

// Holds references to the connection and the parts, so both must outlive the call; establish keeps
// the parts in its own frame.
asio::awaitable<std::string> pump(PipeConnection& c, PipeParts& parts) {
  auto ended = co_await (guarded([&] { return ordered_out(c, parts.ordered_out); }) ||
                         guarded([&] { return motion_out(c, parts.motion_out); }) ||
                         guarded([&] { return ordered_in(c, parts.received); }) ||
                         guarded([&] { return datagrams_in(c, parts.received); }));
  co_return reason_of(ended);
}

}  // namespace brimlock_core::transport

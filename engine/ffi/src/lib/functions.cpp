// The lib unit's stateless functions: each converts, calls one rule of the
// session core and converts back.
#include "brimlock_core/paths/address.hpp"
#include "brimlock_core/paths/routes.hpp"
#include "brimlock_core/session/accept.hpp"
#include "brimlock_core/wire/lane.hpp"
#include "brimlock_core/wire/signal.hpp"
#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/objects.hpp"

namespace brimlock_ffi {

// Gives the input state that follows an event, or nothing when the core does not accept it; the
// caller's old state was passed by value, so its own copy is unaffected.
std::optional<InputState> advance_input(InputState state, bool control, bool launcher, InputEvent event) {
  const brimlock_core::session::InputState core_state{std::move(state.gesture), state.sequence};
  // Filled by position, so the order here must match the fields of the core's InputEvent. Several
  // neighbours are plain values, and a swap could compile unnoticed.
  const brimlock_core::session::InputEvent core_event{std::move(event.kind), event.moves, std::move(event.gesture),
                                                      event.sequence,        event.x,     event.y,
                                                      event.amount,          event.dx,    event.dy};
  auto next = brimlock_core::session::accept(core_state, control, launcher, core_event);
  if (!next) return std::nullopt;
  return InputState{std::move(next->gesture), next->sequence};
}

bool confirm_overlay(std::string local, std::string remote, std::string other_local, std::string other_remote,
                     std::vector<std::string> interfaces) {
  return brimlock_core::paths::confirms(local, remote, other_local, other_remote, interfaces);
}

// An absent result means the core could not create the pipe; otherwise the new handle object takes
// over the core pipe.
std::optional<abi::Ref<ControlPipe>> create_control_pipe() {
  auto pipe = brimlock_core::transport::Pipe::create();
  if (!pipe) return std::nullopt;
  return abi::Ref<ControlPipe>::make(std::move(pipe));
}

std::optional<std::string> filter_candidates(std::string sdp, std::uint8_t route, std::vector<std::string> interfaces) {
  return brimlock_core::paths::filter(sdp, route, interfaces);
}

// Three outcomes: absent when the core assigns no lane to the packet, true for the motion lane,
// false for another lane. Callers must not read absent as false.
std::optional<bool> motion_lane(std::vector<std::uint8_t> packet, std::uint64_t buffered) {
  auto lane = brimlock_core::wire::lane(packet, buffered);
  if (!lane) return std::nullopt;
  return *lane == brimlock_core::wire::Lane::Motion;
}

// Returns the routes in the order the core lists them, so the sequence is part of the result.
std::vector<std::uint8_t> route_order(std::uint8_t mode, bool local, bool cloud, bool tail) {
  return brimlock_core::paths::routes(mode, local, cloud, tail);
}

std::optional<std::uint32_t> signal_length(std::vector<std::uint8_t> header) {
  return brimlock_core::wire::signal_length(header);
}

std::optional<std::vector<std::uint8_t>> signal_packet(std::vector<std::uint8_t> body) {
  return brimlock_core::wire::signal_packet(body);
}

bool tail_address(std::string address) {
  return brimlock_core::paths::is_tail(address);
}

// Waits for the next packet of the core pipe. An absent packet is passed on as absent; otherwise
// the bytes are moved out, not copied, and the motion flag goes with them.
boost::asio::awaitable<std::optional<ControlPacket>> ControlPipe::receive() {
  auto packet = co_await pipe_->receive();
  if (!packet) co_return std::nullopt;
  co_return ControlPacket{packet->motion, std::move(packet->bytes)};
}

}  // namespace brimlock_ffi

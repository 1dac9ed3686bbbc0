// GCC's optimiser reports optionals kept across a coroutine's suspension as
// maybe uninitialised, and mistakes coroutine frames' own operator delete
// for a mismatched one (false positives of its coroutine lowering).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "brimlock_ffi/native/media_ice.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "brimlock_net/async/runtime.hpp"

namespace brimlock_ffi::native {

using abi::Ref;
using namespace boost::asio::experimental::awaitable_operators;
namespace media = brimlock_core::media;

// Waits for the peer of a prepared answer and wraps the connection in a session. There is no time
// bound at this level.
boost::asio::awaitable<std::optional<Ref<MediaSocket>>> MediaAnswer::accept() {
  auto connection = co_await answer_->accept();
  if (!connection) co_return std::nullopt;
  // The session keeps the answer (its listener and ICE state) alive.
  auto session = media::Session::create(std::move(*connection), media::kAccepting, answer_);
  if (!session) co_return std::nullopt;
  co_return Ref<MediaSocket>::make(std::move(session));
}

// Answers a remote signal and hands back an object whose accept yields the socket. The signal
// arrives as raw bytes and is copied into text unchanged.
boost::asio::awaitable<std::optional<Ref<MediaAnswer>>> MediaIce::answer(Ref<MediaIdentity> id, std::string pin,
                                                                         std::vector<std::uint8_t> signal) {
  const std::string text(signal.begin(), signal.end());
  auto answer = co_await ice_->answer(id->identity(), std::move(pin), text);
  if (!answer) co_return std::nullopt;
  co_return Ref<MediaAnswer>::make(std::move(answer));
}

// Dials from a remote signal within kIceDialBound. No runtime, a timeout, a failed dial and a
// failed session all give the same absent result, so the caller cannot tell them apart.
boost::asio::awaitable<std::optional<Ref<MediaSocket>>> MediaIce::dial(Ref<MediaIdentity> id, std::string pin,
                                                                       std::vector<std::uint8_t> signal,
                                                                       std::optional<std::string> via) {
  // Fetched before the first suspension, since the sleep that bounds the dial needs the runtime's
  // clock.
  const auto runtime = brimlock_net::async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  const std::string text(signal.begin(), signal.end());
  auto dialed =
      co_await (ice_->dial(id->identity(), std::move(pin), text, std::move(via)) || runtime->sleep(kIceDialBound));
  // Index 0 is the dial, index 1 the timer. The index must be tested first: std::get<0> throws
  // when the timer won.
  if (dialed.index() != 0 || !std::get<0>(dialed)) co_return std::nullopt;
  // These names refer into dialed, which therefore has to stay in place until both parts are moved
  // out below.
  auto& [connection, paths] = *std::get<0>(dialed);
  auto session = media::Session::create(std::move(connection), media::kDialing);
  if (!session) co_return std::nullopt;
  // The paths belonging to the dial are handed to the session, so they last with it and not just
  // until this coroutine returns.
  session->keep_ways(std::move(paths));
  co_return Ref<MediaSocket>::make(std::move(session));
}

// Prepares the ICE state that answer and dial later work on. The race with kPrepareIceBound covers
// the whole preparation, so a slow server in stun cannot hold the caller past it.
boost::asio::awaitable<std::optional<Ref<MediaIce>>> prepare_media_ice(bool lan, std::vector<std::string> stun,
                                                                       std::vector<std::string> overlay) {
  const auto runtime = brimlock_net::async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  auto prepared =
      co_await (media::Ice::prepare(lan, std::move(stun), std::move(overlay)) || runtime->sleep(kPrepareIceBound));
  // A timeout and a failed preparation end alike; the order of the two tests matters because the
  // variant holds one alternative.
  if (prepared.index() != 0 || !std::get<0>(prepared)) co_return std::nullopt;
  co_return Ref<MediaIce>::make(std::move(std::get<0>(prepared)));
}

// Dials the given addresses without ICE. The caller sets the limit: within_ms = 1500 cancels the
// attempt after 1.5 seconds and gives an absent result. The limit covers all addresses together,
// not each one.
boost::asio::awaitable<std::optional<Ref<MediaSocket>>> dial_direct_media(Ref<MediaIdentity> id, std::string pin,
                                                                          std::vector<std::string> addresses,
                                                                          std::uint32_t within_ms) {
  const auto runtime = brimlock_net::async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  auto dialed = co_await (media::dial_direct(id->identity(), std::move(pin), std::move(addresses)) ||
                          runtime->sleep(std::chrono::milliseconds(within_ms)));
  if (dialed.index() != 0 || !std::get<0>(dialed)) co_return std::nullopt;
  auto& [connection, paths] = *std::get<0>(dialed);
  auto session = media::Session::create(std::move(connection), media::kDialing);
  if (!session) co_return std::nullopt;
  // As in MediaIce::dial, the session takes the paths over before the socket is handed out.
  session->keep_ways(std::move(paths));
  co_return Ref<MediaSocket>::make(std::move(session));
}

}  // namespace brimlock_ffi::native

#include "brimlock_net/transport/connect.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/paths/race.hpp"

namespace brimlock_net::transport {

boost::asio::awaitable<std::expected<Connection, Error>> connect(paths::Paths paths) {
  auto won = co_await paths.race();
  if (auto* quic = std::get_if<paths::QuicOutcome>(&won)) {
    if (!*quic) co_return std::unexpected(std::move(quic->error()));
    auto connection = co_await start_dialed(std::move((*quic)->handshake.connection), std::move((*quic)->key));
    if (!connection) co_return connection;
    connection->keep(paths.keep_alive());
    auto state = paths.mux()->lock();
    connection->set_path_kind(state->kind);
    state->updaters.push_back(connection->path_updater());
    state.unlock();
    co_return connection;
  }
  auto& tcp = std::get<paths::TcpWon>(won);
  brimlock::log::info(paths::kTarget, "connecting over TCP: QUIC's handshake took longer than {}ms",
                      paths::kTcpHeadStart.count());
  co_return co_await start_dialed(std::move(tcp.stream), std::move(tcp.pin), tcp.remote);
}

}  // namespace brimlock_net::transport

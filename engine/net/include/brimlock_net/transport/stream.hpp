#pragma once
// The stream transport: the same frames over one TCP connection secured
// with TLS 1.3 (the pinned configurations and the hybrid group of the TLS
// module), for when QUIC cannot get through.
//
// A stream connection has one task of its own, the pump, besides its
// liveness task. The pump reads frames into the receive queue (stopping when
// the queue is full) and writes what is queued, in this order of priority:
// the newest pong, the ordered queue (every channel but Audio and Video),
// the audio queue, then video. Video payloads over 16,384 bytes go out as
// 16,384-byte VideoPart pieces and a final Video frame, and the order is
// looked at afresh before every piece, so pongs, control and audio never
// wait behind a whole video frame. Frames that are ready together go out in
// one write (of up to 64 KiB), but a write ends after each video piece.

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace brimlock_net::transport::stream {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// How long the accept loop pauses after an accept error (out of file
// descriptors, say) before it tries again.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// TCP connect (no-delay on), the TLS client handshake with server name
// "brimlock", the application protocol check, the peer's pin.
boost::asio::awaitable<std::expected<std::pair<std::shared_ptr<TlsStream>, std::string>, Error>> connect(
    boost::asio::ip::tcp::endpoint address, std::shared_ptr<const tls::ClientConfig> tls);

// The accepting end's handshake on an accepted socket: TLS (client
// certificate required and pinned), the application protocol, the pin, the
// dialer's preamble, our preamble and the greeting, start.
boost::asio::awaitable<std::expected<Connection, Error>> accept(boost::asio::ip::tcp::socket socket,
                                                                boost::asio::ip::tcp::endpoint peer,
                                                                std::shared_ptr<const tls::ServerConfig> tls);

// Turns a finished TLS stream into a Connection (quic false).
Connection start(std::shared_ptr<TlsStream> stream, std::string pin, SocketAddr remote, bool dialed);

// The listener's TCP loop: accepts connections (no-delay on) and starts a
// handshake task (10 s limit) for each, which holds a place in `budget` by
// its source address until the TLS handshake and the preamble are over; a
// connection that finds no place is closed at once. Out of descriptors, it
// still takes and closes the waiting connection (one descriptor is kept in
// reserve for that). It never ends by itself.
boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener,
                                         std::shared_ptr<const tls::ServerConfig> tls,
                                         async::QueueSender<Connection> accepted,
                                         std::shared_ptr<brimlock::AdmissionBudget> budget);

SocketAddr socket_addr(const boost::asio::ip::tcp::endpoint& e);

}  // namespace brimlock_net::transport::stream

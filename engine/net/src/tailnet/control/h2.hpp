#pragma once
// The HTTP/2 side of a control session: nghttp2 without I/O of its own,
// under one mutex shared by the connection task and every request. The
// connection task moves nghttp2's output onto the Noise stream and feeds it
// what the stream reads; requests and bodies only touch the session under
// the mutex and wake the task's writer.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/detail/wait_queue.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/tailnet/noise.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brimlock_net::tailnet::control::detail {

struct H2Stream {
  explicit H2Stream(std::mutex& owner) : waiters(owner) {}

  std::int32_t id = -1;
  int status = 0;
  bool head = false;    // a final response head arrived
  bool ended = false;   // the server's END_STREAM arrived
  bool closed = false;  // nghttp2 is done with the stream (or the connection ended)
  std::optional<std::string> error;
  std::deque<brimlock::Bytes> chunks;  // received, not yet taken
  brimlock::Bytes out;                 // the request body
  std::size_t out_at = 0;
  bool body_sent = false;
  async::detail::WaitQueue waiters;
};

class H2Connection {
 public:
  // A client session with prior knowledge: stream window 2 MiB, connection
  // window 4 MiB, credit returned only as bodies are taken. Its SETTINGS are
  // queued at once.
  static std::expected<std::shared_ptr<H2Connection>, std::string> create();
  ~H2Connection();
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // With the mutex held: everything nghttp2 wants to send now.
  std::expected<brimlock::Bytes, std::string> pull_output_locked();
  // Marks the connection ended for `why` and fails every open stream.
  void finish(std::string why);
  void finish_locked(std::string why);

  std::mutex mutex;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, std::shared_ptr<H2Stream>> streams;
  std::optional<std::string> dead;  // why the connection ended
  async::Notify writer_wake;

 private:
  H2Connection() = default;
};

// The connection task: reader and writer side by side until either ends.
boost::asio::awaitable<void> run_connection(std::shared_ptr<H2Connection> connection,
                                            std::unique_ptr<noise::NoiseStream> stream);

// Writes whatever nghttp2 has queued (the preface and SETTINGS at first) and
// flushes; the handshake's one write.
boost::asio::awaitable<std::expected<void, std::string>> write_pending_output(H2Connection& connection,
                                                                              noise::NoiseStream& stream);

}  // namespace brimlock_net::tailnet::control::detail

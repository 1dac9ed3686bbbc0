#pragma once
// A Unix socket bound to a path and served on a thread of its own: how the
// stand-ins that several processes of one machine share are reached (a path
// crosses network namespaces, an abstract name does not). The serving thread
// watches `listening()` for connections and `stopped()`, which turns readable
// once stop() begins.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class UnixSocketServer {
 public:
  UnixSocketServer() = default;
  ~UnixSocketServer() { stop(); }
  UnixSocketServer(const UnixSocketServer&) = delete;
  UnixSocketServer& operator=(const UnixSocketServer&) = delete;

  // Binds and listens on `path`, in place of a socket left there; false when
  // it cannot (a path too long for a socket address among the reasons).
  bool bind(const std::filesystem::path& path);
  // Runs `serve` on the server's thread; only after a bind that succeeded.
  void start(std::function<void()> serve);
  // Wakes and joins the thread, closes the sockets and removes the path.
  void stop();

  bool bound() const { return listening_ >= 0; }
  int listening() const { return listening_; }
  int stopped() const { return wake_[0]; }

 private:
  std::filesystem::path path_;
  int listening_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// A stream socket connected to the server at `path`, or the errno of why
// not (ENAMETOOLONG: too long for a socket address).
std::expected<int, int> connectUnix(const std::filesystem::path& path);

// Writes `text` and a newline on a stream socket, all of it, without a
// SIGPIPE; false once the other end is gone.
bool sendLine(int fd, std::string_view text);

// The longest line a shared stand-in takes from the other end.
inline constexpr std::size_t maxLine = 8 << 20;

// Reads the next line from a stream socket into `buffer`, which keeps what
// came after it for the next call, waiting at most `timeoutMs` for each
// piece (-1: as long as it takes). None at the end of the stream, on an
// error, on the timeout, or once more than `maxLine` bytes came without one.
std::optional<std::string> readLine(int fd, std::string& buffer, int timeoutMs);

}  // namespace platform

/*
 * Owns a listening Unix socket and the thread that serves it, and reads and writes newline-ended
 * text on stream sockets. The order is bind(), start(), stop(): bind() also opens a pipe whose
 * read end the serving thread watches, and stop() writes to it so that the thread can leave its
 * wait and be joined. The serve function must return once that end turns readable, or stop()
 * blocks in the join.
 */
#include "platform/runtime/UnixSocketServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

namespace {

// The socket address of `path`; none when the path is empty or too long for one.
std::optional<sockaddr_un> unixAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 bytes pass and 108 are
  // refused.
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

bool UnixSocketServer::bind(const std::filesystem::path& path) {
  if (bound()) return false;
  auto address = unixAddress(path);
  if (!address) return false;
  if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC) != 0) return false;
  std::error_code ignored;
  // A socket file left at the path would make bind fail with EADDRINUSE.
  std::filesystem::remove(path, ignored);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  listening_ = fd;
  path_ = path;
  return true;
}

void UnixSocketServer::start(std::function<void()> serve) {
  if (!bound() || thread_.joinable()) return;
  thread_ = std::thread(std::move(serve));
}

void UnixSocketServer::stop() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  // Closed only after the join, so the serving thread does not lose its descriptors while it still
  // waits on them.
  for (int* fd : {&listening_, &wake_[0], &wake_[1]})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(std::exchange(path_, {}), ignored);
  }
}

std::expected<int, int> connectUnix(const std::filesystem::path& path) {
  auto address = unixAddress(path);
  if (!address) return std::unexpected(ENAMETOOLONG);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0) {
    // close() may overwrite errno, so the reason is saved first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

bool sendLine(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::size_t sent = 0;
  while (sent < line.size()) {
    // send may take only part of the line, so each round continues from what has gone out.
    const auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> readLine(int fd, std::string& buffer, int timeoutMs) {
  for (;;) {
    // Held bytes are searched before any read: if the buffer has one whole line and the start of
    // another, the first is returned without waiting and the rest stays.
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      auto line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    if (buffer.size() > maxLine) return std::nullopt;
    if (timeoutMs >= 0) {
      pollfd waiting{fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, timeoutMs);
      // An interrupted poll starts over with the full timeout.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
    }
    char chunk[16384];
    const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace platform

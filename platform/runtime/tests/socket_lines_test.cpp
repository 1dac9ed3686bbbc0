// Lines between the processes that share a stand-in: a line may come in
// pieces, what follows it waits for the next read, and a peer that never
// ends its line is cut off at the limit instead of filling memory.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/runtime/UnixSocketServer.hpp"

namespace {

struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

TEST(SocketLines, PiecesMakeOneLineTheRestWaitsAndAnEndlessLineIsRefused) {
  {
    Pair pair;
    ASSERT_TRUE(platform::sendLine(pair.fds[0], "{\"op\":"));
    ASSERT_EQ(::write(pair.fds[0], "1}\nnext", 7), 7);
    std::string buffer;
    EXPECT_EQ(platform::readLine(pair.fds[1], buffer, 1000), "{\"op\":");
    EXPECT_EQ(platform::readLine(pair.fds[1], buffer, 1000), "1}");
    EXPECT_EQ(buffer, "next") << "kept for the next read";
    EXPECT_EQ(platform::readLine(pair.fds[1], buffer, 50), std::nullopt) << "no line within the time";
  }
  {
    Pair pair;
    std::thread writer([fd = pair.fds[0]] {
      const std::string piece(64 * 1024, 'x');
      for (std::size_t sent = 0; sent <= platform::maxLine + piece.size(); sent += piece.size())
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) return;
    });
    std::string buffer;
    EXPECT_EQ(platform::readLine(pair.fds[1], buffer, 5000), std::nullopt);
    EXPECT_LE(buffer.size(), platform::maxLine + 16384);
    ::shutdown(pair.fds[1], SHUT_RDWR);
    writer.join();
  }
}

}  // namespace

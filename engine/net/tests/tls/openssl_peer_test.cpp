// Against the openssl program: its s_server and s_client speak OpenSSL's own
// X25519MLKEM768 over loopback TCP; ours speak our group from its provider.
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/hybrid_group.hpp"
#include "brimlock_net/tls/hybrid_provider.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brimlock_net::tls {
namespace {

using namespace std::chrono_literals;
// OpenSSL reports a negotiated group it has no NID for as this flag combined with the TLS group
// id, which is how a group supplied by our provider appears.
constexpr int kHybridNid = static_cast<int>(TLSEXT_nid_unknown | kX25519MlKem768Group);

// One openssl process with its output (stdout and stderr) read through a pipe.
class Child {
 public:
  // `args` must not be empty; its first entry is the program, looked up on PATH by execvp.
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    int in[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(in), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(in[1]);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, which exit() would run and flush a second time.
      _exit(127);
    }
    // The parent must drop its copy of the write end. While it stayed open, reading would not
    // reach end of file after the child exits, and finish() would wait out its full limit.
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Input is closed first, then a child not yet reaped is terminated and waited for. The exited_
    // check keeps the signal from reaching an unrelated process that has since been given the same
    // pid.
    close_input();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Reads output until it contains `needle` or the time is up.
  bool read_until(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Searches all output collected so far, so text that arrived earlier matches at once and a
    // needle split across two reads is still found.
    while (output_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Ends the child's standard input. May be called repeatedly, since in_ becomes -1 after the
  // first close.
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Collects the rest of the output and the exit, within the time limit.
  bool finish(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Keeps reading until end of file, an error or the deadline, so the child cannot block on a
    // full pipe before it exits.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) break;
    }
    int status = 0;
    // End of output can come slightly before the exit can be collected, so this polls up to 100
    // times at 20 ms, about 2 s beyond `limit`. The status is not examined: true means the child
    // ended, not that it succeeded.
    for (int i = 0; i < 100 && !exited_; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        exited_ = true;
      else
        usleep(20'000);
    }
    return exited_;
  }

  const std::string& output() const { return output_; }

 private:
  // Returns false for a timeout, end of file and an error alike; callers treat each as the end of
  // output.
  bool read_some(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool exited_ = false;
  std::string output_;
};

class OpensslPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket the peer has closed would otherwise kill the test process; ignored, it
    // becomes an ordinary write error.
    signal(SIGPIPE, SIG_IGN);
    // The process id and test name keep tests running in parallel out of each other's directories.
    dir_ = std::filesystem::temp_directory_path() / ("brimlock-tls-peer-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the identity's certificate and key (DER) for the openssl program.
  std::pair<std::string, std::string> files(const tls::Identity& id, const std::string& name) {
    const auto cert = (dir_ / (name + "-cert.der")).string();
    const auto key = (dir_ / (name + "-key.der")).string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl is started.
    std::ofstream(cert, std::ios::binary)
        .write(reinterpret_cast<const char*>(id.cert.data()), static_cast<std::streamsize>(id.cert.size()));
    {
      // Opened with an explicit mode so that the private key is readable by its owner alone from
      // the moment the file exists.
      const int fd = open(key.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      EXPECT_EQ(write(fd, id.key.data(), id.key.size()), static_cast<ssize_t>(id.key.size()));
      close(fd);
    }
    return {cert, key};
  }

  tls::Identity fresh() {
    auto made = tls::Identity::generate();
    EXPECT_TRUE(made);
    return *made;
  }

  std::filesystem::path dir_;
};

// Gives blocking reads and writes a 10 s limit, so a stalled peer fails the handshake instead of
// hanging the test. Returns the descriptor so that it can wrap the call that creates it.
int with_timeouts(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

std::string alpn_of(const SSL* ssl) {
  // The protocol name is not null-terminated, so the string is built from pointer and length.
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &data, &length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

// What holds after one of our sessions finished its handshake with the
// openssl program.
void expect_hybrid_session(SSL* ssl, const std::string& peer_pin, std::uint64_t exchanges_before) {
  // The openssl program runs in its own process and does not touch this counter, so one handshake
  // must raise it by exactly one. `exchanges_before` has to be read just before the handshake.
  EXPECT_EQ(hybrid_exchanges() - exchanges_before, 1u) << "our group ran";
  EXPECT_EQ(SSL_get_negotiated_group(ssl), kHybridNid);
  EXPECT_EQ(alpn_of(ssl), "brimlock/2");
  EXPECT_EQ(peer_key(ssl), peer_pin);
}

TEST_F(OpensslPeer, OurClientWithOpensslServer) {
  const tls::Identity server_id = fresh();
  const tls::Identity client_id = fresh();
  const auto [cert, key] = files(server_id, "server");
  // Port 0 lets the system choose a free port, which the server then prints. With -naccept 1 it
  // exits after one connection, which finish() relies on, and -Verify makes it demand our client's
  // certificate.
  Child server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-tls1_3", "-groups",
                "X25519MLKEM768", "-Verify", "1", "-alpn", "brimlock/2", "-naccept", "1"});
  ASSERT_TRUE(server.read_until("\n", 10s) && server.read_until("ACCEPT", 10s)) << server.output();
  server.read_until("\n", 1s);
  const auto at = server.output().find("ACCEPT 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << server.output();
  const int port = std::atoi(server.output().c_str() + at + std::strlen("ACCEPT 127.0.0.1:"));
  ASSERT_GT(port, 0);

  const int fd = with_timeouts(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto config = client_config(client_id, Only{{server_id.pin}});
  ASSERT_TRUE(config) << config.error().text();
  auto ssl = (*config)->new_session();
  ASSERT_TRUE(ssl);
  SSL_set_fd(ssl->get(), fd);
  const std::uint64_t before = hybrid_exchanges();
  ASSERT_EQ(SSL_connect(ssl->get()), 1) << server.output();
  expect_hybrid_session(ssl->get(), server_id.pin, before);
  const char line[] = "hello from brimlock\n";
  // sizeof counts the terminating null, which is left off the wire.
  EXPECT_EQ(SSL_write(ssl->get(), line, sizeof line - 1), static_cast<int>(sizeof line - 1));
  EXPECT_TRUE(server.read_until("hello from brimlock")) << server.output();
  SSL_shutdown(ssl->get());
  close(fd);
  EXPECT_TRUE(server.finish()) << server.output();
}

struct Listening {
  int fd;
  int port;
};

// The port is left at 0, so the system picks one and getsockname reads it back. Listening starts
// before the client is launched, so its connection can queue until it is accepted.
Listening listen_on_loopback() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return {fd, ntohs(address.sin_port)};
}

// accept() alone would block for good if the client never dialed; poll bounds the wait, and -1
// reports that nobody came.
int accept_within(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return -1;
  return with_timeouts(accept(listener, nullptr, nullptr));
}

// s_client (OpenSSL's own group, the identity's certificate) dialing a
// server session of ours: accepted, bound to the session, not yet handshaken.
struct Incoming {
  // The destructor body closes both sockets first; then the members go in reverse order, the
  // session before the child process. SSL_set_fd leaves the socket with its caller, so freeing the
  // session does not close it a second time.
  std::unique_ptr<Child> client;
  UniqueSsl ssl;
  int fd = -1;
  int listener = -1;
  Incoming() = default;
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;
  ~Incoming() {
    if (fd >= 0) close(fd);
    if (listener >= 0) close(listener);
  }
};

class OpensslClient : public OpensslPeer {
 protected:
  // A failed ASSERT returns from this function only, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. Descriptors are stored in `in` as soon as they exist,
  // so they are closed on an early return too.
  void dial_in(Incoming& in, const ServerConfig& config, const tls::Identity& client_identity) {
    const auto [cert, key] = files(client_identity, "client");
    const Listening listening = listen_on_loopback();
    in.listener = listening.fd;
    in.client = std::make_unique<Child>(std::vector<std::string>{
        "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listening.port), "-tls1_3", "-groups",
        "X25519MLKEM768", "-cert", cert, "-key", key, "-alpn", "brimlock/2", "-servername", "brimlock"});
    in.fd = accept_within(listening.fd, 10'000);
    ASSERT_GE(in.fd, 0) << in.client->output();
    auto ssl = config.new_session();
    ASSERT_TRUE(ssl);
    in.ssl = std::move(*ssl);
    SSL_set_fd(in.ssl.get(), in.fd);
  }
};

TEST_F(OpensslClient, WithOurServer) {
  const tls::Identity server_id = fresh();
  const tls::Identity client_id = fresh();
  auto config = server_config(server_id, Only{{client_id.pin}});
  ASSERT_TRUE(config) << config.error().text();
  Incoming in;
  ASSERT_NO_FATAL_FAILURE(dial_in(in, *config, client_id));
  Child& client = *in.client;
  const std::uint64_t before = hybrid_exchanges();
  ASSERT_EQ(SSL_accept(in.ssl.get()), 1) << client.output();
  expect_hybrid_session(in.ssl.get(), client_id.pin, before);
  EXPECT_TRUE(client.read_until("X25519MLKEM768")) << "s_client names the group it ran: " << client.output();

  const char line[] = "hello from the mac\n";
  EXPECT_EQ(SSL_write(in.ssl.get(), line, sizeof line - 1), static_cast<int>(sizeof line - 1));
  EXPECT_TRUE(client.read_until("hello from the mac")) << client.output();
  // s_client runs until its standard input ends, so this has to come before finish().
  client.close_input();
  EXPECT_TRUE(client.finish()) << client.output();
}

// The refusal as an independent client reads it off the wire.
TEST_F(OpensslClient, RefusedWithAccessDenied) {
  const tls::Identity server_id = fresh();
  const tls::Identity stranger = fresh();
  // The one allowed pin belongs to a third identity made on the spot, so the stranger's valid
  // certificate is refused for its key alone.
  auto config = server_config(server_id, Only{{fresh().pin}});
  ASSERT_TRUE(config);
  Incoming in;
  ASSERT_NO_FATAL_FAILURE(dial_in(in, *config, stranger));
  EXPECT_NE(SSL_accept(in.ssl.get()), 1);
  // 49 is the TLS access_denied alert. In TLS 1.3 the client sends its certificate last and may
  // already count the handshake as done, so the refusal reaches it as a later alert, which the
  // next line waits for.
  EXPECT_EQ(refusal_alert(in.ssl.get()), std::optional<std::uint8_t>(49));
  EXPECT_TRUE(in.client->read_until("access denied")) << in.client->output();
  in.client->close_input();
  in.client->finish();
}

}  // namespace
}  // namespace brimlock_net::tls

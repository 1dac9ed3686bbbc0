// Our TLS client against the openssl program's s_server on loopback, with a
// CA and certificates made by the openssl command line. The test CA joins
// the built-in roots through the test-only call, before their first use.
#include "brimlock_net/tailnet/tls_http.hpp"
#include "engine_testing/runtime.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brimlock_net::tailnet::tls_http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fixed at the first call, which SetUpTestSuite makes: a forked child still gets the parent's
// folder, though its own process id differs.
fs::path& dir() {
  static fs::path path = fs::temp_directory_path() / ("brimlock-tailnet-peer-" + std::to_string(getpid()));
  return path;
}

// Runs inside the folder, so file arguments are plain names. ASSERT needs a void function and
// returns from this one only; the caller goes on after a failure.
void openssl(const std::string& args) {
  const std::string command = "cd " + dir().string() + " && openssl " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

Sha256 pin_of(const fs::path& pem) {
  std::FILE* file = std::fopen(pem.c_str(), "r");
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // A null pointer makes i2d_X509 allocate the buffer, hence OPENSSL_free below. The digest covers
  // the whole DER certificate, not just its public key.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  const auto digest = brimlock::openssl::sha256(std::span(der, static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  X509_free(certificate);
  return digest.value();
}

// s_server on a free loopback port, its output (with -trace) kept.
class Server {
 public:
  explicit Server(const std::string& cert, const std::string& key) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      const std::string c = (dir() / cert).string();
      const std::string k = (dir() / key).string();
      execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", c.c_str(), "-key", k.c_str(),
             "-tls1_3", "-trace", "-www", nullptr);
      // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    // While our copy of the write end is open, read can't report the end of output when the server
    // dies, and read_until would wait out its limit.
    close(out[1]);
    out_ = out[0];
    if (!read_until("ACCEPT 127.0.0.1:")) return;
    read_until("\n");
    const auto at = output_.find("ACCEPT 127.0.0.1:") + std::string("ACCEPT 127.0.0.1:").size();
    port_ = static_cast<std::uint16_t>(std::atoi(output_.c_str() + at));
  }
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }

  std::uint16_t port() const { return port_; }

  bool read_until(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    // One deadline for the whole wait, so a trickle of output can't extend it. The kept text is
    // searched again after each read, so a needle split between two reads is found, and what
    // arrived stays in output() on failure too.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(needle, searched_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      // The time left is checked first because poll takes a negative timeout as no timeout at all.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::uint16_t port_ = 0;
  std::size_t searched_ = 0;
  std::string output_;
};

class OpensslServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a connection the server has dropped then returns an error instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(dir());
    std::ofstream(dir() / "localhost.ext") << "subjectAltName=DNS:localhost\n";
    // -nodes leaves the keys unencrypted, so s_server can load them without asking for a
    // passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    openssl("req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=Brimlock-Test-CA");
    openssl("req " + ec + " -keyout leaf.key -out leaf.csr -subj /CN=localhost");
    openssl(
        "x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile localhost.ext -out leaf.pem");
    // Expired long ago and issued for another name: only a pin can take it.
    openssl("req -x509 " + ec +
            " -keyout old.key -out old.pem -subj /CN=other.example -not_before 20200101000000Z -not_after "
            "20200102000000Z");
    std::FILE* file = std::fopen((dir() / "ca.pem").c_str(), "r");
    ASSERT_NE(file, nullptr);
    X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_TRUE(add_test_root_before_first_use(ca));
    X509_free(ca);
  }
  static void TearDownTestSuite() { fs::remove_all(dir()); }

  std::expected<BoxedStream, Error> connect(std::uint16_t port, std::string_view name, CertVerify verify) {
    // The address dialled is fixed and name is only what the certificate is checked against, so
    // wrong.example needs no lookup. The lambda captures nothing: its arguments are copied into
    // the coroutine, which outlives the lambda object's own call.
    return live.run(
        [](std::uint16_t p, std::string n, CertVerify v) -> boost::asio::awaitable<std::expected<BoxedStream, Error>> {
          co_return co_await connect_tls("127.0.0.1", p, n, v);
        }(port, std::string(name), verify));
  }

  brimlock::testing::LiveRuntime live;
};

TEST_F(OpensslServer, ChecksByNameAgainstTheRoots) {
  Server server("leaf.pem", "leaf.key");
  ASSERT_NE(server.port(), 0) << server.output();

  auto good = connect(server.port(), "localhost", CertVerify::by_name());
  ASSERT_TRUE(good) << good.error().message();
  // The hello offered our hybrid group first, and no other hybrid group.
  ASSERT_TRUE(server.read_until("extension_type=key_share")) << server.output();
  const std::string& trace = server.output();
  const auto groups = trace.find("extension_type=supported_groups");
  ASSERT_NE(groups, std::string::npos) << trace;
  // The offset of 20 steps over this heading's own "extension_type=", so the cut ends at the next
  // extension.
  const auto list = trace.substr(groups, trace.find("extension_type=", groups + 20) - groups);
  const auto first_group = list.find_first_not_of(" \n", list.find('\n'));
  // Compares 14 characters, the length of X25519MLKEM768, so anything the trace prints after the
  // name is ignored.
  EXPECT_EQ(list.substr(first_group, list.find('\n', first_group) - first_group).substr(0, 14), "X25519MLKEM768")
      << list;
  EXPECT_EQ(list.find("SecP256r1MLKEM768"), std::string::npos) << list;
  EXPECT_EQ(list.find("SecP384r1MLKEM1024"), std::string::npos) << list;
  good->reset();

  // Same server and certificate as above, so only the name can make this one fail.
  auto wrong = connect(server.port(), "wrong.example", CertVerify::by_name());
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("certificate verify failed"), std::string::npos) << wrong.error().message();
}

TEST_F(OpensslServer, OneShotGetOverHttps) {
  Server server("leaf.pem", "leaf.key");
  ASSERT_NE(server.port(), 0) << server.output();
  // The URL says localhost because the leaf certificate carries that DNS name and no IP address.
  const std::string text = "https://localhost:" + std::to_string(server.port()) + "/";
  auto got = live.run(one_shot_request("GET", *boost::urls::parse_uri(text)));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_FALSE(got->body.empty());
}

TEST_F(OpensslServer, PinTakesAnExpiredCertificateForAnotherName) {
  Server server("old.pem", "old.key");
  ASSERT_NE(server.port(), 0) << server.output();
  Sha256 pin = pin_of(dir() / "old.pem");

  // s_server serves one connection at a time: each is dropped at once.
  EXPECT_FALSE(connect(server.port(), "localhost", CertVerify::by_name()));
  {
    auto pinned = connect(server.port(), "localhost", CertVerify::pinned(pin));
    EXPECT_TRUE(pinned) << pinned.error().message();
  }
  {
    auto any = connect(server.port(), "localhost", CertVerify::accept_any());
    EXPECT_TRUE(any) << any.error().message();
  }

  // Flips one bit in the last byte: a comparison that stopped short of the 32nd byte would still
  // take the certificate.
  pin[31] ^= 0x01;
  auto other = connect(server.port(), "localhost", CertVerify::pinned(pin));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), Error::Kind::Io);
  EXPECT_NE(other.error().message().find("certificate verify failed"), std::string::npos) << other.error().message();
}

}  // namespace
}  // namespace brimlock_net::tailnet::tls_http

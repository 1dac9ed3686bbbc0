/*
 * Runs the client handshake and the record stream against a Python script in a child process, so
 * that both ends of the protocol do not come from the same code. The child first prints a JSON
 * line with its public key and port; the test connects over loopback, completes the handshake,
 * reads one greeting and sends one back. A second JSON line then tells what the child received.
 * The order is fixed: the first line must be read before connecting, and the second is awaited
 * after the coroutine has ended.
 */
#include "brimlock_net/tailnet/noise.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// POSIX leaves this declaration to the program; the child is given the test's own environment
// through it.
extern char** environ;

namespace {

using namespace brimlock_net::tailnet;
using boost::asio::ip::tcp;

// The responder as a child process whose output the test reads line by line.
class Responder {
 public:
  // A failure on the way leaves pid_ at -1, which the test sees through started().
  Responder() {
    int out[2];
    // With O_CLOEXEC neither pipe end survives into the script. The copy made on descriptor 1
    // below does not inherit the flag, so the child keeps just its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string python = "python3", script = NOISE_PEER_SCRIPT;
    char* argv[] = {python.data(), script.data(), nullptr};
    // The pid is not specified after a failed spawn, so it is set back; the destructor would
    // otherwise signal some other process.
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    // The parent's write end is closed next. While it stayed open, read() would never see the end
    // of output after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    read_ = out[0];
  }
  ~Responder() {
    // The guard matters: kill() with -1 would signal every process it may reach. waitpid() then
    // collects the child so that no zombie is left.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) ::close(read_);
  }
  bool started() const { return pid_ > 0; }

  // The next line, as JSON, within 20 s.
  boost::json::value line() {
    for (;;) {
      // One read can bring half a line or several, so complete lines are taken from pending_ first
      // and the remainder waits for the next call.
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        const std::string text = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        boost::system::error_code ec;
        auto value = boost::json::parse(text, ec);
        // Text that is not JSON comes back as a JSON string, so the caller's is_object() check
        // fails and prints it.
        return ec ? boost::json::value(text) : value;
      }
      pollfd p{read_, POLLIN, 0};
      // A timeout, an error or the end of output gives a null value, which fails the same check.
      if (::poll(&p, 1, 20'000) <= 0) return {};
      char buffer[4096];
      const auto n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
  std::string pending_;
};

TEST(TailnetNoisePeer, HandshakeAndFirstRecordsWithDissononce) {
  Responder responder;
  ASSERT_TRUE(responder.started());
  const auto hello = responder.line();
  ASSERT_TRUE(hello.is_object()) << boost::json::serialize(hello);
  const auto server_key = keys::decode_key_hex(hello.at("key").as_string().c_str(), "key");
  ASSERT_TRUE(server_key);
  const auto port = static_cast<std::uint16_t>(hello.at("port").as_int64());

  const auto machine = keys::PrivateKey::generate();
  boost::asio::io_context io;
  // The lambda refers to locals of the test, which live until io.run() has returned. Failures are
  // returned as text, so the one comparison below shows the step that went wrong.
  auto done = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::string> {
        tcp::socket socket(io);
        co_await socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, boost::asio::use_awaitable);
        auto hs = noise::ClientHandshake::initiate(machine, *server_key, 121);
        if (!hs) co_return "initiate: " + hs.error().message();
        co_await boost::asio::async_write(socket, boost::asio::buffer(hs->initiation()), boost::asio::use_awaitable);

        std::array<std::uint8_t, 3 + noise::kResponsePayloadSize> response{};
        co_await boost::asio::async_read(socket, boost::asio::buffer(response), boost::asio::use_awaitable);
        if (response[0] != noise::kResponseType || brimlock::load_be16(response.data() + 1) != 48) {
          co_return "unexpected response header " + brimlock::to_hex(std::span(response).first(3));
        }
        // Called on an rvalue: the handshake is used up here and cannot be asked twice.
        auto keys = std::move(*hs).process_response(std::span(response).subspan<3, 48>());
        if (!keys) co_return "response: " + keys.error().message();

        using Inner = noise::AsioInnerStream<tcp::socket>;
        // The last argument is empty because async_read took exactly the response, so no record
        // bytes can have come along with it.
        noise::NoiseStream stream(std::make_unique<Inner>(std::move(socket)), keys->tx, keys->rx, {});
        std::array<std::uint8_t, 64> buffer{};
        auto n = co_await stream.read(buffer);
        if (!n) co_return "read: " + n.error().message();
        const std::string got(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        const std::string_view ours = "hello from the initiator";
        auto wrote = co_await stream.write(std::span(reinterpret_cast<const std::uint8_t*>(ours.data()), ours.size()));
        if (!wrote || *wrote != ours.size()) co_return "write failed";
        co_return got;
      },
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(done.get(), "hello from the responder");

  const auto report = responder.line();
  ASSERT_TRUE(report.is_object()) << boost::json::serialize(report);
  ASSERT_FALSE(report.as_object().contains("error")) << boost::json::serialize(report);
  EXPECT_EQ(report.at("version").as_int64(), 121);
  EXPECT_EQ(report.at("type").as_int64(), 1);
  // A Noise IK initiation: 32 bytes of ephemeral key, 48 of sealed static key and a 16-byte tag.
  EXPECT_EQ(report.at("length").as_int64(), 96);
  // The child learns this key only by decrypting the initiation, so a match shows that both sides
  // derived the same secrets.
  EXPECT_EQ(report.at("initiator").as_string(), brimlock::to_hex(machine.public_key()));
  EXPECT_EQ(report.at("record_type").as_int64(), 4);
  EXPECT_EQ(report.at("record").as_string(), "hello from the initiator");
}

}  // namespace

// The media socket's own rule: a bootstrap receive ends 50 s after it first
// runs, in the runtime's (here virtual) time; a frame before that is handed
// over. The session under it is given an in-memory connection.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brimlock_ffi/native/media_socket.hpp"
#include "brimlock_net/async/virtual_clock.hpp"

namespace {

namespace asio = boost::asio;
namespace media = brimlock_core::media;
namespace net = brimlock_net::async;
using namespace std::chrono_literals;
using brimlock_ffi::native::MediaFrame;
using brimlock_ffi::native::MediaSocket;

using Inbox = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<media::Inbound>)>;

class QuietConnection final : public media::Connection {
 public:
  explicit QuietConnection(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
  std::string remote_pin() const override { return std::string(64, 'b'); }
  std::optional<std::chrono::nanoseconds> rtt() const override { return std::nullopt; }
  std::uint8_t path_kind() const override { return 1; }
  std::uint64_t video_backlog() const override { return 0; }
  void admit() override {}
  void enter_session() override {}
  asio::awaitable<bool> send(media::Frame) override { co_return true; }
  asio::awaitable<std::variant<media::Inbound, media::Ended>> receive() override {
    auto [ec, inbound] = co_await inbox_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return media::Ended{"closed"};
    co_return std::move(*inbound);
  }

 private:
  std::shared_ptr<Inbox> inbox_;
};

struct BootstrapReceive : ::testing::Test {
  BootstrapReceive()
      : clock(std::make_shared<net::VirtualClock>()), runtime(io.get_executor(), clock), entered(runtime) {
    inbox = std::make_shared<Inbox>(io.get_executor(), 8);
    socket.emplace(media::Session::create(std::make_unique<QuietConnection>(inbox), media::kAccepting));
  }
  ~BootstrapReceive() override {
    socket.reset();
    inbox->close();
    io.poll();
  }
  // Starts one bootstrap receive; `done` holds its result once it ends.
  void start() {
    asio::co_spawn(io, socket->receive(true), [this](std::exception_ptr e, std::optional<MediaFrame> frame) {
      ASSERT_FALSE(e);
      done.emplace(std::move(frame));
    });
    io.poll();
  }
  void deliver(media::Bytes payload) {
    ASSERT_TRUE(inbox->try_send(boost::system::error_code{},
                                std::make_shared<media::Inbound>(media::Inbound{
                                    *media::make_frame(media::Channel::Control, std::move(payload)), {}})));
    io.poll();
  }

  asio::io_context io;
  std::shared_ptr<net::VirtualClock> clock;
  net::Runtime runtime;
  net::Runtime::Enter entered;
  std::shared_ptr<Inbox> inbox;
  std::optional<MediaSocket> socket;
  std::optional<std::optional<MediaFrame>> done;
};

TEST_F(BootstrapReceive, EndsFiftySecondsAfterItStartedNotAfterTheSocketWasMade) {
  net::advance(io, *clock, 30s);  // the socket waits unread meanwhile
  start();
  net::advance(io, *clock, 49s);
  EXPECT_FALSE(done) << "the bound runs from the receive's start";
  net::advance(io, *clock, 1s);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, std::nullopt);
}

TEST_F(BootstrapReceive, AFrameBeforeTheBoundIsHandedOverAndTheNextReceiveHasItsOwnBound) {
  start();
  net::advance(io, *clock, 40s);
  const media::Bytes raw(4096, 0x7f);  // not JSON: kind 0 in bootstrap mode
  deliver(raw);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (MediaFrame{0, raw}));
  done.reset();
  start();
  net::advance(io, *clock, 49s);
  EXPECT_FALSE(done);
  net::advance(io, *clock, 1s);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, std::nullopt);
}

TEST_F(BootstrapReceive, ANormalReceiveHasNoBound) {
  asio::co_spawn(io, socket->receive(false),
                 [this](std::exception_ptr, std::optional<MediaFrame> frame) { done.emplace(std::move(frame)); });
  io.poll();
  net::advance(io, *clock, 600s);
  EXPECT_FALSE(done);
  const std::string json =
      R"({"session":"00000000-0000-0000-0000-000000000000","region":"00000000-0000-0000-0000-000000000000","action":{"down":{}}})";
  deliver(media::Bytes(json.begin(), json.end()));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (MediaFrame{1, media::Bytes(json.begin(), json.end())}));
}

}  // namespace

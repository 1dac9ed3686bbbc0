// One media session pair over the real peer transport (QUIC on loopback).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "brimlock_core/media/session.hpp"
#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"

namespace {

namespace asio = boost::asio;
namespace net = brimlock_net::transport;
namespace tls = brimlock_net::tls;
namespace async = brimlock_net::async;
namespace quic = brimlock_net::quic;
using namespace brimlock_core::media;
using brimlock_core::transport::runtime;

// Runs a coroutine on the engine runtime and waits for its result (which
// need not be default-constructible).
template <class T>
T run(asio::awaitable<T> body) {
  // The future carries a shared_ptr, which can be null until the coroutine has built its T in
  // place.
  auto boxed = [](asio::awaitable<T> b) -> asio::awaitable<std::shared_ptr<T>> {
    co_return std::make_shared<T>(co_await std::move(b));
  };
  // The result is moved out of the box, so types that can only be moved, such as connections, work
  // as well.
  return std::move(
      *asio::co_spawn(asio::make_strand(runtime()->executor()), boxed(std::move(body)), asio::use_future).get());
}

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// An empty action body is enough here, because this test is about kinds and not about sizes.
Bytes message(const std::string& action) {
  const std::string s = R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{")" + action + R"(":{}}})";
  return Bytes(s.begin(), s.end());
}

// The next frame that is not the transport's own (its greeting).
std::optional<MediaFrame> next(Session& s) {
  return run(s.receive(false));
}

TEST(MediaOverTransport, KindsTravelBothWaysOverQuic) {
  auto host = brimlock_net::tls::Identity::generate().value();
  auto phone = brimlock_net::tls::Identity::generate().value();
  async::Runtime::Enter entered(runtime()->net());

  // Each side admits only the other's pin, so the handshake succeeds only between these two
  // identities. The remote_pin checks further down confirm that each session sees the right peer.
  auto server = std::make_shared<const tls::ServerConfig>(tls::server_config(host, tls::Only{{phone.pin}}).value());
  // Port 0 lets the system choose a free port; the dial takes the real one from
  // listener->address().
  auto listener = net::Listener::bind({asio::ip::make_address("127.0.0.1"), 0}, server);
  ASSERT_TRUE(listener) << listener.error().debug();
  boost::system::error_code ec;
  auto socket = quic::AsioUdpSocket::bind(runtime()->executor(), {asio::ip::make_address("127.0.0.1"), 0}, ec);
  ASSERT_FALSE(ec);
  auto endpoint = quic::Endpoint::make(runtime()->net(), socket);
  auto client = tls::client_config(phone, tls::Only{{host.pin}}).value();

  auto dialled = run(net::dial_quic(*endpoint, client, listener->address()));
  ASSERT_TRUE(dialled) << dialled.error().debug();
  // Accepting after the dial has finished works on a single test thread, because the dial
  // completes without anyone waiting in accept.
  auto accepted = run(listener->accept());
  ASSERT_TRUE(accepted);

  // Each session takes over its connection. The role decides which kinds it may send and take, so
  // it has to match the end that accepted or dialled.
  auto mac = Session::create(std::move(*accepted), kAccepting);
  auto mobile = Session::create(std::move(*dialled), kDialing);
  ASSERT_TRUE(mac && mobile);
  EXPECT_EQ(mac->remote_pin(), phone.pin);
  EXPECT_EQ(mobile->remote_pin(), host.pin);
  EXPECT_FALSE(mac->stream()) << "QUIC has a round-trip estimate";
  mac->start();
  mobile->start();

  // The dialing end's first frame is the transport's greeting (a Bottle),
  // which the session consumes.
  ASSERT_TRUE(mac->send(message("finish"), 1));
  EXPECT_EQ(next(*mobile), (MediaFrame{1, message("finish")}));

  Bytes frame(50000, 0x55);
  frame[0] = 1;
  // The counter bytes are zero in both frames, so the 1 found in the second one must come from the
  // session.
  frame[1] = frame[2] = frame[3] = frame[4] = 0;
  ASSERT_TRUE(mac->send(frame, 2));
  frame[0] = 0;
  // The same buffer again, now without the key flag; send got its own frame before, so changing
  // byte 0 does not disturb the first.
  ASSERT_TRUE(mac->send(frame, 2));
  auto first = next(*mobile);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, 2);
  EXPECT_EQ(first->bytes.size(), 50000u);
  auto second = next(*mobile);
  ASSERT_TRUE(second);
  // Byte 4 is the lowest byte of the big-endian counter, which starts at 0 and so reads 1 here.
  EXPECT_EQ(second->bytes[4], 1) << "the session numbered the frames";

  ASSERT_TRUE(mac->send(Bytes(200, 7), 4));
  EXPECT_EQ(next(*mobile), (MediaFrame{4, Bytes(200, 7)}));

  // Motion travels only from the dialing to the accepting end, while ordered messages go both
  // ways.
  ASSERT_TRUE(mobile->send(message("move"), 3));
  EXPECT_EQ(next(*mac), (MediaFrame{3, message("move")}));
  ASSERT_TRUE(mobile->send(message("key"), 1));
  EXPECT_EQ(next(*mac), (MediaFrame{1, message("key")}));

  // A receive waiting on the transport ends when its session closes.
  auto waiting = asio::co_spawn(asio::make_strand(runtime()->executor()), mobile->receive(false), asio::use_future);
  // Still waiting after 50 ms, so the empty result below is the work of close.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  mobile->close();
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_FALSE(mobile->send(message("key"), 1));

  // Destroys the dialing session, and the other end's receive must then finish without a frame and
  // not wait on.
  mobile.reset();
  EXPECT_EQ(next(*mac), std::nullopt) << "the peer went away";
}

}  // namespace

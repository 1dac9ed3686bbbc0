// The standing direct media port through the bindings, each test in its own
// pair of network namespaces: the Mac's listener on 49542 in namespace a
// (its calls are polled on a thread there), phones dialing from namespace b
// with the peer transport directly (they run on a runtime of their own whose
// thread lives in b).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "brimlock_core/media/session.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "testing/NetnsPair.hpp"

namespace {

namespace asio = boost::asio;
namespace media = brimlock_core::media;
namespace net = brimlock_net::transport;
namespace tls = brimlock_net::tls;
using namespace BrimlockEngine;
using namespace std::chrono_literals;
using brimlock::testing::Actor;
using brimlock::testing::awaited;
using brimlock::testing::NetnsPair;
using brimlock::testing::Pending;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 49542;
enum class Carrier { Quic, Tcp };

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes ordered(const std::string& kind) {
  return text(
      R"({"session":"00000000-0000-0000-0000-000000000000","region":"00000000-0000-0000-0000-000000000000","action":{")" +
      kind + R"(":{}}})");
}

// A phone: its own transport runtime on one thread made inside namespace b,
// so every socket it opens lives there.
class Phone {
 public:
  Phone()
      : work_(io_.get_executor()),
        runtime_(io_.get_executor()),
        thread_([this] { brimlock_net::async::Runtime::run_worker(runtime_, io_); }),
        identity_(brimlock_net::tls::Identity::generate().value()) {}
  ~Phone() {
    session_.reset();
    endpoint_.reset();
    // The connection's tasks end by posted aborts and its QUIC close drains
    // on timers: let them run before the runtime stops.
    std::this_thread::sleep_for(600ms);
    work_.reset();
    io_.stop();
    thread_.join();
  }
  const std::string& pin() const { return identity_.pin; }

  template <class T>
  T run(asio::awaitable<T> body) {
    auto done = asio::co_spawn(io_, std::move(body), asio::use_future);
    if (done.wait_for(20s) != std::future_status::ready) throw std::runtime_error("the phone's step did not finish");
    return done.get();
  }

  // Dials the Mac's standing port; true once a session runs on the connection.
  bool dial(Carrier carrier, const std::string& mac_pin, const std::string& address) {
    return run(dial_task(carrier, mac_pin, address));
  }
  media::Session& session() { return *session_; }
  std::optional<media::MediaFrame> receive() { return run(session_->receive(false)); }

 private:
  asio::awaitable<bool> dial_task(Carrier carrier, std::string mac_pin, std::string address) {
    auto client = tls::client_config(identity_, tls::Only{{mac_pin}});
    if (!client) co_return false;
    const net::SocketAddr mac(asio::ip::make_address(address), kPort);
    std::expected<net::Connection, net::Error> connection = std::unexpected(net::Error::quic_config("not dialed"));
    if (carrier == Carrier::Quic) {
      boost::system::error_code ec;
      auto socket = brimlock_net::quic::AsioUdpSocket::bind(io_.get_executor(), {asio::ip::address_v4::any(), 0}, ec);
      if (ec) co_return false;
      endpoint_ = brimlock_net::quic::Endpoint::make(runtime_, socket);
      connection = co_await net::dial_quic(*endpoint_, *client, mac);
    } else {
      connection = co_await net::dial_stream({mac.address(), mac.port()}, *client);
    }
    if (!connection) co_return false;
    session_ = media::Session::create(std::move(*connection), media::kDialing);
    co_return session_ != nullptr;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  brimlock_net::async::Runtime runtime_;
  std::thread thread_;
  brimlock_net::tls::Identity identity_;
  std::shared_ptr<brimlock_net::quic::Endpoint> endpoint_;
  std::unique_ptr<media::Session> session_;
};

struct DirectListenerNetns : ::testing::Test {
  void SetUp() override {
    if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
    pair = std::make_unique<NetnsPair>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(pair->ok());
    // Polls run on this actor, whose thread lives in namespace a: the
    // listener's sockets are made there.
    general = pair->in_a([] { return std::make_shared<Actor>(); });
    installAsyncExecutor({[this](std::function<void()> w) { general->post(std::move(w)); },
                          [this](std::function<void()> w) { resume.post(std::move(w)); }});
    mac = newMediaIdentity().value();
  }
  void TearDown() override { phones.clear(); }

  std::shared_ptr<DirectListener> bind(const std::vector<std::string>& pins) {
    auto listener = awaited(bindDirectListener(mac, pins));
    return listener ? *listener : nullptr;
  }
  // The TCP accept loop of a dropped listener closes its socket when its
  // posted abort runs, so the port comes free a moment after the drop.
  std::shared_ptr<DirectListener> bind_within(std::chrono::milliseconds limit, const std::vector<std::string>& pins) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto listener = bind(pins)) return listener;
      if (std::chrono::steady_clock::now() > until) return nullptr;
      std::this_thread::sleep_for(20ms);
    }
  }
  Phone& phone() {
    phones.push_back(pair->in_b([] { return std::make_shared<Phone>(); }));
    return *phones.back();
  }
  bool dial(Phone& p, Carrier carrier = Carrier::Quic) { return p.dial(carrier, mac->pin(), pair->local_a); }

  std::unique_ptr<NetnsPair> pair;
  std::shared_ptr<Actor> general;
  Actor resume;
  std::shared_ptr<MediaIdentity> mac;
  std::vector<std::shared_ptr<Phone>> phones;
};

TEST_F(DirectListenerNetns, EachCarrierHandsOverAnAcceptingSocketThatCarriesItsKindsBothWays) {
  Phone& a = phone();
  Phone& b = phone();
  auto listener = bind({a.pin(), b.pin(), a.pin()});
  ASSERT_TRUE(listener);
  struct Row {
    Carrier carrier;
    Phone* phone;
  };
  std::vector<std::shared_ptr<MediaSocket>> sockets;
  for (const Row row : {Row{Carrier::Quic, &a}, Row{Carrier::Tcp, &b}}) {
    SCOPED_TRACE(row.carrier == Carrier::Quic ? "quic" : "tcp");
    Pending accepted(listener->accept());
    ASSERT_TRUE(dial(*row.phone, row.carrier));
    auto socket = accepted.get();
    ASSERT_TRUE(socket);
    sockets.push_back(*socket);
    EXPECT_EQ((*socket)->remotePin(), row.phone->pin());
    EXPECT_EQ((*socket)->onTcp(), row.carrier == Carrier::Tcp);
    EXPECT_FALSE((*socket)->networkChanged()) << "an accepting socket keeps no ways";
    (*socket)->start();

    // Mac to phone: ordered JSON and a video frame (accepting side only).
    ASSERT_TRUE((*socket)->send(ordered("keyframe"), 1));
    Bytes video(100, 0x5a);
    video[0] = 1;
    ASSERT_TRUE((*socket)->send(video, 2));
    EXPECT_FALSE((*socket)->send(ordered("move"), 3)) << "motion is the dialing side's";
    // The video frame has a stream of its own: either may come first.
    std::map<std::uint8_t, Bytes> got;
    for (int i = 0; i < 2; ++i) {
      auto frame = row.phone->receive();
      ASSERT_TRUE(frame) << i;
      got[frame->kind] = frame->bytes;
    }
    EXPECT_EQ(got[1], ordered("keyframe"));
    EXPECT_EQ(got[2].size(), video.size());

    ASSERT_TRUE(row.phone->session().send(ordered("down"), 1));
    auto back = awaited((*socket)->receive(false));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (MediaFrame{1, ordered("down")}));
  }
  // Sockets handed over do not depend on the listener.
  listener->close();
  EXPECT_EQ(awaited(listener->accept()), std::nullopt);
  ASSERT_TRUE(a.session().send(ordered("up"), 1));
  auto after = awaited(sockets.at(0)->receive(false));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (MediaFrame{1, ordered("up")}));
}

TEST_F(DirectListenerNetns, ARefusedFrameWritesOnlyItsChannelSizeAndReasonAndTheNextReceiveReadsOn) {
  Phone& p = phone();
  auto listener = bind({p.pin()});
  ASSERT_TRUE(listener);
  Pending accepted(listener->accept());
  ASSERT_TRUE(dial(p, Carrier::Tcp));
  auto socket = accepted.get();
  ASSERT_TRUE(socket);
  // Raw control bytes are no ordered message on a normal receive.
  ASSERT_TRUE(p.session().send(text("typed secret"), 0));
  ASSERT_TRUE(p.session().send(ordered("finish"), 1));
  testing::internal::CaptureStderr();
  auto refused = awaited((*socket)->receive(false));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, std::nullopt);
  EXPECT_EQ(line.rfind("brimlock media: refused Control frame of 12 bytes: ", 0), 0u) << line;
  EXPECT_EQ(line.find("secret"), std::string::npos) << "the payload is not written";
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  auto next = awaited((*socket)->receive(false));
  ASSERT_TRUE(next) << "the socket stays open";
  EXPECT_EQ(*next, (MediaFrame{1, ordered("finish")}));
}

TEST_F(DirectListenerNetns, AnUnpairedKeyIsDroppedAndTheSameAcceptHandsOverTheNextPairedOne) {
  Phone& stranger = phone();
  Phone& paired = phone();
  auto listener = bind({});
  ASSERT_TRUE(listener);
  Pending accepted(listener->accept());
  // The TLS layer takes any key, so the dial succeeds; accept then drops it.
  ASSERT_TRUE(dial(stranger));
  EXPECT_EQ(stranger.receive(), std::nullopt) << "the Mac closed the connection";
  EXPECT_FALSE(accepted.ready(200ms));
  listener->setPins({paired.pin()});
  ASSERT_TRUE(dial(paired));
  auto socket = accepted.get();
  ASSERT_TRUE(socket);
  EXPECT_EQ((*socket)->remotePin(), paired.pin());
}

TEST_F(DirectListenerNetns, APinSwapDuringAcceptAppliesToTheConnectionsThatArriveAfterIt) {
  Phone& before = phone();
  Phone& after = phone();
  auto listener = bind({before.pin()});
  ASSERT_TRUE(listener);
  Pending accepted(listener->accept());
  EXPECT_FALSE(accepted.ready(100ms));
  listener->setPins({after.pin()});
  ASSERT_TRUE(dial(before, Carrier::Tcp));
  EXPECT_EQ(before.receive(), std::nullopt) << "only in the old set: dropped";
  ASSERT_TRUE(dial(after, Carrier::Tcp));
  auto socket = accepted.get();
  ASSERT_TRUE(socket);
  EXPECT_EQ((*socket)->remotePin(), after.pin());
}

TEST_F(DirectListenerNetns, ThePortIsFreedByTheAcceptThatSeesTheCloseOrByTheLastReference) {
  auto first = bind({});
  ASSERT_TRUE(first);
  EXPECT_FALSE(bind({})) << "49542 is held";
  Pending waiting(first->accept());
  first->close();
  first->close();
  EXPECT_EQ(waiting.get(), std::nullopt);
  auto second = bind_within(1s, {});
  ASSERT_TRUE(second) << "the accept that saw the close dropped the port";

  second->close();
  EXPECT_FALSE(bind({})) << "close alone frees no port";
  EXPECT_EQ(awaited(second->accept()), std::nullopt);
  auto third = bind_within(1s, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(awaited(second->accept()), std::nullopt) << "still closed";

  third->close();
  third.reset();  // the last reference
  EXPECT_TRUE(bind_within(1s, {}));
}

TEST_F(DirectListenerNetns, AnAcceptingSocketOverTcpByItsSendRulesBootstrapReceivesAndClose) {
  Phone& p = phone();
  auto listener = bind({p.pin()});
  ASSERT_TRUE(listener);
  Pending accepted(listener->accept());
  ASSERT_TRUE(dial(p, Carrier::Tcp));
  auto socket = accepted.get().value();
  // Admitted: the transport's own tighter limits before admission stay out
  // of the way of the socket's rules.
  socket->start();
  EXPECT_TRUE(socket->onTcp());
  EXPECT_EQ(socket->rttMs(), 0u) << "no estimate over TCP";

  const auto video = [](std::size_t n, std::uint8_t first) {
    Bytes b(n, 0x20);
    b[0] = first;
    return b;
  };
  struct Send {
    const char* what;
    Bytes bytes;
    std::uint8_t kind;
    bool taken;
  };
  const Send sends[] = {
      {"control empty", {}, 0, false},
      {"control 4096", Bytes(4096, 'x'), 0, true},
      {"control 4097", Bytes(4097, 'x'), 0, false},
      {"video 33", video(33, 0), 2, false},
      {"video 34", video(34, 0), 2, true},
      {"video first byte 2", video(34, 2), 2, false},
      {"audio 1100", Bytes(1100, 1), 4, true},
      {"audio 1101", Bytes(1101, 1), 4, false},
      {"motion", ordered("move"), 3, false},
      {"kind 5", ordered("down"), 5, false},
  };
  for (const auto& send : sends) EXPECT_EQ(socket->send(send.bytes, send.kind), send.taken) << send.what;

  // Bootstrap receives: raw control bytes up to 4096 as kind 0; a larger
  // control frame gives absent and writes nothing.
  const Bytes raw(4096, 0x7f);
  ASSERT_TRUE(p.session().send(raw, 0));
  auto first = awaited(socket->receive(true));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (MediaFrame{0, raw}));
  Bytes big = ordered("down");
  big.resize(4097, ' ');
  ASSERT_TRUE(p.session().send(big, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(awaited(socket->receive(true)), std::nullopt);

  // Two receives waiting together: close ends both with absent at once.
  Pending one(socket->receive(false));
  Pending two(socket->receive(false));
  EXPECT_FALSE(one.ready(100ms) || two.ready());
  socket->close();
  EXPECT_EQ(one.get(), std::nullopt);
  EXPECT_EQ(two.get(), std::nullopt);
  EXPECT_EQ(awaited(socket->receive(false)), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "neither ending writes a line";
  EXPECT_FALSE(socket->send(ordered("down"), 1));
}

TEST_F(DirectListenerNetns, PastASourcesShareADialTakesTheOldestSilentPlace) {
  Phone& p = phone();
  auto listener = bind({p.pin()});
  ASSERT_TRUE(listener);
  Pending accepted(listener->accept());
  // Silent TCP peers from b's address fill its share of handshake places.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> silent = pair->in_b([&] {
    std::vector<asio::ip::tcp::socket> held;
    for (int i = 0; i < 32; ++i) {
      held.emplace_back(io);
      held.back().connect({asio::ip::make_address(pair->local_a), kPort});
    }
    return held;
  });
  std::this_thread::sleep_for(500ms);  // the accept loop takes them all
  // The phone shares their address: it still gets in, in place of the oldest.
  ASSERT_TRUE(dial(p, Carrier::Tcp)) << "a full share keeps no phone out";
  auto socket = accepted.get();
  ASSERT_TRUE(socket);
  EXPECT_EQ((*socket)->remotePin(), p.pin());
  std::array<std::uint8_t, 1> byte{};
  boost::system::error_code error;
  silent.front().read_some(asio::buffer(byte), error);
  EXPECT_TRUE(error) << "the oldest silent peer was closed for the phone";
}

}  // namespace

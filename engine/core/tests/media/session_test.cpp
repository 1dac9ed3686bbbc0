/*
 * Drives Session over an in-memory connection, so a test decides what the transport takes,
 * delivers and reports. The test and the MemoryConnection inside the session share one Wire:
 * frames given to Session::send come out of its sent queue, and frames put in with deliver come
 * back through Session::receive. With the gate shut, the first send stays in flight and later
 * frames wait in the session, which makes queue limits and send order visible. The fixture's make
 * replaces the wire each time, so wire belongs to the newest session. The test thread blocks in
 * run while coroutines work on the engine runtime.
 */
#include "brimlock_core/media/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "brimlock_core/media/dial.hpp"
#include "brimlock_core/transport/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace brimlock_core::media;
using brimlock_core::transport::runtime;
constexpr auto media_paths = [](const brimlock_net::tls::Identity& id, std::vector<std::string> pins) {
  return brimlock_core::media::paths(id, std::move(pins));
};

// A way that loses what it is given.
class Lost final : public brimlock_net::transport::paths::Way {
 public:
  // No task is handed back, so nothing ever feeds the inbound side and a probe over this way gets
  // no answer.
  std::optional<brimlock_net::async::Task> receive(std::shared_ptr<Way>,
                                                   std::weak_ptr<brimlock_net::transport::paths::Inbound>,
                                                   std::uint16_t) override {
    return std::nullopt;
  }
  void send(std::span<const std::uint8_t>) override {}
  brimlock_net::transport::PathKind kind() const override { return brimlock_net::transport::PathKind::Direct; }
  boost::asio::ip::address remote() const override { return boost::asio::ip::make_address("192.0.2.1"); }
  bool transient() const override { return false; }
};
// Errors arrive as the first tuple element and not as exceptions, so a closed channel can be
// handled in line.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The concurrent kind of channel, because the test thread and the engine runtime's threads both
// use it.
template <class T>
using Queue = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

// Blocks the calling thread until the coroutine is done, so call it from the test thread and not
// from the runtime that has to run the body. An exception in the body is thrown again by get().
template <class T>
T run(asio::awaitable<T> body) {
  return asio::co_spawn(asio::make_strand(runtime()->executor()), std::move(body), asio::use_future).get();
}

// What the session handed to the transport.
struct Sent {
  Channel channel = Channel::Control;
  Bytes payload;
};

// The connection's inside, kept by the test.
struct Wire {
  // The queues are filled with try_send, which never waits: beyond 1024 entries it would return
  // false and the frame would be missing. The tests stay far below that.
  Queue<Sent> sent{brimlock_core::transport::queue_executor(), 1024};
  // Held by pointer, so that a receive that fails can complete with a null value and need not
  // build a frame.
  Queue<std::shared_ptr<std::variant<Inbound, Ended>>> inbound{brimlock_core::transport::queue_executor(), 1024};
  Queue<bool> gate{brimlock_core::transport::queue_executor(), 1024};  // one token per send while gated
  std::atomic<bool> gated = false;
  std::atomic<int> sending = 0;  // sends that have started
  std::atomic<bool> send_ok = true;
  // Empty stands for a connection without a round-trip estimate, which the session reports as an
  // rtt of 0 and as a stream transport.
  std::optional<std::chrono::nanoseconds> rtt;
  std::uint8_t path = 1;
  std::atomic<bool> admitted = false, in_session = false;

  // Waits for the next frame that reached the connection. The wire is passed as an argument, so
  // the pointer lives in the coroutine's own frame and not in the lambda.
  Sent next_sent() {
    return run([](Wire* w) -> asio::awaitable<Sent> {
      auto [ec, f] = co_await w->sent.async_receive(kTuple);
      co_return f;
    }(this));
  }
  // Puts a frame in as if the peer had sent it. The transfer time is what the session's capacity
  // estimate is computed from; leave it out where capacity does not matter.
  void deliver(Channel channel, Bytes payload, std::optional<std::chrono::microseconds> transfer = {}) {
    ASSERT_TRUE(inbound.try_send(boost::system::error_code{},
                                 std::make_shared<std::variant<Inbound, Ended>>(Inbound{
                                     Frame(channel, brimlock_net::wire::Bytes::adopt(std::move(payload))), transfer})));
  }
  // Returns once n sends have begun, including one held at the gate. The count runs over the whole
  // life of the wire, and the loop ends only when it is reached, so at least n frames must have
  // been queued.
  void wait_sending(int n) {
    while (sending < n) std::this_thread::yield();
  }
};

class MemoryConnection final : public Connection {
 public:
  // Shared ownership keeps a wire alive for its session after the fixture has moved on to a new
  // one.
  explicit MemoryConnection(std::shared_ptr<Wire> w) : w_(std::move(w)) {}
  std::string remote_pin() const override { return std::string(64, 'a'); }
  std::optional<std::chrono::nanoseconds> rtt() const override { return w_->rtt; }
  std::uint8_t path_kind() const override { return w_->path; }
  // An arbitrary figure that Figures expects to come through the session unchanged.
  std::uint64_t video_backlog() const override { return 777; }
  void admit() override { w_->admitted = true; }
  void enter_session() override { w_->in_session = true; }
  asio::awaitable<bool> send(Frame frame) override {
    // Counted before the gate, so that wait_sending can see a send that is stuck there.
    ++w_->sending;
    // A send that found the gate shut needs a token to go on; clearing gated later does not
    // release it.
    if (w_->gated) co_await w_->gate.async_receive(kTuple);
    const auto p = frame.payload().span();
    w_->sent.try_send(boost::system::error_code{}, Sent{frame.channel(), Bytes(p.begin(), p.end())});
    // The frame is recorded before the result is given, so a send that reports failure still shows
    // up in next_sent.
    co_return w_->send_ok.load();
  }
  asio::awaitable<std::variant<Inbound, Ended>> receive() override {
    auto [ec, next] = co_await w_->inbound.async_receive(kTuple);
    if (ec) co_return Ended{"Closed"};
    co_return *next;
  }

 private:
  std::shared_ptr<Wire> w_;
};

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Builds a JSON message of exactly size bytes by padding the "p" string; 0 means no padding. With
// "finish" the bare text is 127 bytes, so a size of 300000 gives a pad of 299873. A size other
// than 0 must not be smaller than the bare text, or the unsigned subtraction wraps.
Bytes message(const std::string& action, std::size_t size = 0) {
  auto make = [&](std::size_t pad) {
    return R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{")" + action + R"(":{"p":")" +
           std::string(pad, 'x') + R"("}}})";
  };
  const std::string s = size ? make(size - make(0).size()) : make(0);
  return Bytes(s.begin(), s.end());
}
// Byte 0 carries the key flag, and bytes 1 to 4 stay zero for the session to write its frame
// counter into. n must be at least 1.
Bytes video(std::size_t n, std::uint8_t key = 0) {
  Bytes b(n, 0);
  b[0] = key;
  return b;
}

struct SessionFixture : ::testing::Test {
  std::unique_ptr<Session> make(std::uint8_t role, bool gated = false) {
    wire = std::make_shared<Wire>();
    // Set before the session exists, so that not even its first send can slip through an open
    // gate.
    wire->gated = gated;
    auto s = Session::create(std::make_unique<MemoryConnection>(wire), role);
    EXPECT_TRUE(s);
    return s;
  }
  std::shared_ptr<Wire> wire;
};

// A true result means that the frame was queued, not that it was sent. The rows sit on both sides
// of each limit, such as 33 and 34 bytes of video, or 1100 and 1101 of audio.
TEST_F(SessionFixture, AdmissionByKindSideAndSize) {
  struct Row {
    const char* what;
    std::uint8_t kind;
    Bytes bytes;
    bool accepting, dialing;
  };
  const Row rows[] = {
      {"control 0 bytes", 0, {}, false, false},
      {"control 1 byte", 0, Bytes(1, 7), true, true},
      {"control 4096", 0, Bytes(4096, 7), true, true},
      {"control 4097", 0, Bytes(4097, 7), false, false},
      {"ordered JSON", 1, message("finish"), true, true},
      {"motion JSON as kind 1", 1, message("move"), false, false},
      {"ordered JSON of 300000", 1, message("finish", 300000), true, false},
      {"video 33", 2, video(33), false, false},
      {"video 34", 2, video(34), true, false},
      {"video 16777216", 2, video(16777216, 1), true, false},
      {"video 16777217", 2, video(16777217), false, false},
      {"video first byte 2", 2, video(100, 2), false, false},
      {"motion JSON", 3, message("move"), false, true},
      {"motion JSON of 1100", 3, message("move", 1100), false, true},
      {"motion JSON of 1101 (lane)", 3, message("move", 1101), false, false},
      {"hover JSON of 1101 over the Input frame limit", 3, message("hover", 1101), false, false},
      {"ordered JSON as kind 3", 3, message("finish"), false, false},
      {"audio 1100", 4, Bytes(1100, 1), true, false},
      {"audio 1101", 4, Bytes(1101, 1), false, false},
      {"kind 5", 5, Bytes(10, 1), false, false},
      {"kind 255", 255, Bytes(10, 1), false, false},
  };
  for (const auto& row : rows) {
    // Each check gets a session of its own, so a refusal comes from the frame itself and never
    // from a queue filled by earlier rows.
    EXPECT_EQ(make(kAccepting, true)->send(row.bytes, row.kind), row.accepting) << row.what << " (accepting)";
    EXPECT_EQ(make(kDialing, true)->send(row.bytes, row.kind), row.dialing) << row.what << " (dialing)";
  }
}

// Each lane has its own limit: video that is full does not stop audio, and full audio does not
// stop ordered frames.
TEST_F(SessionFixture, FullQueuesRefuseWithoutWaiting) {
  auto s = make(kAccepting, true);
  ASSERT_TRUE(s->send(video(100), 2));
  // Without this wait the first frame might still be in the queue. It would then count as one of
  // the three waiting frames, and the last send of the loop below would be refused.
  wire->wait_sending(1);  // that one is in flight
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s->send(video(100), 2)) << i;
  EXPECT_FALSE(s->send(video(100), 2)) << "a fourth waiting video frame";
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(s->send(Bytes(10, 1), 4)) << i;
  EXPECT_FALSE(s->send(Bytes(10, 1), 4)) << "a 13th datagram";
  for (int i = 0; i < 96; ++i) EXPECT_TRUE(s->send(Bytes(1, 1), 0)) << i;
  EXPECT_FALSE(s->send(Bytes(1, 1), 0)) << "a 97th ordered frame";
}

// Queues video first and control last behind one frame in flight, then expects control, audio and
// video to leave in that order. Kinds 1 and 0 share the Control channel and keep the order in
// which they were queued.
TEST_F(SessionFixture, SendOrderAndFrameCounter) {
  auto s = make(kAccepting, true);
  ASSERT_TRUE(s->send(video(40, 1), 2));
  // The key frame has to be in flight before the others are queued, or control and audio would
  // overtake it.
  wire->wait_sending(1);
  ASSERT_TRUE(s->send(video(40), 2));
  ASSERT_TRUE(s->send(video(40), 2));
  ASSERT_TRUE(s->send(Bytes(5, 9), 4));
  ASSERT_TRUE(s->send(message("finish"), 1));
  ASSERT_TRUE(s->send(Bytes(3, 8), 0));
  // The gate is opened before the token is given. The one token frees the held send, and the sends
  // after it find the gate open; the other way round, the next send could stop at the gate with no
  // token left.
  wire->gated = false;
  wire->gate.try_send(boost::system::error_code{}, true);

  // Reads the big-endian counter in bytes 1 to 4: 0, 0, 0, 2 gives 2. The test's frames carry
  // zeros there, so any other value was written by the session.
  auto counter = [](const Sent& f) {
    return (std::uint32_t{f.payload[1]} << 24) | (std::uint32_t{f.payload[2]} << 16) |
           (std::uint32_t{f.payload[3]} << 8) | f.payload[4];
  };
  const Sent first = wire->next_sent();
  EXPECT_EQ(first.channel, Channel::Video);
  EXPECT_EQ(counter(first), 0u);
  EXPECT_EQ(first.payload[0], 1) << "the key flag stays";
  const std::pair<Channel, std::size_t> order[] = {{Channel::Control, message("finish").size()},
                                                   {Channel::Control, 3},
                                                   {Channel::Audio, 5},
                                                   {Channel::Video, 40},
                                                   {Channel::Video, 40}};
  std::uint32_t expected_counter = 1;
  for (const auto& [channel, size] : order) {
    const Sent f = wire->next_sent();
    EXPECT_EQ(f.channel, channel);
    EXPECT_EQ(f.payload.size(), size);
    if (channel == Channel::Video) {
      EXPECT_EQ(counter(f), expected_counter++);
    }
  }
}

TEST_F(SessionFixture, CloseAndAFailedSendEndTheSession) {
  auto s = make(kDialing);
  ASSERT_TRUE(s->send(message("move"), 3));
  EXPECT_EQ(wire->next_sent().channel, Channel::Input);
  s->close();
  // Closing twice must do no harm.
  s->close();
  EXPECT_FALSE(s->send(message("move"), 3));
  EXPECT_EQ(run(s->receive(false)), std::nullopt);

  auto t = make(kAccepting);
  wire->send_ok = false;
  ASSERT_TRUE(t->send(Bytes(5, 1), 4));
  // Makes sure that the failing send has reached the connection before the session's end is looked
  // for.
  wire->next_sent();
  // The failed send closes the session: a receive sees it, sending is refused.
  EXPECT_EQ(run(t->receive(false)), std::nullopt);
  // Asked only after the receive has ended. The close follows the failed send at some later
  // moment, so asking right after next_sent could still find the session open.
  EXPECT_FALSE(t->send(Bytes(1, 1), 0));
}

TEST_F(SessionFixture, Figures) {
  auto s = make(kAccepting);
  EXPECT_EQ(s->rtt(), 0u);
  EXPECT_TRUE(s->stream()) << "no QUIC estimate: the TCP stream transport";
  // 2012.999999 ms: the figure is cut to whole milliseconds and not rounded, which gives 2012.
  wire->rtt = std::chrono::nanoseconds(2'012'999'999);
  EXPECT_EQ(s->rtt(), 2012u);
  EXPECT_FALSE(s->stream());
  wire->path = 9;
  EXPECT_EQ(s->path(), 5) << "a larger stored value reads as Unknown";
  wire->path = 2;
  EXPECT_EQ(s->path(), 2);
  EXPECT_EQ(s->backlog(), 777u);
  EXPECT_EQ(s->remote_pin(), std::string(64, 'a'));
  EXPECT_FALSE(wire->admitted || wire->in_session);
  s->start();
  EXPECT_TRUE(wire->admitted && wire->in_session);

  EXPECT_FALSE(s->network_changed()) << "an accepted session keeps no ways";
  // A dial's path set with one way that answered; a network change takes
  // its answering flag and probes it anew, on the engine runtime.
  std::optional<brimlock_net::transport::paths::Paths> paths;
  {
    // Building the path set is done inside the runtime. The guard ends with this block, because
    // network_changed is to be called from a thread outside it.
    brimlock_net::async::Runtime::Enter entered(runtime()->net());
    auto identity = brimlock_net::tls::Identity::generate().value();
    paths = media_paths(identity, {std::string(64, 'b')});
  }
  ASSERT_TRUE(paths);
  {
    // What lock() returned is let go at the end of the block, before the session works on the same
    // state.
    auto state = paths->mux()->lock();
    brimlock_net::transport::paths::Leg leg;
    leg.id = state->draw();
    leg.name = leg.key = "192.0.2.1:49542";
    leg.way = std::make_shared<Lost>();
    // Starts as true, so that finding it false afterwards proves that the network change cleared
    // it.
    leg.answering = true;
    leg.label = brimlock_net::transport::paths::label(leg.id);
    state->legs.push_back(std::move(leg));
  }
  s->keep_ways(*paths);
  ASSERT_FALSE(brimlock_net::async::Runtime::current()) << "the test thread is outside the runtime";
  EXPECT_TRUE(s->network_changed());
  {
    auto state = paths->mux()->lock();
    EXPECT_FALSE(state->legs.at(0).answering);
    EXPECT_TRUE(state->legs.at(0).probing) << "probed anew";
  }
  // The probe holds the path set until its dial gives up; waiting for it
  // lets nothing of the set outlive the test.
  const auto probing = [&] {
    auto state = paths->mux()->lock();
    // A set that has lost its legs counts as finished too, so front() is never called on an empty
    // list.
    return !state->legs.empty() && state->legs.front().probing;
  };
  // Bounds the wait, so a probe that never ends fails the check below and does not hang the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (probing() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(probing()) << "the probe of a way that loses everything ends";
}

// The figures are bytes × 8000 / microseconds: 40000 bytes in 20000 µs give 16000. The same bytes
// in 40000 µs give 8000, which moves an earlier 16000 only to 15000, equal to (7 × 16000 + 8000) /
// 8. Samples that are too small or too quick leave the estimate at 0 here.
TEST(Capacity, Estimate) {
  EXPECT_EQ(next_capacity(0, 16383, 20000), 0u) << "too small";
  EXPECT_EQ(next_capacity(0, 40000, 999), 0u) << "too fast to measure";
  EXPECT_EQ(next_capacity(0, 40000, 20000), 16000u);
  EXPECT_EQ(next_capacity(16000, 40000, 20000), 16000u);
  EXPECT_EQ(next_capacity(16000, 40000, 40000), 15000u);
}

// The mirror image of the admission test: what one side may send is what the other side takes. So
// 300000 bytes of ordered JSON are taken only by the dialing side, and motion only by the
// accepting side.
TEST_F(SessionFixture, ReceivedKindsByRole) {
  struct Row {
    const char* what;
    Channel channel;
    Bytes payload;
    // The kind that receive reports on each side, or empty where the frame is refused with a line
    // on stderr.
    std::optional<std::uint8_t> accepting, dialing;
  };
  const Row rows[] = {
      {"ordered JSON", Channel::Control, message("finish"), 1, 1},
      {"ordered JSON of 300000", Channel::Control, message("finish", 300000), std::nullopt, 1},
      {"motion JSON on Control", Channel::Control, message("move"), std::nullopt, std::nullopt},
      {"video", Channel::Video, video(34), std::nullopt, 2},
      {"short video", Channel::Video, video(33), std::nullopt, std::nullopt},
      {"audio", Channel::Audio, Bytes(1100, 1), std::nullopt, 4},
      {"long audio", Channel::Audio, Bytes(1101, 1), std::nullopt, std::nullopt},
      {"motion input", Channel::Input, message("move"), 3, std::nullopt},
      {"ordered input", Channel::Input, message("finish"), std::nullopt, std::nullopt},
      {"blob", Channel::Blob, Bytes(10, 1), std::nullopt, std::nullopt},
      {"ping", Channel::Ping, Bytes(8, 1), std::nullopt, std::nullopt},
      {"report", Channel::Report, Bytes(24, 1), std::nullopt, std::nullopt},
      {"video part", Channel::VideoPart, Bytes(10, 1), std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    for (const std::uint8_t role : {kAccepting, kDialing}) {
      // A new session and wire for each case, so no frame left over from one can be read in the
      // next.
      auto s = make(role);
      wire->deliver(Channel::Pong, Bytes(8, 0));  // never reaches the caller
      wire->deliver(row.channel, row.payload);
      testing::internal::CaptureStderr();
      const auto got = run(s->receive(false));
      const std::string err = testing::internal::GetCapturedStderr();
      const auto expected = role == kAccepting ? row.accepting : row.dialing;
      if (expected) {
        EXPECT_EQ(got, (MediaFrame{*expected, row.payload})) << row.what << " role " << int(role);
        EXPECT_EQ(err, "");
      } else {
        EXPECT_EQ(got, std::nullopt) << row.what << " role " << int(role);
        EXPECT_TRUE(err.starts_with("brimlock media: refused ")) << row.what << ": " << err;
      }
    }
  }
}

TEST_F(SessionFixture, TheRefusalLineNeverCarriesThePayload) {
  auto s = make(kAccepting);
  const std::string secret = "unlock password hunter2";
  Bytes payload = video(50000);
  // The text starts after the flag byte and the four counter bytes, inside the picture data. The
  // exact comparison below fails if any of it is printed.
  std::copy(secret.begin(), secret.end(), payload.begin() + 5);
  wire->deliver(Channel::Video, payload);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(s->receive(false)), std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "brimlock media: refused Video frame of 50000 bytes: video is not taken on the accepting side\n");

  const Bytes typed = message("text", 500);
  // Dropping the closing brace leaves 499 of the 500 bytes, which is the size the refusal line has
  // to give.
  wire->deliver(Channel::Control, Bytes(typed.begin(), typed.end() - 1));  // cut: not JSON
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(s->receive(false)), std::nullopt);
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err2, "brimlock media: refused Control frame of 499 bytes: not an ordered-lane message\n");
  // The padding is a run of x, so finding one in the line would mean that message text had leaked
  // into it.
  EXPECT_EQ(err2.find("xxx"), std::string::npos);
}

// With true, receive hands out raw control frames of up to 4096 bytes as kind 0 without asking for
// JSON. Other frames are dropped with an empty result, and the session goes on: the receives that
// follow still work.
TEST_F(SessionFixture, BootstrapReceive) {
  auto s = make(kDialing);
  testing::internal::CaptureStderr();
  wire->deliver(Channel::Control, Bytes(4096, 'c'));
  EXPECT_EQ(run(s->receive(true)), (MediaFrame{0, Bytes(4096, 'c')}));
  wire->deliver(Channel::Control, Bytes(4097, 'c'));
  EXPECT_EQ(run(s->receive(true)), std::nullopt);
  // The frame is dropped but its timing still counts: 40000 bytes in 20000 µs give 16000.
  wire->deliver(Channel::Video, video(40000), std::chrono::microseconds(20000));
  EXPECT_EQ(run(s->receive(true)), std::nullopt);
  EXPECT_EQ(s->capacity(), 16000u) << "video is measured before anything else";
  wire->deliver(Channel::Audio, Bytes(10, 1));
  EXPECT_EQ(run(s->receive(true)), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "bootstrap drops print nothing";

  // The slower transfer measures 8000 and pulls the estimate down to 15000. The same frame is also
  // handed out, now that bootstrap is over.
  wire->deliver(Channel::Video, video(40000), std::chrono::microseconds(40000));
  EXPECT_EQ(run(s->receive(false)), (MediaFrame{2, video(40000)}));
  EXPECT_EQ(s->capacity(), 15000u);
}

TEST_F(SessionFixture, CloseWakesAWaitingReceiveAndTheEndIsReported) {
  auto s = make(kAccepting);
  testing::internal::CaptureStderr();
  // Spawned by hand, because run would block this thread and close could then never be called.
  auto waiting = asio::co_spawn(asio::make_strand(runtime()->executor()), s->receive(false), asio::use_future);
  // A timeout here shows that the receive is really waiting, so it is the close that ends it.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  s->close();
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a close prints nothing";

  auto t = make(kAccepting);
  // Put in directly, since deliver can only build frames. Unlike a local close, an end reported by
  // the connection is printed with its reason.
  wire->inbound.try_send(boost::system::error_code{}, std::make_shared<std::variant<Inbound, Ended>>(Ended{"Dead"}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(t->receive(false)), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "brimlock media: connection ended: Dead\n");
}

}  // namespace

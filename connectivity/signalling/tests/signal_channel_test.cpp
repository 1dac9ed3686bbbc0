// The signal channel over the in-memory network, in virtual time: framing
// through the engine's rules, the opening's classification, the timers, and
// the paired-host check against a test answerer with real identities.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/keychain/MemoryKeychain.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "session/DeviceIdentity.hpp"

namespace {

using namespace brimlock;
using namespace std::chrono_literals;
using connectivity::LinkError;
using connectivity::SignalChannel;
using platform::Task;
using platform::network::Connection;
using platform::network::NetworkError;

// Builds length-prefixed frames by hand and feeds them to a channel from the far end of a
// simulated connection. Reads run in coroutines that store their results in the test's locals,
// while the test body moves the virtual clock and waits for those results to appear. outcome()
// then folds each result into one word, so a table row can state its expectation as text. The last
// test puts a channel on both ends instead and lets real signatures decide the answer. The length
// prefix is four bytes, high byte first, and is built apart from the body so that a row can make
// the two disagree.
Bytes header(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}
Bytes frame(const std::string& body) {
  Bytes out = header(static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// A check's JSON padded with white space to `size` bytes.
std::string check(std::size_t size) {
  // The outer object is left open here; the padding goes before its closing brace, so the spaces
  // count as part of the JSON object.
  std::string json =
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","sender":"AAAA","signed":{"body":"AAAA","signature":"AAAA"})";
  // `size` must be at least one more than the open text, because the subtraction is unsigned and
  // would wrap. check(2047) and check(2048) differ by one space, so their different outcomes come
  // from size alone.
  json += std::string(size - json.size() - 1, ' ') + "}";
  return json;
}

// A listener's end of the channel, written to raw.
struct Wire {
  platform::VirtualRuntime rt;
  platform::sim::SimNetwork net;
  // Members are initialised in declaration order, so `net` has to stay above this one.
  std::shared_ptr<platform::network::Listener> listener = *net.listen(4000);
  std::shared_ptr<platform::SerialQueue> queue = std::make_shared<platform::SerialQueue>("test.peer");
  std::shared_ptr<Connection> peer;

  Wire() {
    // The handler captures `this`, so a Wire has to stay where it was built. It is set before
    // start(), so no connection can arrive without it.
    listener->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
      peer = c;
      peer->start(queue);
    });
    listener->start();
  }
  std::shared_ptr<SignalChannel> open(std::optional<platform::Duration> limit) {
    auto channel = *SignalChannel::toLocalHost("127.0.0.1", 4000, net);
    channel->start(limit);
    // `peer` is null until the handler has run, and write() dereferences it. EXPECT is used
    // because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE(rt.runUntil([&] { return peer != nullptr; }));
    return channel;
  }
  void write(const Bytes& data) {
    // The send's own result is dropped; tests judge by what the channel reads.
    peer->send(data, [](auto) {});
  }
};

// What a read came to, as one comparable word.
template <class T>
std::string outcome(const SignalChannel::Result<T>& result) {
  if (!result) {
    const auto& failure = result.error();
    // A LinkError other than closed or invalid becomes "link". An error that matches none of the
    // alternatives tested here falls through to "identity".
    if (auto* link = std::get_if<LinkError>(&failure))
      return *link == LinkError::closed ? "closed" : *link == LinkError::invalid ? "invalid" : "link";
    if (std::holds_alternative<NetworkError>(failure)) return "network";
    if (std::holds_alternative<protocol::json::DecodeError>(failure)) return "decode";
    return "identity";
  }
  // Must be a compile-time branch: for other T, such as void, the variant checks below would not
  // compile.
  if constexpr (std::is_same_v<T, SignalChannel::Opening>) {
    if (std::holds_alternative<SignalChannel::Check>(*result)) return "check";
    if (std::holds_alternative<session::PairingStep>(*result)) return "pairing";
    return "offer";
  }
  return "ok";
}

TEST(SignalChannel, ReadsFramesClassifiesOpeningsAndKeepsItsTimers) {
  const std::string paired = R"({"paired":{}})";
  // `result` and `next` hold words from outcome(). `next` is set only where the connection must
  // survive a rejected length.
  const struct Row {
    const char* name;
    Bytes sent;
    bool closeAfter;
    platform::Duration waitBefore;  // virtual time before the read may end
    std::string result;
    bool heard;
    std::optional<std::string> next;  // a second opening, read after the first
  } rows[] = {
      {"silent peer cut at 8 s", {}, false, 8s, "network", false, {}},
      {"non-JSON body heard", frame("not json"), false, 0s, "decode", true, {}},
      {"length 0 invalid, body unread",
       [&] {
         // A valid frame follows the bad header. The second read gives "pairing" only if the first
         // consumed exactly the four header bytes.
         auto b = header(0);
         auto f = frame(paired);
         b.insert(b.end(), f.begin(), f.end());
         return b;
       }(),
       false, 0s, "invalid", false, "pairing"},
      {"length 524289 invalid, body unread",
       [&] {
         // One above the largest accepted length, 512 * 1024 = 524288; the header bytes are 00 08
         // 00 01. Only a short frame follows, so the refusal has to come from the header alone,
         // without waiting for a body.
         auto b = header(524289);
         auto f = frame(paired);
         b.insert(b.end(), f.begin(), f.end());
         return b;
       }(),
       false, 0s, "invalid", false, "pairing"},
      {"length 524288 read", frame(paired + std::string(524288 - paired.size(), ' ')), false, 0s, "pairing", true, {}},
      {"header then close",
       [&] {
         // Ten bytes are promised and one arrives, so no whole frame is read and the channel does
         // not count as heard.
         auto b = header(10);
         b.push_back('{');
         return b;
       }(),
       true,
       0s,
       "closed",
       false,
       {}},
      {"nothing then close", {}, true, 0s, "closed", false, {}},
      {"2047-byte check", frame(check(2047)), false, 0s, "check", true, {}},
      {"the check padded to 2048", frame(check(2048)), false, 0s, "decode", true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Wire for each row gives it its own clock, network and connection.
    Wire wire;
    auto channel = wire.open(SignalChannel::hostFirstMessage);
    if (!row.sent.empty()) wire.write(row.sent);
    // Cancelled after the write, so a partial frame is sent ahead of the close.
    if (row.closeAfter) wire.peer->cancel();
    std::optional<SignalChannel::Result<SignalChannel::Opening>> first, second;
    bool heard = false;
    Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
      auto read = co_await channel->receiveOpening();
      // Sampled before the second read, whose valid frame could change it, and before `first` is
      // set, which is what the test waits for.
      heard = channel->heard();
      first = std::move(read);
      if (row.next) second = co_await channel->receiveOpening();
    });
    // For the silent row the clock first moves 8 s - 100 ms = 7.9 s, where the read must still be
    // pending, then the last 100 ms up to the limit.
    if (row.waitBefore > 0s) {
      wire.rt.advance(row.waitBefore - 100ms);
      EXPECT_FALSE(wire.rt.runUntil([&] { return first.has_value(); }, 200ms)) << "ended early";
      wire.rt.advance(100ms);
    }
    ASSERT_TRUE(wire.rt.runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(outcome(*first), row.result);
    EXPECT_EQ(heard, row.heard);
    if (row.next) {
      ASSERT_TRUE(wire.rt.runUntil([&] { return second.has_value(); }));
      EXPECT_EQ(outcome(*second), *row.next) << "the connection stays open and in step";
    }
    channel->close();
  }
}

TEST(SignalChannel, AHeardChannelOutlivesTheFirstMessageLimitUntilTheCap) {
  Wire wire;
  auto channel = wire.open(SignalChannel::hostFirstMessage);
  wire.write(frame(R"({"paired":{}})"));
  std::optional<SignalChannel::Result<SignalChannel::Opening>> opening;
  std::optional<SignalChannel::Result<session::PairingStep>> step;
  Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
    opening = co_await channel->receiveOpening();
    // Nothing more is written, so this read can end only when the channel is cut.
    step = co_await channel->receivePairing();
  });
  ASSERT_TRUE(wire.rt.runUntil([&] { return opening.has_value(); }));
  EXPECT_EQ(outcome(*opening), "pairing");
  // Far past the 8 s first-message limit; a read still pending here shows that the opening lifted
  // that limit. One more second reaches the 90 s cap.
  wire.rt.advance(89s);
  EXPECT_FALSE(wire.rt.runUntil([&] { return step.has_value(); }, 200ms)) << "cut before 90 s";
  wire.rt.advance(1s);
  ASSERT_TRUE(wire.rt.runUntil([&] { return step.has_value(); }));
  EXPECT_EQ(outcome(*step), "network");
}

// Nothing listens on this network and the clock never runs, so each verdict comes from the
// arguments alone. An empty host or port 0 is invalid, a private LAN address has no route, and one
// from the shared 100.64/10 range is accepted.
TEST(SignalChannel, DialingConstructorsRefuseWhatTheyCannotReach) {
  platform::VirtualRuntime rt;
  platform::sim::SimNetwork net;
  EXPECT_EQ(SignalChannel::toLocalHost("", 49541, net).error(), LinkError::invalid);
  EXPECT_EQ(SignalChannel::toLocalHost("studio.local", 0, net).error(), LinkError::invalid);
  EXPECT_EQ(SignalChannel::toAddress("192.168.1.10", net).error(), LinkError::noRoute);
  EXPECT_TRUE(SignalChannel::toAddress("100.64.1.2", net).has_value());
}

// Counts cancel() on the connection it wraps.
class Watched final : public Connection {
 public:
  explicit Watched(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}
  void setStateHandler(platform::network::StateHandler h) override { inner_->setStateHandler(std::move(h)); }
  void start(std::shared_ptr<platform::SerialQueue> q) override { inner_->start(std::move(q)); }
  void receive(std::size_t a, std::size_t b, ReceiveCompletion c) override { inner_->receive(a, b, std::move(c)); }
  void send(Bytes d, SendCompletion c) override { inner_->send(std::move(d), std::move(c)); }
  void cancel() override {
    ++cancels;
    inner_->cancel();
  }
  std::optional<platform::network::Endpoint> remoteEndpoint() const override { return inner_->remoteEndpoint(); }
  // Atomic, so the test can read the count whichever thread cancels.
  std::atomic<int> cancels = 0;

 private:
  std::shared_ptr<Connection> inner_;
};

struct Identity {
  // Declared before `identity`, whose initialiser loads from it. Each Identity has its own
  // keychain, which keeps host and phone apart.
  session::HostKeychain keychain{std::make_shared<platform::keychain::MemoryKeychain>()};
  session::DeviceIdentity identity = *session::DeviceIdentity::load(keychain);
};

TEST(SignalChannel, PairedHostCheckAnswersOnlyAPairedPhoneAndAlwaysCloses) {
  // `none` closes without replying; `otherId` sends a reply the host really signed, but for a
  // random id, so only the id mismatch can cause its rejection.
  enum class Answer { proper, none, otherId };
  const struct {
    const char* name;
    Answer answer;
    std::string result;
  } rows[] = {
      {"a paired phone is answered", Answer::proper, "ok"},
      {"an unknown phone is closed on", Answer::none, "closed"},
      {"an answer for another check is rejected", Answer::otherId, "identity"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::VirtualRuntime rt;
    platform::sim::SimNetwork net;
    Identity host, phone;
    auto listener = *net.listen(49541);
    std::shared_ptr<SignalChannel> answering;
    bool answered = false;
    listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
      // Kept in the test's local because the coroutine below uses it after this handler has
      // returned.
      answering = std::make_shared<SignalChannel>(c, rt);
      answering->start(SignalChannel::hostFirstMessage);
      Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
        auto opening = co_await answering->receiveOpening();
        // Null when the read failed or the opening was not a check; both then go straight to
        // close().
        auto* asked = opening ? std::get_if<SignalChannel::Check>(&*opening) : nullptr;
        if (asked && row.answer != Answer::none &&
            host.identity.validatesCheck(asked->signedCheck, asked->id, asked->sender, false)) {
          const auto id = row.answer == Answer::proper ? asked->id : protocol::Uuid::random();
          // Awaited so that the answer is sent before close() runs.
          co_await answering->send(host.identity.checkMessage(id, asked->sender, true));
        }
        answering->close();
        answered = true;
      });
    });
    listener->start();

    auto watched = std::make_shared<Watched>(net.connect(platform::network::HostPort{"127.0.0.1", 49541}));
    // Unlike `answering`, this channel is handed to checkPairedHost() without a start() call here.
    auto asking = std::make_shared<SignalChannel>(watched, rt);
    std::optional<SignalChannel::Result<void>> result;
    Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
      result = co_await asking->checkPairedHost(host.identity.publicKey(), {}, phone.keychain);
    });
    // Waits for both sides: the answering coroutine refers to this iteration's locals and must
    // finish before they are destroyed.
    ASSERT_TRUE(rt.runUntil([&] { return result.has_value() && answered; }));
    EXPECT_EQ(outcome(*result), row.result);
    // At least one, since closing may cancel more than once. Checked for each row, so success and
    // both failures must all close.
    EXPECT_GE(watched->cancels.load(), 1) << "the asking side's connection is closed";
  }
}

}  // namespace

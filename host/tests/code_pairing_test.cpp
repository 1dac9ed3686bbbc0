// Pairing by code against a scripted phone over the in-memory network, in
// virtual time: the whole 84-message handshake, the refusals a phone meets,
// the counters that close and lock pairing, and the rotating code.
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/signalling/SignalChannel.hpp"
#include "host/pairing/CodePairing.hpp"
#include "platform/keychain/MemoryKeychain.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/Keys.hpp"
#include "session/Passkey.hpp"
#include "session/PasskeyExchange.hpp"

namespace {

using namespace brimlock;
using namespace std::chrono_literals;
using connectivity::SignalChannel;
using host::CodePairing;
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

// The one password that World's check accepts. Script sends it by default, so an unchanged script
// pairs.
constexpr std::string_view right = "correct horse";

// What the phone does at each point of the handshake.
struct Script {
  std::optional<std::string> code{};  // what the user typed; the Mac's code when none
  std::string password{right};
  std::string name = "Anna's iPhone";
  std::optional<Bytes> sealedOverride{};       // sent in place of the sealed password
  std::optional<std::int64_t> commitRound{};   // a commit for another round, once
  std::optional<std::int64_t> stallAtRound{};  // sends nothing more from this round on (rounds: the password)
};

// Encrypts the way the host expects the password: 12 bytes of nonce, then the ciphertext, then the
// 16-byte tag. An empty text therefore still gives 28 bytes, and "wrong" gives 33.
Bytes seal(std::string_view text, const session::SymmetricKey& key) {
  Bytes out(crypto_aead_chacha20poly1305_ietf_NPUBBYTES + text.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  // The nonce has to be in place before the encrypt call, which reads it from the front of the
  // same buffer while writing behind it.
  randombytes_buf(out.data(), crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
  unsigned long long length = 0;
  // No additional data is bound to the seal. The written length is not needed afterwards, because
  // this cipher's output is as long as the text plus the tag, which is how out was sized.
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + crypto_aead_chacha20poly1305_ietf_NPUBBYTES, &length,
                                            reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                                            0, nullptr, out.data(), key.bytes().data());
  return out;
}

// One Mac with pairing, a listener for phones and one phone identity, all on a virtual clock.
// Declaration order matters: the identity is loaded from the keychain above it, and the runtime
// and the fields that the password check uses are declared before pairing, so they outlive it.
struct World {
  platform::VirtualRuntime rt;
  platform::sim::SimNetwork net;
  std::shared_ptr<platform::network::Listener> listener = *net.listen(4100);
  std::shared_ptr<platform::network::Connection> accepted;
  session::HostKeychain macKeychain{std::make_shared<platform::keychain::MemoryKeychain>()};
  session::DeviceIdentity mac = *session::DeviceIdentity::load(macKeychain);
  session::SigningKey phoneKey = session::SigningKey::generate();
  // A fixed secret lets a test work out the code it expects with Passkey::code(secret, index).
  Bytes secret = Bytes(32, 5);

  std::vector<std::string> checked;  // passwords that reached the check
  std::optional<platform::Duration> checkTakes;
  std::function<void()> duringCheck;
  CodePairing pairing{[this](protocol::SecretString password) -> QCoro::Task<bool> {
                        // Recorded before the optional sleep, so a test can wait for checked to
                        // fill and know that the host is in the middle of the check.
                        checked.emplace_back(password.reveal());
                        if (checkTakes) co_await rt.sleep(*checkTakes);
                        // Runs after the sleep and just before the answer, so a test can change
                        // the state of pairing while the host still waits for the verdict.
                        if (duringCheck) duringCheck();
                        co_return password.reveal() == right;
                      },
                      rt};
  int windowClosed = 0;
  bool stalled = false;  // a phone's script has stopped sending

  World() {
    // Keeps just the latest connection. start() picks it up from here to build the host's end of
    // the channel.
    listener->setNewConnectionHandler([this](std::shared_ptr<platform::network::Connection> c) { accepted = c; });
    listener->start();
    pairing.onWindowClosed([this] { ++windowClosed; });
  }
  ~World() {
    // Starting with no secret closes pairing. The pending tasks then run to their end while the
    // members they refer to still exist.
    pairing.start(std::nullopt);  // the ticker's cancelled sleep ends on the next run
    rt.runPending();
  }

  Step request(const std::string& name = "Anna's iPhone") const {
    return Step(Cases::RequestCode{phoneKey.publicKey(), Bytes(32, 1), name});
  }

  // What both sides of one handshake leave behind. The two tasks and the test share it by pointer,
  // since the tasks go on after start() has returned.
  struct Run {
    std::string phoneSaw;  // "paired", a refusal's text, or "closed"
    std::optional<CodePairing::Paired> result;
    int messages = 0;       // both directions, the opening included
    bool done = false;      // the phone's side ended
    bool hostDone = false;  // the host's pair() returned
  };

  // One handshake: the host's pair() on the accepted channel, the phone's
  // script on the dialed one.
  std::shared_ptr<Run> start(Script script, std::optional<Step> first = std::nullopt) {
    auto run = std::make_shared<Run>();
    auto phone = *SignalChannel::toLocalHost("127.0.0.1", 4100, net);
    phone->start(std::nullopt);
    // Cleared so that the wait below ends on this dial's connection and not on one left by an
    // earlier handshake.
    accepted = nullptr;
    EXPECT_TRUE(rt.runUntil([&] { return accepted != nullptr; }));
    auto host = std::make_shared<SignalChannel>(accepted, rt);
    host->start(std::nullopt);

    // The public half goes into the opening and the key itself later moves into the phone's
    // exchange, so both must come from this one key. An opening passed in by a test does not carry
    // it, which suits the refusals that come before any exchange.
    auto ephemeral = session::AgreementKey::generate();
    const Step opening =
        first ? *first : Step(Cases::RequestCode{phoneKey.publicKey(), ephemeral.publicKey(), script.name});
    // The opening does not travel over the channel here: it is handed straight to pair(), as if
    // already received. It still counts as the first message.
    run->messages = 1;
    platform::Task::start(
        [this, run, host, opening](platform::CancelToken) -> QCoro::Task<void> {
          run->result = co_await pairing.pair(host, opening, mac, "Mac");
          // Closing the host's end lets a phone that is still waiting for a step finish, and its
          // script then reports "closed".
          host->close();
          run->hostDone = true;
        },
        rt);
    platform::Task::start(
        [this, run, phone, script, ephemeral](platform::CancelToken) mutable -> QCoro::Task<void> {
          // The lambda is mutable so that the ephemeral key can be moved out of it. The message
          // count is passed by reference and grows while the script runs.
          run->phoneSaw = co_await phoneSide(*phone, script, std::move(ephemeral), run->messages);
          phone->close();
          run->done = true;
        },
        rt);
    return run;
  }

  // Runs one handshake until both sides have ended. Waiting for the phone alone would let a test
  // look at result before pair() had returned it.
  std::shared_ptr<Run> pairOnce(Script script, std::optional<Step> first = std::nullopt) {
    auto run = start(std::move(script), std::move(first));
    EXPECT_TRUE(rt.runUntil([&] { return run->done && run->hostDone; }));
    return run;
  }

  // Turns the step that ended a script into the text the tests compare. A missing step means the
  // channel ended, and a step that belongs in the middle of a handshake, such as a Commit, gives
  // "unexpected".
  static std::string outcome(const SignalChannel::Result<Step>& step) {
    if (!step) return "closed";
    if (auto* refused = std::get_if<Cases::Refused>(&*step)) return refused->reason;
    if (std::holds_alternative<Cases::Paired>(*step)) return "paired";
    return "unexpected";
  }

  // Plays the phone from the host's key to the verdict and leaves at the first step it did not
  // expect, with that step's outcome. A full run counts the opening, the host key, four messages
  // for each of 20 rounds, the password and the answer: 1 + 1 + 80 + 2 = 84.
  QCoro::Task<std::string> phoneSide(SignalChannel& channel, Script script, session::AgreementKey ephemeral,
                                     int& messages) {
    auto step = co_await channel.receivePairing();
    // Counted even when the channel closed instead of delivering a step, so the total is
    // meaningful for a run that paired.
    ++messages;
    const auto* hostKey = step ? std::get_if<Cases::HostKey>(&*step) : nullptr;
    if (!hostKey) co_return outcome(step);
    // The Mac's code is read at this moment, after the host key has arrived, as a user would read
    // it off the screen. The zeros stand in when pairing shows no code.
    const auto typed = script.code.value_or(pairing.code().value_or("000000"));
    // The exchange takes both long-term keys, both ephemeral keys and the typed code.
    auto exchange = session::PasskeyExchange::make(session::Passkey::Role::phone, phoneKey.publicKey(), hostKey->host,
                                                   std::move(ephemeral), hostKey->ephemeral, typed);
    if (!exchange) co_return "no exchange";
    // A stalled phone only waits to hear what the Mac does.
    const auto stall = [&]() -> QCoro::Task<std::string> {
      // Set before the wait begins, so a test can start timing the silence from here.
      stalled = true;
      co_return outcome(co_await channel.receivePairing());
    };
    for (std::int64_t round = 0; round < session::PasskeyExchange::rounds; ++round) {
      // Checked before the round's commit goes out: with 0 the phone stops right after the
      // opening. An empty stallAtRound equals no round.
      if (script.stallAtRound == round) co_return co_await stall();
      // Only the round number in the message is replaced; the commitment still belongs to the real
      // round. The reset makes the override last for one commit.
      const auto sentRound = script.commitRound.value_or(round);
      script.commitRound.reset();
      (void)co_await channel.send(Step(Cases::Commit{sentRound, *exchange->commit(round)}));
      ++messages;
      step = co_await channel.receivePairing();
      ++messages;
      const auto* commit = step ? std::get_if<Cases::Commit>(&*step) : nullptr;
      if (!commit) co_return outcome(step);
      // The host's commitment is stored before the phone reveals its own nonce. With both sides
      // committed first, neither can choose its nonce after seeing the other's, and check() below
      // holds the host to what it committed.
      exchange->receive(commit->commitment, round);
      (void)co_await channel.send(Step(Cases::Reveal{round, *exchange->reveal(round)}));
      ++messages;
      step = co_await channel.receivePairing();
      ++messages;
      const auto* reveal = step ? std::get_if<Cases::Reveal>(&*step) : nullptr;
      if (!reveal) co_return outcome(step);
      if (!exchange->check(reveal->nonce, round)) co_return "host failed its round";
    }
    // Here every round has succeeded and just the password is held back, which is the last point
    // where a phone can fall silent.
    if (script.stallAtRound == session::PasskeyExchange::rounds) co_return co_await stall();
    // The keys are taken after the last round. The password is sealed under one of them, so a host
    // without the same key cannot open it.
    const auto keys = exchange->keys();
    (void)co_await channel.send(
        Step(Cases::Password{script.sealedOverride.value_or(seal(script.password, keys->seal))}));
    ++messages;
    step = co_await channel.receivePairing();
    ++messages;
    co_return outcome(step);
  }
};

// The full run with a right code and a right password. It fixes the length of the handshake, what
// pair() returns and that the code moves on afterwards.
TEST(CodePairing, APhonePairsInEightyFourMessages) {
  World w;
  w.pairing.start(w.secret);
  const auto shown = *w.pairing.code();
  EXPECT_EQ(shown, session::Passkey::code(w.secret, 0));

  // The name is longer than the host keeps: 60 characters go in and the first 48 come back in the
  // result.
  auto run = w.pairOnce({.name = std::string(60, 'x')});
  EXPECT_EQ(run->phoneSaw, "paired");
  EXPECT_EQ(run->messages, 84);
  ASSERT_TRUE(run->result);
  EXPECT_EQ(run->result->phone, w.phoneKey.publicKey());
  EXPECT_EQ(run->result->name, std::string(48, 'x'));
  EXPECT_EQ(run->result->invitation.size(), 32u);
  EXPECT_EQ(w.checked, std::vector<std::string>{std::string(right)});
  EXPECT_EQ(w.pairing.index(), 1u) << "a code serves one attempt";
  EXPECT_EQ(*w.pairing.code(), session::Passkey::code(w.secret, 1));
}

// A bad opening or closed pairing is refused with the first answer the phone receives. Neither the
// code's index nor the count of wrong codes moves, so such requests cannot use up the user's
// attempts.
TEST(CodePairing, RefusalsBeforeTheHandshakeChangeNothing) {
  World w;
  const auto own = w.mac.publicKey();
  struct Case {
    std::string name;
    // When empty, start() builds an ordinary opening from the script.
    std::optional<Step> first;
    bool open;
    std::string expected;
  } cases[] = {
      {"not a request", Step(Cases::Paired{}), true, "配对请求无效。"},
      {"short phone key", Step(Cases::RequestCode{Bytes(31, 1), Bytes(32, 1), "p"}), true, "配对请求无效。"},
      {"short ephemeral key", Step(Cases::RequestCode{w.phoneKey.publicKey(), Bytes(33, 1), "p"}), true,
       "配对请求无效。"},
      {"the Mac's own key", Step(Cases::RequestCode{own, Bytes(32, 1), "p"}), true, "配对请求无效。"},
      {"pairing closed", std::nullopt, false, "Mac 上没有打开配对。请在 Mac 的 Tovik 里点「添加手机配对」。"},
  };
  for (const auto& c : cases) {
    w.pairing.start(c.open ? std::optional<Bytes>(w.secret) : std::nullopt);
    auto run = w.pairOnce({}, c.first);
    EXPECT_EQ(run->phoneSaw, c.expected) << c.name;
    EXPECT_EQ(w.pairing.index(), 0u) << c.name;
    EXPECT_EQ(w.pairing.failures(), 0) << c.name;
  }
}

// Four wrong codes are refused while the window stays open. The fifth closes it, calls the
// window-closed handler once and clears the count.
TEST(CodePairing, WrongCodesCountAcrossAttemptsAndTheFifthClosesPairing) {
  World w;
  w.pairing.start(w.secret);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // A code whose lowest bit differs fails in the first round.
    auto typed = *w.pairing.code();
    // Changes the last digit whatever it is: 0 becomes 1 and anything else becomes 0, so the typed
    // code cannot equal the one shown. The code is read anew in each pass because the attempt
    // before has moved it.
    typed.back() = typed.back() == '0' ? '1' : '0';
    auto run = w.pairOnce({.code = typed});
    EXPECT_FALSE(run->result);
    if (attempt < 5) {
      EXPECT_EQ(w.pairing.failures(), attempt);
      EXPECT_EQ(run->phoneSaw, "配对码不对。请输入 Mac 上现在显示的数字。") << attempt;
      EXPECT_TRUE(w.pairing.code()) << attempt;
      EXPECT_EQ(w.pairing.index(), static_cast<std::uint64_t>(attempt));
    } else {
      EXPECT_EQ(run->phoneSaw, "配对码错误次数过多，Mac 已关闭配对。");
      EXPECT_FALSE(w.pairing.code());
      EXPECT_EQ(w.windowClosed, 1);
      EXPECT_EQ(w.pairing.failures(), 0) << "closing starts the count afresh";
    }
  }
  // Closing after wrong codes is not a lock: starting again with the same secret lets a right code
  // pair.
  w.pairing.start(w.secret);
  EXPECT_EQ(w.pairOnce({})->phoneSaw, "paired");
}

// Wrong passwords are counted as a run: one wrong, one right, then three wrong. The lock comes
// with the third of the last three and outlives a new start.
TEST(CodePairing, ThreeWrongPasswordsInARowLockPairingUntilRestart) {
  World w;
  w.pairing.start(w.secret);
  EXPECT_EQ(w.pairOnce({.password = "wrong"})->phoneSaw, "Mac 的登录密码不对。");
  EXPECT_EQ(w.pairOnce({})->phoneSaw, "paired") << "a right password clears the run of wrong ones";
  EXPECT_EQ(w.pairing.wrongPasswords(), 0);

  // If the earlier wrong password still counted, the second of these would already be the third
  // and would bring the lock text.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(w.pairOnce({.password = "wrong"})->phoneSaw, "Mac 的登录密码不对。");
  const std::string locked = "登录密码错误次数过多。请在 Mac 上重新打开 Tovik 后再配对。";
  EXPECT_EQ(w.pairOnce({.password = "wrong"})->phoneSaw, locked);
  EXPECT_TRUE(w.pairing.passwordLocked());

  w.pairing.start(Bytes(32, 6));  // a new invitation keeps the lock
  // Five passwords have reached the check by now. The right one sent next must not become the
  // sixth.
  const auto checks = w.checked.size();
  EXPECT_EQ(w.pairOnce({})->phoneSaw, locked);
  EXPECT_EQ(w.checked.size(), checks) << "a locked Mac checks no password";
}

// Five ways to break the exchange after the opening. Each ends its attempt and uses up a code, and
// none gets as far as the password check.
TEST(CodePairing, FaultsInTheExchangeEndTheAttempt) {
  const std::string noPassword = "没有收到 Mac 的登录密码。";
  World w;
  w.pairing.start(w.secret);
  // The seals fail at different points: 27 bytes cannot hold the 12-byte nonce and the 16-byte
  // tag, while 40 bytes can and fail on opening. The empty password and the bad UTF-8 are sealed
  // properly, so they are refused for what they contain.
  struct Case {
    std::string name;
    Script script;
    std::string expected;
  } cases[] = {
      {"a commit for the wrong round", {.commitRound = 3}, "closed"},
      {"a seal under 28 bytes", {.sealedOverride = Bytes(27, 0)}, noPassword},
      {"a seal under another key", {.sealedOverride = Bytes(40, 0)}, noPassword},
      {"an empty password", {.password = ""}, noPassword},
      {"a password that is no UTF-8", {.password = "\xff\xfe"}, noPassword},
  };
  std::uint64_t index = 0;
  for (auto& c : cases) {
    auto run = w.pairOnce(c.script);
    EXPECT_EQ(run->phoneSaw, c.expected) << c.name;
    EXPECT_FALSE(run->result) << c.name;
    EXPECT_EQ(w.pairing.index(), ++index) << c.name << ": every attempt past the busy check moves the code";
  }
  EXPECT_TRUE(w.checked.empty());
}

// While one phone's password is being checked, another phone is turned away and the code does not
// rotate, although its time passes.
TEST(CodePairing, OneHandshakeAtATimeAndTheCodeStandsStillMeanwhile) {
  World w;
  w.pairing.start(w.secret);
  // Long enough to outlast the 65 seconds advanced below; the 10 seconds after that take the clock
  // to 75 and past the end of the check.
  w.checkTakes = 70s;
  auto first = w.start({});
  // The password is recorded before the sleep, so from here the first handshake stands inside its
  // check.
  ASSERT_TRUE(w.rt.runUntil([&] { return !w.checked.empty(); }));
  EXPECT_TRUE(w.pairing.busy());
  EXPECT_EQ(w.pairing.index(), 0u);

  auto second = w.start({});
  ASSERT_TRUE(w.rt.runUntil([&] { return second->done && second->hostDone; }));
  EXPECT_EQ(second->phoneSaw, "Mac 正在和另一台手机配对，请稍后再试。");

  w.rt.advance(65s);  // two rotations pass during the check
  EXPECT_EQ(w.pairing.index(), 0u);
  w.rt.advance(10s);  // the check ends
  ASSERT_TRUE(w.rt.runUntil([&] { return first->done && first->hostDone; }));
  EXPECT_EQ(first->phoneSaw, "paired");
  EXPECT_EQ(w.pairing.index(), 1u);
  w.checkTakes.reset();
  w.rt.advance(CodePairing::rotation);
  EXPECT_EQ(w.pairing.index(), 2u) << "rotation resumes once the handshake ends";
}

// The phone falls silent before its first commit, in the middle of the rounds and before the
// password. In each case the host gives up exactly at the step limit and frees the turn.
TEST(CodePairing, APhoneSilentForTenSecondsLosesTheHandshakeToTheNext) {
  World w;
  w.pairing.start(w.secret);
  for (const std::int64_t stallAt : std::vector<std::int64_t>{0, 7, session::PasskeyExchange::rounds}) {
    SCOPED_TRACE(stallAt);
    // Read anew in each pass, because the silent phone and the one that pairs after it both move
    // the code.
    const auto index = w.pairing.index();
    // The flag stays true from the pass before, and without the reset the wait below would end
    // before this phone had stalled.
    w.stalled = false;
    auto silent = w.start({.stallAtRound = stallAt});
    ASSERT_TRUE(w.rt.runUntil([&] { return w.stalled; }));
    w.rt.advance(CodePairing::stepLimit - 1ms);
    EXPECT_TRUE(w.pairing.busy()) << "a phone within the limit keeps its turn";
    EXPECT_EQ(w.pairOnce({})->phoneSaw, "Mac 正在和另一台手机配对，请稍后再试。");
    w.rt.advance(1ms);
    ASSERT_TRUE(w.rt.runUntil([&] { return silent->done && silent->hostDone; }));
    EXPECT_EQ(silent->phoneSaw, "closed");
    EXPECT_FALSE(silent->result);
    EXPECT_FALSE(w.pairing.busy());
    EXPECT_EQ(w.pairing.failures(), 0) << "silence is no wrong guess";
    EXPECT_EQ(w.pairing.index(), index + 1) << "the code moves on as after any attempt";
    EXPECT_EQ(w.pairOnce({})->phoneSaw, "paired") << "the next phone gets in at once";
  }
}

// The password is right and the check says so, but pairing was closed before the answer came. The
// closing wins, so the host has to look at its state again after the check.
TEST(CodePairing, PairingClosedDuringTheCheckIsCancelled) {
  World w;
  w.pairing.start(w.secret);
  w.duringCheck = [&] { w.pairing.start(std::nullopt); };
  auto run = w.pairOnce({});
  EXPECT_EQ(run->phoneSaw, "Mac 上已取消配对。");
  EXPECT_FALSE(run->result);
  EXPECT_FALSE(w.pairing.code());
}

}  // namespace

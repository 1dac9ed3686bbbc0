// What the host does with each channel the listener accepts and each link
// the overlay node hands over: the first message's deadline, pairing steps
// and checks by host state, a whole code pairing followed by its first
// offer, the idle-error rule, and the overlay link's road.

#include <gtest/gtest.h>
#include <sodium.h>

#include "AdmissionWorld.hpp"
#include "brimlock/log.hpp"
#include "session/Passkey.hpp"
#include "session/PasskeyExchange.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using connectivity::LinkError;
using connectivity::SignalChannel;
using protocol::Route;
using session::DeviceGrant;
using testing::AdmissionWorld;
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

// Matched byte for byte after the "refused: " prefix, both when no invitation was ever created and
// when one ran out, so rewording this text in the host breaks two rows of the table below.
constexpr std::string_view expired = "Mac 上的配对已过期。请在 Mac 上重新点「添加手机配对」。";

// A dialed channel whose host end the listener handed to the model.
std::shared_ptr<SignalChannel> open(AdmissionWorld& w) {
  // Both ends come from one pair: the host end goes to the model exactly once, and the test keeps
  // the dialed end to play the phone. Anything the phone reads afterwards was therefore produced
  // by the model's handling of this channel.
  auto [dialed, host] = w.channelPair();
  w.m().onChannel(host);
  return dialed;
}

// Runs a phone-side task to its end; its text, or "closed" when the channel closed on it.
template <class Body>
std::string phoneRun(AdmissionWorld& w, Body body) {
  // The result is shared with the task rather than held on this stack frame, so a body that
  // finishes late still writes to live memory. An empty optional means "not finished", which is
  // distinct from an empty string.
  auto outcome = std::make_shared<std::optional<std::string>>();
  // Raised before the task starts and lowered when its body returns. Every task here that waits on
  // a channel keeps this pair, and a path that skipped the decrement would leave the world
  // counting a read that is over.
  ++w.waitingReads;
  platform::Task::start(
      [&w, body, outcome](platform::CancelToken) -> QCoro::Task<void> {
        *outcome = co_await body();
        --w.waitingReads;
      },
      w.w.rt);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. If
  // the body never finishes, the caller gets "no end", which matches none of the expected texts,
  // so its own comparison fails too.
  EXPECT_TRUE(w.w.rt.runUntil([&] { return outcome->has_value(); }));
  w.settle();
  return outcome->value_or("no end");
}

std::string stepText(const SignalChannel::Result<Step>& step) {
  // Flattens a read into text a table can compare: an empty result is "closed", a refusal keeps
  // its reason, and every other step becomes plain "step". The empty case must be tested first,
  // since the next line dereferences the result.
  if (!step) return "closed";
  if (const auto* refused = std::get_if<Cases::Refused>(&*step)) return "refused: " + refused->reason;
  return "step";
}

// Brackets the deadline from both sides. At 7900 ms the phone's read must still be waiting;
// another 100 ms makes 8000 ms, and the read must end. The phone sends nothing at all, so the cut
// can come from nowhere but the host's side.
TEST(Openings, AChannelThatSaysNothingIsCutAtEightSeconds) {
  AdmissionWorld w;
  auto dialed = open(w);
  auto ended = std::make_shared<bool>(false);
  ++w.waitingReads;
  platform::Task::start(
      [&w, dialed, ended](platform::CancelToken) -> QCoro::Task<void> {
        (void)co_await dialed->receivePairing();
        *ended = true;
        --w.waitingReads;
      },
      w.w.rt);
  w.settle();
  w.w.rt.advance(7900ms);
  EXPECT_FALSE(w.w.rt.runUntil([&] { return *ended; }, 50ms));
  w.w.rt.advance(100ms);
  EXPECT_TRUE(w.w.rt.runUntil([&] { return *ended; }));
  // The host's own read of the cut channel ends on the channel's queue a
  // moment later: let it hand back before the world goes.
  w.w.rt.runUntil([] { return false; }, 300ms);
}

// Each row gets a fresh world and is judged twice: by what the phone sees, and by the host's
// status message staying as it was. An empty setup is skipped. An empty phone function selects the
// paired-host check, which has to dial for itself.
TEST(Openings, PairingStepsAndChecksByHostState) {
  struct Row {
    const char* name;
    bool identity;
    std::function<void(AdmissionWorld&)> setup;
    std::function<QCoro::Task<std::string>(AdmissionWorld&, std::shared_ptr<SignalChannel>)> phone;
    std::string sees;
  };
  const auto codeStep = [](AdmissionWorld& w, std::shared_ptr<SignalChannel> dialed) -> QCoro::Task<std::string> {
    (void)co_await dialed->send(Step(Cases::RequestCode{w.phone.publicKey(), Bytes(32, 1), "Anna"}));
    co_return stepText(co_await dialed->receivePairing());
  };
  const auto askStep = [](AdmissionWorld& w, std::shared_ptr<SignalChannel> dialed) -> QCoro::Task<std::string> {
    (void)co_await dialed->send(Step(Cases::AskApproval{w.phone.publicKey(), "Anna"}));
    co_return stepText(co_await dialed->receivePairing());
  };
  // The check starts its own channel: nullptr stands for it in the table.
  const std::function<QCoro::Task<std::string>(AdmissionWorld&, std::shared_ptr<SignalChannel>)> check;
  const Row rows[] = {
      {"code step, no invitation", true, {}, codeStep, "refused: " + std::string(expired)},
      {"code step, invitation expired", true,
       [](AdmissionWorld& w) {
         w.m().createInvitation();
         // The invitation is created first and then aged by 120 s, so this row passes only while
         // an invitation lasts no longer than that. The phone must then get the same refusal as if
         // there had been no invitation.
         w.w.rt.advance(120s);
       },
       codeStep, "refused: " + std::string(expired)},
      {"code step, no identity", false, {}, codeStep, "closed"},
      {"approval ask, no identity", false, {}, askStep, "closed"},
      {"check from a paired phone", true, [](AdmissionWorld& w) { w.trust(w.phone); }, check, "answered"},
      {"check from an unpaired phone", true, {}, check, "closed"},
      {"check while the Mac has no identity", false, [](AdmissionWorld&) {}, check, "closed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdmissionWorld w({}, row.identity);
    if (row.setup) row.setup(w);
    // Copied after setup and before any channel opens. Setup may change the status freely, while a
    // refusal or a closed check that altered it would fail the comparison at the end of the row.
    const auto status = w.m().statusMessage.get();
    if (!row.phone) {
      auto dialed = *SignalChannel::toLocalHost("127.0.0.1", 4100, w.net);
      w.channels.push_back(dialed);
      // Cleared before the check starts, because the wait below takes any non-null value as the
      // new connection. A leftover from earlier would be wrapped and given to the model in place
      // of the channel just dialed.
      w.accepted = nullptr;
      // Without an identity the host has no key to ask for, so the phone checks against a filler
      // of 32 bytes of 7. The check still needs some key to run with, and the expected result is
      // "closed".
      const auto macKey = w.m().identity ? w.macKey() : Bytes(32, 7);
      auto outcome = std::make_shared<std::optional<bool>>();
      ++w.waitingReads;
      platform::Task::start(
          [&w, dialed, macKey, outcome](platform::CancelToken) -> QCoro::Task<void> {
            *outcome = (co_await dialed->checkPairedHost(macKey, {}, w.phoneKeychain)).has_value();
            --w.waitingReads;
          },
          w.w.rt);
      // The phone's check is already running when the host end turns up, so the host side is
      // wrapped and passed to the model here by hand, in the middle of the exchange, instead of
      // through open().
      ASSERT_TRUE(w.w.rt.runUntil([&] { return w.accepted != nullptr; }));
      auto host = std::make_shared<SignalChannel>(w.accepted, w.w.rt);
      w.channels.push_back(host);
      w.m().onChannel(host);
      ASSERT_TRUE(w.w.rt.runUntil([&] { return outcome->has_value(); }));
      EXPECT_EQ(**outcome ? "answered" : "closed", row.sees);
      EXPECT_EQ(w.m().statusMessage.get(), status);
      continue;
    }
    auto dialed = open(w);
    EXPECT_EQ(phoneRun(w, [&w, dialed, phone = row.phone] { return phone(w, dialed); }), row.sees);
    EXPECT_EQ(w.m().statusMessage.get(), status);
  }
}

// The phone's side of a code pairing: the code the Mac shows, the 20 rounds
// and the sealed login password; then its first offer with the derived proof.
QCoro::Task<std::string> pairByCode(AdmissionWorld& w, std::shared_ptr<SignalChannel> channel, std::string password,
                                    int& messages, std::optional<Bytes>& invitationSecret) {
  // The key pair is made before the first message because its public half travels in that message.
  // The whole pair is moved into the exchange further down, so nothing after that point may use
  // this variable.
  auto ephemeral = session::AgreementKey::generate();
  (void)co_await channel->send(Step(Cases::RequestCode{w.phone.publicKey(), ephemeral.publicKey(), "Anna"}));
  messages = 1;
  auto step = co_await channel->receivePairing();
  ++messages;
  // The pointer looks into step, so it is valid only until step is assigned again. The exchange is
  // built from both host keys before the rounds start overwriting step.
  const auto* hostKey = step ? std::get_if<Cases::HostKey>(&*step) : nullptr;
  if (!hostKey) co_return stepText(step);
  auto exchange = session::PasskeyExchange::make(session::Passkey::Role::phone, w.phone.publicKey(), hostKey->host,
                                                 std::move(ephemeral), hostKey->ephemeral, *w.m().pairingCode.get());
  // Each round keeps a strict order: send our commitment, take the host's, and only then reveal
  // our nonce. Revealing earlier would let the other side choose its commitment knowing ours. The
  // host's nonce is checked against its commitment before the next round begins, and one mismatch
  // ends the pairing.
  for (std::int64_t round = 0; round < session::PasskeyExchange::rounds; ++round) {
    (void)co_await channel->send(Step(Cases::Commit{round, *exchange->commit(round)}));
    step = co_await channel->receivePairing();
    const auto* commit = step ? std::get_if<Cases::Commit>(&*step) : nullptr;
    if (!commit) co_return stepText(step);
    exchange->receive(commit->commitment, round);
    (void)co_await channel->send(Step(Cases::Reveal{round, *exchange->reveal(round)}));
    step = co_await channel->receivePairing();
    const auto* reveal = step ? std::get_if<Cases::Reveal>(&*step) : nullptr;
    if (!reveal || !exchange->check(reveal->nonce, round)) co_return "round failed";
    messages += 4;
  }
  const auto keys = exchange->keys();
  // Layout is nonce, then ciphertext, then tag. For the 13-byte "correct horse" that is 12 + 13 +
  // 16 = 41 bytes. The encryption writes just past the nonce and reads the nonce from the front of
  // the same buffer, so the random bytes must be filled in first.
  Bytes sealed(crypto_aead_chacha20poly1305_ietf_NPUBBYTES + password.size() +
               crypto_aead_chacha20poly1305_ietf_ABYTES);
  randombytes_buf(sealed.data(), crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
  unsigned long long length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + crypto_aead_chacha20poly1305_ietf_NPUBBYTES, &length,
                                            reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                                            nullptr, 0, nullptr, sealed.data(), keys->seal.bytes().data());
  (void)co_await channel->send(Step(Cases::Password{sealed}));
  ++messages;
  step = co_await channel->receivePairing();
  ++messages;
  // Handed out only after the host answers with Paired, so a caller that finds a secret knows the
  // pairing went through to the end.
  if (step && std::holds_alternative<Cases::Paired>(*step)) invitationSecret = keys->invitation;
  co_return step&& std::holds_alternative<Cases::Paired>(*step) ? "paired" : stepText(step);
}

TEST(Openings, ACodePairedPhonesFirstOfferStartsWithoutAskingAndNoLogHoldsThePassword) {
  const std::string password = "correct horse";
  // Capturing starts before the world is built and lasts through the offer, so the search at the
  // end covers setup, pairing and admission alike.
  brimlock::log::Capture logs;
  AdmissionWorld w;
  w.m().createInvitation();
  auto dialed = open(w);
  int messages = 0;
  std::optional<Bytes> secret;
  EXPECT_EQ(phoneRun(w, [&] { return pairByCode(w, dialed, password, messages, secret); }), "paired");
  // One request and one host key make 2, 20 rounds of two commits and two reveals make 80, and the
  // sealed password with its reply makes 2 more: 84.
  EXPECT_EQ(messages, 84);
  ASSERT_TRUE(secret);
  // The host records the pairing once its own send of "paired" has completed,
  // which may hand back a moment after the phone has read it.
  ASSERT_TRUE(w.w.rt.runUntil([&] { return w.m().codePaired.contains(w.phone.publicKey()); }));
  EXPECT_FALSE(w.m().invitation.get()) << "pairing closes the invitation";

  // The derived secret is what the offer proves itself with, and "auto-start" means no question to
  // the user. The codePaired entry is gone afterwards, so it serves a single offer.
  EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, {.secret = *secret}), w.phone), "auto-start");
  EXPECT_FALSE(w.m().codePaired.contains(w.phone.publicKey()));
  EXPECT_EQ(logs.text().find(password), std::string::npos) << logs.text();
}

// A refused route reaches the status message on an idle host but not on one that is sharing. The
// third row is idle as well, yet stays silent, because the phone hanging up is not reported as an
// error.
TEST(Openings, AnErrorThatEndsAChannelShowsOnlyWhileTheHostIsIdle) {
  struct Row {
    const char* name;
    bool sharing;
    bool hangUp;
    bool shown;
  };
  for (const auto& row :
       {Row{"idle host, refused route", false, false, true}, Row{"sharing host, refused route", true, false, false},
        Row{"the phone hangs up first", false, true, false}}) {
    SCOPED_TRACE(row.name);
    AdmissionWorld w;
    w.m().sharing = row.sharing;
    w.m().statusMessage = "before";
    auto dialed = open(w);
    const auto offer = w.offer(w.phone, {.route = Route::direct});
    EXPECT_EQ(phoneRun(w,
                       [dialed, offer, hangUp = row.hangUp]() -> QCoro::Task<std::string> {
                         if (hangUp) {
                           dialed->close();
                           co_return "closed";
                         }
                         (void)co_await dialed->send(offer);
                         co_return (co_await dialed->receive()) ? "answered" : "closed";
                       }),
              "closed");
    // The result is ignored on purpose: two of the three rows expect no change and run the full
    // 300 ms. That wait gives an unwanted message time to appear before the comparison.
    w.w.rt.runUntil([&] { return w.m().statusMessage.get() != "before"; }, 300ms);
    EXPECT_EQ(w.m().statusMessage.get(),
              row.shown ? connectivity::errorDescription(LinkError::noRoute) : std::string("before"));
  }
}

TEST(Openings, AnOverlayLinkCarriesOneOfferAndStaysOpenOnlyForAnAnswerOrASession) {
  using Link = testing::LinkRig;
  struct Row {
    const char* name;
    std::function<void(AdmissionWorld&, Link&)> setup;
    bool closed;
    std::size_t answers;
  };
  // An accepted offer waits for the user here, so its road stays as admission left it.
  const auto paired = [](AdmissionWorld& w, Link& link, testing::OfferShape shape) {
    w.trust(w.phone, DeviceGrant::ask);
    // The link's pin is registered under the phone's key, so the offer arrives from a peer the
    // mesh already ties to that phone.
    w.w.neighbours.mesh->pins[w.phone.publicKey()] = link.peerPin();
    link.queue(w.offer(w.phone, shape));
  };
  // The rows after the first differ only in the offer's shape. The default shape makes admission
  // throw, and the link closes with nothing sent. Native without control is refused by one answer
  // on a link left open. Native alone is accepted and waits for the user, so no answer has gone
  // out yet.
  const Row rows[] = {
      {"nothing arrives", [](AdmissionWorld&, Link& link) { link.end(); }, true, 0},
      {"admission throws", [&](AdmissionWorld& w, Link& link) { paired(w, link, {}); }, true, 0},
      {"refused with an answer",
       [&](AdmissionWorld& w, Link& link) { paired(w, link, {.control = false, .native = true}); }, false, 1},
      {"accepted", [&](AdmissionWorld& w, Link& link) { paired(w, link, {.native = true}); }, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdmissionWorld w;
    Link link;
    row.setup(w, link);
    w.m().serveLink(link.link);
    w.settle();
    EXPECT_EQ(link.closes() > 0, row.closed);
    EXPECT_EQ(link.sent().size(), row.answers);
  }
}

TEST(Openings, TheEmbeddedNodeGoingAwayEndsOnlyAnOverlaySession) {
  // Both offers travel over the same kind of link and differ only in the route they name. That
  // route, not the link, decides whether losing the node drops the waiting offer.
  for (const Route route : {Route(Route::tailscale), Route(Route::local)}) {
    SCOPED_TRACE(std::string(route.rawValue()));
    AdmissionWorld w;
    w.m().tailEnabled = true;
    // The offer waits for the user, as a session start would hold it too.
    w.trust(w.phone, DeviceGrant::ask);
    testing::LinkRig rig;
    w.w.neighbours.mesh->pins[w.phone.publicKey()] = rig.peerPin();
    rig.queue(w.offer(w.phone, {.route = route, .native = true}));
    w.m().serveLink(rig.link);
    w.settle();
    ASSERT_TRUE(w.m().embeddedLink);
    // Cleared so that whatever stands there after the disconnect was put there by the disconnect.
    // The local row relies on this, as it expects no message at all.
    w.m().statusMessage = std::nullopt;
    w.w.neighbours.mesh->disconnected();
    w.settle();
    if (route == Route::tailscale) {
      EXPECT_FALSE(w.m().pending);
      EXPECT_EQ(w.m().statusMessage.get(), "内嵌节点已断开。");
    } else {
      EXPECT_TRUE(w.m().pending);
      EXPECT_FALSE(w.m().statusMessage.get());
    }
  }
}

}  // namespace
}  // namespace brimlock::host

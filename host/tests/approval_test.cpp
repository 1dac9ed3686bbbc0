// Approval pairing on a started host, phones asking over real signal
// channels, in virtual time: the request and its check digits, the secret
// handed out and used by the first offer, the refusals before asking, the
// two sliding throttles, the 60 s timeout and its token.

#include <gtest/gtest.h>

#include "AdmissionWorld.hpp"
#include "session/Passkey.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::AdmissionWorld;
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

constexpr std::string_view busyText = "Mac 正在处理另一台手机的配对请求，请稍后再试。";
constexpr std::string_view tooOften = "这台设备请求配对太频繁，请 10 分钟后再试，或改用配对码。";
constexpr std::string_view tooManyRefusals = "Mac 上已多次没有允许配对请求，请 10 分钟后再试，或改用配对码。";
constexpr std::string_view notAllowed = "Mac 上没有允许这次配对。";

// What one asking phone has seen so far: "awaiting", "approved" or a refusal's text.
struct Asker {
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::optional<Bytes>> secret = std::make_shared<std::optional<Bytes>>();
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  std::string last() const { return seen->empty() ? "" : seen->back(); }
};

Asker ask(AdmissionWorld& w, Bytes key, std::string name = "Anna", std::string address = "192.168.1.20") {
  Asker asker;
  w.net.setSource(address);
  auto [dialed, host] = w.channelPair();
  w.m().onChannel(host);
  ++w.waitingReads;
  platform::Task::start(
      [&w, dialed, key, name, asker](platform::CancelToken) -> QCoro::Task<void> {
        (void)co_await dialed->send(Step(Cases::AskApproval{key, name}));
        for (;;) {
          auto step = co_await dialed->receivePairing();
          if (!step) break;
          if (std::holds_alternative<Cases::AwaitingApproval>(*step)) asker.seen->push_back("awaiting");
          if (const auto* approved = std::get_if<Cases::Approved>(&*step)) {
            asker.seen->push_back("approved");
            *asker.secret = approved->secret;
          }
          if (const auto* refused = std::get_if<Cases::Refused>(&*step)) asker.seen->push_back(refused->reason);
        }
        *asker.done = true;
        --w.waitingReads;
      },
      w.w.rt);
  EXPECT_TRUE(w.w.rt.runUntil([&] { return !asker.seen->empty(); }));
  // The phone may hear "awaiting" before the host has seen its send complete:
  // wait until the request is published and its timeout armed.
  if (asker.last() == "awaiting") {
    EXPECT_TRUE(w.w.rt.runUntil([&] { return w.m().pairToken.has_value(); }));
  }
  w.settle();
  return asker;
}

// Waits for the phone to hear how its ask ended.
void waitEnd(AdmissionWorld& w, const Asker& asker) {
  EXPECT_TRUE(w.w.rt.runUntil([&] { return *asker.done; }));
  w.settle();
}

TEST(Approval, AnApprovedPhoneGetsASecretThatAdmitsItsFirstOffer) {
  AdmissionWorld w;
  w.m().createInvitation();
  w.m().codePaired[w.otherPhone.publicKey()] = {Bytes(32, 3), w.now()};  // expired: cleared on approval
  auto asker = ask(w, w.phone.publicKey(), "  Anna  ");
  EXPECT_EQ(*asker.seen, std::vector<std::string>{"awaiting"});
  ASSERT_TRUE(w.m().pairRequest.get());
  EXPECT_EQ(
      *w.m().pairRequest.get(),
      (HostModel::PairRequest{"Anna", "192.168.1.20", session::Passkey::checkDigits(w.macKey(), w.phone.publicKey())}));
  EXPECT_EQ(w.m().statusMessage.get(), "“Anna”请求配对…");
  EXPECT_EQ(w.w.application.attentionRequests, std::vector{platform::system::AttentionRequest::critical});

  w.w.rt.advance(10s);
  w.m().answerPairRequest(true);
  waitEnd(w, asker);
  EXPECT_EQ(asker.last(), "approved");
  ASSERT_TRUE(*asker.secret);
  EXPECT_EQ((*asker.secret)->size(), 32u);
  ASSERT_TRUE(w.m().codePaired.contains(w.phone.publicKey()));
  EXPECT_EQ(w.m().codePaired[w.phone.publicKey()].secret, **asker.secret);
  EXPECT_EQ(w.m().codePaired[w.phone.publicKey()].expires, w.now() + 120s);
  EXPECT_FALSE(w.m().codePaired.contains(w.otherPhone.publicKey()));
  EXPECT_EQ(w.m().statusMessage.get(), "已允许“Anna”配对，正在连接…");
  EXPECT_FALSE(w.m().pairRequest.get());
  EXPECT_TRUE(w.m().pairRefusals.empty());

  w.m().answerPairRequest(false);  // answered already: nothing more happens
  EXPECT_TRUE(w.m().pairRefusals.empty());
  EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, {.secret = **asker.secret}), w.phone), "auto-start");
}

TEST(Approval, AsksRefusedBeforeTheUserIsAsked) {
  struct Row {
    const char* name;
    std::function<Bytes(AdmissionWorld&)> key;
    std::function<void(AdmissionWorld&)> setup;
    std::string sees;
  };
  const auto phoneKey = [](AdmissionWorld& w) { return w.phone.publicKey(); };
  const auto invite = [](AdmissionWorld& w) { w.m().createInvitation(); };
  const Row rows[] = {
      {"a 31-byte key", [](AdmissionWorld&) { return Bytes(31, 4); }, invite, "配对请求无效。"},
      {"the Mac's own key", [](AdmissionWorld& w) { return w.macKey(); }, invite, "配对请求无效。"},
      {"no invitation", phoneKey, {}, "请先在 Mac 上点「添加手机配对」，再在手机上请求配对。"},
      {"an expired invitation", phoneKey,
       [&](AdmissionWorld& w) {
         invite(w);
         w.w.rt.advance(120s);
       },
       "请先在 Mac 上点「添加手机配对」，再在手机上请求配对。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdmissionWorld w;
    if (row.setup) row.setup(w);
    auto asker = ask(w, row.key(w));
    waitEnd(w, asker);
    EXPECT_EQ(*asker.seen, std::vector<std::string>{row.sees});
    EXPECT_TRUE(w.m().pairAsks.empty()) << "not counted";
    EXPECT_FALSE(w.m().pairRequest.get());
  }
}

TEST(Approval, AsksPerAddressSlideOverTenMinutes) {
  AdmissionWorld w;
  w.m().createInvitation();
  auto first = ask(w, w.phone.publicKey(), "Anna", "192.168.1.20");
  EXPECT_EQ(first.last(), "awaiting");
  // Waiting for the first: the next two are told so, and still counted.
  for (int i = 0; i < 2; ++i) {
    auto next = ask(w, w.otherPhone.publicKey(), "Bob", "192.168.1.20");
    waitEnd(w, next);
    EXPECT_EQ(next.last(), busyText);
  }
  auto fourth = ask(w, w.otherPhone.publicKey(), "Bob", "192.168.1.20");
  waitEnd(w, fourth);
  EXPECT_EQ(fourth.last(), tooOften);
  EXPECT_EQ(w.m().pairAsks.at("192.168.1.20").size(), 3u) << "the fourth is not recorded";
  auto elsewhere = ask(w, w.otherPhone.publicKey(), "Bob", "192.168.1.21");
  waitEnd(w, elsewhere);
  EXPECT_EQ(elsewhere.last(), busyText) << "another address passes the address limit";

  // Unanswered, the request is refused after 60 s; that counts as a refusal.
  w.w.rt.advance(59s);
  EXPECT_FALSE(*first.done);
  w.w.rt.advance(1s);
  waitEnd(w, first);
  EXPECT_EQ(first.last(), notAllowed);
  EXPECT_EQ(w.m().statusMessage.get(), "没有允许“Anna”配对。");
  EXPECT_EQ(w.m().pairRefusals.size(), 1u);

  // 600 s after the first three asks the address may ask again.
  w.w.rt.advance(539s);
  w.m().createInvitation();
  auto early = ask(w, w.phone.publicKey(), "Anna", "192.168.1.20");
  waitEnd(w, early);
  EXPECT_EQ(early.last(), tooOften);
  w.w.rt.advance(1s);
  auto again = ask(w, w.phone.publicKey(), "Anna", "192.168.1.20");
  EXPECT_EQ(again.last(), "awaiting");
  w.m().answerPairRequest(false);
  waitEnd(w, again);
}

TEST(Approval, ThreeRefusalsCloseApprovalForEveryoneForTenMinutes) {
  AdmissionWorld w;
  w.m().createInvitation();
  for (int i = 0; i < 3; ++i) {
    w.m().createInvitation();
    auto asker = ask(w, w.phone.publicKey(), "Anna", "10.0.0." + std::to_string(i));
    ASSERT_EQ(asker.last(), "awaiting");
    w.m().answerPairRequest(false);
    waitEnd(w, asker);
    EXPECT_EQ(asker.last(), notAllowed);
    w.w.rt.advance(100s);
  }
  // Refusals at 0, 100 and 200 s; now is 300 s.
  auto blocked = ask(w, w.otherPhone.publicKey(), "Bob", "10.0.0.9");
  waitEnd(w, blocked);
  EXPECT_EQ(blocked.last(), tooManyRefusals);
  w.w.rt.advance(300s);  // the oldest is exactly 600 s old: out of the window
  w.m().createInvitation();
  auto open = ask(w, w.otherPhone.publicKey(), "Bob", "10.0.0.9");
  EXPECT_EQ(open.last(), "awaiting");
  w.m().answerPairRequest(true);
  waitEnd(w, open);
}

TEST(Approval, ALateTimeoutNeverAnswersALaterRequest) {
  AdmissionWorld w;
  w.m().createInvitation();
  auto first = ask(w, w.phone.publicKey(), "   ");
  EXPECT_EQ(w.m().pairRequest.get()->name, "iPhone") << "a name of spaces";
  w.w.rt.advance(10s);
  w.m().answerPairRequest(true);
  waitEnd(w, first);

  w.w.rt.advance(20s);
  auto second = ask(w, w.otherPhone.publicKey(), std::string(60, 'n'));
  EXPECT_EQ(w.m().pairRequest.get()->name, std::string(48, 'n'));
  w.w.rt.advance(31s);  // the first request's timeout has fired by now
  EXPECT_TRUE(w.m().pairRequest.get()) << "the first timeout's token is not this request's";
  EXPECT_TRUE(w.m().pairRefusals.empty());
  w.w.rt.advance(29s);
  waitEnd(w, second);
  EXPECT_EQ(second.last(), notAllowed);
  EXPECT_EQ(w.m().pairRefusals.size(), 1u);
}

TEST(Approval, NoSecureRandomMeansNoSecret) {
  AdmissionWorld w;
  w.m().createInvitation();
  w.w.mac.randomStatus = -25291;  // the secure random source is not available
  auto asker = ask(w, w.phone.publicKey());
  w.m().answerPairRequest(true);
  waitEnd(w, asker);
  EXPECT_EQ(asker.last(), "Mac 无法生成配对密钥。");
  EXPECT_TRUE(w.m().codePaired.empty());
}

}  // namespace
}  // namespace brimlock::host

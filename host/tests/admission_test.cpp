// Session admission with real signed offers and a wall clock that moves only
// with virtual time: one table of roads, routes, media, pairing classes and
// host states against what the phone is told or what is thrown; replay across
// roads, the clock-skew edge, the limits kept, and what an accepted attempt
// leaves for the session start.

#include <gtest/gtest.h>

#include "AdmissionWorld.hpp"
#include "host/pairing/AdmissionRules.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::Route;
using session::DeviceGrant;
using testing::AdmissionWorld;
using testing::OfferShape;

// Builds the expected outcome for an offer that is turned down with a reason: the prefix and the
// exact text shown on the phone. Other outcomes, such as "rejected", "noRoute" or "ask", are
// compared as bare strings.
std::string refused(std::string_view text) {
  return "refused: " + std::string(text);
}

// Each row builds its own world, prepares it, delivers one offer and compares the outcome string.
// Neighbouring rows often differ in a single condition, so a changed outcome points at the rule
// behind it. When adding a rule, add the row next to the one it departs from.
TEST(Admission, OneOfferAgainstRoadRouteMediaPairingAndHostState) {
  using W = AdmissionWorld;
  // Registers an overlay pin for the phone under its public key. The value is 64 times 'a', so the
  // row whose media pin is 64 times 'b' is a mismatch.
  const auto mesh = [](W& w) { w.w.neighbours.mesh->pins[w.phone.publicKey()] = std::string(64, 'a'); };
  const auto tailOn = [](W& w) { w.m().tailEnabled = true; };
  // Opens an invitation and writes its secret into the row's shape, so it has to run before the
  // offer is made from that shape.
  const auto invite = [](W& w, OfferShape& shape) {
    w.m().createInvitation();
    shape.secret = w.m().invitation.get()->secret;
  };
  // Gives the phone a code-paired entry valid for another 120 s and makes the offer prove the same
  // 32 bytes. Like `invite` it overwrites `shape.secret`, so when both run, the later one decides
  // what the offer proves.
  const auto codePaired = [](W& w, OfferShape& shape) {
    w.m().codePaired[w.phone.publicKey()] = {Bytes(32, 9), w.now() + 120s};
    shape.secret = Bytes(32, 9);
  };
  // Writes the removal into the defaults under the phone's key. Rows pass it as `beforeModel`, so
  // the entry is already there when the model is made.
  const auto removed = [](W& w) {
    platform::defaults::Dictionary dict{{W::keyOf(w.phone), platform::defaults::Value(w.now())}};
    w.w.defaults.set("removedPhones", platform::defaults::Value(dict));
  };
  // Another paired phone's request is waiting for the user.
  const auto waiting = [](W& w) {
    // Trusted without a grant, this phone gets a prompt that stays pending. The busy row that uses
    // this helper expects the name from the offer below, not the shorter one given here.
    w.trust(w.otherPhone, std::nullopt, "Bob");
    ASSERT_EQ(w.deliver(Road::channel, w.offer(w.otherPhone, {.name = "Bob 的 iPhone"}), w.otherPhone), "ask");
  };
  // Sets the flag alone, with no peer or phone name behind it, which is why the rows using it
  // expect the generic name in the busy text.
  const auto sharing = [](W& w) { w.m().sharing = true; };

  // `setup` may change the shape as well as the world; `beforeModel` sees only the world. An empty
  // function in either place means nothing to prepare.
  struct Row {
    const char* name;
    Road road;
    OfferShape shape;
    std::function<void(W&)> beforeModel;  // defaults and the like
    std::function<void(W&, OfferShape&)> setup;
    std::string expected;
  };
  // Returns a setup hook for a grant. The grant is captured by value because the hook is called
  // long after this call has returned. Without a grant the phone is still paired, and is asked
  // about just as with `ask`.
  const auto trusted = [](std::optional<DeviceGrant> grant) {
    return [grant](W& w, OfferShape&) { w.trust(w.phone, grant); };
  };
  // The `[&]` hooks refer to the helper lambdas above, which live until the test ends, so the rows
  // must not be moved out of this function without them.
  const Row rows[] = {
      // routes by road
      {"no route is local: unpaired, no invitation",
       Road::channel,
       {.route = std::nullopt},
       {},
       {},
       refused(expiredPairingText)},
      {"no route from iCloud", Road::cloud, {.route = std::nullopt}, {}, {}, "noRoute"},
      {"direct on a channel", Road::channel, {.route = Route::direct}, {}, trusted(DeviceGrant::control), "noRoute"},
      {"direct on a link", Road::link, {.route = Route::direct}, {}, trusted(DeviceGrant::control), "noRoute"},
      {"local from iCloud", Road::cloud, {.route = Route::local}, {}, trusted(DeviceGrant::control), "noRoute"},
      {"overlay route while off",
       Road::channel,
       {.route = Route::tailscale},
       {},
       trusted(DeviceGrant::control),
       "noRoute"},
      {"overlay route on a channel while on",
       Road::channel,
       {.route = Route::tailscale},
       {},
       [&](W& w, OfferShape& s) {
         // Turning the overlay on is the only difference from the row before, and it takes the
         // same offer from "noRoute" to "auto-start".
         tailOn(w);
         trusted(DeviceGrant::control)(w, s);
       },
       "auto-start"},
      // native media
      {"overlay route on a channel with native media",
       Road::channel,
       {.route = Route::tailscale, .native = true},
       {},
       [&](W& w, OfferShape& s) {
         // Overlay and grant are as in the accepted row above, so the native media is what gets
         // this offer rejected on a channel.
         tailOn(w);
         trusted(DeviceGrant::control)(w, s);
       },
       "rejected"},
      {"native media on a channel without ICE",
       Road::channel,
       {.native = true},
       {},
       trusted(DeviceGrant::control),
       "rejected"},
      {"native media on a channel with ICE",
       Road::channel,
       {.native = true, .ice = true},
       {},
       trusted(DeviceGrant::control),
       "auto-start"},
      {"link without media",
       Road::link,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // Pin and pairing are in place, which leaves the absent media as the reason for the
         // rejection.
         mesh(w);
         trusted(DeviceGrant::ask)(w, s);
       },
       "rejected"},
      {"link whose media pin is not the link's",
       Road::link,
       {.native = true, .pin = std::string(64, 'b')},
       {},
       [&](W& w, OfferShape& s) {
         // The registered pin is all 'a' while the offer's media names all 'b'; pairing alone does
         // not make up for the difference.
         mesh(w);
         trusted(DeviceGrant::ask)(w, s);
       },
       "rejected"},
      {"link from a phone without an overlay pin",
       Road::link,
       {.native = true},
       {},
       trusted(DeviceGrant::ask),
       "rejected"},
      {"link from an unpaired phone",
       Road::link,
       {.native = true},
       {},
       [&](W& w, OfferShape&) { mesh(w); },
       "rejected"},
      {"link, local route, media with ICE",
       Road::link,
       {.native = true, .ice = true},
       {},
       [&](W& w, OfferShape& s) {
         // ICE counts the other way round on a link: native media on a channel is rejected without
         // it, native media on this link is rejected with it.
         mesh(w);
         trusted(DeviceGrant::ask)(w, s);
       },
       "rejected"},
      {"link, media matching",
       Road::link,
       {.native = true},
       {},
       [&](W& w, OfferShape& s) {
         // The accepted case for a link on the local route. The rejected link rows above each
         // depart from it in one point: media, media pin, registered pin, pairing or ICE.
         mesh(w);
         trusted(DeviceGrant::ask)(w, s);
       },
       "ask"},
      {"link, overlay route while on",
       Road::link,
       {.route = Route::tailscale, .native = true},
       {},
       [&](W& w, OfferShape& s) {
         tailOn(w);
         mesh(w);
         trusted(DeviceGrant::control)(w, s);
       },
       "auto-start"},
      // shape and readiness
      {"no control asked, paired phone",
       Road::channel,
       {.control = false},
       {},
       trusted(DeviceGrant::control),
       refused("请在手机上请求控制，或更新 Tovik 后重试。")},
      {"paired phone, Mac not ready",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // The control grant would otherwise start the session at once, so the outcome shows that
         // readiness is checked even for a fully trusted phone.
         w.m().setupDeferred = true;
         trusted(DeviceGrant::control)(w, s);
       },
       "paired only"},
      {"paired phone's restart, Mac not ready",
       Road::channel,
       {.resumes = protocol::Uuid::random()},
       {},
       [&](W& w, OfferShape& s) {
         // Naming a session to resume gives no exemption from readiness: the outcome is the same
         // as for a fresh offer.
         w.m().setupDeferred = true;
         trusted(DeviceGrant::control)(w, s);
       },
       "paired only"},
      // pairing classes
      {"paired, grant control", Road::channel, {}, {}, trusted(DeviceGrant::control), "auto-start"},
      {"paired, grant ask", Road::channel, {}, {}, trusted(DeviceGrant::ask), "ask"},
      {"paired, no grant", Road::channel, {}, {}, trusted(std::nullopt), "ask"},
      {"same account through iCloud", Road::cloud, {.route = Route::direct}, {}, {}, "auto-start"},
      {"same account, setting off",
       Road::cloud,
       {.route = Route::direct},
       {},
       [](W& w, OfferShape&) { w.m().sameAccountPairing = false; },
       refused(notPairedText)},
      {"same account, removed earlier", Road::cloud, {.route = Route::direct}, removed, {}, refused(removedText)},
      {"unpaired on the overlay route",
       Road::channel,
       {.route = Route::tailscale},
       {},
       [&](W& w, OfferShape&) { tailOn(w); },
       refused(notPairedText)},
      {"removed, on the overlay route",
       Road::channel,
       {.route = Route::tailscale},
       removed,
       [&](W& w, OfferShape&) { tailOn(w); },
       refused(removedText)},
      {"invitation proof", Road::channel, {}, {}, invite, "ask"},
      {"proof under another secret while invited",
       Road::channel,
       {.secret = Bytes(32, 1)},
       {},
       [&](W& w, OfferShape&) { w.m().createInvitation(); },
       refused(unverifiedText)},
      {"removed phone pairs again by invitation", Road::channel, {}, removed, invite, "ask"},
      {"removed phone without proof", Road::channel, {}, removed, {}, refused(removedText)},
      {"code-paired proof", Road::channel, {}, {}, codePaired, "auto-start"},
      {"code-paired entry, invitation's proof",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // The order matters: `invite` runs last, so the offer proves the invitation's secret
         // while the code-paired entry is still valid. A valid entry alone decides which secret
         // counts, and the open invitation is not tried as a second chance.
         codePaired(w, s);
         invite(w, s);
       },
       refused(unverifiedText)},
      {"expired code-paired entry falls through to the invitation",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // The entry is set directly instead of through `codePaired`, which would replace the
         // invitation's secret in the shape. An expiry equal to the current time is enough for the
         // entry to have lapsed when the offer is delivered.
         invite(w, s);
         w.m().codePaired[w.phone.publicKey()] = {Bytes(32, 9), w.now()};
       },
       "ask"},
      // busy
      {"busy: unpaired phone with a valid proof",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // Even with a valid proof, an unpaired phone gets "closed" and not the busy text, which
         // would tell it that another phone is connected.
         sharing(w);
         invite(w, s);
       },
       "closed"},
      {"busy: paired phone, no takeover",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // The other phone's prompt must be pending before this offer arrives, since that prompt
         // is what makes the host busy.
         waiting(w);
         trusted(DeviceGrant::control)(w, s);
       },
       "busy: Bob 的 iPhone"},
      {"busy with no name known",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         sharing(w);
         trusted(DeviceGrant::control)(w, s);
       },
       "busy: 另一台手机"},
      {"busy: takeover with grant ask",
       Road::channel,
       {.takeOver = true},
       {},
       [&](W& w, OfferShape& s) {
         // Asking to take over is not enough: with the `ask` grant the running session stays and
         // the phone hears that the host is busy.
         sharing(w);
         trusted(DeviceGrant::ask)(w, s);
       },
       "busy: 另一台手机"},
      {"busy: takeover with grant control",
       Road::channel,
       {.takeOver = true},
       {},
       [&](W& w, OfferShape& s) {
         sharing(w);
         trusted(DeviceGrant::control)(w, s);
       },
       "auto-start"},
      {"busy: the same phone starts over",
       Road::channel,
       {},
       {},
       [&](W& w, OfferShape& s) {
         // This first offer leaves a prompt pending for the same phone. The loop then delivers a
         // second one, which gets a prompt of its own instead of a busy answer.
         trusted(DeviceGrant::ask)(w, s);
         ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");
       },
       "ask"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    W w(row.beforeModel ? std::function<void(W&)>(row.beforeModel) : std::function<void(W&)>());
    // A copy, because the rows are const and `setup` may write a secret into the shape.
    OfferShape shape = row.shape;
    if (row.setup) row.setup(w, shape);
    // Taken after `setup`, since a setup that delivers an offer of its own already changes both
    // values. In the row with another phone waiting, that phone's prompt must survive the refusal.
    const auto before = w.m().generation;
    const auto pendingBefore = w.m().pending;
    EXPECT_EQ(w.deliver(row.road, w.offer(w.phone, shape), w.phone), row.expected);
    if (!row.expected.starts_with("auto") && row.expected != "ask") {
      EXPECT_EQ(w.m().generation, before) << "nothing but an acceptance renews the attempt";
      EXPECT_EQ(w.m().pending, pendingBefore);
    }
  }
}

TEST(Admission, AcceptanceConsumesTheProofAndKeepsTheOffersChoices) {
  AdmissionWorld w;
  OfferShape shape{.limits = protocol::VideoLimits{30, 4'000'000}};
  w.m().createInvitation();
  // Read before delivery, because acceptance clears the invitation.
  shape.secret = w.m().invitation.get()->secret;
  const auto offer = w.offer(w.phone, shape);
  ASSERT_EQ(w.deliver(Road::channel, offer, w.phone), "ask");
  EXPECT_FALSE(w.m().invitation.get()) << "an invitation serves one offer";
  EXPECT_FALSE(w.m().pairingCode.get()) << "and its code closes with it";
  EXPECT_EQ(w.m().attemptKey, w.phone.publicKey());
  EXPECT_EQ(w.m().quality, protocol::VideoQuality::smooth);
  EXPECT_EQ(w.m().limits, (protocol::VideoLimits{30, 4'000'000}));
  EXPECT_EQ(w.m().pendingName.get(), "Anna 的 iPhone");
  EXPECT_EQ(w.m().statusMessage.get(), "来自“Anna 的 iPhone”的局域网请求。");
  EXPECT_EQ(w.w.application.attentionRequests, std::vector{platform::system::AttentionRequest::informational});
  EXPECT_TRUE(w.m().reply);

  // A code-paired phone's entry is used up by its first offer.
  AdmissionWorld c;
  // A separate world, as the first one still has a pending request that would make it busy.
  c.m().codePaired[c.phone.publicKey()] = {Bytes(32, 9), c.now() + 120s};
  ASSERT_EQ(c.deliver(Road::channel, c.offer(c.phone, {.secret = Bytes(32, 9)}), c.phone), "auto-start");
  EXPECT_FALSE(c.m().codePaired.contains(c.phone.publicKey()));
  EXPECT_EQ(c.m().statusMessage.get(), "“Anna 的 iPhone”正在通过局域网连接…");
}

TEST(Admission, TheNicknameIsAskedForTheStatusNamesTheOffer) {
  AdmissionWorld w;
  w.trust(w.phone, DeviceGrant::ask);
  // The nickname replaces the offered name in the prompt only; the status line keeps the name the
  // offer carries.
  w.m().rename(AdmissionWorld::keyOf(w.phone), "工作手机");
  ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");
  EXPECT_EQ(w.m().pendingName.get(), "工作手机");
  EXPECT_EQ(w.m().statusMessage.get(), "来自“Anna 的 iPhone”的局域网请求。");
}

TEST(Admission, AnOfferIsSeenOnceOnEveryRoadAlsoWhenRefused) {
  AdmissionWorld w;
  w.trust(w.phone, DeviceGrant::control);
  w.m().tailEnabled = true;
  w.w.neighbours.mesh->pins[w.phone.publicKey()] = std::string(64, 'a');
  // Refused the first time (no control asked): the replay is still rejected.
  const auto shapeless = w.offer(w.phone, {.route = Route::tailscale, .control = false, .native = true});
  EXPECT_EQ(w.deliver(Road::link, shapeless, w.phone), refused("请在手机上请求控制，或更新 Tovik 后重试。"));
  EXPECT_EQ(w.deliver(Road::link, shapeless, w.phone), "rejected");

  const auto offer = w.offer(w.phone, {.route = Route::tailscale, .native = true});
  EXPECT_EQ(w.deliver(Road::link, offer, w.phone), "auto-start");
  EXPECT_EQ(w.deliver(Road::channel, offer, w.phone), "rejected") << "another road, the same request";

  // The entry outlives the 600 s in which the offer verifies, then goes.
  AdmissionWorld later;
  later.trust(later.phone, DeviceGrant::control);
  const auto first = later.offer(later.phone, {.control = false});
  ASSERT_EQ(later.deliver(Road::channel, first, later.phone), refused("请在手机上请求控制，或更新 Tovik 后重试。"));
  later.w.rt.advance(1259s);
  // A new envelope with the old request id. The first one, 1259 s old, would fail on its age, so
  // only a freshly issued offer shows that the request itself is remembered.
  const auto again = later.offer(later.phone, {.control = false, .request = AdmissionWorld::requestOf(first)});
  EXPECT_EQ(later.deliver(Road::channel, again, later.phone), "rejected");
  // This makes 1260 s since the first delivery, and the entry is gone: the offer is judged anew
  // and refused for its shape. The rejected replay one second earlier did not prolong the entry.
  later.w.rt.advance(1s);
  EXPECT_EQ(later.deliver(Road::channel, again, later.phone), refused("请在手机上请求控制，或更新 Tovik 后重试。"));
}

TEST(Admission, AnOfferIssuedSixHundredSecondsAwayIsSkewed) {
  struct Row {
    double skew;
    std::string expected;
  };
  // The bound is exclusive and the same in both directions: 599.9 s early or late passes, exactly
  // 600 s does not.
  for (const auto& row :
       {Row{-599.9, "auto-start"}, Row{599.9, "auto-start"}, Row{600, "clockSkew"}, Row{-600, "clockSkew"}}) {
    SCOPED_TRACE(row.skew);
    AdmissionWorld w;
    w.trust(w.phone, DeviceGrant::control);
    EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, {.skew = row.skew}), w.phone), row.expected);
  }
}

TEST(Admission, LimitsAreKeptOnlyWithinTheirBounds) {
  struct Row {
    std::int64_t fps, bitrate;
    bool kept;
  };
  // Both ranges include their ends: 5 to 60 fps and 300,000 to 50,000,000 for the bitrate. One
  // value out of range drops the pair, so 30 fps with 299,999 keeps nothing, yet the offer itself
  // is still accepted.
  const Row rows[] = {{4, 4'000'000, false},  {5, 300'000, true},   {60, 50'000'000, true},
                      {61, 4'000'000, false}, {30, 299'999, false}, {30, 50'000'001, false}};
  AdmissionWorld w;
  w.trust(w.phone, DeviceGrant::control);
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.fps) + " fps, " + ::testing::PrintToString(row.bitrate));
    // Ends the attempt the previous row started, so that each offer meets an idle host.
    w.m().endSession(std::nullopt, false);
    ASSERT_EQ(
        w.deliver(Road::channel, w.offer(w.phone, {.limits = protocol::VideoLimits{row.fps, row.bitrate}}), w.phone),
        "auto-start");
    EXPECT_EQ(w.m().limits.has_value(), row.kept);
  }
}

TEST(Admission, AQuickReturnStartsWithoutAskingOnce) {
  AdmissionWorld w;
  w.trust(w.phone, DeviceGrant::ask);
  const auto last = protocol::Uuid::random();
  // The return window is open for 30 s and tied to both the phone's key and the session id.
  w.m().lastSession = HostModel::LastSession{w.phone.publicKey(), last, w.now() + 30s};
  EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, {.follows = protocol::Uuid::random()}), w.phone), "ask")
      << "it follows another session";
  // Clears the prompt left by the mismatched offer. Neither that offer nor this call may use up
  // `lastSession`, or the next offer would be asked about too.
  w.m().endSession(std::nullopt, false);
  EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, {.follows = last}), w.phone), "auto-start");
  // The window serves one return; a further offer naming the same session would be asked about
  // again.
  EXPECT_FALSE(w.m().lastSession);
}

TEST(Admission, AnUnansweredPromptExpiresAfterFortyFiveSecondsAndClosesTheRoad) {
  AdmissionWorld w;
  w.trust(w.phone, DeviceGrant::ask);
  testing::LinkRig rig;
  auto link = rig.link;
  // The registered pin has to equal the one the rig's socket reports, or the link's offer would be
  // rejected before any prompt.
  w.w.neighbours.mesh->pins[w.phone.publicKey()] = rig.peerPin();
  rig.queue(w.offer(w.phone, {.native = true}));
  w.m().serveLink(link);
  w.w.settle();
  ASSERT_TRUE(w.m().pending);
  EXPECT_EQ(w.m().embeddedLink, link);

  // 44 s and then 1 s put the expiry at 45 s, with the prompt still standing one second before.
  w.w.rt.advance(44s);
  EXPECT_TRUE(w.m().pending);
  w.w.rt.advance(1s);
  EXPECT_FALSE(w.m().pending);
  EXPECT_EQ(w.m().statusMessage.get(), "请求已过期。");
  EXPECT_GE(rig.closes(), 1) << "the phone's road is closed";
  // Expiry sends the phone no envelope; the closed link is all it notices.
  EXPECT_TRUE(rig.sent().empty());

  // A second offer from the same phone replaces the attempt: the first
  // prompt's expiry then does nothing to the second.
  w.m().statusMessage = std::nullopt;
  ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");
  // With the first prompt at 0 s and the second at 30 s, the check at 50 s lies past the first
  // deadline of 45 s but before the second at 75 s. An expiry not tied to its own attempt would
  // clear the newer prompt here.
  w.w.rt.advance(30s);
  ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");
  w.w.rt.advance(20s);
  EXPECT_TRUE(w.m().pending) << "only 20 s of the second prompt have passed";
  // Reaches 75 s, which is 45 s after the second prompt, so the replacement had its full time.
  w.w.rt.advance(25s);
  EXPECT_FALSE(w.m().pending);
}

}  // namespace
}  // namespace brimlock::host

// Invitations and paired phones: the invitation's preconditions, a pairing
// that can only finish as a pairing, remembering, grants, nicknames and
// revoking (also during a session), and keychain failures that leave every
// published table as it was.

#include <gtest/gtest.h>

#include "AdmissionWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using session::DeviceGrant;
using testing::AdmissionWorld;

using Grants = std::map<std::string, DeviceGrant>;
using Phones = std::map<std::string, std::string>;

// One model is used for both halves. The first call is refused while the listener fails, the
// second succeeds once the failure is cleared, so a refused invitation must leave nothing behind
// that blocks the next one.
TEST(Phones, AnInvitationNeedsTheLocalListener) {
  AdmissionWorld w({}, false);
  w.w.neighbours.listeners.failure = "no network";
  // An open setup page is put in place first, so the test can tell a page left alone by the
  // refused call from one closed by the successful call.
  w.m().setupPage = PermissionPage::onboarding;
  w.m().createInvitation();
  EXPECT_FALSE(w.m().invitation.get());
  EXPECT_EQ(w.m().setupPage.get(), PermissionPage::onboarding) << "nothing changes without a listener";

  w.w.neighbours.listeners.failure = std::nullopt;
  w.m().createInvitation();
  ASSERT_TRUE(w.m().invitation.get());
  EXPECT_EQ(w.m().invitation.get()->hostKey, w.macKey());
  // The invitation lasts 120 s from the world's current time. The expected time goes through
  // recordDate so that both sides of the comparison have the same form.
  EXPECT_EQ(w.m().invitation.get()->expires, testing::recordDate(w.now() + 120s));
  EXPECT_FALSE(w.m().setupPage.get());
  EXPECT_TRUE(w.m().pairingCode.get()) << "the code opens with it";
}

// The flag passed to rememberPhone can raise a grant but its absence does not lower one. With
// false, a phone without a grant gets control and a phone at ask stays at ask; with true, ask
// becomes control.
TEST(Phones, RememberingSetsTheGrantOnlyForANewPhoneOrWhenAsked) {
  struct Row {
    const char* name;
    std::optional<DeviceGrant> before;  // none: not paired yet
    bool grant;
    DeviceGrant after;
  };
  const Row rows[] = {{"a new phone", std::nullopt, false, DeviceGrant::control},
                      {"a paired phone keeps its grant", DeviceGrant::ask, false, DeviceGrant::ask},
                      {"asked for control", DeviceGrant::ask, true, DeviceGrant::control}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdmissionWorld w;
    const auto key = AdmissionWorld::keyOf(w.phone);
    // The stored name differs from "Anna", so the checks below show that the name is replaced even
    // in the row where the grant is kept.
    if (row.before) w.trust(w.phone, row.before, "Old name");
    ASSERT_TRUE(w.m().rememberPhone(w.phone.publicKey(), "Anna", row.grant));
    EXPECT_EQ(w.m().trusted->at(key), "Anna");
    EXPECT_EQ(w.m().grants->at(key), row.after);
    // The tables are read back from the keychain as well, because a change made to the published
    // tables alone would pass the two checks above and be lost at the next load.
    EXPECT_EQ(session::PairedDevices::loadGrants(w.w.keychain)->at(key), row.after);
    EXPECT_EQ(session::PairedDevices::load(w.w.keychain)->at(key), "Anna");
  }
}

// The removal mark lives in two places, the model's removedPhones and the dictionary of that name
// in the defaults. revoke must write both and rememberPhone must clear both, or a phone that was
// paired again would still count as removed.
TEST(Phones, ARevokedPhoneRememberedAgainIsNoLongerRemoved) {
  AdmissionWorld w;
  const auto key = AdmissionWorld::keyOf(w.phone);
  ASSERT_TRUE(w.m().rememberPhone(w.phone.publicKey(), "Anna", false));
  w.m().revoke(key);
  // The mark has to be there before the phone comes back, otherwise the later checks for its
  // absence would prove nothing.
  ASSERT_TRUE(w.m().removedPhones.contains(key));
  ASSERT_TRUE(w.w.defaults.object("removedPhones")->as<platform::defaults::Dictionary>()->contains(key));
  ASSERT_TRUE(w.m().rememberPhone(w.phone.publicKey(), "Anna", false));
  EXPECT_FALSE(w.m().removedPhones.contains(key));
  EXPECT_FALSE(w.w.defaults.object("removedPhones")->as<platform::defaults::Dictionary>()->contains(key));
  EXPECT_EQ(w.m().grants->at(key), DeviceGrant::control) << "revoked, it came back as a new phone";
}

TEST(Phones, NicknamesAreTrimmedCutAndDroppedWhenTheyAddNothing) {
  struct Row {
    const char* name;
    std::string typed;
    // None means that the key has no entry at all, which differs from an entry holding an empty
    // text.
    std::optional<std::string> stored;
  };
  // Blanks and line ends are cut from both ends before the other rules apply: " Anna " becomes
  // "Anna", equals the phone's own name and is dropped. A name of 50 characters keeps its first
  // 40.
  const Row rows[] = {{"a name", "  工作手机 \n", "工作手机"},
                      {"spaces only", "   ", std::nullopt},
                      {"the phone's own name", " Anna ", std::nullopt},
                      {"50 characters", std::string(50, 'x'), std::string(40, 'x')}};
  AdmissionWorld w;
  const auto key = AdmissionWorld::keyOf(w.phone);
  w.trust(w.phone, DeviceGrant::ask, "Anna");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A nickname is stored before each typed one, so the rows without a result show that rename
    // removes an existing entry instead of merely not adding one.
    w.m().rename(key, "earlier");
    w.m().rename(key, row.typed);
    if (row.stored) {
      EXPECT_EQ(w.m().nicknames->at(key), *row.stored);
    } else {
      EXPECT_FALSE(w.m().nicknames->contains(key));
    }
    const auto stored = w.w.defaults.object("phoneNicknames")->as<platform::defaults::Dictionary>();
    EXPECT_EQ(stored->contains(key), row.stored.has_value());
  }
}

// The phone is first given a trace in each place that revoke has to clean: name, grant, nickname,
// mesh pin, last session and a waiting attempt. Without these the checks for absence would pass on
// an empty model.
TEST(Phones, RevokingDuringASessionEndsItThenRemovesThePhoneEverywhere) {
  AdmissionWorld w;
  const auto key = AdmissionWorld::keyOf(w.phone);
  ASSERT_TRUE(w.m().rememberPhone(w.phone.publicKey(), "Anna", false));
  w.m().setGrant(DeviceGrant::ask, key);
  w.m().rename(key, "工作手机");
  w.w.neighbours.mesh->pins[w.phone.publicKey()] = std::string(64, 'a');
  w.m().lastSession = HostModel::LastSession{w.phone.publicKey(), protocol::Uuid::random(), w.now() + 60s};
  // The answer "ask" means that the offer now waits for the user, which gives revoke a pending
  // attempt to end.
  ASSERT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone), "ask");

  w.m().revoke(key);
  // Work that revoke has started is run to its end before the results are read.
  w.settle();
  EXPECT_FALSE(w.m().pending) << "the waiting attempt ended";
  EXPECT_FALSE(w.m().lastSession);
  EXPECT_FALSE(w.m().trusted->contains(key));
  EXPECT_FALSE(w.m().grants->contains(key));
  EXPECT_FALSE(w.m().nicknames->contains(key));
  EXPECT_TRUE(session::PairedDevices::load(w.w.keychain)->empty());
  // The mark holds the time of the removal. It equals the current time here because the world's
  // clock has not moved since revoke.
  EXPECT_EQ(w.m().removedPhones.at(key), w.now());
  // The mesh is told exactly once, and by the key's text form, while its pins are held under the
  // public key itself.
  EXPECT_EQ(w.w.neighbours.mesh->forgotten, std::vector{key});
  EXPECT_TRUE(w.w.neighbours.mesh->pins.empty());
  EXPECT_EQ(w.m().statusMessage.get(), "已撤销配对。该手机需要重新扫码。");

  // The phone is told it was removed when it comes back.
  EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, {}), w.phone),
            "refused: 这台手机已在 Mac 上被移除。请在 Mac 上点「添加手机配对」，用配对码重新配对。");
}

TEST(Phones, AKeychainThatRefusesWritesChangesNoPublishedTable) {
  AdmissionWorld w;
  const auto key = AdmissionWorld::keyOf(w.phone);
  ASSERT_TRUE(w.m().rememberPhone(w.phone.publicKey(), "Anna", false));
  w.m().rename(key, "工作手机");
  // These are copies taken while writes still work, so they keep the state before the refusals and
  // can be compared after each failed call.
  const Phones phones = w.m().trusted.get();
  const Grants grants = w.m().grants.get();
  const auto names = w.m().nicknames.get();
  // From here on the keychain refuses. The calls that set up the phone and its nickname had to
  // come before this line.
  w.w.memoryKeychain->deny(-61);

  EXPECT_FALSE(w.m().rememberPhone(w.otherPhone.publicKey(), "Bob", true));
  EXPECT_EQ(w.m().trusted.get(), phones);
  EXPECT_EQ(w.m().grants.get(), grants);

  // The message is cleared before the call, so one found afterwards must come from this failure
  // and not from an earlier step.
  w.m().statusMessage = std::nullopt;
  w.m().setGrant(DeviceGrant::ask, key);
  EXPECT_EQ(w.m().grants.get(), grants);
  EXPECT_TRUE(w.m().statusMessage.get()) << "the failure is shown";

  w.m().statusMessage = std::nullopt;
  // A refused keychain write must stop revoke before its other effects. If the nickname, the
  // removal mark or the mesh were changed first, the phone would be half removed while still
  // paired.
  w.m().revoke(key);
  EXPECT_EQ(w.m().trusted.get(), phones);
  EXPECT_EQ(w.m().grants.get(), grants);
  EXPECT_EQ(w.m().nicknames.get(), names);
  EXPECT_FALSE(w.m().removedPhones.contains(key));
  EXPECT_TRUE(w.w.neighbours.mesh->forgotten.empty());
  ASSERT_TRUE(w.m().statusMessage.get());
  // Some message must be shown, but not the one for a completed removal.
  EXPECT_NE(*w.m().statusMessage.get(), "已撤销配对。该手机需要重新扫码。");
}

TEST(Phones, AnAcceptedOfferOnAnUnreadyMacFinishesAsAPairingOnly) {
  struct Row {
    const char* name;
    // None stands for an offer that carries no feature list.
    std::optional<std::vector<std::string>> features;
    std::string phoneSees;
    std::string status;
    bool remembered;
  };
  const Row rows[] = {
      {"the phone can pair only", std::vector<std::string>{"pairingOnly"}, "paired only",
       "已配对“Anna 的 iPhone”。完成设置后即可远程连接。", true},
      {"an older phone", std::nullopt, "refused: 请先在 Mac 上完成远程设置，或更新手机端后再配对。",
       "请先完成设置，或更新手机端后再配对。", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdmissionWorld w;
    w.m().setupDeferred = true;
    w.m().createInvitation();
    const auto offer = w.offer(w.phone, {.features = row.features, .secret = w.m().invitation.get()->secret});
    ASSERT_EQ(w.deliver(Road::channel, offer, w.phone), "ask");
    // This offer's answer is kept at hand while it is still open; the task started below leads to
    // its being filled.
    const auto answer = w.lastAnswer;
    // The user accepts: the session start finds the setup unfinished.
    auto started = std::make_shared<bool>(false);
    // The flag is owned jointly by the test and the task, so it stays valid for as long as either
    // of them still holds it.
    platform::Task::start(
        [&w, started](platform::CancelToken) -> QCoro::Task<void> {
          co_await w.m().startSharing(false);
          *started = true;
        },
        w.w.rt);
    // The host finishes once its own send has completed, which may hand back
    // a moment after the phone has read the answer.
    ASSERT_TRUE(w.w.rt.runUntil([&] { return answer->has_value() && *started; }));
    w.settle();
    EXPECT_EQ(w.seen(w.phone, **answer, AdmissionWorld::requestOf(offer)), row.phoneSees);
    EXPECT_EQ(w.m().statusMessage.get(), row.status);
    EXPECT_FALSE(w.m().pending);
    // Accepting alone does not pair the phone: the one that gets a refusal must stay out of the
    // trusted table.
    EXPECT_EQ(w.m().trusted->contains(AdmissionWorld::keyOf(w.phone)), row.remembered);
  }
}

}  // namespace
}  // namespace brimlock::host

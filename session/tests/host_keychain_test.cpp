// The keychain guard: a denial pauses every keychain call and posts the pause
// notice once, later; resuming retries nothing; a nested call is refused
// without pausing. Also the editions, the keychain prefix and the error texts.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/keychain/MemoryKeychain.hpp"
#include "protocol/LanguagePreference.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/HostEdition.hpp"
#include "session/HostKeychain.hpp"

namespace brimlock::session {
namespace {

namespace status = platform::keychain::status;
using platform::keychain::MemoryKeychain;

// Stands in for the main queue: notices posted "later" wait here until the
// test runs them.
struct MainQueue {
  std::deque<std::function<void()>> pending;
  std::vector<std::string> posted;
  HostKeychain::Notify notify() {
    // Holds a pointer to this queue, so the queue must stay in place for as long as the callback
    // can run. Queueing first and recording later lets a test tell a posted notice from one still
    // waiting.
    return [this] { pending.push_back([this] { posted.emplace_back(HostKeychain::didPause); }); };
  }
  void run() {
    while (!pending.empty()) {
      // Taken off the queue before it runs, so work that queues more does not disturb the loop,
      // which then runs that too.
      auto work = std::move(pending.front());
      pending.pop_front();
      work();
    }
  }
};

// Member order matters: guard is built from keychain and main, so it comes last. It is also
// destroyed first, while main, which its notice callback points to, still exists.
struct Guarded {
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  MainQueue main;
  HostKeychain guard{keychain, main.notify()};
};

const platform::keychain::ItemQuery item{"app.brimlock.unbundled.identity", "signing-v1"};

TEST(HostKeychain, ADenialPausesAccessAndPostsItsNoticeOnceLater) {
  Guarded g;
  // The item exists, so the failed read below comes from the denial and not from a missing item.
  g.keychain->put({item, {1, 2, 3}});
  g.keychain->deny(status::authFailed);

  auto read = g.guard.keychainData(item);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), IdentityError::storage(status::authFailed));
  EXPECT_TRUE(g.guard.paused());
  EXPECT_EQ(g.guard.denied(), status::authFailed);
  EXPECT_TRUE(g.main.posted.empty());  // never inside the keychain call
  g.main.run();
  EXPECT_EQ(g.main.posted, std::vector<std::string>{"TovikHostKeychainDidPause"});

  // While paused nothing reaches the keychain, and no second notice comes.
  g.keychain->allow();
  // Counted after the denial is lifted. The refusals that follow can then come only from the
  // guard, which answers with the status it remembered, and an unchanged count shows that nothing
  // got through.
  const std::size_t calls = g.keychain->calls();
  EXPECT_EQ(g.guard.keychainData(item).error(), IdentityError::storage(status::authFailed));
  EXPECT_EQ(g.guard.keychainAdd({{"s", "a"}, {9}}), status::authFailed);
  EXPECT_EQ(g.guard.perform([](auto& k) { return k.remove(item); }), status::authFailed);
  EXPECT_EQ(g.keychain->calls(), calls);
  g.main.run();
  EXPECT_EQ(g.main.posted.size(), 1u);

  // Resuming retries nothing; the next read reaches the keychain and succeeds.
  g.guard.resumeAccess();
  EXPECT_FALSE(g.guard.paused());
  // Still the old count: resuming makes no call of its own. The read that follows accounts for
  // exactly one more.
  EXPECT_EQ(g.keychain->calls(), calls);
  EXPECT_EQ(g.guard.keychainData(item).value(), (Bytes{1, 2, 3}));
  EXPECT_EQ(g.keychain->calls(), calls + 1);
}

// Statuses that mean access was refused or unavailable pause the guard. Ordinary outcomes, such as
// a missing or duplicate item, and plain errors do not, since one bad item should not stop all
// other keychain use.
TEST(HostKeychain, PausesOnlyOnTheDenyingStatuses) {
  const struct {
    platform::keychain::Status status;
    bool pauses;
  } rows[] = {
      {status::authFailed, true},
      {status::noSuchKeychain, true},
      {status::noAccessForItem, true},
      {status::userCanceled, true},
      {status::interactionNotAllowed, true},
      {status::itemNotFound, false},
      {status::duplicateItem, false},
      {status::io, false},
      {status::param, false},
      {status::decode, false},
      {status::success, false},
  };
  for (const auto& row : rows) {
    // A new guard for each row, because a pause left by one row would answer the next with the
    // wrong status.
    Guarded g;
    // The callback never touches the keychain, so this shows that perform judges by the status
    // returned, whatever produced it.
    EXPECT_EQ(g.guard.perform([&](auto&) { return row.status; }), row.status);
    EXPECT_EQ(g.guard.paused(), row.pauses) << row.status;
    g.main.run();
    // A pausing status posts exactly one notice and the others post none, so the notice and the
    // paused state go together.
    EXPECT_EQ(g.main.posted.size(), row.pauses ? 1u : 0u) << row.status;
  }
}

// A keychain that finds every item but hands back no data.
struct DatalessKeychain final : platform::keychain::Keychain {
  // Success with no data must not read as a missing item, or a caller could take a stored item for
  // one that was never written.
  platform::keychain::ReadResult copyMatching(const platform::keychain::ItemQuery&, bool) override {
    return {status::success, std::nullopt};
  }
  platform::keychain::Status add(const platform::keychain::NewItem&) override { return status::success; }
  platform::keychain::Status update(const platform::keychain::ItemQuery&, std::span<const std::uint8_t>) override {
    return status::success;
  }
  platform::keychain::Status remove(const platform::keychain::ItemQuery&) override { return status::success; }
};

TEST(HostKeychain, AMissingItemReadsAsNoneAndDoesNotPause) {
  Guarded g;
  auto read = g.guard.keychainData(item);
  // Three results are told apart here: a value, an empty optional for a missing item, and an
  // error. Only the last makes has_value() false on the outer result.
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  EXPECT_FALSE(g.guard.paused());

  // A found item without data is a decode failure, which does not pause either.
  HostKeychain dataless(std::make_shared<DatalessKeychain>());
  EXPECT_EQ(dataless.keychainData(item).error(), IdentityError::storage(status::decode));
  EXPECT_FALSE(dataless.paused());
}

TEST(HostKeychain, ANestedCallIsRefusedWithoutPausing) {
  Guarded g;
  g.keychain->put({item, {7}});
  std::optional<std::expected<std::optional<Bytes>, IdentityError>> nested;
  // The hook runs during the outer read, on the same thread. The check on nested limits it to one
  // attempt, so the test would not recurse even if the inner call got through.
  g.keychain->onCall([&](MemoryKeychain::Operation) {
    if (!nested) nested = g.guard.keychainData(item);
  });
  EXPECT_EQ(g.guard.keychainData(item).value(), (Bytes{7}));
  ASSERT_TRUE(nested.has_value());
  // The same status pauses the guard when a keychain call returns it, as the status table above
  // shows. Here the guard made the refusal itself, so it must not pause or post a notice.
  EXPECT_EQ(nested->error(), IdentityError::storage(status::interactionNotAllowed));
  EXPECT_FALSE(g.guard.paused());
  g.main.run();
  EXPECT_TRUE(g.main.posted.empty());
  // Only the outer call reached the keychain.
  EXPECT_EQ(g.keychain->calls(), 1u);
}

TEST(HostKeychain, CallsFromManyThreadsRunOneAtATime) {
  Guarded g;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const auto s = g.guard.perform([&](auto&) {
          // inside is raised on entry and lowered before return, so two callbacks running at once
          // could push now to 2 and leave that in most.
          const int now = ++inside;
          most = std::max(most.load(), now);
          --inside;
          return status::success;
        });
        // A thread that finds the guard busy has to wait and then succeed. It must not get the
        // refusal meant for a nested call on the same thread.
        EXPECT_EQ(s, status::success);
        EXPECT_FALSE(g.guard.paused());
      }
    });
  }
  for (auto& t : threads) t.join();
  // Exactly 1: a value of 0 would mean no callback ran, and more than 1 that two overlapped.
  EXPECT_EQ(most.load(), 1);
}

TEST(HostKeychain, TheSharedInstanceUsesTheConfiguredKeychain) {
  auto keychain = std::make_shared<MemoryKeychain>();
  // Has to come before any other setup of the shared instance in this process, because a later
  // configureShared is refused, as checked below.
  ASSERT_TRUE(HostKeychain::configureShared(keychain));
  HostKeychain& shared = HostKeychain::shared();
  EXPECT_EQ(&shared, &HostKeychain::shared());
  EXPECT_FALSE(HostKeychain::configureShared(std::make_shared<MemoryKeychain>()));
  // Written straight to the configured keychain and read back through shared, which shows that the
  // refused second keychain did not take its place.
  keychain->put({item, {5}});
  EXPECT_EQ(shared.keychainData(item).value(), (Bytes{5}));
}

TEST(IdentityError, TextsAndPermanence) {
  // The texts depend on the app language, which is a shared setting, so it is fixed before they
  // are compared.
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::simplified);
  // Two storage codes count as temporary and say that work goes on after unlocking. The other
  // storage codes here and a rejection are permanent, while a clock difference is not, since the
  // user can correct it. Each storage text carries its code.
  const struct {
    IdentityError error;
    std::string text;
    bool permanent;
  } rows[] = {
      {IdentityError::storage(-25308), "设备已锁定，暂时无法读取钥匙串（-25308），解锁后会继续。", false},
      {IdentityError::storage(-25291), "设备已锁定，暂时无法读取钥匙串（-25291），解锁后会继续。", false},
      {IdentityError::storage(-25300), "无法访问设备钥匙串（-25300）。", true},
      {IdentityError::storage(-25293), "无法访问设备钥匙串（-25293）。", true},
      {IdentityError::rejected(), "设备身份、邀请或会话签名无效。请重新配对。", true},
      {IdentityError::clockSkew(), "两台设备的时间相差太多，请打开自动设置时间。", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.errorDescription(), row.text);
    EXPECT_EQ(row.error.isPermanent(), row.permanent) << row.text;
  }
  EXPECT_EQ(IdentityError::storage(-1), IdentityError::storage(-1));
  EXPECT_NE(IdentityError::storage(-1), IdentityError::storage(-2));
  EXPECT_NE(IdentityError::rejected(), IdentityError::clockSkew());
  // The kind of error counts as well as the code, so a storage error with code 0 is not equal to a
  // rejection.
  EXPECT_NE(IdentityError::storage(0), IdentityError::rejected());
}

TEST(HostEdition, NamesAndOtherEdition) {
  EXPECT_EQ(rawValue(HostEdition::personal), "app.brimlock.local.host");
  EXPECT_EQ(rawValue(HostEdition::distribution), "app.brimlock.host");
  EXPECT_EQ(other(HostEdition::personal), HostEdition::distribution);
  EXPECT_EQ(other(HostEdition::distribution), HostEdition::personal);
  EXPECT_EQ(hostEdition("app.brimlock.host"), HostEdition::distribution);
  EXPECT_EQ(hostEdition("app.brimlock.local.host"), HostEdition::personal);
  // The match is exact: a change of case or a missing last part gives nullopt, not the nearest
  // edition.
  EXPECT_EQ(hostEdition("App.Brimlock.Host"), std::nullopt);
  EXPECT_EQ(hostEdition("app.brimlock.local"), std::nullopt);
  EXPECT_EQ(allHostEditions, (std::array{HostEdition::personal, HostEdition::distribution}));
}

TEST(HostEdition, KeychainPrefixOfEachBundleIdentifier) {
  // The personal edition drops its last part, so its prefix is "app.brimlock.local", while
  // distribution keeps its whole identifier. An unknown identifier is used as it stands, and a
  // process without one gets the fixed unbundled prefix. These prefixes name stored items, so
  // changing one would hide existing identities.
  const struct {
    std::optional<std::string_view> bundle;
    std::string identityService;
  } rows[] = {
      {"app.brimlock.local.host", "app.brimlock.local.identity"},
      {"app.brimlock.host", "app.brimlock.host.identity"},
      {"org.example.tovik", "org.example.tovik.identity"},
      {std::nullopt, "app.brimlock.unbundled.identity"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DeviceIdentity::keychainQuery(keychainPrefixFor(row.bundle)).service, row.identityService);
  }
}

TEST(HostEdition, ThePrefixIsFixedOnFirstUse) {
  // Relies on nothing in this process having used the default prefix yet, since the first use
  // fixes it. The test above passes its prefixes explicitly and so leaves it open.
  ASSERT_TRUE(setMainBundleIdentifier("app.brimlock.local.host"));
  EXPECT_EQ(keychainPrefix(), "app.brimlock.local");
  // A later identifier is refused and the prefix stays as it was, so items written early and late
  // in one process share the same service names.
  EXPECT_FALSE(setMainBundleIdentifier("app.brimlock.host"));
  EXPECT_EQ(keychainPrefix(), "app.brimlock.local");
  // Without an argument keychainQuery takes the fixed prefix, so the identity item follows the
  // first identifier too.
  EXPECT_EQ(DeviceIdentity::keychainQuery().service, "app.brimlock.local.identity");
}

}  // namespace
}  // namespace brimlock::session

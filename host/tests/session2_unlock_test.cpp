// Remote unlock inside a sharing session: what the phone hears back for the
// login window and for an app's prompt, what is typed on the Mac and when,
// when the Mac is to be locked again, and that the password reaches no log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SharingRig.hpp"
#include "brimlock/log.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LauncherReply;
using protocol::SecretString;
using protocol::XText;
using testing::SharingRig;
namespace events = platform::events;

constexpr const char* rightPassword = "correct horse";
constexpr std::string_view tooManyTries = "密码错误次数太多，请稍后再试。";
constexpr std::string_view promptGone = "Mac 上的密码框已经不见了。";
constexpr std::string_view stillLocked = "Mac 还没有解锁，请看一下画面。";

struct Unlocking : SharingRig {
  // With `directory` the password is checked by the virtual Mac's directory
  // (off the main actor, in real time); otherwise at once, so the timings
  // of a test stay exact.
  explicit Unlocking(bool directory = false) {
    model = &share();
    if (!directory)
      model->unlockLimiter.verify = [](SecretString password) -> QCoro::Task<bool> {
        co_return password.reveal() == rightPassword;
      };
  }

  // Starts the task the dispatcher starts for an unlock request; the flag
  // turns true when it has ended.
  std::shared_ptr<bool> unlock(const std::string& password, bool prompt, Uuid request = Uuid::random()) {
    auto done = std::make_shared<bool>(false);
    platform::Task::start(
        [self = model->weak(), request, password, prompt, session = session,
         done](platform::CancelToken) -> QCoro::Task<void> {
          if (auto* m = self.lock()) co_await m->remoteUnlock(request, SecretString(password), prompt, "a2V5", session);
          *done = true;
        },
        world.rt);
    return done;
  }
  // A check that takes a second of virtual time, so a test can act while it runs.
  void slowCheck() {
    model->unlockLimiter.verify = [this](SecretString password) -> QCoro::Task<bool> {
      co_await world.rt.sleep(1s);
      co_return password.reveal() == rightPassword;
    };
  }
  std::vector<events::Event>& posted() { return world.mac.state<platform::sim::EventsState>().posted; }
  bool typedSomething() {
    for (const auto& e : posted())
      if (e.keyCode == 49 || e.keyCode == 36) return true;
    return false;
  }
  bool woke() { return !world.mac.userActivityDeclarations.empty(); }
  std::vector<std::string> failures() {
    std::vector<std::string> out;
    for (const auto& f : replies<LauncherReply::Failed>()) out.push_back(f.message);
    return out;
  }

  HostModel* model = nullptr;
};

TEST(SessionUnlock, LoginWindowRequestsAnswerAndMarkTheRelock) {
  struct Case {
    const char* name;
    bool locked;
    std::string password;
    bool unlocksOnTyping;
    std::optional<std::string_view> failure;  // none: completed
    bool relocks;
    bool typed;
  };
  const Case cases[] = {
      {"an unlocked Mac: completed at once, nothing typed, no relock", false, rightPassword, false, std::nullopt, false,
       false},
      {"a wrong password: refused, yet the display was woken", true, "hunter2", false, XText::incorrectPassword, false,
       false},
      {"typed and unlocked: completed", true, rightPassword, true, std::nullopt, true, true},
      {"typed and still locked after 3 s: refused, the relock stays", true, rightPassword, false, stillLocked, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unlocking u;
    u.world.mac.setLocked(c.locked);
    const auto start = u.world.rt.now();
    auto done = u.unlock(c.password, false);
    while (!*done && u.world.rt.now() - start < 10s) {
      u.world.rt.advance(10ms);
      if (c.unlocksOnTyping && u.typedSomething() && u.world.mac.locked()) u.world.mac.setLocked(false);
    }
    ASSERT_TRUE(*done);
    EXPECT_EQ(u.woke(), c.locked) << "the wake precedes the check, on a locked Mac only";
    EXPECT_EQ(u.typedSomething(), c.typed);
    EXPECT_EQ(u.model->relocks, c.relocks);
    if (c.failure) {
      EXPECT_EQ(u.failures(), std::vector<std::string>{std::string(*c.failure)}) << "the source text, untranslated";
      EXPECT_TRUE(u.replies<LauncherReply::Completed>().empty());
    } else {
      EXPECT_TRUE(u.failures().empty());
      EXPECT_EQ(u.replies<LauncherReply::Completed>().size(), 1u);
    }
    if (c.failure == stillLocked) {
      EXPECT_GE(u.world.rt.now() - start, 3500ms) << "0.5 s after the wake, then 30 looks 0.1 s apart";
      EXPECT_LE(u.world.rt.now() - start, 3600ms);
    }
    // A relock on a locked Mac covers the other screens while control is granted.
    const bool covered = u.world.neighbours.privacy && !u.world.neighbours.privacy->shows.empty();
    EXPECT_EQ(covered, c.locked && c.relocks);
    if (covered) {
      EXPECT_EQ(u.world.neighbours.privacy->shows.back(), std::set<DisplayID>{SharingRig::mainDisplay});
    }
  }
}

TEST(SessionUnlock, ASessionChangeDuringTheCheckTypesNothingAndAnswersNothing) {
  for (const bool prompt : {false, true}) {
    SCOPED_TRACE(prompt ? "prompt" : "login window");
    Unlocking u;
    u.slowCheck();
    u.world.mac.setLocked(!prompt);
    auto done = u.unlock(rightPassword, prompt);
    u.world.rt.runPending();
    ASSERT_TRUE(u.model->unlockLimiter.checking);
    u.model->sessionID = Uuid::random();  // another session took over
    u.world.rt.advance(5s);
    ASSERT_TRUE(*done);
    EXPECT_FALSE(u.typedSomething());
    EXPECT_TRUE(u.replies().empty());
    EXPECT_FALSE(u.model->relocks);
  }
}

TEST(SessionUnlock, ASecondRequestWhileOneIsCheckedIsRefused) {
  Unlocking u;
  u.slowCheck();
  const auto first = Uuid::random();
  const auto second = Uuid::random();
  auto one = u.unlock(rightPassword, false, first);
  u.world.rt.runPending();
  auto two = u.unlock(rightPassword, false, second);
  u.world.rt.runPending();
  ASSERT_TRUE(*two);
  EXPECT_EQ(u.replies<LauncherReply::Failed>(),
            (std::vector<LauncherReply::Failed>{{second, std::string(tooManyTries)}}));
  u.world.rt.advance(1s);
  ASSERT_TRUE(*one);
  EXPECT_EQ(u.replies<LauncherReply::Completed>(), std::vector<LauncherReply::Completed>{{first}});
}

TEST(SessionUnlock, APromptOnALockedMacIsGoneEvenWithTheRightPassword) {
  struct Case {
    const char* name;
    bool locked;
  };
  const Case cases[] = {
      {"locked: the prompt cannot be there", true},
      {"unlocked, no prompt shows", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unlocking u;
    u.world.mac.setLocked(c.locked);
    auto done = u.unlock(rightPassword, true);
    ASSERT_TRUE(u.until([&] { return *done; }));
    EXPECT_EQ(u.failures(), std::vector<std::string>{std::string(promptGone)});
    EXPECT_FALSE(u.typedSomething());
    EXPECT_FALSE(u.woke()) << "a prompt request wakes nothing";
    EXPECT_FALSE(u.model->relocks) << "a prompt never touches the relock";
  }
}

TEST(SessionUnlock, RepliesGoOnlyThroughAnActiveValidLauncher) {
  Unlocking u;
  u.launcher().isActive = false;
  auto done = u.unlock("wrong", false);
  ASSERT_TRUE(u.until([&] { return *done; }));
  EXPECT_TRUE(u.replies().empty());

  u.launcher().isActive = true;
  u.world.mac.accessibilityTrusted = false;
  done = u.unlock("wrong", false);
  ASSERT_TRUE(u.until([&] { return *done; }));
  EXPECT_TRUE(u.replies().empty()) << "not without the Accessibility trust";
}

TEST(SessionUnlock, NoLogLineAndNoMessageCarriesThePassword) {
  std::vector<std::string> lines;
  log::setSink([&](log::Level, std::string_view target,
                   std::string_view message) { lines.push_back(std::string(target) + " " + std::string(message)); },
               log::Level::trace);
  const std::string secret = "s3cr3t-Passw0rd";
  std::vector<std::string> texts;
  {
    Unlocking u(true);
    u.world.mac.state<platform::sim::DirectoryState>().password = secret;
    u.world.mac.setLocked(true);
    for (const auto& [password, prompt] :
         {std::pair{std::string("wrong"), false}, std::pair{secret, false}, std::pair{secret, true}}) {
      auto done = u.unlock(password, prompt);
      ASSERT_TRUE(u.until([&] { return *done; }));
    }
    EXPECT_TRUE(u.typedSomething());
    texts = u.connection()->channel("control")->sentTexts();
    EXPECT_FALSE(texts.empty());
  }
  log::setSink({});
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  for (const auto& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace brimlock::host

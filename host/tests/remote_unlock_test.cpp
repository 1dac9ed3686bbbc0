// Remote unlock on the virtual Mac: the limiter's back-off and its one check
// at a time, the lock probe and the advert, waking the display and typing
// into the login window in virtual time, and what the posted keys carry.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "HostWorld.hpp"
#include "Running.hpp"
#include "brimlock/log.hpp"
#include "host/input/PasswordPrompts.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "host/input/UnlockLimiter.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using platform::seconds;
using platform::defaults::Dictionary;
using platform::defaults::Value;
using protocol::SecretString;
using testing::HostWorld;
using testing::startTask;
namespace events = platform::events;

// From the third strike the wait is 10 s doubled once per further strike: 4 gives 20, 11 gives
// 2560, and 12 would give 5120 but is held at 3600. The counts 64 and INT_MAX check that the
// doubling neither overflows nor wraps round to a short wait.
TEST(UnlockLimiter, BackOffGrowsFromTheThirdStrikeAndStopsAtAnHour) {
  const std::pair<int, long> table[] = {{0, 0},     {1, 0},     {2, 0},     {3, 10},        {4, 20},    {5, 40},
                                        {6, 80},    {7, 160},   {8, 320},   {9, 640},       {10, 1280}, {11, 2560},
                                        {12, 3600}, {13, 3600}, {64, 3600}, {INT_MAX, 3600}};
  for (const auto& [count, wait] : table) EXPECT_EQ(UnlockLimiter::backOff(count).count(), wait) << count;
}

// A limiter whose check answers at once, with a wall clock the test moves.
struct Limited {
  platform::VirtualRuntime rt;
  // The limiter reads this clock and not the runtime's, so a test moves it by hand and running
  // tasks does not change it.
  UnlockLimiter::Date wall = UnlockLimiter::Date{} + 1'750'000'000s;
  std::string correct = "hunter2";
  int checks = 0;
  // The limiter comes last because its two functions use the members above. They hold this
  // object's address, so a Limited must stay where it was made and not be copied or moved.
  UnlockLimiter limiter{[this] { return wall; },
                        [this](SecretString password) -> QCoro::Task<bool> {
                          ++checks;
                          co_return password.reveal() == correct;
                        }};
  // There are three results: none is a refusal without a check, false a checked wrong password,
  // true the right one. The task's answer adds an outer optional that stays empty until the
  // attempt has finished.
  std::optional<bool> attempt(const std::string& key, const std::string& password) {
    auto answer = startTask<std::optional<bool>>(
        rt, [this, key, password] { return limiter.attempt(key, SecretString(password)); });
    rt.runPending();
    EXPECT_TRUE(answer->has_value()) << "the attempt finished";
    // An unfinished attempt would turn into none here and look like a refusal, which is why the
    // line above reports it separately.
    return answer->value_or(std::nullopt);
  }
};

TEST(UnlockLimiter, BacksOffPerKeyAndClearsOnTheRightPassword) {
  Limited l;
  struct Step {
    const char* what;
    std::chrono::seconds later;
    std::string key, password;
    std::optional<bool> answer;
    int count;  // the key's strikes afterwards (0: no entry)
  };
  // Counted from the first attempt, the third strike falls at 2 s, so 11 s is refused and 12 s,
  // exactly 10 s later, is checked. That fourth strike asks for 20 s: 31 s is refused and 32 s is
  // checked. A refusal neither adds a strike nor restarts the wait, and the wait ends on its last
  // second, not after it.
  const Step steps[] = {
      {"first wrong", 0s, "phone-a", "guess1", false, 1},
      {"second wrong", 1s, "phone-a", "guess2", false, 2},
      {"third wrong", 1s, "phone-a", "guess3", false, 3},
      {"within 10 s of the third: refused unchecked", 9s, "phone-a", "hunter2", std::nullopt, 3},
      {"another phone is not held back", 0s, "phone-b", "guess", false, 1},
      {"10 s after the third: checked, wrong", 1s, "phone-a", "guess4", false, 4},
      {"19 s later: still refused", 19s, "phone-a", "hunter2", std::nullopt, 4},
      {"20 s after the fourth: the right one", 1s, "phone-a", "hunter2", true, 0},
      {"a wrong one starts again at one", 0s, "phone-a", "guess5", false, 1},
      {"and is not held back", 0s, "phone-a", "guess6", false, 2},
  };
  int checks = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    l.wall += step.later;
    EXPECT_EQ(l.attempt(step.key, step.password), step.answer);
    // A wrong password counts as a check too, since step.answer is empty only for refusals.
    if (step.answer) ++checks;
    EXPECT_EQ(l.checks, checks) << "a refusal checks nothing";
    // The entry is looked up with find because indexing would insert one, and a key that was
    // cleared could then no longer be told from one with an empty entry.
    auto it = l.limiter.strikes.find(step.key);
    EXPECT_EQ(it == l.limiter.strikes.end() ? 0 : it->second.count, step.count);
  }
}

TEST(UnlockLimiter, TwelveStrikesWaitAnHourEachTime) {
  Limited l;
  // The strikes are planted directly, dated now, which saves going through twelve attempts and
  // their waits.
  l.limiter.strikes["phone"] = {12, l.wall};
  l.wall += 3599s;
  EXPECT_EQ(l.attempt("phone", "hunter2"), std::nullopt);
  l.wall += 1s;
  // At exactly 3600 s the attempt is checked. Being wrong, it sets the count to 13 and dates the
  // strike anew, so another 3599 s is again one second too short.
  EXPECT_EQ(l.attempt("phone", "wrong"), false);
  EXPECT_EQ(l.limiter.strikes["phone"].count, 13);
  l.wall += 3599s;
  EXPECT_EQ(l.attempt("phone", "hunter2"), std::nullopt);
}

TEST(UnlockLimiter, RefusesASecondAttemptWhileOneIsChecked) {
  platform::VirtualRuntime rt;
  // The wall clock stands still here, since back-off plays no part; the check itself takes one
  // second of the runtime's time and so can be caught half way.
  UnlockLimiter limiter{[] { return UnlockLimiter::Date{} + 100s; },
                        [&rt](SecretString) -> QCoro::Task<bool> {
                          co_await rt.sleep(1s);
                          co_return false;
                        }};
  auto first = startTask<std::optional<bool>>(rt, [&] { return limiter.attempt("a", SecretString("x")); });
  rt.runPending();
  EXPECT_TRUE(limiter.checking);
  // The second attempt uses another key without strikes, so its refusal can come only from the
  // check in progress and not from back-off.
  auto second = startTask<std::optional<bool>>(rt, [&] { return limiter.attempt("b", SecretString("y")); });
  rt.runPending();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, std::nullopt) << "refused while the first is checked";
  EXPECT_TRUE(limiter.strikes.empty()) << "and no strike for it";
  rt.advance(1s);
  // The outer optional says that the task has finished, the inner one that the password was
  // checked and found wrong.
  EXPECT_EQ(*first, std::optional<std::optional<bool>>(false));
  EXPECT_FALSE(limiter.checking);
  EXPECT_EQ(limiter.strikes.size(), 1u);
}

TEST(UnlockLimiter, TheModelChecksThroughTheDirectoryOffTheMainActor) {
  HostWorld world;
  auto& model = world.make();
  auto& directory = world.mac.state<platform::sim::DirectoryState>();
  struct Case {
    const char* name;
    bool unreachable;
    std::string password;
    bool answer;
    int strikes;
  };
  // The cases build on each other's strikes and must stay in this order. Two strikes bring no
  // wait, so the third attempt goes through without moving the clock. An unreachable directory
  // costs a strike even with the right password.
  const Case cases[] = {
      {"a wrong password strikes", false, "wrong", false, 1},
      {"an unreachable directory strikes", true, "correct horse", false, 2},
      {"the right password clears", false, "correct horse", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    directory.unreachable = c.unreachable;
    auto answer = startTask<std::optional<bool>>(
        world.rt, [&] { return model.unlockLimiter.attempt("cGhvbmU=", SecretString(c.password)); });
    ASSERT_TRUE(world.rt.runUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, c.answer);
    auto it = model.unlockLimiter.strikes.find("cGhvbmU=");
    EXPECT_EQ(it == model.unlockLimiter.strikes.end() ? 0 : it->second.count, c.strikes);
    if (it != model.unlockLimiter.strikes.end()) {
      EXPECT_TRUE(it->second.last == world.wallNow) << "the model's wall clock";
    }
  }
  // The attempt on the unreachable directory counts as a check as well, so all three reached it.
  EXPECT_EQ(directory.checks, 3);
}

TEST(ScreenLock, LockedOnlyForABooleanTrueInTheSessionDictionary) {
  struct Case {
    const char* name;
    std::optional<Value> dictionary;
    bool locked;
  };
  // The type matters as much as the value: the number 1 and the text "true" both count as
  // unlocked, as do a missing entry and a missing dictionary.
  const Case cases[] = {
      {"no dictionary", std::nullopt, false},
      {"not a dictionary", Value(std::int64_t{1}), false},
      {"no entry", Value(Dictionary{{"kCGSSessionOnConsoleKey", true}}), false},
      {"a number", Value(Dictionary{{"CGSSessionScreenIsLocked", 1}}), false},
      {"a text", Value(Dictionary{{"CGSSessionScreenIsLocked", "true"}}), false},
      {"false", Value(Dictionary{{"CGSSessionScreenIsLocked", false}}), false},
      {"true", Value(Dictionary{{"CGSSessionScreenIsLocked", true}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostWorld world;
    world.mac.state<platform::sim::LockState>().dictionary = c.dictionary;
    EXPECT_EQ(isScreenLocked(world.lock), c.locked);
    EXPECT_EQ(world.make().currentAdvert().locked, c.locked) << "the advert follows the probe";
  }
}

// The same model is asked before and after each change, so an advert worked out once and then kept
// would fail here.
TEST(ScreenLock, TheAdvertFollowsTheVirtualMacsLock) {
  HostWorld world;
  auto& model = world.make();
  EXPECT_FALSE(model.currentAdvert().locked);
  world.mac.setLocked(true);
  EXPECT_TRUE(isScreenLocked(world.lock));
  EXPECT_TRUE(model.currentAdvert().locked);
  world.mac.setLocked(false);
  EXPECT_FALSE(model.currentAdvert().locked);
}

// The key events of typing `units` clusters and Return, from the HID state.
std::vector<events::Event> typed(const std::vector<std::u16string>& clusters) {
  std::vector<events::Event> list;
  const events::EventSource hid{events::hidSystemState};
  for (const auto& units : clusters)
    for (bool down : {true, false}) {
      events::Event e;
      e.source = hid;
      e.type = down ? events::type::keyDown : events::type::keyUp;
      e.keyCode = 49;
      e.keyDown = down;
      // The text goes on the release as well as on the press, and each cluster uses the same key
      // code, so the characters come from this field and not from the key.
      e.unicode = units;
      list.push_back(e);
    }
  // Return is told by its key code and carries no text.
  for (bool down : {true, false}) {
    events::Event e;
    e.source = hid;
    e.type = down ? events::type::keyDown : events::type::keyUp;
    e.keyCode = 36;
    e.keyDown = down;
    list.push_back(e);
  }
  return list;
}

std::vector<events::Event> shiftWake() {
  std::vector<events::Event> list;
  for (bool down : {true, false}) {
    events::Event e;
    e.source = events::EventSource{events::hidSystemState};
    e.type = events::type::flagsChanged;
    e.keyCode = 56;
    e.keyDown = down;
    // Press and release share the type flagsChanged. The release has its flags cleared, so that
    // shift is not left held for the keys that follow.
    e.flags = down ? events::flag::shift : 0;
    list.push_back(e);
  }
  return list;
}

TEST(TypePassword, OneKeyPairPerGraphemeClusterThenReturn) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::u16string> clusters;
  };
  // A cluster can span several code points and UTF-16 units yet gets one press and one release:
  // the flag is two code points in four units, still one pair. "ab1" gives three pairs and Return,
  // eight events in all; the empty text gives just the two of Return.
  const Case cases[] = {
      {"plain letters", "ab1", {u"a", u"b", u"1"}},
      {"a letter with a combining mark", "e\u0301x", {u"e\u0301", u"x"}},
      {"outside the Basic Multilingual Plane", "\U0001F600\u4E2D", {u"\U0001F600", u"\u4E2D"}},
      {"a flag of two regional indicators", "\U0001F1E8\U0001F1F3", {u"\U0001F1E8\U0001F1F3"}},
      {"empty: Return alone", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostWorld world;
    typePassword(world.events, SecretString(c.text));
    EXPECT_EQ(world.mac.state<platform::sim::EventsState>().posted, typed(c.clusters));
  }
}

TEST(UnlockLoginWindow, WakesWhenNeededAndTypesAfterThePad) {
  struct Case {
    const char* name;
    std::optional<double> wokeAgo;  // seconds before the call
    bool wakes;
    long typedAtMs;
  };
  // Typing has to come at least 0.5 s after the wake. A wake 0.2 s old leaves 0.3 s to wait, one 3
  // s old leaves nothing, and one 9 s old is not used, so a new wake is made and the full 500 ms
  // follow.
  const Case cases[] = {
      {"a wake 3 s ago is reused, typing at once", 3, false, 0},
      {"a wake 0.2 s ago is reused, typing 0.3 s later", 0.2, false, 300},
      {"a wake 9 s ago is too old", 9, true, 500},
      {"no wake known", std::nullopt, true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostWorld world;
    // The clock is moved on first, so that a wake 9 s ago still lies after the moment the runtime
    // started.
    world.rt.advance(seconds(20));
    world.mac.setLocked(true);
    auto& posted = world.mac.state<platform::sim::EventsState>().posted;
    std::optional<platform::Instant> woke;
    if (c.wokeAgo) woke = world.rt.now() - seconds(*c.wokeAgo);
    const auto start = world.rt.now();
    auto answer =
        startTask<bool>(world.rt, [&] { return unlockLoginWindow(world.platform, SecretString("pw"), woke); });
    world.rt.runPending();
    // With no wait left the password has been typed by now, so the state before typing can be seen
    // only in the other cases.
    if (c.typedAtMs > 0) {
      EXPECT_EQ(posted, c.wakes ? shiftWake() : std::vector<events::Event>{}) << "before typing";
    }
    EXPECT_EQ(world.mac.userActivityDeclarations,
              c.wakes ? std::vector<std::string>{"Tovik"} : std::vector<std::string>{});
    while (!answer->has_value() && world.rt.now() - start < seconds(2)) world.rt.advance(1ms);
    // False means that the Mac was locked and the password was typed; true, as in the next test,
    // that it was found unlocked and nothing was typed.
    EXPECT_EQ(*answer, std::optional<bool>(false)) << "it typed";
    // The loop moves the clock 1 ms at a time and stops as soon as the answer is there, so the
    // elapsed time is exact to the millisecond. Its 2 s limit turns a call that does not finish
    // into a failure instead of a hang.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(world.rt.now() - start).count(), c.typedAtMs);
    auto expected = c.wakes ? shiftWake() : std::vector<events::Event>{};
    for (const auto& e : typed({u"p", u"w"})) expected.push_back(e);
    EXPECT_EQ(posted, expected);
  }
}

TEST(UnlockLoginWindow, TypesNothingOnAnUnlockedMac) {
  HostWorld world;
  auto answer = startTask<bool>(world.rt, [&] { return unlockLoginWindow(world.platform, SecretString("pw"), {}); });
  world.rt.runUntilIdle();
  EXPECT_EQ(*answer, std::optional<bool>(true));
  EXPECT_TRUE(world.mac.state<platform::sim::EventsState>().posted.empty());
  EXPECT_TRUE(world.mac.userActivityDeclarations.empty());

  // Unlocked during the pad: woken, but nothing typed.
  HostWorld late;
  late.mac.setLocked(true);
  auto later = startTask<bool>(late.rt, [&] { return unlockLoginWindow(late.platform, SecretString("pw"), {}); });
  // This runs the call up to its wait after the wake, so the unlocking on the next line falls
  // between waking and typing.
  late.rt.runPending();
  late.mac.setLocked(false);
  late.rt.runUntilIdle();
  EXPECT_EQ(*later, std::optional<bool>(true));
  // The lock is looked at again after the wait. Without that second look the password would be
  // typed into whatever has the focus on the unlocked desktop.
  EXPECT_EQ(late.mac.state<platform::sim::EventsState>().posted, shiftWake());
}

TEST(RemoteUnlock, NoLogLineCarriesThePassword) {
  std::vector<std::string> lines;
  // The sink takes lines from the trace level up, so the most detailed messages are searched too.
  // It writes into the local list above and must be taken out before that list goes away.
  log::setSink([&](log::Level, std::string_view target,
                   std::string_view message) { lines.push_back(std::string(target) + " " + std::string(message)); },
               log::Level::trace);
  const std::string secret = "s3cr3t-Passw0rd";
  {
    // The world lives in an inner block, so that lines logged while it is torn down still reach
    // the sink.
    HostWorld world;
    world.mac.state<platform::sim::DirectoryState>().password = secret;
    auto& model = world.started();
    // A wrong and a right password are both tried, so the lines of either outcome are collected.
    for (const auto& password : {std::string("wrong"), secret}) {
      auto answer = startTask<std::optional<bool>>(
          world.rt, [&] { return model.unlockLimiter.attempt("a2V5", SecretString(password)); });
      ASSERT_TRUE(world.rt.runUntil([&] { return answer->has_value(); }));
    }
    world.mac.setLocked(true);
    startTask<bool>(world.rt, [&] { return unlockLoginWindow(world.platform, SecretString(secret), {}); });
    // The frontmost process id and the launched application must carry the same number, so that
    // filling a field finds TextEdit in front.
    world.mac.frontmostPid = 104;
    world.mac.launch({.pid = 104, .bundleIdentifier = "com.apple.TextEdit", .name = "TextEdit"});
    startTask<bool>(world.rt, [&] { return fillPasswordField(world.platform, SecretString(secret)); });
    // Both tasks refer to the world and the secret in this scope and their answers are not kept,
    // so they are run to the end here, before the block closes.
    world.rt.runUntilIdle();
  }
  log::setSink({});
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace brimlock::host

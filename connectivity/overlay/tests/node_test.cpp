// The embedded overlay node on the engine's recording fakes, in virtual
// time: the control text, the controls' states, contacts and pins, the
// login, resume and sign-out states with their token, and serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "BrimlockEngine/Fakes.hpp"
#include "brimlock/log.hpp"
#include "connectivity/overlay/MeshNetwork.hpp"
#include "platform/keychain/MemoryKeychain.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "protocol/Base64.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::connectivity {
namespace {

using namespace std::chrono_literals;
using namespace BrimlockEngine;
using Record = session::PairedDevices::NativeRecord;

// An engine result the test hands over when it likes.
template <class T>
struct Pending {
  // Set while a coroutine waits and empty otherwise, which is what waiting() reports.
  std::function<void(T)> deliver;
  EngineAwaitable<T> wait() {
    return EngineAwaitable<T>([this](std::function<void(T)> d) { deliver = std::move(d); });
  }
  // The callback is moved out and cleared before it is called. Delivering resumes the waiting
  // coroutine at once, and an accept loop then calls wait() again from inside d(); clearing
  // afterwards would wipe out that new callback. Calling this with nobody waiting is an error,
  // hence the waiting() checks in the callers.
  void give(T value) {
    auto d = std::move(deliver);
    deliver = nullptr;
    d(std::move(value));
  }
  bool waiting() const { return static_cast<bool>(deliver); }
};

// A login whose approval the test gives through authorized. The calls list of the fake tells
// whether it was cancelled.
class WaitingLogin final : public FakeMeshLogin {
 public:
  Pending<std::optional<std::string>> authorized;
  EngineAwaitable<std::optional<std::string>> authorize() override {
    calls.push_back("authorize");
    return authorized.wait();
  }
  // As the engine's: a waiting authorize then gives nothing.
  void cancel() override {
    FakeMeshLogin::cancel();
    if (authorized.waiting()) authorized.give(std::nullopt);
  }
};

// A listener whose connections the test hands over.
class WaitingListener final : public FakeDirectListener {
 public:
  Pending<std::optional<std::shared_ptr<MediaSocket>>> next;
  EngineAwaitable<std::optional<std::shared_ptr<MediaSocket>>> accept() override {
    calls.push_back("accept");
    return next.wait();
  }
  void close() override {
    // The fake records the close first; then a waiting accept ends with no value, which makes the
    // accept loop return.
    FakeDirectListener::close();
    if (next.waiting()) next.give(std::nullopt);
  }
  bool closed() const { return std::ranges::count(calls, "close") > 0; }
};
// The overlay counterpart of the listener above. With closeEnds false it can hand over a
// connection after its close, which is how the test reaches the check against the current
// listener.
class WaitingMeshListener final : public FakeMeshListener {
 public:
  Pending<std::optional<std::shared_ptr<MediaSocket>>> next;
  bool closeEnds = true;  // false: a connection still comes after the close
  EngineAwaitable<std::optional<std::shared_ptr<MediaSocket>>> accept() override {
    calls.push_back("accept");
    return next.wait();
  }
  void close() override {
    FakeMeshListener::close();
    if (closeEnds && next.waiting()) next.give(std::nullopt);
  }
  bool closed() const { return std::ranges::count(calls, "close") > 0; }
};

// Defaults kept in a map the tests can read and change directly. The transparent comparison lets a
// string_view be looked up without building a string.
class Defaults final : public platform::defaults::UserDefaults {
 public:
  std::map<std::string, platform::defaults::Value, std::less<>> values;
  std::optional<platform::defaults::Value> object(std::string_view key) const override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  void set(std::string_view key, platform::defaults::Value value) override {
    values.insert_or_assign(std::string(key), std::move(value));
  }
  void remove(std::string_view key) override {
    if (auto it = values.find(key); it != values.end()) values.erase(it);
  }
};

// Everything a MeshNetwork needs, with each engine call either recorded or held back until the
// test answers it. The environment's functions capture this object, so it must stay in place and
// outlive each network made from it.
struct Rig {
  platform::VirtualRuntime rt;
  std::shared_ptr<platform::keychain::MemoryKeychain> memory = std::make_shared<platform::keychain::MemoryKeychain>();
  // Built from memory, which therefore has to be declared before it.
  session::HostKeychain keychain{memory};
  Defaults defaults;
  log::Capture logs;

  // The engine's side.
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> loginCalls;
  std::vector<std::tuple<std::string, std::string, std::string, std::optional<std::string>>> keyCalls;
  std::vector<std::string> resumeCalls;
  Pending<std::shared_ptr<MeshNetwork::Login>> started;
  Pending<std::optional<std::string>> keyed;
  Pending<std::shared_ptr<MeshNetwork::Node>> resumed;
  std::shared_ptr<WaitingListener> directListener = std::make_shared<WaitingListener>();
  std::vector<std::vector<std::string>> bindCalls;
  // Read when a bind ends, not when it starts, so a test can still change the outcome during the
  // pause.
  bool bindFails = false;
  std::vector<std::tuple<std::string, std::vector<std::string>, std::uint32_t>> dialDirectCalls;
  // Engine objects handed out by other engine objects: handle-less stand-ins
  // named by the fakes behind them.
  std::map<const void*, std::shared_ptr<WaitingMeshListener>> listeners;
  // Keyed by the address of the handle that socket() gave out; socketOf looks the fake up again by
  // the same address.
  std::map<const void*, std::shared_ptr<FakeMediaSocket>> sockets;
  // The one identity that newIdentity gives, so a test can compare its pin with that of a restored
  // identity.
  std::shared_ptr<MediaIdentity> identity = newMediaIdentity().value();

  std::unique_ptr<MeshNetwork> node;
  std::vector<std::shared_ptr<NativeLink>> links;
  int disconnects = 0;

  // Can be called more than once: the networks made from the results share the keychain and
  // defaults, as two runs of the program would.
  MeshNetwork::Environment environment() {
    MeshNetwork::Environment e{.runtime = rt, .keychain = keychain, .defaults = &defaults};
    e.publicDomain = "tailscale.com";
    // A fixed key, so the stored machine record can be compared exactly.
    e.machineKey = [] { return std::string(64, 'a'); };
    e.startLogin = [this](std::string host, std::string machine,
                          std::optional<std::string> control) -> QCoro::Task<std::shared_ptr<MeshNetwork::Login>> {
      loginCalls.emplace_back(host, machine, control);
      co_return co_await started.wait();
    };
    e.loginWithKey = [this](std::string host, std::string machine, std::string key,
                            std::optional<std::string> control) -> QCoro::Task<std::optional<std::string>> {
      keyCalls.emplace_back(host, machine, key, control);
      co_return co_await keyed.wait();
    };
    e.resume = [this](std::string state) -> QCoro::Task<std::shared_ptr<MeshNetwork::Node>> {
      resumeCalls.push_back(state);
      co_return co_await resumed.wait();
    };
    e.bindDirect = [this](std::shared_ptr<MediaIdentity>,
                          std::vector<std::string> pins) -> QCoro::Task<std::shared_ptr<MeshNetwork::Direct>> {
      bindCalls.push_back(pins);
      // The pause makes the bind really suspend, so contacts can change while it is under way.
      // settle() is long enough to pass it.
      co_await rt.sleep(10ms);
      co_return bindFails ? nullptr : directListener;
    };
    e.dialDirect = [this](std::shared_ptr<MediaIdentity>, std::string pin, std::vector<std::string> addresses,
                          std::uint32_t within) -> QCoro::Task<std::shared_ptr<MeshNetwork::Socket>> {
      dialDirectCalls.emplace_back(pin, addresses, within);
      // No direct dial succeeds here; the tests look at the recorded pin, addresses and time
      // limit.
      co_return nullptr;
    };
    // restoreIdentity is left at its default, so a stored identity is restored from its real
    // certificate and key.
    e.newIdentity = [this] { return identity; };
    e.listenerOf = [this](std::shared_ptr<MeshListener> l) -> std::shared_ptr<MeshNetwork::Listener> {
      return listeners.at(l.get());
    };
    e.socketOf = [this](std::shared_ptr<MediaSocket> s) -> std::shared_ptr<MeshNetwork::Socket> {
      return sockets.at(s.get());
    };
    return e;
  }

  // Every engine call still waiting ends (as the engine's would), so that no
  // task is left suspended.
  ~Rig() {
    // The network goes first, so the coroutines woken below find their weak reference empty and
    // leave, closing or dropping what they are given.
    node.reset();
    // Several rounds, since a coroutine that gets its answer may go on to another engine call and
    // wait again.
    for (int round = 0; round < 4; ++round) {
      if (started.waiting()) started.give(nullptr);
      if (keyed.waiting()) keyed.give(std::nullopt);
      if (resumed.waiting()) resumed.give(nullptr);
      if (directListener->next.waiting()) directListener->next.give(std::nullopt);
      for (auto& [handle, listener] : listeners)
        if (listener->next.waiting()) listener->next.give(std::nullopt);
      rt.runUntilIdle();
    }
  }

  // incoming is set before any configure(), because neither listener is opened without a receiver.
  // The callbacks collect the links and count the disconnects for the tests.
  MeshNetwork& make() {
    node = std::make_unique<MeshNetwork>(environment());
    node->incoming = [this](std::shared_ptr<NativeLink> link) { links.push_back(std::move(link)); };
    node->disconnected = [this] { ++disconnects; };
    return *node;
  }
  // Runs what is ready and then 50 ms more: enough for the 10 ms bind, yet well short of the
  // two-second bind retry and the three-second status poll, so those have to be asked for with
  // advance().
  void settle() {
    rt.runPending();
    rt.advance(50ms);
  }
  // A socket the engine hands over, with its peer's pin.
  std::shared_ptr<MediaSocket> socket(std::string pin, std::shared_ptr<FakeMediaSocket>* fake = nullptr) {
    // The handle stands for the engine's socket and does nothing itself; the fake registered under
    // its address gives the pin and records the calls.
    auto handle = MediaSocket::noHandle(NoHandle{});
    auto made = std::make_shared<FakeMediaSocket>();
    made->remotePinResult = std::move(pin);
    sockets[handle.get()] = made;
    if (fake) *fake = made;
    return handle;
  }
  // The record's raw text as it lies in the keychain. A stored string appears as JSON, with quotes
  // around it and inner quotes escaped.
  std::optional<std::string> stored(Record record) {
    auto data = memory->data(session::PairedDevices::query(session::PairedDevices::account(record)));
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
  }
};

// A running node that makes a fresh listener at every serve.
class Node final : public FakeMeshNode {
 public:
  // Connected from the start, so the first poll already shows the node online.
  explicit Node(Rig& rig) : rig_(rig) { statusResult = {.connected = true, .ip = "100.64.0.7", .peers = 3}; }
  std::optional<std::shared_ptr<MeshListener>> serve(const std::shared_ptr<MediaIdentity>& id,
                                                     const std::vector<std::string>& pins) override {
    // Called for its recording, so that serveCalls holds the pins of each attempt.
    FakeMeshNode::serve(id, pins);
    if (refuse) return std::nullopt;
    // A new handle each time, with its own listener in served; the tests can thus address an old
    // listener after a newer one has replaced it.
    auto handle = MeshListener::noHandle(NoHandle{});
    served.push_back(std::make_shared<WaitingMeshListener>());
    rig_.listeners[handle.get()] = served.back();
    return handle;
  }
  bool refuse = false;
  std::vector<std::shared_ptr<WaitingMeshListener>> served;
  long count(std::string_view what) const { return std::ranges::count(calls, what); }

 private:
  Rig& rig_;
};

// Three keys that differ in their fill byte, hence with different service names and contact
// entries.
const std::vector<std::uint8_t> macKey(32, 1);
const std::vector<std::uint8_t> phoneA(32, 2), phoneB(32, 3);
// The text form under which the paired set and the contacts know a phone.
std::string b64(const std::vector<std::uint8_t>& key) {
  return protocol::base64::encode(key);
}
// What a phone sends about itself: its pin, no ICE part, and the overlay address if the test gives
// one.
session::NativeMedia media(std::string pin, std::optional<std::string> tail = std::nullopt) {
  return session::NativeMedia{.pin = std::move(pin), .ice = std::nullopt, .tailIP = std::move(tail)};
}

TEST(MeshControl, TheCustomServerText) {
  const std::string base = "https://ctl.example/";
  // Exactly 512 characters: the base has 20 and 492 follow. It marks the longest address accepted.
  const std::string host512 = base + std::string(512 - base.size(), 'c');
  // used is what customControl() must return, and invalid is whether the user sees a complaint.
  // Blank text gives no address and no complaint; refused text gives no address and a complaint.
  // The last two rows go one past the limit: a letter more is refused, but a slash more is removed
  // before counting.
  const struct {
    std::string typed;
    std::optional<std::string> used;
    bool invalid;
  } rows[] = {
      {"  https://ctl.example/ \n", "https://ctl.example", false},
      {"https://ctl.example//", "https://ctl.example/", false},
      {"http://ctl.example", std::nullopt, true},
      {"HTTPS://ctl.example", std::nullopt, true},
      {"https://", std::nullopt, true},
      {"   \n", std::nullopt, false},
      {"", std::nullopt, false},
      {host512, host512, false},
      {host512 + "c", std::nullopt, true},  // the engine would quietly use the public server
      {host512 + "/", host512, false},
  };
  Rig rig;
  auto& node = rig.make();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    node.controlURL = row.typed;
    EXPECT_EQ(node.customControl(), row.used);
    EXPECT_EQ(node.controlInvalid(), row.invalid);
    EXPECT_EQ(rig.defaults.string("meshControlURL"), row.typed) << "every edit is kept as typed";
  }
  // The entry is changed behind the first network's back, so the value read by the second one must
  // come from the defaults.
  rig.defaults.set("meshControlURL", std::string("https://kept.example"));
  EXPECT_EQ(*MeshNetwork(rig.environment()).controlURL, "https://kept.example");
}

TEST(MeshControl, TheControlsStates) {
  using Group = MeshControlsState::Group;
  Rig rig;
  auto& n = rig.make();
  // The properties are set by hand, without configure(), since the state is derived from them and
  // the key text alone. The second row has both working and registered set and must show the
  // working group. The last row has a usable key, yet the refused server text disables both ways
  // to log in.
  const struct {
    const char* name;
    bool working, registered, online;
    std::optional<std::string> loginURL;
    std::string control, authKey;
    MeshControlsState state;
  } rows[] = {
      {"a browser login waiting for the user",
       true,
       false,
       false,
       "https://login.tailscale.com/a",
       "",
       "",
       {.group = Group::working, .loginLink = true}},
      {"a resume: cancel, no link", true, true, false, std::nullopt, "", "", {.group = Group::working}},
      {"running, disconnected",
       false,
       true,
       false,
       std::nullopt,
       "",
       "",
       {.group = Group::registered, .reconnect = true}},
      {"running, connected", false, true, true, std::nullopt, "", "", {.group = Group::registered}},
      {"signed out with a key",
       false,
       false,
       false,
       std::nullopt,
       "",
       "tskey-1",
       {.group = Group::signedOut, .loginEnabled = true, .authKeyEnabled = true}},
      {"a key of spaces",
       false,
       false,
       false,
       std::nullopt,
       "",
       "  \n ",
       {.group = Group::signedOut, .loginEnabled = true}},
      {"plain http typed",
       false,
       false,
       false,
       std::nullopt,
       "http://ctl",
       "tskey-1",
       {.group = Group::signedOut, .controlHint = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    n.working = row.working;
    n.registered = row.registered;
    n.online = row.online;
    n.loginURL = row.loginURL;
    n.controlURL = row.control;
    EXPECT_EQ(meshControlsState(n, row.authKey), row.state);
  }
}

// Follows the contacts through their changes with the overlay off, where the direct listener alone
// uses them.
TEST(MeshContacts, TrustForgetMatchesAndTheKeychain) {
  Rig rig;
  auto& n = rig.make();
  EXPECT_EQ(n.status(), "未登录");
  n.configure(false, macKey, {b64(phoneA)});
  // The nine characters cut off are as many as "brimlock-" has, so just that prefix is written out
  // in lower case and the rest of the service name must already be so.
  EXPECT_EQ(n.deviceName(), "brimlock-" + session::DeviceIdentity::service(macKey).substr(9));
  ASSERT_TRUE(n.trust(phoneA, media("pin-a", "100.64.0.2")));
  ASSERT_TRUE(n.trust(phoneA, media("pin-a2", "192.168.1.4")));
  EXPECT_EQ(n.contacts().at(b64(phoneA)), (MeshNetwork::Contact{"pin-a2", "100.64.0.2"}))
      << "an address that is no overlay address keeps the one before";
  // This phone has sent no overlay address and has no earlier contact to take one from.
  ASSERT_TRUE(n.trust(phoneB, media("pin-b")));
  EXPECT_EQ(n.contacts().at(b64(phoneB)).ip, std::nullopt);
  EXPECT_TRUE(n.matches(phoneA, "pin-a2"));
  EXPECT_FALSE(n.matches(phoneA, "pin-a"));
  // Dropped from the paired set: its contact stays but counts for nothing.
  n.configure(false, macKey, {b64(phoneA)});
  EXPECT_FALSE(n.matches(phoneB, "pin-b"));
  // The bind began at the first trust() and is still waiting when the later changes come; this
  // lets it finish.
  rig.settle();
  ASSERT_TRUE(n.direct()) << "bound with the overlay off";
  // The bind was started with "pin-a" alone. The current list replaces it afterwards: the newer
  // pin of the first phone, and none for the second, which is no longer paired.
  EXPECT_EQ(rig.directListener->setPinsCalls.back(), std::tuple{std::vector<std::string>{"pin-a2"}});
  // Unpairing through configure() leaves the stored contact in place; forget() is what removes
  // one.
  EXPECT_NE(rig.stored(Record::contacts)->find("pin-b"), std::string::npos);

  // A store that fails changes nothing.
  rig.memory->deny(-34018);
  // The new pin must not show up in memory either, as it would be lost at the next start.
  EXPECT_FALSE(n.trust(phoneA, media("pin-x")));
  EXPECT_TRUE(n.matches(phoneA, "pin-a2"));
  rig.memory->allow();
  n.forget(b64(phoneA));
  EXPECT_FALSE(n.matches(phoneA, "pin-a2"));
  EXPECT_EQ(rig.directListener->setPinsCalls.back(), std::tuple{std::vector<std::string>{}})
      << "the direct listener stays with no pins";
  EXPECT_FALSE(rig.directListener->closed());
  EXPECT_EQ(rig.stored(Record::contacts)->find("pin-a2"), std::string::npos);
  EXPECT_EQ(rig.bindCalls.size(), 1u) << "bound once";

  // The media identity is made once and kept in the keychain.
  ASSERT_TRUE(n.mediaIdentity());
  EXPECT_TRUE(rig.stored(Record::identity));
  // A second network on the same keychain starts without a cached identity and has to restore the
  // stored one.
  MeshNetwork again(rig.environment());
  auto restored = again.mediaIdentity();
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)->pin(), rig.identity->pin());
}

// The standing port may be held when the first contact arrives (a local
// session's ICE answer takes it while it is free): the bind is tried again
// after a pause until it holds, and only then does it stop.
TEST(MeshContacts, AFailedDirectBindIsTriedAgainAfterAPause) {
  Rig rig;
  auto& n = rig.make();
  n.configure(false, macKey, {b64(phoneA)});
  rig.bindFails = true;
  ASSERT_TRUE(n.trust(phoneA, media("pin-a")));
  rig.settle();
  ASSERT_EQ(rig.bindCalls.size(), 1u);
  // The failure leaves no listener behind, which is the condition for the retry to act.
  EXPECT_FALSE(n.direct());
  rig.rt.advance(2s);
  rig.settle();
  EXPECT_EQ(rig.bindCalls.size(), 2u) << "tried again";
  rig.bindFails = false;
  rig.rt.advance(2s);
  rig.settle();
  ASSERT_EQ(rig.bindCalls.size(), 3u);
  ASSERT_TRUE(n.direct());
  EXPECT_EQ(rig.directListener->setPinsCalls.back(), std::tuple{std::vector<std::string>{"pin-a"}});
  // Five times the pause, so a retry still scheduled after the success would be seen.
  rig.rt.advance(10s);
  rig.settle();
  EXPECT_EQ(rig.bindCalls.size(), 3u) << "bound once it holds";
}

// Runs the same switch-off twice, once with a working keychain and once with one that refuses. The
// outcome must be the same but for the message.
TEST(MeshContacts, OffAfterOnStopsEvenWhenTheKeychainCannotBeRead) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a failing read" : "readable");
    Rig rig;
    auto& n = rig.make();
    // A stored registration lets configure() resume the node without any login.
    ASSERT_TRUE(session::PairedDevices::store(std::string("{\"state\":1}"), Record::registration, rig.keychain));
    n.configure(true, macKey, {});
    rig.rt.runPending();
    ASSERT_EQ(rig.resumeCalls.size(), 1u);
    auto running = std::make_shared<Node>(rig);
    rig.resumed.give(running);
    rig.settle();
    ASSERT_TRUE(n.node());
    // Refused after the node is up, so the failure hits the switch-off and not the start.
    if (failing) rig.memory->deny(-34018);
    n.configure(false, macKey, {});
    EXPECT_FALSE(n.node());
    EXPECT_EQ(running->count("close"), 1);
    EXPECT_EQ(rig.disconnects, 1);
    EXPECT_FALSE(n.enabled());
    // The keychain message is set after stop() has cleared the old one. In the readable case
    // nothing is set, and the text follows from the registration that is still there.
    EXPECT_EQ(n.status(), failing ? "无法读取 Tovik 钥匙串。" : "已暂停内嵌节点");
    rig.memory->allow();
    n.configure(false, macKey, {});
    EXPECT_EQ(rig.resumeCalls.size(), 1u) << "the same setting neither stops nor resumes";
  }
}

// Walks one network through its whole life: login, running, trouble with the keychain, pause,
// failed resume and sign-out. Each part starts from the state the one before has left.
TEST(MeshLogin, TheStatesOfABrowserLoginAndTheRunningNode) {
  Rig rig;
  auto& n = rig.make();
  n.beginLogin();
  EXPECT_TRUE(rig.loginCalls.empty()) << "before the first configure";
  n.configure(true, macKey, {b64(phoneA)});
  // Gives the node a pin, without which serve() would open no listener once it runs.
  ASSERT_TRUE(n.trust(phoneA, media("pin-a")));
  EXPECT_EQ(n.status(), "未登录");

  n.beginLogin();
  EXPECT_TRUE(*n.working);
  EXPECT_EQ(n.status(), "正在请求 Tailscale 授权…");
  rig.settle();
  ASSERT_EQ(rig.loginCalls.size(), 1u);
  EXPECT_EQ(std::get<0>(rig.loginCalls[0]), n.deviceName());
  // The machine key is stored before the engine is asked for a login, so it is there while the
  // login is still pending.
  EXPECT_EQ(rig.stored(Record::machine), "\"" + std::string(64, 'a') + "\"");
  auto login = std::make_shared<WaitingLogin>();
  login->urlResult = "https://login.tailscale.com/a/1";
  // The answer resumes the login inside this call, so the page and the message can be checked
  // without running the runtime.
  rig.started.give(login);
  EXPECT_EQ(*n.loginURL, "https://login.tailscale.com/a/1");
  EXPECT_EQ(n.status(), "请在 Tailscale 网页完成设备授权，然后返回 Tovik。");
  n.beginLogin();
  EXPECT_EQ(rig.loginCalls.size(), 1u) << "not while working";

  // One call carries the login through storing the registration and into resume(), which is why
  // the network is registered and working at the same time.
  login->authorized.give("{\"node\":1}");
  EXPECT_TRUE(*n.registered);
  EXPECT_TRUE(*n.working);
  EXPECT_FALSE(*n.loginURL);
  EXPECT_EQ(n.status(), "正在连接内嵌节点…");
  EXPECT_EQ(rig.stored(Record::registration), "\"{\\\"node\\\":1}\"");
  EXPECT_TRUE(std::ranges::find(login->calls, "cancel") == login->calls.end()) << "a finished login is not cancelled";
  rig.settle();
  ASSERT_EQ(rig.resumeCalls, std::vector<std::string>{"{\"node\":1}"});

  auto running = std::make_shared<Node>(rig);
  // The same state it was resumed with, so the first polls have nothing to write.
  running->stateResult = "{\"node\":1}";
  rig.resumed.give(running);
  EXPECT_FALSE(*n.working);
  EXPECT_TRUE(*n.online);
  EXPECT_EQ(n.status(), "内嵌节点在线 · 100.64.0.7 · 3 台设备");
  EXPECT_EQ(n.ownIP(), "100.64.0.7");
  ASSERT_EQ(running->served.size(), 1u) << "serving once it runs";
  // Counts the keychain accesses so far; the polls that follow must add none.
  const auto writes = rig.memory->calls();
  rig.rt.advance(9s);
  // The polls fall at 0, 3, 6 and 9 seconds.
  EXPECT_EQ(running->count("status"), 4 + 1) << "every 3 s (and ownIP's read)";
  EXPECT_EQ(rig.memory->calls(), writes) << "an unchanged state is not written";
  // The state changes while the node loses its connection: it has to be saved all the same.
  running->stateResult = "{\"node\":2}";
  running->statusResult = {.connected = false, .ip = "", .peers = 0, .issue = true};
  rig.rt.advance(3s);
  EXPECT_EQ(rig.stored(Record::registration), "\"{\\\"node\\\":2}\"");
  EXPECT_EQ(n.status(), "节点不可用，请检查账户授权。");
  EXPECT_FALSE(*n.online);
  running->statusResult = {};
  // A keychain operation that reports no interaction allowed puts the host keychain into its
  // paused state.
  rig.keychain.perform([](auto&) { return platform::keychain::status::interactionNotAllowed; });
  ASSERT_TRUE(rig.keychain.paused());
  // Changed during the pause. The state last saved stays the second one, so the first poll after
  // the pause still sees a difference and writes it.
  running->stateResult = "{\"node\":3}";
  rig.rt.advance(3s);
  EXPECT_EQ(n.status(), "未能保存节点状态，请检查钥匙串。");
  rig.keychain.resumeAccess();
  EXPECT_EQ(rig.stored(Record::registration), "\"{\\\"node\\\":2}\"") << "nothing saved while paused";
  rig.rt.advance(3s);
  EXPECT_EQ(rig.stored(Record::registration), "\"{\\\"node\\\":3}\"");
  // Neither connected nor at fault: the plain connecting text, which also replaces the keychain
  // warning.
  EXPECT_EQ(n.status(), "节点正在连接…");

  // Paused, then resumed and failing, then signed out.
  n.stop();
  // stop() clears the message, and the registration that remains makes the text say paused, not
  // signed out.
  EXPECT_EQ(n.status(), "已暂停内嵌节点");
  EXPECT_EQ(rig.disconnects, 1);
  EXPECT_EQ(running->count("close"), 1);
  // Closing the node does not close the listener by itself here; stop() has to do it.
  EXPECT_TRUE(running->served[0]->closed());
  n.reconnect();
  EXPECT_EQ(n.status(), "正在连接内嵌节点…");
  rig.settle();
  // The engine could not restore the node. The registration is kept so that the user may try again
  // or sign out.
  rig.resumed.give(nullptr);
  EXPECT_EQ(n.status(), "节点恢复失败，请重连或退出后重新登录。");
  EXPECT_TRUE(*n.registered);
  n.signOut();
  EXPECT_FALSE(*n.registered);
  EXPECT_FALSE(rig.stored(Record::registration));
  EXPECT_TRUE(rig.stored(Record::machine)) << "the machine key stays";
  EXPECT_EQ(n.status(), "未登录");
}

// Checks the rule through a whole login, not by calling it, so a refused page is also seen to end
// the login.
TEST(MeshLogin, TheLoginPageRule) {
  // The third and fourth addresses contain the public domain without belonging to it: one lacks
  // the dot before it, the other has it at the front. The custom server's host is accepted when
  // that server was the one typed.
  const struct {
    std::string url;
    std::optional<std::string> control;
    bool accepted;
  } rows[] = {
      {"https://tailscale.com/login", std::nullopt, true},
      {"https://login.tailscale.com/a/1", std::nullopt, true},
      {"https://eviltailscale.com/a/1", std::nullopt, false},
      {"https://tailscale.com.evil.example/a", std::nullopt, false},
      {"http://login.tailscale.com/a/1", std::nullopt, false},
      {"https://ctl.example/register/1", "https://ctl.example", true},
      {"https://other.example/register/1", "https://ctl.example", false},
      {"", std::nullopt, true},  // not looked at: straight to waiting
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    // A new rig for each row, because an accepted login is left waiting and would block the next.
    Rig rig;
    auto& n = rig.make();
    if (row.control) n.controlURL = *row.control;
    n.configure(true, macKey, {});
    n.beginLogin();
    rig.settle();
    ASSERT_EQ(rig.loginCalls.size(), 1u);
    EXPECT_EQ(std::get<2>(rig.loginCalls[0]), row.control);
    auto login = std::make_shared<WaitingLogin>();
    login->urlResult = row.url;
    rig.started.give(login);
    // authorize() is called after the page has passed, so a waiting approval means that it was
    // accepted.
    EXPECT_EQ(login->authorized.waiting(), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(n.loginURL->has_value(), !row.url.empty());
      EXPECT_EQ(n.status(),
                row.url.empty() ? "正在请求 Tailscale 授权…" : "请在 Tailscale 网页完成设备授权，然后返回 Tovik。");
    } else {
      EXPECT_EQ(n.status(), "Tailscale 登录未完成，请重新尝试。");
      EXPECT_FALSE(*n.working);
      // Once, through stop(): the login was already in login_ when its page was refused.
      EXPECT_EQ(std::ranges::count(login->calls, "cancel"), 1);
    }
  }
}

TEST(MeshLogin, NothingGoesToAServerTheUserDidNotChooseAndLateResultsAreDropped) {
  Rig rig;
  auto& n = rig.make();
  n.configure(true, macKey, {});
  // Plain http is refused by customControl(). Neither way to log in may then fall back to the
  // public server.
  n.controlURL = "http://ctl.example";
  n.beginLogin();
  n.login("tskey-secret-1");
  rig.settle();
  EXPECT_TRUE(rig.loginCalls.empty());
  EXPECT_TRUE(rig.keyCalls.empty());
  EXPECT_EQ(n.status(), "未登录");

  // A login the engine gives after stop is cancelled, and nothing shows.
  n.controlURL = "";
  n.beginLogin();
  rig.settle();
  // Comes while the engine still owes its answer to the login request, so the token changes before
  // the answer arrives.
  n.stop();
  auto late = std::make_shared<WaitingLogin>();
  late->urlResult = "https://login.tailscale.com/a/1";
  rig.started.give(late);
  EXPECT_EQ(std::ranges::count(late->calls, "cancel"), 1);
  EXPECT_FALSE(*n.loginURL);
  // The late login must not bring back a message that stop() has cleared.
  EXPECT_FALSE(*n.statusMessage);

  // The auth key: trimmed to the engine, kept nowhere.
  n.login("  tskey-secret-2 \n");
  EXPECT_EQ(n.status(), "正在用 Auth Key 注册…");
  rig.settle();
  ASSERT_EQ(rig.keyCalls.size(), 1u);
  EXPECT_EQ(std::get<2>(rig.keyCalls[0]), "tskey-secret-2");
  // Leads on to the resume; settle() then brings that call to the point where it waits for its
  // node.
  rig.keyed.give("{\"node\":9}");
  EXPECT_TRUE(*n.registered);
  rig.settle();
  // A node the engine gives after stop is closed.
  n.stop();
  auto lateNode = std::make_shared<Node>(rig);
  rig.resumed.give(lateNode);
  EXPECT_EQ(lateNode->count("close"), 1);
  EXPECT_FALSE(n.node());
  // The key has gone through a successful login by now, so the records, the defaults and the log
  // are searched for its prefix after each had its chance to take it.
  for (auto record : {Record::identity, Record::contacts, Record::machine, Record::registration})
    EXPECT_EQ(rig.stored(record).value_or("").find("tskey"), std::string::npos);
  for (const auto& [key, value] : rig.defaults.values)
    EXPECT_EQ(std::get_if<std::string>(&value) ? std::get<std::string>(value).find("tskey") : std::string::npos,
              std::string::npos);
  EXPECT_EQ(rig.logs.text().find("tskey"), std::string::npos);

  // A refused key.
  n.signOut();
  // The sign-out before it is needed, as login() does nothing while registered.
  n.login("tskey-secret-3");
  rig.settle();
  rig.keyed.give(std::nullopt);
  EXPECT_EQ(n.status(), "Auth Key 注册未成功：请检查密钥是否有效、未过期，以及控制服务器地址。");
  EXPECT_FALSE(*n.registered);
}

// Covers the overlay listener as the contacts come and go, then both ways of dialing, with one
// node running throughout.
TEST(MeshServing, ListenersPinsAndDialing) {
  Rig rig;
  auto& n = rig.make();
  ASSERT_TRUE(session::PairedDevices::store(std::string("{}"), Record::registration, rig.keychain));
  // Both phones are paired, but without contacts there are no pins yet; each trust() below adds
  // one.
  n.configure(true, macKey, {b64(phoneA), b64(phoneB)});
  ASSERT_TRUE(n.trust(phoneA, media("pin-a", "100.64.0.2")));
  rig.settle();
  auto running = std::make_shared<Node>(rig);
  rig.resumed.give(running);
  rig.rt.runPending();
  ASSERT_EQ(running->served.size(), 1u);
  EXPECT_EQ(std::get<1>(running->serveCalls[0]), std::vector<std::string>{"pin-a"});
  auto first = running->served[0];
  // The accept loop has reached its first wait, so a connection can be handed over.
  ASSERT_TRUE(first->next.waiting());

  std::shared_ptr<FakeMediaSocket> fake;
  const struct {
    const char* name;
    std::string pin;
    bool admitted;
  } rows[] = {{"a pin of the set", "pin-a", true}, {"another pin", "pin-z", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = rig.links.size();
    // The loop deals with the socket and waits again within this call, so the same listener serves
    // the next row.
    first->next.give(rig.socket(row.pin, &fake));
    EXPECT_EQ(rig.links.size(), before + (row.admitted ? 1 : 0));
    EXPECT_EQ(std::ranges::count(fake->calls, "close"), row.admitted ? 0 : 1);
  }
  // A second phone's contact reopens the listener with both pins; a
  // connection the old one still gives is closed.
  first->closeEnds = false;
  // With closeEnds off, the old loop is still waiting after its listener has been closed and
  // replaced.
  ASSERT_TRUE(n.trust(phoneB, media("pin-b")));
  rig.rt.runPending();
  ASSERT_EQ(running->served.size(), 2u);
  EXPECT_TRUE(first->closed());
  auto pins = std::get<1>(running->serveCalls[1]);
  // The order of the pins carries no meaning, so they are compared sorted.
  std::ranges::sort(pins);
  EXPECT_EQ(pins, (std::vector<std::string>{"pin-a", "pin-b"}));
  const auto before = rig.links.size();
  // The pin is in the current set, so it is the listener that decides here: the connection comes
  // from one no longer in use.
  first->next.give(rig.socket("pin-a", &fake));
  EXPECT_EQ(rig.links.size(), before);
  EXPECT_EQ(std::ranges::count(fake->calls, "close"), 1);
  running->served[1]->next.give(rig.socket("pin-b", &fake));
  EXPECT_EQ(rig.links.size(), before + 1);

  // Dialing.
  running->addressForResult = std::nullopt;
  EXPECT_EQ(n.destination(phoneA)->address, "100.64.0.2") << "the contact's address when the map has none";
  EXPECT_EQ(std::get<0>(running->addressForCalls.back()),
            "brimlock-" + session::DeviceIdentity::service(phoneA).substr(9));
  // This phone's contact came without an address, so there is no fallback.
  EXPECT_FALSE(n.destination(phoneB)) << "no address anywhere";
  running->statusResult.connected = false;
  EXPECT_FALSE(n.available(phoneA)) << "not while connecting";
  // The outer optional tells a dial that has not ended from one that ended in an error.
  std::optional<std::expected<std::shared_ptr<NativeLink>, MeshNetwork::DialFailure>> dialed;
  platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> { dialed = co_await n.dial(phoneA); }, rig.rt);
  rig.settle();
  ASSERT_TRUE(dialed);
  // Refused before the node is asked, because destination() gives nothing while the node is not
  // connected.
  EXPECT_EQ(std::get<LinkError>(dialed->error()), LinkError::noRoute);

  // Set to a null link when the dial ends without success, and without a value as long as it runs.
  std::optional<std::shared_ptr<NativeLink>> direct;
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> {
        direct = co_await n.dialDirect(phoneA, {"192.168.1.4", "fe80::1"}, 5000);
      },
      rig.rt);
  rig.settle();
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, nullptr);
  ASSERT_EQ(rig.dialDirectCalls.size(), 1u);
  // The port is added to both hosts; the IPv6 one is put in brackets first.
  EXPECT_EQ(std::get<1>(rig.dialDirectCalls[0]), (std::vector<std::string>{"192.168.1.4:49542", "[fe80::1]:49542"}));
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> { direct = co_await n.dialDirect(phoneA, {}, 5000); }, rig.rt);
  rig.settle();
  EXPECT_EQ(rig.dialDirectCalls.size(), 1u) << "no hosts: absent at once";

  // Forgetting one reopens with the other's pin; forgetting the last closes
  // the overlay listener and opens none; the direct listener stays.
  n.forget(b64(phoneA));
  // forget() calls serve() directly, so the new listener is there without running the runtime.
  ASSERT_EQ(running->served.size(), 3u);
  EXPECT_EQ(std::get<1>(running->serveCalls[2]), std::vector<std::string>{"pin-b"});
  n.forget(b64(phoneB));
  EXPECT_TRUE(running->served[2]->closed());
  // Still three: with no pins left the node is not asked to serve again.
  EXPECT_EQ(running->served.size(), 3u);
  EXPECT_FALSE(n.listener());
  EXPECT_TRUE(n.direct());
  EXPECT_FALSE(rig.directListener->closed());
}

}  // namespace
}  // namespace brimlock::connectivity

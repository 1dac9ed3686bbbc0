// Two DesktopPeers on GStreamer's webrtcbin moving their control messages
// onto the engine's control pipe (root, the two namespaces of a NetnsPair).
// The host-role peer lives in this process in namespace a; the dialing peer
// is desktop_peer_dialer, run in namespace b, since the engine keeps one
// runtime a process and each pipe must open its socket on its own side. The
// two talk over the dialer's standard input and output, one JSON line each.
//
// On each link (the 10.x veth on the local route, the 100.64.x veth on the
// overlay route) both sides cut over, moves then travel as pipe datagrams and
// clicks on the pipe's stream, nothing but markers crosses the data channels,
// and closing one side's pipe makes that side send "recover" and ends both
// sessions once. Virtual time moves 2 ms for every 5 ms of real waiting at
// most, on both sides, so the carrier's 8 s deadline stays far off however
// slowly a loaded machine runs the real network.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "json_lines_process.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "protocol/Json.hpp"
#include "protocol/XText.hpp"
#include "tapped_webrtc.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::ControlCarrier;
using brimlock::connectivity::DesktopPeer;
using brimlock::connectivity::testing::JsonLinesProcess;
using brimlock::connectivity::testing::TappedWebRtc;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::XText;
using brimlock::session::ControlUpgrade;
using brimlock::testing::NetnsPair;
using nlohmann::json;

const Uuid session = *Uuid::parse("5E551011-2222-4333-8444-555555555555");
const Uuid region = *Uuid::parse("0A0B0C0D-0000-4000-8000-00000000000A");

DesktopMessage message(DesktopAction action) {
  return DesktopMessage(session, region, std::move(action));
}
const DesktopMessage click = message(DesktopAction::Click{});
const DesktopMessage move = message(DesktopAction::Move{.gesture = {}, .sequence = 7, .point = {0.25, 0.75}});

// desktop_peer_dialer in namespace b, its standard input and output as pipes.
class Dialer {
 public:
  static std::unique_ptr<Dialer> spawn(const std::string& ns, std::vector<std::string> args) {
    std::vector<std::string> all{"ip", "netns", "exec", ns, DIALER_COMMAND};
    all.insert(all.end(), args.begin(), args.end());
    auto process = JsonLinesProcess::spawn(std::move(all));
    if (!process) return nullptr;
    auto dialer = std::unique_ptr<Dialer>(new Dialer);
    dialer->process_ = std::move(process);
    return dialer;
  }
  // Closing its input ends it; one that does not go within 10 s is killed.
  // Its exit status: 0 unless the sanitizers stopped it (or it was killed).
  int finish() { return process_->finish(10s); }
  ~Dialer() { finish(); }

  void send(const json& command) { process_->send(command); }
  // Takes in what the dialer said within `wait`.
  void poll(std::chrono::milliseconds wait) {
    for (auto& line : process_->poll(wait)) {
      if (!line.is_object()) continue;
      if (line.contains("tap"))
        taps.push_back(line);
      else if (line.contains("message"))
        messages.emplace_back(line["message"].get<std::string>(), line["motion"].get<bool>());
      else if (line.contains("end"))
        ++ends;
      else if (line.contains("path"))
        path = line["path"].get<std::string>();
      else
        heard.push_back(line);
    }
  }
  // The first report holding `key` not taken yet.
  std::optional<json> take(const std::string& key) {
    for (auto it = heard.begin(); it != heard.end(); ++it)
      if (it->contains(key)) {
        auto found = *it;
        heard.erase(it);
        return found;
      }
    return std::nullopt;
  }
  // The marker phases the dialer sent or received on "control", in order.
  std::vector<std::string> markers(bool sent) const {
    std::vector<std::string> out;
    for (const auto& t : taps)
      if (t["tap"] == "control" && t["sent"] == sent && t["marker"] != "") out.push_back(t["marker"]);
    return out;
  }

  std::vector<json> heard;
  std::vector<json> taps;
  std::vector<std::pair<std::string, bool>> messages;
  int ends = 0;
  std::string path;

 private:
  Dialer() = default;
  std::unique_ptr<JsonLinesProcess> process_;
};

// One row: the link the session runs on and the side that closes its pipe
// once both have cut over.
struct Link {
  const char* name;
  Route route;
  bool hostCloses;
};

class TwoPeers : public ::testing::TestWithParam<Link> {
 public:
  // One pair of namespaces for every row; this thread enters namespace a
  // before any other thread starts, so the engine's and webrtcbin's threads live there.
  static void SetUpTestSuite() {
    if (!NetnsPair::available() || !platform::webrtc::GstWebRtc::available()) return;
    pair = new NetnsPair("twopeers");
    // Without IPv6, so the pairs are the row's IPv4 link.
    bool ready = pair->ok();
    for (const auto& ns : {pair->name_a(), pair->name_b()})
      ready =
          ready && std::system(("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1").c_str()) == 0;
    entered = ready && pair->enter_a();
  }
  static void TearDownTestSuite() {
    delete pair;
    pair = nullptr;
  }

 protected:
  void SetUp() override {
    if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
    if (!platform::webrtc::GstWebRtc::available()) GTEST_SKIP() << "needs GStreamer's webrtcbin";
    ASSERT_TRUE(pair && pair->ok() && entered) << "the namespaces";
    BrimlockEngine::installAsyncExecutor({[this](std::function<void()> w) { general.post(std::move(w)); },
                                          [this](std::function<void()> w) { rt.main().post(std::move(w)); }});
  }
  void TearDown() override {
    if (peer) peer->close();
    // The reader lets go of the pipe once its last receive has ended.
    rt.runUntil([&] { return !pipe || pipe.use_count() == 1; }, 10s);
    peer.reset();
    pipe.reset();
    rt.runPending();
    if (dialer) {
      EXPECT_EQ(dialer->finish(), 0) << "the dialer's exit status";
    }
    dialer.reset();
  }

  // Moves virtual and real time on until `done` holds, taking in what the dialer says.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      rt.runPending();
      dialer->poll(5ms);
      rt.runPending();
      rt.advance(2ms);
    }
    return true;
  }
  std::optional<json> wait(const std::string& key) {
    std::optional<json> found;
    pump([&] { return (found = dialer->take(key)).has_value(); });
    return found;
  }
  template <class T>
  std::optional<T> run(QCoro::Task<T> task) {
    std::optional<T> result;
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
    platform::Task::start(
        [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
        rt);
    pump([&] { return result.has_value(); });
    return result;
  }
  std::string path() { return peer->controlPath(); }
  int count(const std::vector<std::pair<std::string, bool>>& got, const DesktopMessage& m, bool motion) {
    return static_cast<int>(std::ranges::count(got, std::make_pair(*m.encoded(), motion)));
  }

  static inline NetnsPair* pair = nullptr;
  static inline bool entered = false;

  platform::VirtualRuntime rt;
  brimlock::testing::Actor general;
  TappedWebRtc webrtc;
  std::shared_ptr<ControlCarrier::Pipe> pipe;  // the host's, to close it
  std::shared_ptr<DesktopPeer> peer;
  std::unique_ptr<Dialer> dialer;
  int ends = 0;
  std::vector<std::pair<std::string, bool>> delivered;
};

TEST_P(TwoPeers, BothCutOverCarryMotionAsDatagramsAndEndOnceWhenAPipeCloses) {
  const auto& link = GetParam();
  const bool overlay = link.route == Route::tailscale;
  const auto hostAddress = overlay ? pair->overlay_a : pair->local_a;
  // Each side's overlay interface is there on both routes, as on a Mac in
  // the overlay network: the local route leaves its candidates out.
  dialer = Dialer::spawn(pair->name_b(), {overlay ? "overlay" : "local", session.string(), pair->overlay_b});
  ASSERT_TRUE(dialer);

  auto made = DesktopPeer::make(link.route, brimlock::protocol::VideoQuality::smooth, [this] { ++ends; },
                                {.webrtc = webrtc,
                                 .runtime = rt,
                                 .tailAddresses = [] { return std::set<std::string>{pair->overlay_a}; },
                                 .createControlPipe = [this] { return pipe = ControlCarrier::enginePipe(); }});
  ASSERT_TRUE(made);
  peer = *made;
  peer->onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(*m.encoded(), motion); };

  // The dialer offers with its pipe's certificate; the host answers with its
  // own and the port it listens on, and the dialer dials the host's address.
  auto offer = wait("offer");
  ASSERT_TRUE(offer && (*offer)["offer"].is_string()) << (offer ? offer->dump() : "no offer");
  const auto proposal = brimlock::protocol::json::decode<ControlUpgrade>((*offer)["upgrade"].get<std::string>());
  ASSERT_TRUE(proposal);
  EXPECT_FALSE(proposal->port) << "a proposal carries no port";
  auto answer = run(peer->answer((*offer)["offer"].get<std::string>(), region));
  ASSERT_TRUE(answer && *answer) << "the host's answer";
  const auto upgrade = peer->acceptControl(*proposal, session);
  ASSERT_TRUE(upgrade && upgrade->port);
  dialer->send(
      {{"answer", **answer}, {"upgrade", *brimlock::protocol::json::encode(*upgrade)}, {"addresses", {hostAddress}}});
  auto accepted = wait("accepted");
  ASSERT_TRUE(accepted && (*accepted)["accepted"] == true) << (accepted ? accepted->dump() : "no word");
  ASSERT_TRUE(pump([&] { return peer->isConnected() && peer->controlReady(); })) << "ICE up, \"control\" open";
  EXPECT_EQ(path(), XText::text("WebRTC · 正在协商 QUIC"));
  peer->startControl();

  // Both sides cut over: each sent "ready" and then "cutover", and took the other's.
  const auto quic = std::string(ControlCarrier::engineLabel) + " QUIC";
  ASSERT_TRUE(pump([&] { return path() == quic && dialer->path == quic; }))
      << "host: " << path() << ", dialer: " << dialer->path;
  ASSERT_TRUE(pump([&] { return dialer->markers(false).size() >= 2 && dialer->markers(true).size() >= 2; }));
  const std::vector<std::string> both{"ready", "cutover"};
  EXPECT_EQ(webrtc.markers(true), both);
  EXPECT_EQ(webrtc.markers(false), both);
  EXPECT_EQ(dialer->markers(true), both);
  EXPECT_EQ(dialer->markers(false), both);
  // The session's WebRTC pair is the row's link too.
  auto selected = run(peer->selectedPath());
  ASSERT_TRUE(selected && *selected);
  EXPECT_EQ((*selected)->localAddress, hostAddress);

  // The dialer's move arrives as a datagram, its click on the stream; the
  // host's reach the dialer the same way.
  for (const auto* m : {&move, &click}) {
    dialer->send({{"send", *m->encoded()}});
    auto sent = wait("sent");
    EXPECT_TRUE(sent && (*sent)["sent"] == true);
  }
  EXPECT_TRUE(peer->send(click));
  EXPECT_TRUE(peer->send(move));
  EXPECT_TRUE(pump([&] { return delivered.size() >= 2 && dialer->messages.size() >= 2; }));
  EXPECT_EQ(count(delivered, move, true), 1);
  EXPECT_EQ(count(delivered, click, false), 1);
  EXPECT_EQ(count(dialer->messages, move, true), 1);
  EXPECT_EQ(count(dialer->messages, click, false), 1);
  // None of them crossed a data channel: only markers did.
  for (const auto& seen : webrtc.seen())
    EXPECT_TRUE(seen.channel == "control" && seen.marker()) << seen.channel << (seen.sent ? " sent" : " received");
  for (const auto& tap : dialer->taps) EXPECT_TRUE(tap["tap"] == "control" && tap["marker"] != "") << tap.dump();

  // One side's pipe closes: that side sends "recover", and each session ends once.
  if (link.hostCloses)
    pipe->close();
  else
    dialer->send({{"closePipe", true}});
  // The dialer reports what its tap saw after the end it caused, so every
  // report is waited for.
  auto closerSent = [&] { return link.hostCloses ? webrtc.markers(true) : dialer->markers(true); };
  auto otherHeard = [&] { return link.hostCloses ? dialer->markers(false) : webrtc.markers(false); };
  ASSERT_TRUE(pump([&] {
    return ends > 0 && dialer->ends > 0 && std::ranges::count(closerSent(), "recover") > 0 &&
           std::ranges::count(otherHeard(), "recover") > 0;
  })) << "host ends "
      << ends << ", dialer ends " << dialer->ends;
  EXPECT_EQ(closerSent(), (std::vector<std::string>{"ready", "cutover", "recover"}));
  EXPECT_EQ(std::ranges::count(otherHeard(), "recover"), 1);
  const auto recovering = XText::text("控制通道恢复中");
  EXPECT_EQ(path(), recovering);
  EXPECT_FALSE(peer->send(click)) << "nothing is sent while recovering";
  dialer->send({{"status", true}});
  auto status = wait("status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["status"]["path"], recovering);
  EXPECT_EQ((*status)["status"]["ends"], 1);
  EXPECT_EQ(ends, 1);
}

INSTANTIATE_TEST_SUITE_P(Links, TwoPeers,
                         ::testing::Values(Link{"LocalRouteHostCloses", Route::local, true},
                                           Link{"OverlayRouteDialerCloses", Route::tailscale, false}),
                         [](const ::testing::TestParamInfo<Link>& row) { return std::string(row.param.name); });

}  // namespace

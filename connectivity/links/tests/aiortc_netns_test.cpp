// DesktopPeer on GStreamer's webrtcbin against an aiortc phone (root, two
// namespaces of the shared NetnsPair; aiortc's ICE leaves out 127.0.0.1).
// The host runs in namespace a, the phone (aiortc_phone.py) in namespace b.
// Virtual time is moved along with the real time the network needs. The
// pictures are the virtual Mac's, drawn by its frame renderer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "connectivity/links/DesktopPeer.hpp"
#include "json_lines_process.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/FrameRenderer.hpp"
#include "platform/webrtc/GstWebRtc.hpp"
#include "platform/webrtc/testing/RecordingWebRtc.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::DesktopPeer;
using brimlock::connectivity::testing::JsonLinesProcess;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::VideoQuality;
using nlohmann::json;
namespace rtc = platform::webrtc;

// The phone: aiortc_phone.py with its stdin and stdout as pipes.
class Phone {
 public:
  // Call on a thread inside the phone's namespace: the process stays there.
  static std::shared_ptr<Phone> spawn() {
    auto process = JsonLinesProcess::spawn({"python3", AIORTC_PHONE});
    if (!process) return nullptr;
    auto phone = std::make_shared<Phone>();
    phone->process_ = std::move(process);
    return phone;
  }

  void send(const json& command) { process_->send(command); }
  // Reads what the phone said within `wait` into `heard`.
  void poll(std::chrono::milliseconds wait) {
    for (auto& line : process_->poll(wait)) heard.push_back(std::move(line));
  }
  // The first report holding `key` (and `value` under it, when given) not taken yet.
  std::optional<json> take(const std::string& key, std::optional<std::string> value = std::nullopt) {
    for (auto it = heard.begin(); it != heard.end(); ++it)
      if (it->is_object() && it->contains(key) && (!value || (*it)[key] == *value)) {
        auto found = *it;
        heard.erase(it);
        return found;
      }
    return std::nullopt;
  }

  std::vector<json> heard;

 private:
  std::unique_ptr<JsonLinesProcess> process_;
};

// Two displays of the virtual Mac, each filled by one window: the picture of
// the first region is red, the second's green.
struct Desk {
  platform::sim::Mac mac;
  Desk() {
    mac.desktop = {0, 0, 0};
    mac.displays = {{.id = 1, .bounds = {0, 0, 320, 192}, .mode = platform::sim::DisplayMode{320, 192}},
                    {.id = 2, .bounds = {320, 0, 320, 192}, .mode = platform::sim::DisplayMode{320, 192}}};
    mac.mainDisplay = 1;
    mac.windows = {
        {.number = 1, .ownerPid = 10, .name = "Red", .frame = {0, 0, 320, 192}, .fill = {255, 0, 0}},
        {.number = 2, .ownerPid = 11, .name = "Green", .frame = {320, 0, 320, 192}, .fill = {0, 255, 0}},
    };
  }
  platform::capture::PixelBufferRef frame(std::uint32_t display) const {
    auto made = platform::sim::renderFrame(mac, {.display = display, .width = 320, .height = 192});
    return made ? std::make_shared<const platform::capture::PixelBuffer>(std::move(*made)) : nullptr;
  }
};
using Colour = platform::sim::VideoColour;

class Session {
 public:
  Session(brimlock::testing::NetnsPair& pair, std::shared_ptr<Phone> phone) : pair_(pair), phone_(std::move(phone)) {}

  // Moves virtual and real time on until `done` holds; publishes the shown display on the way.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      rt.runPending();
      phone_->poll(10ms);
      rt.advance(10ms);
      if (peer && display && ++ticks_ % 3 == 0) peer->publish(desk.frame(*display), rt.now().sinceOrigin.count());
    }
    return true;
  }
  template <class T>
  std::optional<T> run(QCoro::Task<T> task, std::chrono::seconds limit = 20s) {
    std::optional<T> result;
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
    platform::Task::start(
        [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
        rt);
    pump([&] { return result.has_value(); }, limit);
    return result;
  }
  std::optional<json> wait(const std::string& key, std::optional<std::string> value = std::nullopt,
                           std::chrono::seconds limit = 20s) {
    std::optional<json> found;
    pump([&] { return (found = phone_->take(key, value)).has_value(); }, limit);
    return found;
  }

  void play();

  platform::VirtualRuntime rt;
  rtc::testing::RecordingWebRtc webrtc;
  std::shared_ptr<DesktopPeer> peer;
  Desk desk;
  std::optional<std::uint32_t> display;  // the one being captured
  std::vector<std::pair<DesktopMessage, bool>> delivered;
  int ends = 0;

 private:
  brimlock::testing::NetnsPair& pair_;
  std::shared_ptr<Phone> phone_;
  int ticks_ = 0;
};

DesktopMessage message(DesktopAction action) {
  return DesktopMessage(*Uuid::parse("11111111-2222-3333-4444-555555555555"),
                        *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), std::move(action));
}

template <class T>
std::string why(const std::optional<DesktopPeer::Result<T>>& r) {
  if (!r) return "no result in time";
  if (*r) return "";
  if (const auto* e = std::get_if<platform::webrtc::Error>(&r->error())) return e->text;
  return "link error " + std::to_string(static_cast<int>(std::get<brimlock::connectivity::LinkError>(r->error())));
}

void expectColour(const json& frame, Colour c, const std::string& what) {
  EXPECT_NEAR(frame["y"].get<int>(), c.y, 8) << what << frame.dump();
  EXPECT_NEAR(frame["u"].get<int>(), c.cb, 8) << what << frame.dump();
  EXPECT_NEAR(frame["v"].get<int>(), c.cr, 8) << what << frame.dump();
}

void Session::play() {
  auto made =
      DesktopPeer::make(Route::local, VideoQuality::smooth, [this] { ++ends; },
                        {.webrtc = webrtc, .runtime = rt, .tailAddresses = [] { return std::set<std::string>{}; }});
  ASSERT_TRUE(made);
  peer = *made;
  peer->onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(m, motion); };

  // aiortc offers; our answer connects.
  auto offer = wait("offer");
  ASSERT_TRUE(offer) << "the phone's offer";
  const auto region = *Uuid::parse("0a0b0c0d-0000-4000-8000-00000000000a");
  auto answer = run(peer->answer((*offer)["offer"], region));
  ASSERT_TRUE(answer && *answer) << "our answer: " << why(answer);
  EXPECT_NE((*answer)->find("a=candidate:"), std::string::npos);
  phone_->send({{"answer", **answer}});
  ASSERT_TRUE(pump([&] { return peer->isConnected() && peer->controlReady(); })) << "connected, control open";
  ASSERT_TRUE(wait("open", "control"));

  // The sender's limits as the encoder holds them.
  auto pc = webrtc.factory->connections.at(0);
  ASSERT_FALSE(pc->transceivers().empty());
  const auto parameters = pc->transceivers().front()->sender()->parameters();
  EXPECT_EQ(parameters.degradationPreference, rtc::Degradation::maintainResolution);
  ASSERT_FALSE(parameters.encodings.empty());
  EXPECT_EQ(parameters.encodings[0].maxBitrateBps, 2500000);
  EXPECT_EQ(parameters.encodings[0].maxFramerate, 30);

  // Pictures: the stream and track ids, and the colour.
  const auto red = platform::sim::toVideoRange({255, 0, 0});
  display = 1;
  auto frame = wait("frame");
  ASSERT_TRUE(frame) << "a decoded frame";
  EXPECT_EQ((*frame)["stream"], "desktop-" + region.string());
  EXPECT_EQ((*frame)["track"], "desktop");
  EXPECT_EQ((*frame)["width"], 320);
  expectColour(*frame, red, "first track: ");

  // Messages both ways; a move on "control" is not delivered.
  const auto click = message(DesktopAction::Click{});
  const auto move = message(DesktopAction::Move{.gesture = {}, .sequence = 4, .point = {0.25, 0.75}});
  EXPECT_TRUE(peer->send(click));
  EXPECT_TRUE(peer->send(move));
  auto onControl = wait("message", "control");
  auto onMoves = wait("message", "moves");
  ASSERT_TRUE(onControl && onMoves);
  EXPECT_EQ((*onControl)["data"], *click.encoded());
  EXPECT_EQ((*onMoves)["data"], *move.encoded());
  phone_->send({{"send", "control"}, {"data", *move.encoded()}});
  phone_->send({{"send", "moves"}, {"data", *move.encoded()}});
  phone_->send({{"send", "control"}, {"data", *click.encoded()}});
  ASSERT_TRUE(pump([&] { return delivered.size() >= 2; }));
  pump([] { return false; }, 1s);
  ASSERT_EQ(delivered.size(), 2u);
  // The two channels are not ordered with each other.
  auto count = [&](const DesktopMessage& m, bool motion) {
    return std::ranges::count_if(
        delivered, [&](const auto& d) { return *d.first.encoded() == *m.encoded() && d.second == motion; });
  };
  EXPECT_EQ(count(move, true), 1) << "the move, on the motion lane";
  EXPECT_EQ(count(click, false), 1) << "the click; not the move of \"control\"";

  // A renegotiation is answered.
  phone_->send({{"renegotiate", true}});
  auto again = wait("offer");
  ASSERT_TRUE(again);
  auto reanswer = run(peer->restartAnswer((*again)["offer"]));
  ASSERT_TRUE(reanswer && *reanswer) << why(reanswer);
  phone_->send({{"answer", **reanswer}});

  // A region change: a new track the phone takes, with the new pictures.
  const auto next = *Uuid::parse("0a0b0c0d-0000-4000-8000-00000000000b");
  auto trackOffer = run(peer->replaceTrack(next));
  ASSERT_TRUE(trackOffer && *trackOffer) << "the track offer: " << why(trackOffer);
  phone_->send({{"offer", **trackOffer}});
  auto trackAnswer = wait("answer");
  ASSERT_TRUE(trackAnswer);
  auto accepted = run(peer->accept((*trackAnswer)["answer"]));
  ASSERT_TRUE(accepted && *accepted) << why(accepted);
  const auto green = platform::sim::toVideoRange({0, 255, 0});
  display = 2;
  std::optional<json> second;
  pump([&] {
    while (auto f = phone_->take("frame"))
      if ((*f)["track"] == next.string()) second = f;
    return second.has_value();
  });
  ASSERT_TRUE(second) << "a frame of the new track";
  EXPECT_EQ((*second)["stream"], "desktop-" + next.string());
  // The first frames of a new track may still show the encoder's start; a later one must be green.
  std::optional<json> settled = second;
  pump(
      [&] {
        if (std::abs((*settled)["y"].get<int>() - green.y) <= 8) return true;
        while (auto f = phone_->take("frame"))
          if ((*f)["track"] == next.string()) settled = f;
        return false;
      },
      10s);
  expectColour(*settled, green, "new track: ");

  // The selected pair: host candidates on the 10.x link, bytes received, no video received.
  auto path = run(peer->selectedPath());
  ASSERT_TRUE(path && *path) << "a selected pair";
  EXPECT_EQ((*path)->localAddress, pair_.local_a);
  EXPECT_EQ((*path)->remoteAddress, pair_.local_b);
  EXPECT_EQ((*path)->localType, "host");
  EXPECT_EQ((*path)->remoteType, "host");
  EXPECT_GT((*path)->receivedBytes, 0);
  EXPECT_EQ((*path)->received, 0);
  auto confirmed = run(peer->confirmPath(Route::local));
  EXPECT_TRUE(confirmed && *confirmed);

  // Closing the phone ends the peer.
  display.reset();
  phone_->send({{"close", true}});
  EXPECT_TRUE(pump([&] { return ends > 0; }, 60s)) << "onEnd after the phone closed";
  peer->close();
  EXPECT_FALSE(peer->isConnected());
}

TEST(DesktopPeerAiortc, PhoneConnectsTalksAndSeesPicturesAcrossARegionChange) {
  if (!brimlock::testing::NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  if (!rtc::GstWebRtc::available()) GTEST_SKIP() << "needs GStreamer's webrtcbin and openh264enc";
  brimlock::testing::NetnsPair pair("aiortc");
  ASSERT_TRUE(pair.ok());
  // Only the 10.x link: the overlay addresses go, so the pair is the link's.
  auto drop = [](const std::string& address) {
    return std::system(
               ("ip addr del " + address + "/24 dev $(ip -o -4 addr show to " + address + " | awk '{print $2}')")
                   .c_str()) == 0;
  };
  ASSERT_TRUE(pair.in_a([&] { return drop(pair.overlay_a); }));
  ASSERT_TRUE(pair.in_b([&] { return drop(pair.overlay_b); }));
  auto phone = pair.in_b([] { return Phone::spawn(); });
  ASSERT_TRUE(phone);
  pair.in_a([&] {
    Session session(pair, phone);
    session.play();
    session.peer.reset();
    return true;
  });
}

}  // namespace
